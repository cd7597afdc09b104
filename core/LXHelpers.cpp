#include <luxwire/core/LXHelpers.h>

#include <atomic>

#include "platform/crypto/Crypto.h"

namespace {

constexpr bool isBijection(const std::array<uint8_t, 256>& table) {
  std::array<bool, 256> seen{};
  for (uint8_t v : table) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(isBijection(bijectByteToBytePreSHA256), "the substitution table must map bytes one to one");

constexpr bool isPermutation(const std::array<uint8_t, 32>& order) {
  std::array<bool, 32> seen{};
  for (uint8_t v : order) {
    if (v >= 32 || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(isPermutation(kLXObfuscatedHashOutputOrder), "the output order must name every digest byte once");

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, uint8_t b) {
  out.push_back(kHexDigits[b >> 4]);
  out.push_back(kHexDigits[b & 0x0F]);
}

uint32_t initialClientID() {
  uint8_t random[2] = {0, 0};
  // Without a random source the upper half stays 0; identifiers still count up.
  (void)platform::crypto::randomBytes(random, sizeof random);
  return (static_cast<uint32_t>(random[0]) << 24) | (static_cast<uint32_t>(random[1]) << 16);
}

}  // namespace

std::string LXGetHexString(const void* bytes, uint32_t count) {
  std::string out;
  if (count == 0 || !bytes) return out;
  const auto* p = static_cast<const uint8_t*>(bytes);
  out.reserve(size_t{count} * 2);
  for (uint32_t i = 0; i < count; ++i) appendHexByte(out, p[i]);
  return out;
}

std::string LXGenerateSHA256HashedString(std::string_view text) {
  const auto digest = platform::crypto::sha256(text);
  if (!digest) return {};
  return LXGetHexString(digest->data(), static_cast<uint32_t>(digest->size()));
}

std::string LXGenerateObfuscatedSHA256HashedString(std::string_view text) {
  auto first = platform::crypto::sha256(text);
  if (!first) return {};
  for (uint8_t& b : *first) b = bijectByteToBytePreSHA256[b];
  const auto second = platform::crypto::sha256(platform::crypto::Bytes(first->data(), first->size()));
  if (!second) return {};
  std::string out;
  out.reserve(64);
  for (uint8_t index : kLXObfuscatedHashOutputOrder) appendHexByte(out, (*second)[index]);
  return out;
}

size_t LXUTF8Truncate(const void* bytes, size_t length, size_t maxLength) {
  if (length <= maxLength) return length;
  if (maxLength == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t cut = maxLength;  // the text keeps bytes [0, cut)
  for (;;) {
    const uint8_t b = p[cut];
    const bool continuation = (b & 0xC0) == 0x80;
    bool lowSurrogate = false;
    if (b == 0xED) {
      // The second half of an encoded surrogate pair starts 0xED 0xB0..0xBF; a 0xED at the
      // very end of the text counts as one.
      const uint8_t following = cut + 1 < length ? p[cut + 1] : 0xB0;
      lowSurrogate = following >= 0xB0 && following <= 0xBF;
    }
    if (!continuation && !lowSurrogate) break;
    if (--cut == 0) return 0;
  }
  while (cut > 0 && p[cut - 1] <= 0x20) --cut;
  return cut;
}

uint32_t LXIPCGetNextClientID() {
  // Function-local static: initialised once, thread-safely, on first use.
  static std::atomic<uint32_t> counter{initialClientID()};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
