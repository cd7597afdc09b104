/*
 * Renders a printf-style format against typed arguments in one pass from left to right. For each
 * conversion it parses the spec, takes any star arguments and then the value, checks the value's
 * kind, and either redacts it or hands it to the helper for that kind. Numbers go through snprintf
 * with a spec rebuilt from parsed fields, not the caller's text, while strings, pointers and
 * descriptions are padded here. A conversion that cannot be rendered leaves a marker in the output
 * and the pass goes on.
 */
#include <luxwire/platform/format/Format.h>

#include <climits>
#include <cstdio>

namespace platform {

namespace {

using format_detail::ArgKind;
using format_detail::Length;
using format_detail::Privacy;
using format_detail::Problem;
using format_detail::Spec;

// "<%d: bad argument>": the conversion as written, without its annotation.
void appendMarker(std::string& out, std::string_view fmt, const Spec& s, const char* what) {
  size_t from = s.bodyBegin > s.begin ? s.bodyBegin : s.begin + 1;
  out += "<%";
  out.append(fmt.substr(from, s.end - from));
  out += ": ";
  out += what;
  out += '>';
}

// Width and precision count bytes, and a negative precision means no cut. "hello" with width 8 and
// precision 3 becomes "hel" after five spaces, or before them when left is set.
void appendPadded(std::string& out, std::string_view text, int width, int precision, bool left) {
  if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text = text.substr(0, precision);
  size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

// Without a length modifier an integer is read as 32 bits, as C reads an int, even if the argument
// holds a wider value.
int lengthBits(Length len) {
  switch (len) {
    case Length::hh: return 8;
    case Length::h: return 16;
    case Length::None: return 32;
    default: return 64;
  }
}

// Builds "%<flags><width>.<precision><length><conv>" from parsed pieces only.
struct SpecText {
  // The longest spec fits: percent sign, five flags, two numbers of up to ten digits, a dot, "ll",
  // the conversion and the terminator come to 31 characters.
  char text[40];
  size_t n = 0;
  void put(char c) { text[n++] = c; }
  // Needs v >= 0, which the callers check first. Digits are collected from the lowest up and then
  // written in reverse; the do loop makes 0 come out as "0", so a precision of 0 is kept as ".0".
  void putNumber(int v) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (k > 0) put(digits[--k]);
  }
  const char* finish() {
    text[n] = '\0';
    return text;
  }
};

// Runs snprintf on a spec built here; false when it reports an error.
template <class T>
bool appendPrintf(std::string& out, const char* spec, T value) {
  // Most output fits here. snprintf returns the full length without the terminator, so a result of
  // 256 or more was cut short and is printed again straight into the string.
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, spec, value);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  size_t at = out.size();
  // One byte more than the text needs, because snprintf also writes a terminator; the final resize
  // drops it again.
  out.resize(at + static_cast<size_t>(n) + 1);
  int m = std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, spec, value);
  if (m != n) {
    out.resize(at);
    return false;
  }
  out.resize(at + static_cast<size_t>(n));
  return true;
}

bool appendInteger(std::string& out, const Spec& s, int width, int precision, bool left, uint64_t bits) {
  SpecText spec;
  spec.put('%');
  // Only left alignment and width are carried over for a character; precision and the other flags
  // are ignored.
  if (s.conv == 'c') {
    if (left) spec.put('-');
    if (width > 0) spec.putNumber(width);
    spec.put('c');
    return appendPrintf(out, spec.finish(), static_cast<int>(static_cast<unsigned char>(bits)));
  }
  const bool isSigned = s.conv == 'd' || s.conv == 'i';
  const int nbits = lengthBits(s.length);
  // The value is cut to its width and then sign-extended. With an 8-bit length, 0xFF has its top
  // bit set and becomes -1 for 'd', but stays 255 for 'u'. A 64-bit value skips this, since
  // shifting by 64 is undefined.
  if (nbits < 64) {
    const uint64_t mask = (uint64_t{1} << nbits) - 1;
    bits &= mask;
    if (isSigned && ((bits >> (nbits - 1)) & 1)) bits |= ~mask;
  }
  if (left) spec.put('-');
  // Flags are passed on only where C gives them a meaning: plus and space for signed conversions,
  // '#' for hex and octal.
  if (isSigned && s.plus) spec.put('+');
  if (isSigned && s.space) spec.put(' ');
  if (!isSigned && s.conv != 'u' && s.hash) spec.put('#');
  if (s.zero) spec.put('0');
  if (width > 0) spec.putNumber(width);
  if (precision >= 0) {
    spec.put('.');
    spec.putNumber(precision);
  }
  // The value is 64 bits wide by now whatever length the format named, so the spec has to say "ll"
  // to match the argument passed.
  spec.put('l');
  spec.put('l');
  spec.put(s.conv);
  if (isSigned) return appendPrintf(out, spec.finish(), static_cast<long long>(bits));
  return appendPrintf(out, spec.finish(), static_cast<unsigned long long>(bits));
}

bool appendFloating(std::string& out, const Spec& s, int width, int precision, bool left, double value) {
  SpecText spec;
  spec.put('%');
  if (left) spec.put('-');
  if (s.plus) spec.put('+');
  if (s.space) spec.put(' ');
  if (s.hash) spec.put('#');
  if (s.zero) spec.put('0');
  if (width > 0) spec.putNumber(width);
  if (precision >= 0) {
    spec.put('.');
    spec.putNumber(precision);
  }
  spec.put(s.conv);
  return appendPrintf(out, spec.finish(), value);
}

// Written by hand so the form does not depend on the C library's own %p; a null pointer gives
// "0x0".
void appendPointer(std::string& out, int width, bool left, const void* p) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "0x%llx",
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  appendPadded(out, std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0), width, -1, left);
}

std::string_view cstringText(const FormatArg& a) {
  const char* p = static_cast<const char*>(a.pointer());
  return p ? std::string_view(p) : std::string_view("(null)");
}

// The text of a string or description conversion.
std::string describe(const FormatArg& a) {
  switch (a.kind()) {
    case ArgKind::CString: return std::string(cstringText(a));
    // The size is passed explicitly, so the text needs no terminator and may contain zero bytes.
    case ArgKind::String: return std::string(static_cast<const char*>(a.pointer()), a.size());
    case ArgKind::Null: return "(null)";
    case ArgKind::Value: return static_cast<const Value*>(a.pointer())->description();
    case ArgKind::Dictionary: return Value(*static_cast<const Value::Dictionary*>(a.pointer())).description();
    case ArgKind::Array: return Value(*static_cast<const Value::Array*>(a.pointer())).description();
    case ArgKind::Data: return Value(*static_cast<const Data*>(a.pointer())).description();
    case ArgKind::Uuid: return static_cast<const Uuid*>(a.pointer())->string();
    case ArgKind::Object: return a.object() ? a.object()->description() : std::string("(null)");
    default: return {};
  }
}

}  // namespace

std::string vformat(std::string_view fmt, std::span<const FormatArg> args, bool redact) {
  std::string out;
  out.reserve(fmt.size() + 8 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    const Spec s = format_detail::parseSpec(fmt, pct);
    i = s.end;
    // Neither a malformed conversion nor "%%" takes an argument, so the ones after it still line
    // up.
    if (s.problem != Problem::None) {
      appendMarker(out, fmt, s, "bad conversion");
      continue;
    }
    if (s.conv == '%') {
      out += '%';
      continue;
    }

    int width = s.width;
    int precision = s.precision;
    bool left = s.minus;
    bool missing = false;
    bool bad = false;
    // A '*' argument is read as C reads an int.
    auto takeInt = [&](int& dst) {
      if (next >= args.size()) {
        missing = true;
        return false;
      }
      // The argument is used up even when it has the wrong kind. For "%*d %d" with a string, 5 and
      // 7, the first conversion becomes a marker and the second still prints 7.
      const FormatArg& a = args[next++];
      if (a.kind() != ArgKind::Integer) {
        bad = true;
        return false;
      }
      dst = static_cast<int32_t>(static_cast<uint32_t>(a.bits()));
      return true;
    };
    if (s.widthStar) {
      int w = 0;
      if (takeInt(w)) {
        // As in C, a negative width means left alignment: -6 pads on the right to 6. INT_MIN has
        // no positive counterpart in an int, so it is replaced rather than negated.
        if (w < 0) {
          left = true;
          w = w == INT_MIN ? INT_MAX : -w;
        }
        if (w > format_detail::kMaxFieldWidth) bad = true;
        width = w;
      }
    }
    if (s.precisionStar) {
      int p = 0;
      if (takeInt(p)) {
        if (p > format_detail::kMaxFieldWidth) bad = true;
        precision = p < 0 ? -1 : p;  // a negative precision is taken as none
      }
    }
    if (missing || next >= args.size()) {
      appendMarker(out, fmt, s, "missing argument");
      continue;
    }
    const FormatArg& a = args[next++];
    if (bad || !format_detail::accepts(s.conv, a.kind())) {
      appendMarker(out, fmt, s, "bad argument");
      continue;
    }
    // Tested after the value has been taken and its kind checked, so hiding it does not shift
    // later arguments. Width and precision are not applied to the placeholder.
    if (redact && s.privacy == Privacy::Private) {
      out += "<private>";
      continue;
    }

    bool ok = true;
    switch (s.conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        ok = appendInteger(out, s, width, precision, left, a.bits());
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        ok = appendFloating(out, s, width, precision, left, a.floating());
        break;
      case 'p':
        appendPointer(out, width, left, a.pointer());
        break;
      case 's':
        appendPadded(out, a.kind() == ArgKind::String
                              ? std::string_view(static_cast<const char*>(a.pointer()), a.size())
                              : cstringText(a),
                     width, precision, left);
        break;
      default:  // '@'
        appendPadded(out, describe(a), width, precision, left);
        break;
    }
    // The number helpers leave the output unchanged when they fail, so the marker stands alone in
    // the conversion's place.
    if (!ok) appendMarker(out, fmt, s, "bad argument");
  }
  return out;
}

}  // namespace platform
