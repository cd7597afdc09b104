// The device record's description: one constexpr table of items in print order. An item is
// its label (the printf form of its text, checked against the value's type while compiling),
// how its value is printed, and when it is printed; items that do not fit a row of one value
// are small functions in the same table.
#include <charconv>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include <luxwire/core/LXDeviceType.h>
#include <luxwire/core/LXProductInfo.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXDeviceNameTables.h>
#include <luxwire/records/LXDiscoveryTypes.h>
#include <luxwire/records/LXFlagNames.h>
#include "tolvane/Helpers.h"
#include "tolvane/Printers.h"

using platform::Value;

namespace {

using D = LXDevice;

// Level: detail in the low byte; bit 23 asks for the key material.
constexpr uint32_t kIdentityOnlyDetail = 60;  // and above
constexpr uint32_t kInternalFlagsDetail = 31;  // below
// The detail limits are independent of one another: at detail 25 the internal flags are shown
// without a line break, and at 20 both appear.
constexpr uint32_t kLineBreakDetail = 20;      // and below

// Bits of the flag words that items depend on.
constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }
constexpr uint64_t kDsAccessoryStatus = bit(7);
constexpr uint64_t kDsJqSetup = bit(14);
constexpr uint64_t kDsJqStatus = bit(15);
constexpr uint64_t kDsConnections = bit(21);
constexpr uint64_t kDsDwellnetV1 = bit(22);
constexpr uint64_t kDsDwellnetV2 = bit(24);
constexpr uint64_t kDsCastrelleSource = bit(38);
constexpr uint64_t kDsCastrelleTarget = bit(39);
constexpr uint64_t kDsObjectDiscoveryNearOwner = bit(41);
constexpr uint64_t kDsObjectDiscoveryWild = bit(42);
constexpr uint64_t kDsMicrosoftSwiftPair = bit(55);
constexpr uint64_t kDsHeyVocra = bit(58);
constexpr uint64_t kDsDSInfo = bit(59);
constexpr uint64_t kDsDSAction = bit(60);
// The proximity-pairing items need one of these.
constexpr uint64_t kDsProximityPairing = kDsAccessoryStatus | kDsJqSetup | kDsJqStatus;
constexpr uint64_t kDvBLEPaired = bit(13);
constexpr uint64_t kDvClassicPaired = bit(14);
constexpr uint32_t kIntBLESegment = 1u << 14;
constexpr uint8_t kCastrelleTargetHasPort = 1u << 4;

// Passed to printHex by each hex item as its byte limit. The two option sets below give the two
// styles of hex item, with and without the length shown.
constexpr size_t kHexMaxBytes = 100;
constexpr uint32_t kHexA = tolvane::kHexFlagsShowLength;
constexpr uint32_t kHexB = tolvane::kHexFlagsNone;

// What each append function receives. `level` is kept whole, flag bits included, so readers of the
// detail must mask the low byte first. The struct holds references and must not outlive the
// descriptionWithLevel call that fills it.
struct Context {
  std::string& out;
  const LXDevice& device;
  int32_t level;
};

// Runs `label` with the arguments into the text. Labels are literals of the table below,
// checked while compiling against the types passed here.
template <class... Args>
void formatInto(std::string& out, std::string_view label, const Args&... args) {
  // The wrapped arguments live in an array on the stack and are used up by the one call below.
  const std::array<platform::FormatArg, sizeof...(Args)> list{platform::FormatArg(args)...};
  out += platform::vformat(label, list, false);
}

// A label split into its pieces while compiling: the text before each conversion and what
// the conversion asks for. Labels whose conversions are all of the common forms ("%d",
// "%04X", "%llu", "%s", "%@") are appended directly; the others (precision, other flags,
// floating values) go through the general formatter. The text is the same either way.
struct Label {
  struct Conversion {
    // Position and length within `text`, stored as 16 bits, so a label has to stay below 65536
    // characters.
    uint16_t at = 0, length = 0;  // the text before it
    char conversion = 0;          // 'd', 'u', 'x', 'X', 's', '@'
    bool zeroPad = false;
    uint8_t width = 0;
    uint8_t bits = 32;  // the C width after promotion: 8, 16, 32 or 64
  };
  // A fourth conversion turns `direct` off and is not stored, so the array is never overrun.
  static constexpr size_t kMaxConversions = 3;

  // A view, not a copy: the characters must outlive the label, as those of a string literal do.
  std::string_view text;
  Conversion conversions[kMaxConversions]{};
  uint8_t count = 0;
  uint16_t tailAt = 0;
  // Once this is false, put() no longer reads the pieces and hands the whole text to the
  // formatter.
  bool direct = true;        // every conversion of a common form
  bool tailEscapes = false;  // "%%" in the text after the last conversion

  constexpr Label() = default;
  // The character at `k`, or a zero past the end.
  static constexpr char charAt(std::string_view text, size_t k) { return k < text.size() ? text[k] : '\0'; }
  // constexpr, not consteval: clang 14 loses members of a consteval constructor's object
  // made outside a constant expression. The item table below is constant, so its labels are
  // split while compiling; a literal passed to put() by a function may be split at run time.
  template <size_t N>
  constexpr Label(const char (&literal)[N]) {  // NOLINT: implicit
    // N counts the literal's terminating zero, which is not part of the text.
    parse(std::string_view(literal, N - 1));
  }
  constexpr explicit Label(std::string_view label) { parse(label); }

 private:
  // Walks the label once and cuts it at each conversion. In ", PID 0x%04X (%s)" the first piece is
  // the 8 characters at 0, followed by a zero-padded 'X' of width 4; the second is " (" at 12,
  // followed by 's'; the tail ")" starts at 16.
  constexpr void parse(std::string_view label) {
    text = label;
    size_t pos = 0, segment = 0;
    bool escapes = false;
    while (pos < label.size()) {
      if (label[pos] != '%') {
        ++pos;
        continue;
      }
      // A doubled percent sign is text. It is only noted here, because the pieces are views and
      // keep both characters.
      if (pos + 1 < label.size() && label[pos + 1] == '%') {
        escapes = true;
        pos += 2;
        continue;
      }
      // appendPiece copies the text before a conversion as it stands, which would print both signs
      // of a "%%". An escape there therefore rules out the direct path; only the tail is unescaped
      // later.
      if (escapes || count == kMaxConversions) direct = false;
      Conversion one{static_cast<uint16_t>(segment), static_cast<uint16_t>(pos - segment)};
      size_t i = pos + 1;
      // A leading 0 is the padding flag and not part of the width: "%04X" gives zeroPad and width
      // 4, "%4X" only width 4.
      if (charAt(label, i) == '0') one.zeroPad = true, ++i;
      while (charAt(label, i) >= '0' && charAt(label, i) <= '9')
        one.width = static_cast<uint8_t>(one.width * 10 + (charAt(label, i++) - '0'));
      // "hh" selects 8 bits and "h" 16; "l" and "ll" both select 64. Without a length the default
      // of 32 stays, which is what C promotes smaller integers to.
      if (charAt(label, i) == 'h') {
        one.bits = charAt(label, i + 1) == 'h' ? 8 : 16;
        i += one.bits == 8 ? 2 : 1;
      } else if (charAt(label, i) == 'l') {
        one.bits = 64;
        i += charAt(label, i + 1) == 'l' ? 2 : 1;
      }
      // charAt yields zero past the end, so a label that ends in a lone percent sign reaches the
      // last branch and is left to the formatter.
      const char conv = charAt(label, i);
      if (conv == 'i' || conv == 'd') one.conversion = 'd';
      else if (conv == 'u' || conv == 'x' || conv == 'X' || conv == 's' || conv == '@') one.conversion = conv;
      else direct = false;  // precision, other flags, floating values: the formatter's
      // Conversions beyond the array are counted but not stored. `direct` is already false for
      // them, so the missing entries are not looked up.
      if (count < kMaxConversions) conversions[count] = one;
      ++count;
      pos = segment = i + 1;
      escapes = false;
    }
    // Everything after the last conversion, or the whole label when it has none.
    tailAt = static_cast<uint16_t>(segment);
    tailEscapes = escapes;
  }
};

// The text types that appendPiece can append itself. It is asked about decayed types, so a string
// literal counts as const char*.
template <class T>
constexpr bool kIsText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

// Appends an integer as C's printf would after promotion to `bits`.
template <class T>
void appendInteger(std::string& out, const Label::Conversion& one, T value) {
  // Large enough for any 64-bit value, which takes at most 20 characters in decimal, sign
  // included. to_chars writes no terminating zero, so `end` marks the length.
  char digits[24];
  char* end;
  const int base = (one.conversion == 'x' || one.conversion == 'X') ? 16 : 10;
  if (one.conversion == 'd') {
    // Widened first, then cut to the width the label names: 200 under "%hhd" prints as -56, while
    // under "%d" it stays 200.
    int64_t v = static_cast<int64_t>(value);
    if (one.bits == 8) v = static_cast<int8_t>(v);
    else if (one.bits == 16) v = static_cast<int16_t>(v);
    else if (one.bits == 32) v = static_cast<int32_t>(v);
    end = std::to_chars(digits, digits + sizeof digits, v, base).ptr;
  } else {
    // Sign extension followed by the cut matches C's promotion: an int8_t of -1 prints as FFFFFFFF
    // under "%X" and as FF under "%hhX".
    uint64_t v = static_cast<uint64_t>(value);
    if (one.bits == 8) v = static_cast<uint8_t>(v);
    else if (one.bits == 16) v = static_cast<uint16_t>(v);
    else if (one.bits == 32) v = static_cast<uint32_t>(v);
    end = std::to_chars(digits, digits + sizeof digits, v, base).ptr;
  }
  // to_chars writes hex digits in lower case, so 'X' needs this second pass.
  if (one.conversion == 'X')
    for (char* p = digits; p < end; ++p)
      if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
  const size_t length = static_cast<size_t>(end - digits);
  const bool negative = length > 0 && digits[0] == '-';
  if (length < one.width) {
    // Zeros belong between the sign and the digits: -5 under "%04d" gives "-005". Blanks go in
    // front of the sign instead, so "%4d" gives "  -5".
    if (one.zeroPad) {
      if (negative) out += '-';
      out.append(one.width - length, '0');
      out.append(digits + (negative ? 1 : 0), end);
      return;
    }
    out.append(one.width - length, ' ');
  }
  out.append(digits, end);
}

// Appends the text before conversion `index` of `label` and `value` in its place; false when
// the value's type does not suit the conversion.
template <class T>
bool appendPiece(std::string& out, const Label& label, size_t index, const T& value) {
  const Label::Conversion& one = label.conversions[index];
  using D = std::decay_t<T>;
  // The value's type picks the branch while compiling; the conversion is compared at run time. A
  // bool, a floating value or an object falls to the last branch, and put() then turns to the
  // formatter.
  if constexpr (std::is_integral_v<D> && !std::is_same_v<D, bool>) {
    // Tested before anything is appended, so a refused value adds nothing of its own piece.
    if (one.conversion == 's' || one.conversion == '@') return false;
    out.append(label.text.substr(one.at, one.length));
    appendInteger(out, one, value);
    return true;
  } else if constexpr (kIsText<D>) {
    // Padding is implemented here for integers only, so text with a width is refused and left to
    // the formatter.
    if ((one.conversion != 's' && one.conversion != '@') || one.zeroPad || one.width) return false;
    out.append(label.text.substr(one.at, one.length));
    // A null C string prints as "(null)"; appending the null pointer itself would be undefined
    // behaviour.
    if constexpr (std::is_pointer_v<D>) out += value ? value : "(null)";
    else out += value;
    return true;
  } else {
    return false;
  }
}

// Appends `label` with its arguments: directly when the label allows, else by the formatter.
template <class... Args>
void put(Context& c, const Label& label, const Args&... args) {
  // The direct path needs exactly one stored conversion for each argument, as the loop below pairs
  // them by index.
  if (label.direct && label.count == sizeof...(Args)) {
    // A later argument may be refused after earlier pieces are already in the text. Cutting back
    // to this mark lets the formatter start over; without it the beginning of the label would
    // appear twice.
    const size_t mark = c.out.size();
    size_t index = 0;
    // The fold runs from left to right and stops at the first refusal, which keeps `index` in step
    // with the arguments.
    if ((appendPiece(c.out, label, index++, args) && ...)) {
      const std::string_view tail = label.text.substr(label.tailAt);
      if (!label.tailEscapes) {
        c.out.append(tail);
      } else {
        // In " M %s%u%%" the tail is "%%": the loop appends the first sign and steps over the
        // second.
        for (size_t i = 0; i < tail.size(); ++i) {
          c.out += tail[i];
          if (tail[i] == '%') ++i;  // "%%" prints one
        }
      }
      return;
    }
    c.out.resize(mark);
  }
  formatInto(c.out, label.text, args...);
}

// Which item set applies beyond the level's detail.
enum class Gate : uint8_t {
  // Needs nothing beyond the detail of the level.
  None,
  KeyMaterial,   // level bit 23
  Internal,      // detail below 31
  BLESegment,    // internalFlags bit 14
};

using AppendFn = void (*)(Context&, const Label& label);

// One row of the tables below: plain data and a function pointer, so that whole tables can be
// constexpr. appendItems tests the mask and the gate before it calls `append`, so the functions
// check only their own values.
struct Item {
  Label label;
  AppendFn append;
  uint64_t discoveryMask = 0;  // any of these discovery-flag bits must be set (0: none needed)
  Gate gate = Gate::None;
};

// ---- Values ----

template <class T>
bool isSet(const T& v) {
  // A number is set when it is not 0; an optional or a reference is set when it holds something,
  // even an empty string or a value of 0.
  if constexpr (std::is_arithmetic_v<T>) return v != 0;
  else return static_cast<bool>(v);
}

// The getter's result type without const and reference, used to check a numeric label against its
// getter.
template <auto Get>
using ValueOf = std::remove_cvref_t<std::invoke_result_t<decltype(Get), const LXDevice&>>;

template <auto Get>
decltype(auto) get(const Context& c) {
  // decltype(auto) passes on a reference when the getter returns one, so long data is not copied
  // merely to be looked at.
  return std::invoke(Get, c.device);
}

// Printed only when set, or always (the item's condition alone decides).
enum When : bool { kWhenSet = true, kAlways = false };

std::string flagsText(uint64_t v, const char* table, bool wide) {
  // `wide` comes from the size of the field and not from its value. A narrow field arrives widened
  // to 64 bits, so the cast loses nothing.
  return wide ? tolvane::printFlags64(v, table) : tolvane::printFlags32(static_cast<uint32_t>(v), table);
}

// ---- Item makers: each checks the label against what its printer passes ----

template <auto Get, When W>
void appendNumber(Context& c, const Label& label) {
  const auto v = get<Get>(c);
  if (W && !isSet(v)) return;
  put(c, label, v);
}
// Being consteval, the maker does its work while compiling: it checks the label against the
// getter's type, splits it and picks the printer. The row then costs only a function call at run
// time.
template <auto Get, When W = kWhenSet>
consteval Item number(platform::FormatString<ValueOf<Get>> label, uint64_t mask = 0, Gate gate = Gate::None) {
  return {Label(label.get()), &appendNumber<Get, W>, mask, gate};
}

template <auto Get>
void appendText(Context& c, const Label& label) {
  // stableIdentifier returns its text by value. Binding the result to a const reference keeps that
  // temporary alive until the end of the statement, so such getters and those returning references
  // share this code.
  if (const auto& v = get<Get>(c)) put(c, label, *v);
}
template <auto Get>
consteval Item text(platform::FormatString<std::string> label, uint64_t mask = 0) {
  return {Label(label.get()), &appendText<Get>, mask};
}

template <auto Get>
void appendAddress(Context& c, const Label& label) {
  if (const auto& v = get<Get>(c)) put(c, label, tolvane::printHardwareAddress(*v));
}
template <auto Get>
consteval Item address(platform::FormatString<std::string> label, uint64_t mask = 0) {
  return {Label(label.get()), &appendAddress<Get>, mask};
}

template <auto Get, uint32_t Option>
void appendHex(Context& c, const Label& label) {
  // The hex style is a template argument, so hexA and hexB rows need no extra column in Item.
  if (const auto& v = get<Get>(c)) put(c, label, tolvane::printHex(*v, kHexMaxBytes, Option));
}
template <auto Get>
consteval Item hexA(platform::FormatString<std::string> label, uint64_t mask = 0, Gate gate = Gate::None) {
  return {Label(label.get()), &appendHex<Get, kHexA>, mask, gate};
}
template <auto Get>
consteval Item hexB(platform::FormatString<std::string> label, uint64_t mask = 0, Gate gate = Gate::None) {
  return {Label(label.get()), &appendHex<Get, kHexB>, mask, gate};
}

template <auto Get, const auto& Table, When W>
void appendFlags(Context& c, const Label& label) {
  const auto v = get<Get>(c);
  if (W && !isSet(v)) return;
  // The size of the getter's type selects the 64-bit or the 32-bit printer, so a row does not have
  // to say which.
  put(c, label, flagsText(v, Table.data(), sizeof(v) == 8));
}
template <auto Get, const auto& Table, When W = kWhenSet>
consteval Item flags(platform::FormatString<std::string> label, uint64_t mask = 0, Gate gate = Gate::None) {
  return {Label(label.get()), &appendFlags<Get, Table, W>, mask, gate};
}

// The name of an enumerated value; a negative value of a signed field has none.
template <class Names, class T>
const char* nameOf(const Names& names, T v) {
  if constexpr (std::is_signed_v<T>) {
    // Converted to uint64_t, -1 would become the largest value of that type, so negative numbers
    // are answered before the lookup.
    if (v < 0) return "?";
  }
  return LXNameForValue(names, static_cast<uint64_t>(v));
}

template <auto Get, const auto& Names, When W>
void appendNamed(Context& c, const Label& label) {
  const auto v = get<Get>(c);
  if (W && !isSet(v)) return;
  put(c, label, nameOf(Names, v));
}
template <auto Get, const auto& Names, When W = kWhenSet>
consteval Item named(platform::FormatString<const char*> label, uint64_t mask = 0) {
  return {Label(label.get()), &appendNamed<Get, Names, W>, mask};
}

// Data and objects by their own description; absent prints "(null)" where the item is
// printed regardless.
template <auto Get, When W>
void appendObject(Context& c, const Label& label) {
  const auto& v = get<Get>(c);
  if (!v) {
    // nullptr matches neither branch of appendPiece that appends, so it reaches the formatter,
    // which writes the placeholder. With kWhenSet nothing is printed, the label included.
    if (!W) put(c, label, nullptr);
    return;
  }
  // An optional holding data is unwrapped, while a reference to an object is passed as it is; the
  // test asks whether the value behind it has a data() member.
  if constexpr (requires { v->data(); }) put(c, label, *v);
  else put(c, label, v);
}
template <auto Get, When W = kWhenSet>
consteval Item object(platform::FormatString<platform::Data> label, uint64_t mask = 0) {
  return {Label(label.get()), &appendObject<Get, W>, mask};
}

// Key material and secrets: the masked form, never the bytes.
template <auto Get>
void appendMasked(Context& c, const Label& label) {
  // Only the result of printMasked reaches the text. New fields that hold keys or tokens belong in
  // a masked row, because the hex and object rows print their bytes.
  if (const auto& v = get<Get>(c)) put(c, label, tolvane::printMasked(*v));
}
template <auto Get>
consteval Item masked(platform::FormatString<std::string> label, uint64_t mask = 0, Gate gate = Gate::None) {
  return {Label(label.get()), &appendMasked<Get>, mask, gate};
}

// The label stays empty: these functions write several pieces, or leave the text to a helper, and
// bring their own literals.
consteval Item custom(AppendFn fn, uint64_t mask = 0, Gate gate = Gate::None) { return {{}, fn, mask, gate}; }

// An item of its own whose function passes `Args` to its label.
template <class... Args>
consteval Item with(platform::FormatString<Args...> label, AppendFn fn, uint64_t mask = 0) {
  // The types listed in the row are what the label is checked against, so the function has to pass
  // exactly these to put(), in this order. That is why several functions cast their value first.
  return {Label(label.get()), fn, mask};
}

// ---- Items of their own ----

void appendBattery(Context& c, const Label&) {
  const LXDevice& d = c.device;
  // The heading is written once before any side, so all four words are tested first. A side whose
  // word is 0 is left out.
  if (!d.batteryInfoMain() && !d.batteryInfoLeft() && !d.batteryInfoRight() && !d.batteryInfoCase()) return;
  c.out += ", Battery";
  auto one = [&](const Label& fmt, uint16_t info) {
    if (!info) return;
    // The bit layout of batteryLevel and batteryState. For 0x0155 the state is 1 and the
    // percentage 0x55 = 85, so the main battery prints as " M +85%"; state 2 gives a minus sign
    // and any other state no sign.
    const unsigned state = (info >> 8) & 0x7;
    const char* sign = state == 1 ? "+" : state == 2 ? "-" : "";
    put(c, fmt, sign, static_cast<unsigned>(info & 0x7F));
  };
  one(" M %s%u%%", d.batteryInfoMain());
  one(" L %s%u%%", d.batteryInfoLeft());
  one(" R %s%u%%", d.batteryInfoRight());
  one(" C %s%u%%", d.batteryInfoCase());
}

void appendClickHold(Context& c, const Label&) {
  const uint8_t left = c.device.clickHoldModeLeft(), right = c.device.clickHoldModeRight();
  // Returning here keeps a bare ", ClkH" out of the text when neither side has a mode.
  if (!left && !right) return;
  c.out += ", ClkH";
  if (left) put(c, " L %@", LXNameForValue(kLXClickHoldModeNames, left));
  if (right) put(c, " R %@", LXNameForValue(kLXClickHoldModeNames, right));
}

void appendColor(Context& c, const Label& label) {
  // The flag decides, not the code, so colour 0 is printed too. The cast matches the int declared
  // in the row.
  if (c.device.colorFlags() == 1) put(c, label, static_cast<int>(c.device.colorCodeBest()));
}

void appendControllerInfo(Context& c, const Label& label) {
  if (const auto& info = c.device.controllerInfo()) put(c, label, info);
}

void appendDoubleTap(Context& c, const Label&) {
  const LXDevice& d = c.device;
  // As with the battery, the heading appears only if at least one part follows it, and parts at 0
  // are skipped.
  if (!d.doubleTapActionLeft() && !d.doubleTapActionRight() && !d.doubleTapCapability()) return;
  c.out += ", DbTp";
  if (d.doubleTapActionLeft()) put(c, " L %s", nameOf(kLXDoubleTapActionNames, d.doubleTapActionLeft()));
  if (d.doubleTapActionRight()) put(c, " R %s", nameOf(kLXDoubleTapActionNames, d.doubleTapActionRight()));
  if (d.doubleTapCapability()) put(c, " C %s", nameOf(kLXDoubleTapCapabilityNames, d.doubleTapCapability()));
}

void appendPlacement(Context& c, const Label&) {
  const LXDevice& d = c.device;
  // The placement mode alone is enough to print the heading, even with both placements at 0.
  if (!d.primaryPlacement() && !d.secondaryPlacement() && !d.placementMode()) return;
  c.out += ", Plcm";
  if (d.primaryPlacement()) put(c, " P %s", nameOf(kLXPlacementNames, d.primaryPlacement()));
  if (d.secondaryPlacement()) put(c, " S %s", nameOf(kLXPlacementNames, d.secondaryPlacement()));
  if (d.placementMode()) put(c, " M %s", nameOf(kLXEnabledDisabledNames, d.placementMode()));
}

void appendInterval(Context& c, const Label& label) {
  const LXDevice& d = c.device;
  // The unit depends on the kind of link, so the value is shown only for a connection whose kind
  // is known.
  if (!d.interval() || !(d.discoveryFlags() & kDsConnections)) return;
  // Classic counts in steps of 0.625 ms and BLE in steps of 1.25 ms: an interval of 24 prints as
  // 15ms or 30ms. A device paired both ways is treated as Classic, because that bit is tested
  // first.
  if (d.deviceFlags() & kDvClassicPaired) put(c, label, d.interval() * 0.625);
  else if (d.deviceFlags() & kDvBLEPaired) put(c, label, d.interval() * 1.25);
}

void appendProduct(Context& c, const Label& label) {
  if (const uint32_t pid = c.device.productID()) put(c, label, pid, LXProductIDToStringOrInvalid(pid));
}

void appendProductName(Context& c, const Label& label) {
  if (const uint32_t pid = c.device.productID()) {
    // A product without a name prints nothing here; its id still appears through appendProduct,
    // which prints for every non-zero id.
    if (auto name = LXProductIDToObLocalizedProductNameString(pid)) put(c, label, *name);
  }
}

void appendDiscoveryTypes(Context& c, const Label&) {
  // The helper writes the label as well as the names, so this row has none of its own.
  LXDiscoveryTypesAppendString(c.out, ", DsTy", c.device.discoveryTypesInternalPtr());
}

void appendDeviceType(Context& c, const Label& label) {
  if (const uint8_t type = c.device.deviceType()) put(c, label, LXDeviceTypeToString(type));
}

void appendRssi(Context& c, const Label& label) {
  // rssi() has already chosen between the BLE and the Classic reading; 0 means neither has a
  // value.
  if (const int8_t rssi = c.device.rssi()) put(c, label, static_cast<int>(rssi));
}

void appendAppearance(Context& c, const Label& label) {
  if (const uint32_t a = c.device.appearanceValue()) put(c, label, LXNameForValue(kLXAppearanceNames, a));
}

void appendAdvertisementTime(Context& c, const Label& label) {
  const LXDevice& d = c.device;
  if (d.bleAdvertisementTimestamp() != 0 &&
      LXDiscoveryTypesContainTypes(d.discoveryTypesInternalPtr(), LXDiscoveryTypesBuffer()) &&
      tolvane::isInternalBuild())
    put(c, label, d.bleAdvertisementTimestampString());
}

void appendAccessoryOBCTime(Context& c, const Label& label) {
  // No test for 0: the row's discovery mask has already established that the item applies, so a
  // zero duration is printed.
  put(c, label, tolvane::printDuration(c.device.accessoryStatusOBCTime()));
}

void appendCastrelleTargetIPv4(Context& c, const Label& label) {
  // The field's bytes in memory are the address in network order.
  const uint32_t v = c.device.castrelleTargetIPv4();
  uint8_t bytes[4];
  // Copying the bytes keeps their order in memory on any machine; taking the integer apart with
  // shifts would depend on its byte order.
  std::memcpy(bytes, &v, sizeof bytes);
  put(c, label, tolvane::printIPv4Address(bytes, sizeof bytes));
}

void appendCastrelleTargetPort(Context& c, const Label& label) {
  // The flag says whether a port is present, so with the bit set even port 0 is printed.
  if (c.device.castrelleTargetFlags() & kCastrelleTargetHasPort)
    put(c, label, static_cast<unsigned>(c.device.castrelleTargetPort()));
}

void appendGoogleFastPair(Context& c, const Label& label) {
  // One label covers both values, so the model id is printed only together with the payload, even
  // when it is 0.
  if (const auto& payload = c.device.gfpPayloadData())
    put(c, label, tolvane::printHex(*payload, kHexMaxBytes, kHexB), c.device.gfpModelID());
}

void appendNearbyProgress(Context& c, const Label& label) {
  // The progress is a fraction: 0.25 becomes 25 and prints as "25%". The precision in the label
  // sends this item through the general formatter.
  if (const double p = c.device.nearbyInfoStatusProgress(); p != 0) put(c, label, p * 100);
}

void appendObjectDiscoveryProduct(Context& c, const Label& label) {
  // Printed for product 0 as well, since the row's mask decides whether the item applies.
  put(c, label, LXProductIDToStringOrInvalid(c.device.objectDiscoveryProductID()));
}

void appendProximityServiceProduct(Context& c, const Label& label) {
  if (const uint32_t pid = c.device.proximityServiceProductID()) put(c, label, pid, LXProductIDToStringOrInvalid(pid));
}

void appendProximityServiceVendor(Context& c, const Label& label) {
  // The number stands beside the name, so a vendor missing from the name table can still be
  // identified.
  if (const uint16_t vid = c.device.proximityServiceVendorID())
    put(c, label, vid, LXNameForValue(kLXProximityServiceVendorNames, vid));
}

void appendProximityPairingProduct(Context& c, const Label& label) {
  if (const uint32_t pid = c.device.proximityPairingProductID()) put(c, label, pid, LXProductIDToStringOrInvalid(pid));
}

void appendProximityPairingSubType(Context& c, const Label& label) {
  if (const uint8_t t = c.device.proximityPairingSubType())
    put(c, label, t, LXNameForValue(kLXProximityPairingSubTypeNames, t));
}

void appendSpatialIdentifiers(Context& c, const Label& label) {
  const auto& ids = c.device.spatialInteractionIdentifiers();
  // An absent list prints nothing, while an empty one still prints its label. The identifiers are
  // gathered into a Value array because printOneLine takes a Value.
  if (!ids) return;
  Value::Array list;
  list.reserve(ids->size());
  for (const platform::Data& id : *ids) list.emplace_back(id);
  put(c, label, tolvane::printOneLine(Value(std::move(list))));
}

void appendSpatialUserInfo(Context& c, const Label& label) {
  if (const auto& info = c.device.spatialInteractionUserInfo()) put(c, label, tolvane::printOneLine(Value(*info)));
}

void appendTipiDevices(Context& c, const Label& label) {
  const auto& devices = c.device.tipiDevices();
  // Same distinction as for the identifiers: absent prints nothing, empty prints the label. The
  // nested records are added to the list as objects and their text is left to printOneLine.
  if (!devices) return;
  Value::Array list;
  list.reserve(devices->size());
  for (const auto& device : *devices) list.emplace_back(device);
  put(c, label, tolvane::printOneLine(Value(std::move(list))));
}

void appendChangeFlags(Context& c, const Label& label) {
  // Often the same as the discovery flags printed earlier, so they are repeated only when they
  // differ.
  if (c.device.changeFlags() != c.device.discoveryFlags())
    put(c, label, tolvane::printFlags64(c.device.changeFlags(), kLXDiscoveryFlagsNames.data()));
}

void appendChangedTypes(Context& c, const Label&) {
  // The sets are compared by value through their pointers; equal sets would only repeat the ",
  // DsTy" text.
  if (*c.device.changedTypesInternalPtr() != *c.device.discoveryTypesInternalPtr())
    LXDiscoveryTypesAppendString(c.out, ", ChTy", c.device.changedTypesInternalPtr());
}

void appendLineBreak(Context& c, const Label&) {
  // Only the low byte counts, so a flag bit in the level does not affect the break. At the default
  // level of 50 none is added.
  if (static_cast<uint32_t>(c.level & 0xFF) <= kLineBreakDetail) c.out += '\n';
}

// One timestamp-array element: a device record at the caller's level, anything else by
// the one-line printer; line breaks become blanks so the entry stays on one line.
std::string elementText(const Value& element, int32_t level) {
  std::string text;
  // The caller's level is passed on, so a device shows the same detail inside an entry as outside.
  // At detail 20 or below its description contains a line break, which the loop below turns into a
  // blank.
  if (auto device = element.object<LXDevice>()) text = device->descriptionWithLevel(level);
  else text = tolvane::printOneLine(element);
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  return text;
}

void appendSpatialTimestamps(Context& c, const Label&) {
  const auto& arrays = c.device.spatialInteractionDeviceTimestampArrayDictionary();
  if (!arrays) return;
  // Follows the line break in the table, so at detail 20 or below this block starts a line of its
  // own.
  c.out += ", siTAD <{";
  for (const auto& [clientID, array] : *arrays) {
    std::string text = "(";
    for (size_t i = 0; i < array.size(); ++i) {
      if (i) text += ", ";
      text += elementText(array[i], c.level);
    }
    text += ')';
    // Each client's array is first collected in `text`, and then written behind the client ID in
    // hexadecimal. An empty array shows as "()".
    put(c, " CID 0x%X : %@", clientID, text);
  }
  c.out += " }>";
}

// ---- The items, in print order ----
// Functions of the rows are named functions, not lambdas: clang 14 miscompiles a lambda
// converted to a function pointer inside these consteval makers.

// Items of the identity part: printed at every level.
constexpr Item kIdentityItems[] = {
    address<&D::btAddressData>(", BDA %@"),
    address<&D::txAddressData>(", OTA %@"),
    text<&D::name>(", Nm '%@'"),
    text<&D::model>(", Md %@"),
    with<uint32_t, const char*>(", PID 0x%04X (%s)", &appendProduct),
    with<std::string>(", PrNm %@", &appendProductName),
};

// The other items: printed when the detail is below 60.
constexpr Item kItems[] = {
    number<&D::vendorID>(", VID 0x%04X"),
    number<&D::vendorIDSource>(", VS %d"),
    text<&D::rollcallDeviceID>(", Rollcall %@"),
    text<&D::accountID>(", AcID %@"),
    number<&D::adaptiveVolumeCapability>(", avCp %u"),
    number<&D::adaptiveVolumeConfig>(", AVC %u"),
    text<&D::contactID>(", CnID %@"),
    text<&D::stableIdentifier>(", stID %@"),
    flags<&D::discoveryFlags, kLXDiscoveryFlagsNames>(", DsFl %@"),
    custom(&appendDiscoveryTypes),
    flags<&D::deviceFlags, kLXDeviceFlagsNames>(", DvF %@"),
    with<const char*>(", DvT %s", &appendDeviceType),
    with<int>(", RSSI %d", &appendRssi),
    flags<&D::connectedServices, kLXServiceFlagsNames>(", CnS %@"),
    flags<&D::supportedServices, kLXServiceFlagsNames>(", SupS %@"),
    with<const char*>(", Aprc %@", &appendAppearance),
    named<&D::audioStreamState, kLXAudioStreamStateNames>(", AStS %s"),
    named<&D::frequencyBand, kLXFrequencyBandNames>(", Freq %s"),
    number<&D::bleChannel>(", Ch %d"),
    number<&D::autoAncCapability>(", aaCp %u"),
    custom(&appendBattery),
    custom(&appendClickHold),
    number<&D::endCallCapability>(", ECCp %u"),
    number<&D::endCallConfig>(", ECC %u"),
    number<&D::muteControlCapability>(", MCCp %u"),
    number<&D::muteControlConfig>(", MCC %u"),
    text<&D::caseVersion>(", CVer'%@'"),
    with<int>(", Color %d", &appendColor),
    with<platform::Ref<LXControllerInfo>>(", CtInfo %@", &appendControllerInfo),
    number<&D::conversationDetectCapability>(", cdCp %u"),
    number<&D::conversationDetectConfig>(", cDC %u"),
    named<&D::crownRotationDirection, kLXCrownRotationDirectionNames>(", CrRD %@"),
    custom(&appendDoubleTap),
    flags<&D::gapaFlags, kLXGapaFlagsNames>(", GAPA %@"),
    text<&D::firmwareVersion>(", FV '%@'"),
    named<&D::listeningMode, kLXListeningModeNames>(", LsnM %s"),
    flags<&D::listeningModeConfigs, kLXListeningModeConfigsNames>(", LsMC %@"),
    text<&D::btVersion>(", BTv %s"),
    named<&D::microphoneMode, kLXMicrophoneModeNames>(", MicM %s"),
    custom(&appendPlacement),
    named<&D::primaryBudSide, kLXPrimaryBudSideNames>(", Prim %s"),
    text<&D::trovaraCaseIdentifier>(", fmCI %@"),
    text<&D::trovaraGroupIdentifier>(", fmGI %@"),
    with<double>(", Invl %gms", &appendInterval),
    text<&D::modelUser>(", modU %@"),
    text<&D::serialNumber>(", SN '%@'"),
    text<&D::serialNumberLeft>(", SN Left'%@'"),
    text<&D::serialNumberRight>(", SN Right '%@'"),
    named<&D::smartRoutingMode, kLXEnabledDisabledNames>(", srMd %s"),
    named<&D::spatialAudioMode, kLXSpatialAudioModeNames>(", spAM %s"),
    with<std::string>(", AdTs <%@>", &appendAdvertisementTime),
    number<&D::bleAdvertisementTimestampMachContinuous>(", AdTsMC <%llu>"),
    hexA<&D::bleVantorManufacturerData>(", AMfD <%@>"),
    masked<&D::linkKeyData>(", LinkKey <%@>", 0, Gate::KeyMaterial),
    masked<&D::irkData>(", IRK <%@>", 0, Gate::KeyMaterial),
    masked<&D::ltkData>(", LTK <%@>", 0, Gate::KeyMaterial),
    flags<&D::accessoryStatusFlags, kLXAccessoryStatusFlagsNames, kAlways>(", asFl %@", kDsAccessoryStatus),
    number<&D::accessoryStatusLidOpenCount, kAlways>(", asLO %u", kDsAccessoryStatus),
    with<std::string>(", asOT %@", &appendAccessoryOBCTime, kDsAccessoryStatus),
    flags<&D::quipsendFlags, kLXQuipsendFlagsNames>(", adFl %@"),
    hexB<&D::quipsendTempAuthTagData>(", adTa <%@>"),
    number<&D::quipsendModel>(", adMl 0x%02X"),
    number<&D::quipsendVersion>(", adVr %d"),
    number<&D::quipsendHash1>(", adH1 0x%04X"),
    number<&D::quipsendHash2>(", adH2 0x%04X"),
    number<&D::quipsendHash3>(", adH3 0x%04X"),
    number<&D::quipsendHash4>(", adH4 0x%04X"),
    flags<&D::quipsendConfigData, kLXQuipsendConfigDataNames>(", adCd %@"),
    hexA<&D::castrelleSourceAuthTagData>(", apAT <%@>", kDsCastrelleSource),
    flags<&D::castrelleSourceFlags, kLXCastrelleSourceFlagsNames, kAlways>(", apSF %@", kDsCastrelleSource),
    // Ranging configuration may carry session secrets: masked, as the spatial token is.
    masked<&D::castrelleSourceUWBConfigData>(", apUW %@", kDsCastrelleSource),
    number<&D::castrelleTargetConfigSeed, kAlways>(", apTC %d", kDsCastrelleTarget),
    flags<&D::castrelleTargetFlags, kLXCastrelleTargetFlagsNames, kAlways>(", apTF %@", kDsCastrelleTarget),
    with<std::string>(", apTI %@", &appendCastrelleTargetIPv4, kDsCastrelleTarget),
    with<unsigned>(", apTP %u", &appendCastrelleTargetPort, kDsCastrelleTarget),
    hexB<&D::cradlenetAccessoryPayloadData>(", dKAPD <%@>"),
    flags<&D::dsActionFlags, kLXDsActionFlagsNames, kAlways>(", dsAF %@", kDsDSAction),
    number<&D::dsActionMeasuredPower, kAlways>(", dsAP %d", kDsDSAction),
    number<&D::dsActionTieBreaker, kAlways>(", dsAT 0x%02X", kDsDSAction),
    number<&D::dsInfoVehicleConfidence, kAlways>(", dsVC %u", kDsDSInfo),
    named<&D::dsInfoVehicleState, kLXDsInfoVehicleStateNames, kAlways>(", dsVS %s", kDsDSInfo),
    with<std::string, uint32_t>(", gfpD <%@>, gfpM 0x%X", &appendGoogleFastPair),
    hexB<&D::fidoPayloadData>(", fdPD <%@>"),
    number<&D::heyVocraConfidence, kAlways>(", hsCf %u", kDsHeyVocra),
    named<&D::heyVocraDeviceClass, kLXHeyVocraDeviceClassNames, kAlways>(", hsDC %s", kDsHeyVocra),
    number<&D::heyVocraPerceptualHash, kAlways>(", hsPH 0x%04X", kDsHeyVocra),
    named<&D::heyVocraProductType, kLXHeyVocraProductTypeNames, kAlways>(", hsPT %s", kDsHeyVocra),
    number<&D::heyVocraRandom, kAlways>(", hsRn 0x%02X", kDsHeyVocra),
    number<&D::heyVocraSNR, kAlways>(", hsSN %u", kDsHeyVocra),
    number<&D::dwellnetV1Category, kAlways>(", hkCa %d", kDsDwellnetV1),
    number<&D::dwellnetV1CompatibleVersion, kAlways>(", hkCV %d", kDsDwellnetV1),
    number<&D::dwellnetV1ConfigurationNumber, kAlways>(", hkCN %d", kDsDwellnetV1),
    object<&D::dwellnetV1DeviceIDData, kAlways>(", hkDI %@", kDsDwellnetV1),
    flags<&D::dwellnetV1Flags, kLXDwellnetV1FlagsNames, kAlways>(", hkFl %@", kDsDwellnetV1),
    number<&D::dwellnetV1StateNumber, kAlways>(", hkS1 %d", kDsDwellnetV1),
    number<&D::dwellnetV1SetupHash, kAlways>(", hkSH 0x%X", kDsDwellnetV1),
    object<&D::dwellnetV2AccessoryIDData, kAlways>(", hkAI %@", kDsDwellnetV2),
    object<&D::dwellnetV2AuthTagData, kAlways>(", hkAT %@", kDsDwellnetV2),
    number<&D::dwellnetV2InstanceID, kAlways>(", hkII %d", kDsDwellnetV2),
    number<&D::dwellnetV2StateNumber, kAlways>(", hkS2 %d", kDsDwellnetV2),
    number<&D::dwellnetV2Value, kAlways>(", hkVa %llu", kDsDwellnetV2),
    address<&D::mspAddressData>(", mspA %@", kDsMicrosoftSwiftPair),
    number<&D::mspDeviceClass>(", mspD 0x%X", kDsMicrosoftSwiftPair),
    text<&D::mspDisplayName>(", mspN %@", kDsMicrosoftSwiftPair),
    named<&D::mspSubScenario, kLXMspSubScenarioNames, kAlways>(", mspS %s", kDsMicrosoftSwiftPair),
    number<&D::nearbyActionColorCode>(", naCC %u"),
    hexA<&D::nearbyActionExtraData>(", naED <%@>"),
    flags<&D::nearbyActionFlags, kLXNearbyActionFlagsNames>(", nbAF %@"),
    named<&D::nearbyActionType, kLXNearbyActionTypeNames>(", nbAc %s"),
    hexA<&D::nearbyActionAuthTag>(", nbAa <%@>"),
    hexA<&D::nearbyActionTargetAuthTag>(", nbTg <%@>"),
    named<&D::nearbyActionDeviceClass, kLXNearbyActionDeviceClassNames>(", nbDC %s"),
    flags<&D::nearbyActionV2Flags, kLXNearbyActionV2FlagsNames>(", n2Fl %@"),
    named<&D::nearbyActionV2Type, kLXNearbyActionTypeNames>(", n2Ac %s"),
    hexA<&D::nearbyActionV2TargetData>(", n2Tg %@"),
    hexA<&D::nearbyInfoAuthTag>(", nbIAT <%@>"),
    flags<&D::nearbyInfoFlags, kLXNearbyInfoFlagsNames>(", nbIF %@"),
    with<double>(", nsPr %.0f%%", &appendNearbyProgress),
    named<&D::nearbyInfoStatusTime, kLXRemainingTimeNames>(", nsTi %s"),
    named<&D::nearbyInfoStatusType, kLXNearbyInfoStatusNames>(", nsPr %s"),
    flags<&D::nearbyInfoV2Flags, kLXNearbyInfoV2FlagsNames>(", nb2F %@"),
    flags<&D::nearbyInfoV2DecryptedFlags, kLXNearbyInfoV2DecryptedFlagsNames>(", nb2Fe %@"),
    hexA<&D::nearbyInfoV2AuthTagData>(", nb2A <%@>"),
    hexA<&D::nearbyInfoV2AuthIntegrityTagData>(", nb2Ai <%@>"),
    number<&D::nearbyInfoV2InvitationCounter>(", nb2Ic %u"),
    flags<&D::nearbyInfoV2InvitationTypes, kLXNearbyInfoV2InvitationTypesNames>(", nb2It %@"),
    named<&D::nearbyInfoV2InvitationRouteType, kLXInvitationRouteNames>(", nb2Ir %s"),
    named<&D::nearbyActionNoWakeType, kLXNearbyActionNoWakeTypeNames>(", nawT %s"),
    flags<&D::nearbyActionNWPrecisionFindingStatus, kLXNearbyActionNWPrecisionFindingStatusNames>(", nawS %@"),
    hexA<&D::nearbyActionNoWakeAuthTagData>(", nawA <%@>"),
    hexA<&D::nearbyActionNoWakeConfigData>(", nawC <%@>"),
    named<&D::objectDiscoveryBatteryState, kLXObjectDiscoveryBatteryStateNames, kAlways>(
        ", odBS %s", kDsObjectDiscoveryNearOwner | kDsObjectDiscoveryWild),
    named<&D::objectDiscoveryMode, kLXObjectDiscoveryModeNames, kAlways>(
        ", odMd %s", kDsObjectDiscoveryNearOwner | kDsObjectDiscoveryWild),
    object<&D::objectDiscoveryNearOwnerID, kAlways>(", odNO %@", kDsObjectDiscoveryNearOwner | kDsObjectDiscoveryWild),
    with<const char*>(", odPI %s", &appendObjectDiscoveryProduct, kDsObjectDiscoveryNearOwner | kDsObjectDiscoveryWild),
    object<&D::objectDiscoveryPublicKeyData, kAlways>(", odPK %@",
                                                       kDsObjectDiscoveryNearOwner | kDsObjectDiscoveryWild),
    hexA<&D::proximityServiceData>(", psDa <%@>"),
    number<&D::proximityServiceCategory>(", psCa %d"),
    address<&D::proximityServiceClassicAddress>(", psCl %@"),
    flags<&D::proximityServiceFlags, kLXProximityServiceFlagsNames>(", psFl %@"),
    number<&D::proximityServiceMeasuredPower>(", psMP %d"),
    with<uint32_t, const char*>(", psPI 0x%04X (%s)", &appendProximityServiceProduct),
    number<&D::proximityServicePSM>(", psPS 0x%X"),
    hexA<&D::proximityServiceSetupHash>(", psSH <%@>"),
    named<&D::proximityServiceSubType, kLXProximityServiceSubTypeNames>(", psST %s"),
    with<uint16_t, const char*>(", psVI 0x%04X (%s)", &appendProximityServiceVendor),
    number<&D::proximityServiceVersion>(", psVs %d"),
    with<uint32_t, const char*>(", ppPI 0x%04X (%s)", &appendProximityPairingProduct, kDsProximityPairing),
    with<uint8_t, const char*>(", ppST 0x%02X (%s)", &appendProximityPairingSubType, kDsProximityPairing),
    named<&D::proximityPairingPrimaryPlacement, kLXPlacementNames>(", ppPP %s", kDsProximityPairing),
    named<&D::proximityPairingSecondaryPlacement, kLXPlacementNames>(", ppSP %s", kDsProximityPairing),
    named<&D::selectiveSpeechListeningCapability, kLXSelectiveSpeechListeningCapabilityNames>(", ssCp %@"),
    named<&D::selectiveSpeechListeningConfig, kLXSelectiveSpeechListeningConfigNames>(", ssLC %@"),
    named<&D::hearingAidSupport, kLXYesNoNames>(", HaSp %s"),
    named<&D::hearingTestSupport, kLXYesNoNames>(", HtSp %s"),
    hexB<&D::safetyAlertsAlertData>(", saAd <%@>"),
    hexB<&D::safetyAlertsAlertID>(", saAi <%@>"),
    hexB<&D::safetyAlertsSignature>(", saSg <%@>"),
    named<&D::safetyAlertsVersion, kLXSafetyAlertsVersionNames>(", saVs %s"),
    hexB<&D::safetyAlertsSegmentAlertData>(", saSAd <%@>", 0, Gate::BLESegment),
    number<&D::safetyAlertsSegmentSegmentNumber>(", saSSn %d", 0, Gate::BLESegment),
    number<&D::safetyAlertsSegmentSegmentsTotal>(", saSTs %d", 0, Gate::BLESegment),
    hexB<&D::safetyAlertsSegmentServiceData>(", saSSvcD <%@>", 0, Gate::BLESegment),
    hexB<&D::safetyAlertsSegmentSignature>(", saSSg <%@>", 0, Gate::BLESegment),
    number<&D::softwareUpdateActionType>(", suA %d"),
    hexB<&D::softwareUpdateData>(", suD <%@>"),
    with<std::string>(", siId %@", &appendSpatialIdentifiers),
    flags<&D::spatialInteractionFlags, kLXSpatialInteractionFlagsNames>(", siFl %@"),
    flags<&D::spatialInteractionConfigFlags, kLXSpatialInteractionConfigFlagsNames>(", siCl %@"),
    masked<&D::spatialInteractionTokenData>(", siTD <%@>"),
    with<std::string>(", siUI %@", &appendSpatialUserInfo),
    // Ranging configuration may carry session secrets: masked, as the token is.
    masked<&D::spatialInteractionUWBConfigData>(", siUC <%@>"),
    number<&D::spatialInteractionUWBTokenFlags>(", siUF 0x%X"),
    object<&D::spatialInteractionPresenceConfigData>(", siPC <%@>"),
    with<std::string>(", tpDv %@", &appendTipiDevices),
    named<&D::tipiConnectionStatus, kLXTipiConnectionStatusNames>(", tpCS %s"),
    flags<&D::tipiState, kLXTipiStateNames>(", tpSt %@"),
    hexB<&D::wristelSetupData>(", wsDa <%@>"),
    flags<&D::internalFlags, kLXInternalFlagsNames>(", IntF %@", 0, Gate::Internal),
    flags<&D::attributeInternalFlags, kLXAttributeInternalFlagsNames>(", IntF %@", 0, Gate::Internal),
    with<std::string>(", CF %@", &appendChangeFlags),
    custom(&appendChangedTypes),
    custom(&appendLineBreak),
    custom(&appendSpatialTimestamps),
};

bool gateOpen(Gate gate, const Context& c) {
  switch (gate) {
    case Gate::None: return true;
    // An open gate only admits the row; the key items still print the masked form.
    case Gate::KeyMaterial: return (c.level & kLXDeviceDescriptionKeyMaterial) != 0;
    // The detail is compared strictly, so 30 opens this gate and 31 does not.
    case Gate::Internal: return static_cast<uint32_t>(c.level & 0xFF) < kInternalFlagsDetail;
    case Gate::BLESegment: return (c.device.internalFlags() & kIntBLESegment) != 0;
  }
  // Reached only by a value outside the enumerators; the item is then left out. The switch has no
  // default, so compilers can warn about a new gate that is not handled.
  return false;
}

template <size_t N>
void appendItems(Context& c, const Item (&items)[N]) {
  // Read once, as it is the same for every row of the table.
  const uint64_t discoveryFlags = c.device.discoveryFlags();
  for (const Item& item : items) {
    // Rows that share a mask appear or vanish as a group. With bit 22 clear none of the rows
    // masked by kDsDwellnetV1 run; with it set, the kAlways rows among them print even their
    // zeros.
    if (item.discoveryMask && !(discoveryFlags & item.discoveryMask)) continue;
    if (!gateOpen(item.gate, c)) continue;
    // The rows run in table order, so moving a row moves its text in the description.
    item.append(c, item.label);
  }
}

// Every nearby-action type that marks a discovery type has a name.
constexpr bool nearbyActionsOfDiscoveryTypesNamed() {
  for (const LXDiscoveryTypeNameValue& row : LXDiscoveryTypeNameValues) {
    if (!row.name || !row.nearbyActionType) continue;
    // The lookup answers an unknown value with text starting with '?', so the first character is
    // enough to detect a missing name. Rows without a name or an action type are not required to
    // have one.
    if (LXNameForValue(kLXNearbyActionTypeNames, row.nearbyActionType & 0xFF)[0] == '?') return false;
  }
  return true;
}
// Ties the two tables together: a discovery type whose nearby-action type has no name stops the
// build.
static_assert(nearbyActionsOfDiscoveryTypesNamed());

}  // namespace

std::string LXDevice::descriptionWithLevel(int32_t level) const {
  std::string out;
  out.reserve(768);  // a found accessory's line at level 50 is about 600 characters
  // Holds a reference to `out`, so the items append straight into the string returned below.
  Context c{out, *this, level};
  // The line starts the same way with or without an identifier; nullptr makes the formatter fill
  // in its placeholder.
  if (identifier_) put(c, "LXDevice %@", *identifier_);
  else put(c, "LXDevice %@", nullptr);
  appendItems(c, kIdentityItems);
  // At detail 60 and above only the identity items are printed. The low byte alone is compared, so
  // a flag bit such as the one for key material does not push the level over the limit.
  if (static_cast<uint32_t>(level & 0xFF) < kIdentityOnlyDetail) appendItems(c, kItems);
  return out;
}

// Level 50 is below 60, so both tables are printed. It is above 31 and 20 and has no flag bits, so
// the internal flags, the line break and the key items stay out.
std::string LXDevice::description() const { return descriptionWithLevel(50); }
