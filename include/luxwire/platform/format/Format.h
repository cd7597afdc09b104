#pragma once
// printf-style formatting for every log line, description and error message.
//
//   std::string platform::format(fmt, args...)          privacy annotations ignored
//   std::string platform::formatRedacted(fmt, args...)  "%{private}..." values print "<private>"
//   platform::FormatArg                                 one type-erased argument
//   std::string platform::vformat(fmt, span<const FormatArg>, redact)   the run-time path
//
// Conversions
//   %@        description: Value (nested containers as Value::description()), any object
//             derived from Object (Ref<T>, T*, const T&; null prints "(null)"), Uuid,
//             Value::Dictionary / Value::Array / Data, strings, nullptr ("(null)")
//   %s        const char* (null prints "(null)"), std::string, std::string_view
//   %d %i %u %x %X %o   integers (any width, bool, char, enums); the modifier names the
//             width the value is truncated or extended to, as C does after promotion:
//             none = 32 bits, hh = 8, h = 16, l ll z j t = 64 ("%hhu" of 300 is "44",
//             "%x" of -1 is "ffffffff")
//   %c        an integer, as one byte
//   %p        any pointer, Ref<T> or nullptr: "0x" and lower-case hex ("0x0" for null)
//   %f %F %e %E %g %G %a %A   float or double (l and L accepted and ignored)
//   %%        a percent sign
//   flags - + space # 0, width, precision, '*' width and precision from int arguments.
//   "%{public}" / "%{private}" right after '%' annotate any conversion; formatRedacted
//   prints "<private>" for the private ones (no padding), format shows every value.
//
// Checking
//   format() and formatRedacted() take the format as a FormatString, checked while
//   compiling: an unknown conversion or annotation, a missing or extra argument, an
//   argument of a type the conversion does not take, or an unsupported argument type is a
//   compile error naming the fault (e.g. "formatErrorArgumentTypeMismatch"). A function
//   that forwards its own format to these takes `platform::FormatString<Args...> fmt` and
//   passes it on.
//   vformat() checks at run time and never misbehaves: a wrong argument prints
//   "<%d: bad argument>", a missing one "<%d: missing argument>", a malformed conversion
//   "<%k: bad conversion>" (the conversion as written, without its annotation); extra
//   arguments are ignored; an unknown annotation word counts as "private".
//
// Format strings are fixed literals: caller text is never used as a format. Numeric bodies
// are produced by snprintf with a conversion spec built here from the parsed pieces.
//
// FormatArg refers to its argument (strings, Values and objects are not copied): keep the
// argument alive while the FormatArg is in use. format() does this for you.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>

namespace platform {

namespace format_detail {

enum class ArgKind : uint8_t {
  Integer,
  Floating,
  CString,
  String,
  Pointer,
  Null,
  Value,
  Dictionary,
  Array,
  Data,
  Object,
  Uuid,
  Unsupported,
};

template <class T>
struct RefTraits : std::false_type {};
template <class T>
struct RefTraits<std::shared_ptr<T>> : std::true_type {
  using Element = std::remove_cv_t<T>;
};

template <class T>
constexpr ArgKind kindOf() {
  using D = std::decay_t<std::remove_cvref_t<T>>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return ArgKind::Null;
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    return ArgKind::Integer;
  } else if constexpr (std::is_floating_point_v<D>) {
    return ArgKind::Floating;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return ArgKind::CString;
  } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    return ArgKind::String;
  } else if constexpr (std::is_same_v<D, platform::Value>) {
    return ArgKind::Value;
  } else if constexpr (std::is_same_v<D, platform::Value::Dictionary>) {
    return ArgKind::Dictionary;
  } else if constexpr (std::is_same_v<D, platform::Value::Array>) {
    return ArgKind::Array;
  } else if constexpr (std::is_same_v<D, platform::Data>) {
    return ArgKind::Data;
  } else if constexpr (std::is_same_v<D, platform::Uuid>) {
    return ArgKind::Uuid;
  } else if constexpr (std::is_pointer_v<D>) {
    using P = std::remove_cv_t<std::remove_pointer_t<D>>;
    if constexpr (std::is_function_v<P>) return ArgKind::Unsupported;
    else if constexpr (std::is_base_of_v<platform::Object, P>) return ArgKind::Object;
    else return ArgKind::Pointer;
  } else if constexpr (RefTraits<D>::value) {
    using E = typename RefTraits<D>::Element;
    if constexpr (std::is_base_of_v<platform::Object, E>) return ArgKind::Object;
    else return ArgKind::Pointer;
  } else if constexpr (std::is_base_of_v<platform::Object, D>) {
    return ArgKind::Object;
  } else {
    return ArgKind::Unsupported;
  }
}

// Whether conversion `conv` takes an argument of kind `k`.
constexpr bool accepts(char conv, ArgKind k) {
  switch (conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
      return k == ArgKind::Integer;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return k == ArgKind::Floating;
    case 's':
      return k == ArgKind::CString || k == ArgKind::String || k == ArgKind::Null;
    case 'p':
      return k == ArgKind::Pointer || k == ArgKind::CString || k == ArgKind::Object || k == ArgKind::Null;
    case '@':
      return k == ArgKind::Value || k == ArgKind::Dictionary || k == ArgKind::Array || k == ArgKind::Data ||
             k == ArgKind::Object || k == ArgKind::Uuid || k == ArgKind::CString || k == ArgKind::String ||
             k == ArgKind::Null;
    default:
      return false;
  }
}

enum class Length : uint8_t { None, hh, h, l, ll, z, j, t, L };
enum class Privacy : uint8_t { None, Public, Private };
enum class Problem : uint8_t { None, BadConversion };

// Largest width or precision a format may name (literal or '*').
inline constexpr int kMaxFieldWidth = 4096;

// One parsed conversion, from its '%' to one past its conversion character.
struct LX_EXPORT Spec {
  size_t begin = 0;      // the '%'
  size_t bodyBegin = 0;  // after the annotation: start of flags
  size_t end = 0;        // one past the conversion character (or the malformed part)
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  int width = -1;  // -1: none
  bool widthStar = false;
  int precision = -1;  // -1: none
  bool precisionStar = false;
  Length length = Length::None;
  char conv = 0;
  Privacy privacy = Privacy::None;
  // An annotation word other than "public" or "private": a compile error; at run time the
  // value is taken as private.
  bool unknownAnnotation = false;
  Problem problem = Problem::None;
};

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool lengthAllowed(char conv, Length len) {
  switch (conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
      return len != Length::L;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return len == Length::None || len == Length::l || len == Length::L;
    case 'c': case 's': case 'p': case '@':
      return len == Length::None;
    default:
      return false;
  }
}

// Parses the conversion starting at fmt[pos] == '%'.
constexpr Spec parseSpec(std::string_view fmt, size_t pos) {
  Spec s;
  s.begin = pos;
  size_t i = pos + 1;
  auto fail = [&](Problem p) {
    s.problem = p;
    s.end = i < fmt.size() ? i + 1 : fmt.size();
    return s;
  };
  if (i < fmt.size() && fmt[i] == '{') {
    size_t close = fmt.find('}', i);
    if (close == std::string_view::npos) {
      i = fmt.size();
      return fail(Problem::BadConversion);
    }
    // Comma-separated words; "public" and "private" are the ones known.
    std::string_view words = fmt.substr(i + 1, close - i - 1);
    while (!words.empty()) {
      size_t comma = words.find(',');
      std::string_view w = words.substr(0, comma);
      while (!w.empty() && w.front() == ' ') w.remove_prefix(1);
      while (!w.empty() && w.back() == ' ') w.remove_suffix(1);
      if (w == "public") {
        if (s.privacy == Privacy::None) s.privacy = Privacy::Public;
      } else if (w == "private") {
        s.privacy = Privacy::Private;
      } else {
        s.unknownAnnotation = true;
        s.privacy = Privacy::Private;
      }
      if (comma == std::string_view::npos) break;
      words.remove_prefix(comma + 1);
    }
    i = close + 1;
  }
  s.bodyBegin = i;
  for (; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '-') s.minus = true;
    else if (c == '+') s.plus = true;
    else if (c == ' ') s.space = true;
    else if (c == '#') s.hash = true;
    else if (c == '0') s.zero = true;
    else break;
  }
  if (i < fmt.size() && fmt[i] == '*') {
    s.widthStar = true;
    ++i;
  } else if (i < fmt.size() && isDigit(fmt[i])) {
    int w = 0;
    while (i < fmt.size() && isDigit(fmt[i])) {
      w = w > kMaxFieldWidth ? w : w * 10 + (fmt[i] - '0');
      ++i;
    }
    s.width = w;
  }
  if (i < fmt.size() && fmt[i] == '.') {
    ++i;
    if (i < fmt.size() && fmt[i] == '*') {
      s.precisionStar = true;
      ++i;
    } else {
      int p = 0;  // "%.f" means precision 0, as in C
      while (i < fmt.size() && isDigit(fmt[i])) {
        p = p > kMaxFieldWidth ? p : p * 10 + (fmt[i] - '0');
        ++i;
      }
      s.precision = p;
    }
  }
  if (i < fmt.size()) {
    char c = fmt[i];
    char n = i + 1 < fmt.size() ? fmt[i + 1] : '\0';
    if (c == 'h' && n == 'h') { s.length = Length::hh; i += 2; }
    else if (c == 'h') { s.length = Length::h; ++i; }
    else if (c == 'l' && n == 'l') { s.length = Length::ll; i += 2; }
    else if (c == 'l') { s.length = Length::l; ++i; }
    else if (c == 'z') { s.length = Length::z; ++i; }
    else if (c == 'j') { s.length = Length::j; ++i; }
    else if (c == 't') { s.length = Length::t; ++i; }
    else if (c == 'L') { s.length = Length::L; ++i; }
  }
  if (i >= fmt.size()) return fail(Problem::BadConversion);
  s.conv = fmt[i];
  if (s.conv == '%') {
    // Only a bare "%%" is a percent sign.
    if (i != pos + 1) return fail(Problem::BadConversion);
    s.end = i + 1;
    return s;
  }
  if (!lengthAllowed(s.conv, s.length) || s.width > kMaxFieldWidth || s.precision > kMaxFieldWidth)
    return fail(Problem::BadConversion);
  s.end = i + 1;
  return s;
}

// What checking a format against argument kinds found.
enum class Check : uint8_t {
  Ok,
  BadConversion,
  UnknownAnnotation,
  MissingArgument,
  TooManyArguments,
  ArgumentTypeMismatch,
  StarArgumentNotInteger,
  UnsupportedArgumentType,
};

template <class... Args>
constexpr Check checkArguments(std::string_view fmt) {
  constexpr ArgKind kinds[] = {kindOf<Args>()..., ArgKind::Unsupported};
  constexpr size_t count = sizeof...(Args);
  for (size_t k = 0; k < count; ++k)
    if (kinds[k] == ArgKind::Unsupported) return Check::UnsupportedArgumentType;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    Spec s = parseSpec(fmt, i);
    if (s.problem == Problem::BadConversion) return Check::BadConversion;
    if (s.unknownAnnotation) return Check::UnknownAnnotation;
    i = s.end - 1;
    if (s.conv == '%') continue;
    for (bool star : {s.widthStar, s.precisionStar}) {
      if (!star) continue;
      if (next >= count) return Check::MissingArgument;
      if (kinds[next] != ArgKind::Integer) return Check::StarArgumentNotInteger;
      ++next;
    }
    if (next >= count) return Check::MissingArgument;
    if (!accepts(s.conv, kinds[next])) return Check::ArgumentTypeMismatch;
    ++next;
  }
  return next == count ? Check::Ok : Check::TooManyArguments;
}

// Compile-time diagnostics: calling one of these in a constant evaluation fails the build,
// and the compiler's message names the function, so the name says what is wrong.
LX_EXPORT void formatErrorBadConversion();
LX_EXPORT void formatErrorUnknownAnnotation();
LX_EXPORT void formatErrorMissingArgument();
LX_EXPORT void formatErrorTooManyArguments();
LX_EXPORT void formatErrorArgumentTypeMismatch();
LX_EXPORT void formatErrorStarArgumentNotInteger();
LX_EXPORT void formatErrorUnsupportedArgumentType();

template <class... Args>
consteval void checkFormat(std::string_view fmt) {
  switch (checkArguments<Args...>(fmt)) {
    case Check::Ok: break;
    case Check::BadConversion: formatErrorBadConversion(); break;
    case Check::UnknownAnnotation: formatErrorUnknownAnnotation(); break;
    case Check::MissingArgument: formatErrorMissingArgument(); break;
    case Check::TooManyArguments: formatErrorTooManyArguments(); break;
    case Check::ArgumentTypeMismatch: formatErrorArgumentTypeMismatch(); break;
    case Check::StarArgumentNotInteger: formatErrorStarArgumentNotInteger(); break;
    case Check::UnsupportedArgumentType: formatErrorUnsupportedArgumentType(); break;
  }
}

}  // namespace format_detail

// A format string checked against the argument types while compiling.
template <class... Args>
class BasicFormatString {
 public:
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval BasicFormatString(const S& s) : str_(s) {  // NOLINT: implicit on purpose
    format_detail::checkFormat<Args...>(str_);
  }
  constexpr std::string_view get() const { return str_; }

 private:
  std::string_view str_;
};

// Keyed on the decayed argument types (not deduced from the format), so a function that
// takes `FormatString<Args...>` can pass it on with its arguments forwarded or as lvalues.
template <class... Args>
using FormatString = BasicFormatString<std::decay_t<std::type_identity_t<Args>>...>;

// One argument of a format, type-erased. See the header comment for the types taken.
class LX_EXPORT FormatArg {
 public:
  using Kind = format_detail::ArgKind;

  template <class T>
  static constexpr bool supports = format_detail::kindOf<T>() != Kind::Unsupported;

  template <class T>
    requires(supports<T>)
  FormatArg(const T& v) noexcept  // NOLINT: implicit on purpose
      : kind_(format_detail::kindOf<T>()) {
    using D = std::decay_t<std::remove_cvref_t<T>>;
    if constexpr (std::is_same_v<D, std::nullptr_t>) {
      // nothing to store
    } else if constexpr (std::is_enum_v<D>) {
      setInteger(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D>) {
      setInteger(v);
    } else if constexpr (std::is_floating_point_v<D>) {
      floating_ = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
      pointer_ = static_cast<const char*>(v);
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
      pointer_ = v.data();
      size_ = v.size();
    } else if constexpr (format_detail::kindOf<T>() == Kind::Object) {
      if constexpr (std::is_pointer_v<D>) {
        object_ = v;
        pointer_ = static_cast<const void*>(v);
      } else if constexpr (format_detail::RefTraits<D>::value) {
        object_ = v.get();
        pointer_ = static_cast<const void*>(v.get());
      } else {
        object_ = &v;
        pointer_ = static_cast<const void*>(&v);
      }
    } else if constexpr (std::is_pointer_v<D>) {
      pointer_ = static_cast<const void*>(v);
    } else if constexpr (format_detail::RefTraits<D>::value) {
      pointer_ = static_cast<const void*>(v.get());
    } else {
      // Value, Dictionary, Array, Data, Uuid: referred to, not copied.
      pointer_ = static_cast<const void*>(&v);
    }
  }

  Kind kind() const { return kind_; }
  // Integer bits, sign-extended to 64 from the argument's own type.
  uint64_t bits() const { return bits_; }
  double floating() const { return floating_; }
  // C string (may be null), string data, raw pointer, or the referred-to argument.
  const void* pointer() const { return pointer_; }
  size_t size() const { return size_; }
  // The object for Kind::Object (may be null).
  const Object* object() const { return object_; }

 private:
  template <class I>
  void setInteger(I v) {
    if constexpr (std::is_same_v<I, bool>) bits_ = v ? 1 : 0;
    else if constexpr (std::is_signed_v<I>) bits_ = static_cast<uint64_t>(static_cast<int64_t>(v));
    else bits_ = static_cast<uint64_t>(v);
  }

  Kind kind_;
  uint64_t bits_ = 0;
  double floating_ = 0;
  const void* pointer_ = nullptr;
  size_t size_ = 0;
  const Object* object_ = nullptr;
};

// The run-time formatter: checks each argument as it goes (see the header comment).
LX_EXPORT std::string vformat(std::string_view fmt, std::span<const FormatArg> args, bool redact);

template <class... Args>
std::string format(FormatString<Args...> fmt, Args&&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return vformat(fmt.get(), list, false);
}

template <class... Args>
std::string formatRedacted(FormatString<Args...> fmt, Args&&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return vformat(fmt.get(), list, true);
}

}  // namespace platform
