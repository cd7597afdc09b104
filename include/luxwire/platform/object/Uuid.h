#pragma once
// The platform's identifier UUID: 16 raw bytes, canonical upper-case text.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>

namespace platform {

class LX_EXPORT Uuid {
 public:
  using Bytes = std::array<uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Parses the 36-character "8-4-4-4-12" form (either case); anything else gives none.
  static std::optional<Uuid> parse(std::string_view text);
  // From exactly 16 bytes; other lengths give none.
  static std::optional<Uuid> fromBytes(const uint8_t* data, size_t length);
  // A random (version 4) UUID from the OS random source.
  static Uuid random();

  const Bytes& bytes() const { return bytes_; }
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
  std::string string() const;
  bool isNull() const;
  size_t hash() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace platform

template <>
struct std::hash<platform::Uuid> {
  size_t operator()(const platform::Uuid& u) const noexcept { return u.hash(); }
};
