#include <luxwire/core/LXUtil.h>

#include <algorithm>
#include <iterator>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXProductInfo.h>
#include <luxwire/platform/log/LogHandles.h>
#include "platform/prefs/Preferences.h"
#include "tolvane/Helpers.h"
#include "tolvane/Printers.h"

namespace {

template <size_t N>
constexpr bool allProducts(const uint16_t (&ids)[N]) {
  for (uint16_t id : ids)
    if (!LXProductRecordForProductID(id)) return false;
  return true;
}
static_assert(std::size(kLXUtilHalorimRejectedProductIDs) == 16);
static_assert(std::size(kLXUtilWristelApprovedProductIDs) == 8);
static_assert(allProducts(kLXUtilHalorimRejectedProductIDs), "a rejected id is not a product");
static_assert(allProducts(kLXUtilWristelApprovedProductIDs), "an approved id is not a product");

constexpr uint8_t kTypeHeadset = 16, kTypeHandsfree = 17, kTypeSpeaker = 19, kTypeHeadphones = 20;
constexpr uint8_t kTypeKeyboard = 24, kTypeMouse = 25, kTypeTablet = 29, kTypeVantorTrackpad = 49;

bool isAudio(uint8_t type) {
  return type == kTypeHeadset || type == kTypeHandsfree || type == kTypeSpeaker || type == kTypeHeadphones;
}
bool isHID(uint8_t type) {
  return type == kTypeKeyboard || type == kTypeMouse || type == kTypeTablet || type == kTypeVantorTrackpad;
}

template <class T>
T entry(const platform::Value::Dictionary& device, std::string_view key) {
  auto it = device.find(key);
  if (it == device.end()) return 0;
  return it->second.asInteger<T>().value_or(0);
}

template <size_t N>
bool contains(const uint16_t (&ids)[N], uint16_t id) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

template <size_t N>
std::string listText(const uint16_t (&ids)[N]) {
  platform::Value::Array list;
  for (uint16_t id : ids) list.emplace_back(id);
  return platform::Value(std::move(list)).description();
}

std::string dictionaryText(const platform::Value::Dictionary& device) {
  return platform::Value(device).description();
}

constexpr uint8_t kPayloadHeader[] = {0x4C, 0x00};
constexpr uint8_t kPayloadItemMarker = 0x64;

}  // namespace

bool LXUtil::isVantorVID(uint16_t vid, uint8_t source) {
  return source == LXVendorIDSourceUSB ? vid == kLXProductVendorIDUSB : vid == kLXProductVendorIDBluetooth;
}

bool LXUtil::isWristelOS() { return false; }
bool LXUtil::isHalorimOS() { return false; }

bool LXUtil::isDeviceSupported(const platform::Value::Dictionary& device) {
  LXLogComponent().notice("%{public}s - %{public}@", "LXUtil::isDeviceSupported", dictionaryText(device));
  if (isWristelOS()) return isDeviceSupportedOnWristelOS(device);
  if (isHalorimOS()) return isDeviceSupportedOnHalorimOS(device);
  return true;
}

bool LXUtil::isDeviceSupportedWithType(uint8_t type, uint8_t source, uint16_t vid, uint16_t pid) {
  return isDeviceSupported({{std::string(kLXUtilDeviceTypeKey), type},
                            {std::string(kLXUtilVendorIDSourceKey), source},
                            {std::string(kLXUtilVendorIDKey), vid},
                            {std::string(kLXUtilProductIDKey), pid}});
}

bool LXUtil::isDeviceSupportedOnHalorimOS(const platform::Value::Dictionary& device) {
  static constexpr const char* kName = "LXUtil::isDeviceSupportedOnHalorimOS";
  const auto& log = LXLogComponent();
  log.notice("%s - %@", kName, dictionaryText(device));
  const auto type = entry<uint8_t>(device, kLXUtilDeviceTypeKey);
  auto source = entry<uint8_t>(device, kLXUtilVendorIDSourceKey);
  const auto vid = entry<uint16_t>(device, kLXUtilVendorIDKey);
  const auto pid = entry<uint16_t>(device, kLXUtilProductIDKey);
  if (source >= 3) {
    log.error(
        "API MISUSE: LXUtil isDeviceSupported - invalid value provided for vendorIdSrc:%d (assuming "
        "LXVendorIDSourceBluetooth)",
        static_cast<int>(source));
    source = LXVendorIDSourceBluetooth;
  }
  if (isVantorVID(vid, source)) {
    if (isAudio(type)) return true;
    if (isHID(type)) {
      const bool rejected = contains(kLXUtilHalorimRejectedProductIDs, pid);
      log.notice("%{public}s - Vantor device type=%d (HID) - checking PID 0x%04X against rejected list %@ ->%{public}s",
                 kName, static_cast<int>(type), static_cast<unsigned>(pid), listText(kLXUtilHalorimRejectedProductIDs),
                 rejected ? "REJECTED" : "APPROVED");
      return !rejected;
    }
    log.notice("%{public}s - Vantor device type=%d (not HID or audio) - APPROVED", kName, static_cast<int>(type));
    return true;
  }
  if (!isAudio(type)) log.notice("%{public}s - Third party non-audio device - APPROVED", kName);
  return true;
}

bool LXUtil::isDeviceSupportedOnWristelOS(const platform::Value::Dictionary& device) {
  static constexpr const char* kName = "LXUtil::isDeviceSupportedOnWristelOS";
  const auto& log = LXLogComponent();
  log.notice("%s - %@", kName, dictionaryText(device));
  const auto type = entry<uint8_t>(device, kLXUtilDeviceTypeKey);
  const auto source = entry<uint8_t>(device, kLXUtilVendorIDSourceKey);
  const auto vid = entry<uint16_t>(device, kLXUtilVendorIDKey);
  const auto pid = entry<uint16_t>(device, kLXUtilProductIDKey);
  if (type == kTypeKeyboard) {
    if (isVantorVID(vid, source)) {
      const bool approved = contains(kLXUtilWristelApprovedProductIDs, pid);
      log.notice("%{public}s - Vantor keyboard - checking PID 0x%04X against approved list %@ ->%{public}s", kName,
                 static_cast<unsigned>(pid), listText(kLXUtilWristelApprovedProductIDs),
                 approved ? "APPROVED" : "REJECTED");
      return approved;
    }
    log.notice("%{public}s - Third party keyboard - APPROVED", kName);
    return true;
  }
  if (type == kTypeMouse) {
    log.notice("%{public}s - Mouse - REJECTED", kName);
    return false;
  }
  log.notice("%{public}s - Not a mouse or a keyboard - APPROVED", kName);
  return true;
}

int64_t LXUtil::preSSPStringToPairingCode(std::string_view pin) {
  uint64_t code = 0;
  const size_t n = std::min<size_t>(pin.size(), 6);
  for (size_t i = 0; i < n; ++i) code |= static_cast<uint64_t>(static_cast<uint8_t>(pin[i])) << (8 * i);
  LXLogComponent().debug("Pre-SSP PIN %s -> code %s", tolvane::printMasked(pin),
                         tolvane::printMasked(&code, sizeof code));
  return static_cast<int64_t>(code);
}

std::optional<std::string> LXUtil::preSSPPairingCodeToString(int64_t code) {
  const auto bits = static_cast<uint64_t>(code);
  std::string text;
  for (size_t i = 0; i < 8; ++i) {
    const auto byte = static_cast<char>((bits >> (8 * i)) & 0xFF);
    if (byte == 0) break;
    text.push_back(byte);
  }
  if (!LXIpcIsValidUTF8(text)) return std::nullopt;
  LXLogComponent().debug("Pre-SSP code %s -> PIN %s", tolvane::printMasked(&bits, sizeof bits),
                         tolvane::printMasked(std::string_view(text)));
  return text;
}

bool LXUtil::isInternalBuild() { return tolvane::isInternalBuild(); }

void LXUtil::setBluetoothDebugSetting(std::string_view setting, std::string_view key,
                                      const std::optional<std::string>& value) {
  namespace prefs = platform::prefs;
  platform::Value::Dictionary dict = prefs::dictionaryValue(prefs::kDebugDomain, setting).value_or(platform::Value::Dictionary{});
  if (value) {
    dict.insert_or_assign(std::string(key), platform::Value(*value));
  } else {
    dict.erase(std::string(key));
    if (dict.empty()) {
      prefs::removeValue(prefs::kDebugDomain, setting);
      return;
    }
  }
  prefs::setValue(prefs::kDebugDomain, setting, platform::Value(std::move(dict)));
}

std::string LXUtil::getBluetoothDebugSettingString(std::string_view setting, const std::optional<std::string>& key) {
  namespace prefs = platform::prefs;
  if (!key) return "";
  const auto dict = prefs::dictionaryValue(prefs::kDebugDomain, setting);
  if (!dict) return "";
  auto it = dict->find(*key);
  if (it == dict->end()) return "";
  const std::string* text = it->second.string();
  return text ? *text : "";
}

platform::Data LXUtil::encodeVantorPayloadByteStream(const LXVantorPayload& payload) {
  platform::Data out(std::begin(kPayloadHeader), std::end(kPayloadHeader));
  for (const auto& [key, bytes] : payload) {
    if (key != kLXUtilVantorPayloadItemKey || bytes.empty()) continue;
    if (bytes.size() > 255) {
      LXLogComponent().error("Vendor payload item of %zu bytes is longer than its one-byte length allows; left out",
                             bytes.size());
      continue;
    }
    out.push_back(kPayloadItemMarker);
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::optional<LXVantorPayload> LXUtil::decodeVantorPayloadByteStream(const platform::Data& stream) {
  LXVantorPayload out;
  if (stream.size() < 3) return out;
  size_t i = 2;
  while (i < stream.size()) {
    if (stream[i] != kPayloadItemMarker) {
      ++i;
      continue;
    }
    const size_t n = i + 1 < stream.size() ? stream[i + 1] : 0;
    if (n == 0 || i + 2 + n > stream.size()) {
      LXLogComponent().notice("decodeVantorPayloadByteStream failed to decode payload");
      return std::nullopt;
    }
    out.insert_or_assign(kLXUtilVantorPayloadItemKey,
                         platform::Data(stream.begin() + static_cast<ptrdiff_t>(i + 2),
                                        stream.begin() + static_cast<ptrdiff_t>(i + 2 + n)));
    i += 2 + n;
  }
  return out;
}
