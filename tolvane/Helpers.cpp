#include "tolvane/Helpers.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/crypto/Crypto.h"

namespace tolvane {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// -1: no override; 0 / 1: the overriding answer.
std::atomic<int> gInternalOverride{-1};

bool internalFromEnvironment() {
  static const bool internal = [] {
    const char* v = std::getenv("LUXWIRE_INTERNAL_BUILD");
    if (!v) return false;
    std::string s(v);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "1" || s == "true" || s == "yes";
  }();
  return internal;
}

}  // namespace

std::optional<HardwareAddress> hardwareAddressFromString(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return std::nullopt;
  HardwareAddress out{};
  for (size_t i = 0; i < 6; ++i) {
    const size_t at = i * 3;
    if (i > 0 && text[at - 1] != separator) return std::nullopt;
    const int hi = hexDigit(text[at]), lo = hexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool hardwareAddressFromCString(const char* text, uint8_t out[6]) {
  if (!text) return false;
  // Read at most one character past the 17 of an address: enough to refuse a longer text.
  const size_t length = strnlen(text, 18);
  auto address = hardwareAddressFromString(std::string_view(text, length));
  if (!address) return false;
  std::memcpy(out, address->data(), address->size());
  return true;
}

char* hardwareAddressToCString(const uint8_t address[6], char out[kHardwareAddressTextSize]) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < 6; ++i) {
    out[i * 3] = kHex[address[i] >> 4];
    out[i * 3 + 1] = kHex[address[i] & 15];
    out[i * 3 + 2] = i < 5 ? ':' : '\0';
  }
  return out;
}

std::string hardwareAddressToString(const HardwareAddress& address) {
  char buf[kHardwareAddressTextSize];
  return hardwareAddressToCString(address.data(), buf);
}

bool randomBytes(void* out, size_t length) { return platform::crypto::randomBytes(out, length); }

std::optional<platform::Data> randomData(size_t length) {
  platform::Data data(length);
  if (length && !randomBytes(data.data(), length)) return std::nullopt;
  return data;
}

bool isInternalBuild() {
  const int o = gInternalOverride.load(std::memory_order_acquire);
  if (o >= 0) return o == 1;
  return internalFromEnvironment();
}

ScopedInternalBuild::ScopedInternalBuild(bool internal)
    : previous_(gInternalOverride.exchange(internal ? 1 : 0, std::memory_order_acq_rel)) {}

ScopedInternalBuild::~ScopedInternalBuild() { gInternalOverride.store(previous_, std::memory_order_release); }

}  // namespace tolvane
