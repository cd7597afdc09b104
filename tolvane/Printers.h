#pragma once
// Printers for descriptions and log lines, and formatted appending.
//
// Texts (stable; tests and other records' descriptions rely on them):
//   printFlags32/64       "0x30 < A2DP HID >": the value in hex, then the names of the set
//                         bits in table order; "0x0" for no bits; bits without a name show only
//                         in the value; a null table prints the value alone.
//   printHex              lower-case hex digits, no separators, at most `maxBytes` bytes; longer
//                         data ends in "..." (with kHexFlagsShowLength: "... (N bytes)").
//   printHardwareAddress  "AA:BB:CC:DD:EE:FF" for 6 bytes; other lengths print their bytes the
//                         same way (at most 16, then "..."), so a bad length is visible and
//                         nothing past the data is read; empty data prints "".
//   printIPv4Address      "192.168.1.20" from 4 bytes in memory order; other lengths "?".
//   printDuration         "4.250 s" below a minute, else "1d 2h 3m 4s" without leading zero
//                         units ("2m 5s"); negative durations begin with "-"; NaN and
//                         infinities "?".
//   printOneLine          a value's or object's description on one line: arrays "(a, b)",
//                         dictionaries "{k = v; k2 = v2}", texts quoted when they need it.
//   printError            "<domain> <code> '<message>'" (no message: "<domain> <code>");
//                         null "(null)".
//   printMasked           "<masked: 16 bytes, 3fa91c2b>": the length and a tag (the first four
//                         bytes of SHA-256 over a per-process random salt and the bytes), never
//                         the bytes; equal inputs show equal tags within one process only.
//                         Empty input "<masked: 0 bytes>", absent "(null)".
//
// Flag-name tables: runs of entries [bit number byte][name bytes][0], ended by an entry with
// an empty name ([bit byte][0]). The printers stop at that end, or at a bit number above 63.
// Write names that begin with a hex digit as a separate literal ("\x0a" "Audio\0"); check a
// table while compiling with static_assert(tolvane::isValidFlagNameTable(kTable)).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>

namespace tolvane {

// ---- Flags -----------------------------------------------------------------------------

std::string printFlags32(uint32_t value, const char* table);
std::string printFlags64(uint64_t value, const char* table);

// True when `table` (a char array literal, its terminating zero included) is a well-formed
// flag-name table: bit numbers 0 to 63, non-empty names, and the end entry inside the array.
template <size_t N>
constexpr bool isValidFlagNameTable(const char (&table)[N]) {
  size_t i = 0;
  while (i + 1 < N) {
    if (static_cast<unsigned char>(table[i]) > 63) return false;
    ++i;
    if (table[i] == '\0') return true;  // the end entry
    while (i < N && table[i] != '\0') ++i;
    if (i >= N) return false;
    ++i;
  }
  return false;
}

// ---- Bytes -----------------------------------------------------------------------------

enum HexFlags : uint32_t {
  kHexFlagsNone = 0,
  kHexFlagsUppercase = 1u << 0,
  kHexFlagsSpaced = 1u << 1,      // a blank between bytes
  kHexFlagsShowLength = 1u << 2,  // cut data also shows its full length
};
// The byte limit that shows everything.
inline constexpr size_t kHexNoLimit = static_cast<size_t>(-1);

std::string printHex(const void* bytes, size_t length, size_t maxBytes, uint32_t flags = kHexFlagsNone);
std::string printHex(const platform::Data& data, size_t maxBytes, uint32_t flags = kHexFlagsNone);

std::string printHardwareAddress(const void* bytes, size_t length);
std::string printHardwareAddress(const platform::Data& data);
std::string printIPv4Address(const void* bytes, size_t length);

// ---- Key material ----------------------------------------------------------------------

std::string printMasked(const void* bytes, size_t length);
std::string printMasked(const platform::Data& data);
std::string printMasked(const std::optional<platform::Data>& data);
std::string printMasked(std::string_view text);
std::string printMasked(const std::optional<std::string>& text);
// Data and strings by their bytes; nil "(null)"; other kinds "<masked: <kind>, <tag>>"
// with the tag over the value's description.
std::string printMasked(const platform::Value& value);

// ---- Values and objects ----------------------------------------------------------------

std::string printDuration(double seconds);
std::string printOneLine(const platform::Value& value);
std::string printOneLine(const platform::Object& object);
std::string printOneLine(const platform::Ref<platform::Object>& object);
std::string printError(const platform::Ref<platform::Error>& error);

// ---- Formatted appending -----------------------------------------------------------------

// Appends formatted text.
template <class... Args>
void appendF(std::string& out, platform::FormatString<Args...> fmt, Args&&... args) {
  const std::array<platform::FormatArg, sizeof...(Args)> list{platform::FormatArg(args)...};
  out += platform::vformat(fmt.get(), list, false);
}

// Remembers whether a separated list has its first item yet.
struct SeparatorState {
  bool started = false;
};
// The separator of appendSeparatedF.
inline constexpr std::string_view kListSeparator = ", ";

// Appends formatted text, preceded by ", " unless it is the first item of `state`.
template <class... Args>
void appendSeparatedF(std::string& out, SeparatorState& state, platform::FormatString<Args...> fmt, Args&&... args) {
  if (state.started) out += kListSeparator;
  state.started = true;
  const std::array<platform::FormatArg, sizeof...(Args)> list{platform::FormatArg(args)...};
  out += platform::vformat(fmt.get(), list, false);
}

// The same with a separator of the caller's.
template <class... Args>
void appendWithSeparatorF(std::string& out, SeparatorState& state, std::string_view separator,
                          platform::FormatString<Args...> fmt, Args&&... args) {
  if (state.started) out += separator;
  state.started = true;
  const std::array<platform::FormatArg, sizeof...(Args)> list{platform::FormatArg(args)...};
  out += platform::vformat(fmt.get(), list, false);
}

}  // namespace tolvane
