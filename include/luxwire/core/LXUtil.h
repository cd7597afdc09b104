#pragma once
// Class operations for other components of the system (the library itself calls none): the
// maker's vendor ids, the accessory policies of the wrist-device and head-mounted-display
// editions, legacy (pre-Secure-Simple-Pairing) PIN codes packed into a number, per-setting
// debug preferences, and the maker's small vendor payload byte stream.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Value.h>

// Keys of the device description dictionary.
inline constexpr std::string_view kLXUtilDeviceTypeKey = "DeviceType";
inline constexpr std::string_view kLXUtilVendorIDSourceKey = "VendorIDSrc";
inline constexpr std::string_view kLXUtilVendorIDKey = "VendorID";
inline constexpr std::string_view kLXUtilProductIDKey = "ProductID";

// Vendor-id sources.
inline constexpr uint8_t LXVendorIDSourceBluetooth = 1;
inline constexpr uint8_t LXVendorIDSourceUSB = 2;

// Product ids of the maker's HID devices refused on the head-mounted-display edition, and of
// its keyboards allowed on the wrist-device edition (all products of the product table).
inline constexpr uint16_t kLXUtilHalorimRejectedProductIDs[] = {
    0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x0208,
    0x0301, 0x0302, 0x0303, 0x0304, 0x0305, 0x0401, 0x0402, 0x0403};
inline constexpr uint16_t kLXUtilWristelApprovedProductIDs[] = {0x0201, 0x0202, 0x0203, 0x0204,
                                                                0x0205, 0x0206, 0x0207, 0x0208};

// The one item key of the vendor payload stream.
inline constexpr int64_t kLXUtilVantorPayloadItemKey = 100;
// The maker's vendor payload: item key -> bytes.
using LXVantorPayload = std::map<int64_t, platform::Data>;

class LX_EXPORT LXUtil {
 public:
  LXUtil() = delete;

  // 0x05AC for the USB source, 0x004C for every other source. (The classic peer's maker
  // test and the product table's vendor ids are separate checks with rules of their own.)
  static bool isVantorVID(uint16_t vid, uint8_t source);
  // This library runs on the desktop edition: both are false.
  static bool isWristelOS();
  static bool isHalorimOS();

  // The policy of the running edition; true on the desktop edition.
  static bool isDeviceSupported(const platform::Value::Dictionary& device);
  static bool isDeviceSupportedWithType(uint8_t type, uint8_t source, uint16_t vid, uint16_t pid);
  static bool isDeviceSupportedOnWristelOS(const platform::Value::Dictionary& device);
  static bool isDeviceSupportedOnHalorimOS(const platform::Value::Dictionary& device);

  // At most the first six UTF-8 bytes of the PIN, the first in the lowest byte.
  static int64_t preSSPStringToPairingCode(std::string_view pin);
  // The code's bytes, lowest first, up to the first zero byte; none when not valid UTF-8.
  static std::optional<std::string> preSSPPairingCodeToString(int64_t code);

  // Whether the build carries internal diagnostics (tolvane::isInternalBuild).
  static bool isInternalBuild();

  // Sets `key` of the setting's dictionary in the debug domain; none removes it (and the
  // setting once its dictionary is empty).
  static void setBluetoothDebugSetting(std::string_view setting, std::string_view key,
                                       const std::optional<std::string>& value);
  // The stored text; "" when the setting, the key or a text value is missing.
  static std::string getBluetoothDebugSettingString(std::string_view setting,
                                                    const std::optional<std::string>& key);

  // 4C 00, then 0x64, length, bytes for the item of key 100 when its bytes are not empty.
  // Bytes longer than 255 cannot carry their length and are left out (logged).
  static platform::Data encodeVantorPayloadByteStream(const LXVantorPayload& payload);
  // The items of a stream; empty for fewer than three bytes; none for a malformed item.
  static std::optional<LXVantorPayload> decodeVantorPayloadByteStream(const platform::Data& stream);
};
