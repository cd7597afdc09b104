#pragma once
// Small helpers: hardware-address text, random bytes, the internal-build check.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/platform/object/Value.h>

namespace tolvane {

// ---- Hardware addresses ------------------------------------------------------------------
// The text form is six pairs of hex digits joined by ':' ("00:1A:7D:DA:71:13"), written in
// upper case. Parsing is strict: exactly six pairs of hex digits (either case) joined by one
// separator kind throughout, ':' or '-', and nothing before or after; anything else fails.

using HardwareAddress = std::array<uint8_t, 6>;

inline constexpr size_t kHardwareAddressTextSize = 18;  // 17 characters and the terminator

std::optional<HardwareAddress> hardwareAddressFromString(std::string_view text);
// The C form: false (and `out` untouched) when `text` is null or does not parse.
bool hardwareAddressFromCString(const char* text, uint8_t out[6]);
std::string hardwareAddressToString(const HardwareAddress& address);
// Writes the text and its terminator into `out`; returns `out`.
char* hardwareAddressToCString(const uint8_t address[6], char out[kHardwareAddressTextSize]);

// ---- Random bytes --------------------------------------------------------------------------

// Fills `out` from the OS random source; false when the OS gives none.
bool randomBytes(void* out, size_t length);
// `length` random bytes, or none.
std::optional<platform::Data> randomData(size_t length);

// ---- Internal build ------------------------------------------------------------------------

// True only on internal builds. This system has no build variant of its own: the check is
// false unless the environment variable LUXWIRE_INTERNAL_BUILD holds "1", "true" or "yes"
// (any case) when it is first made; the answer is kept for the process.
bool isInternalBuild();

// Overrides the answer while it lives (tests); nests last-in, first-out.
class ScopedInternalBuild {
 public:
  explicit ScopedInternalBuild(bool internal);
  ~ScopedInternalBuild();
  ScopedInternalBuild(const ScopedInternalBuild&) = delete;
  ScopedInternalBuild& operator=(const ScopedInternalBuild&) = delete;

 private:
  int previous_;
};

}  // namespace tolvane
