/*
 * Parses, generates, prints and hashes 16-byte UUIDs. Malformed text or a wrong length yields no
 * value, never a partly filled one.
 */
#include <luxwire/platform/object/Uuid.h>

#include <cstring>
#include <fstream>
#include <random>

namespace platform {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  size_t b = 0;
  for (size_t i = 0; i < 36;) {
    // The runs between hyphens have even lengths (8, 4, 4, 4, 12), so a digit pair never straddles
    // a hyphen and text[i + 1] stays within the 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::fromBytes(const uint8_t* data, size_t length) {
  if (!data || length != 16) return std::nullopt;
  Bytes bytes;
  std::memcpy(bytes.data(), data, 16);
  return Uuid(bytes);
}

Uuid Uuid::random() {
  Bytes bytes;
  std::random_device rd;
  for (size_t i = 0; i < 16; i += 4) {
    uint32_t r = rd();
    std::memcpy(&bytes[i], &r, 4);
  }
  // Marks the version as 4 and the variant bits as binary 10: 0xFF would become 0x4F here and 0xBF
  // in byte 8.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::string() const {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // These byte counts put hyphens at text offsets 8, 13, 18 and 23, where parse() requires them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes_[i] >> 4];
    out += hex[bytes_[i] & 15];
  }
  return out;
}

bool Uuid::isNull() const {
  for (auto b : bytes_)
    if (b) return false;
  return true;
}

size_t Uuid::hash() const {
  uint64_t a, b;
  std::memcpy(&a, bytes_.data(), 8);
  std::memcpy(&b, bytes_.data() + 8, 8);
  // Multiplying one half first keeps a UUID with two equal halves from cancelling to zero in the
  // XOR.
  return std::hash<uint64_t>()(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

}  // namespace platform
