#pragma once
// LXUserControllerInterface: the per-user agent's operations, and LXUserControllerIPCInterface,
// their object-proxy description (one constexpr table of the fourteen operations and the
// twelve classes a receiver accepts in any decoded object value, arguments and replies alike).
#include <cstdint>
#include <functional>
#include <string>

#include <luxwire/Export.h>

#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/objproxy/ObjectProxy.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>

inline constexpr const char* kLXUserServiceName = "com.vantor.bluetoothuser.ipc";

class LX_EXPORT LXUserControllerInterface {
 public:
  using ErrorCompletion = std::function<void(const platform::Ref<platform::Error>& error)>;
  using StatusCompletion = std::function<void(uint32_t status, const platform::Ref<platform::Error>& error)>;
  using BoolCompletion = std::function<void(bool enabled, const platform::Ref<platform::Error>& error)>;
  // An empty text is none.
  using StringCompletion = std::function<void(const std::string& text, const platform::Ref<platform::Error>& error)>;
  // A nil value is none.
  using ValueCompletion = std::function<void(const platform::Value& value, const platform::Ref<platform::Error>& error)>;
  using ControllerInfoCompletion =
      std::function<void(const platform::Ref<LXControllerInfo>& info, const platform::Ref<platform::Error>& error)>;

  virtual ~LXUserControllerInterface() = default;

  virtual void getDistributedLoggingStatusWithCompletion(StatusCompletion completion) = 0;
  virtual void setDistributedLoggingStatus(uint32_t status, ErrorCompletion completion) = 0;
  virtual void vantorAudioAccessoryLimitedLoggingWithCompletion(BoolCompletion completion) = 0;
  virtual void setVantorAudioAccessoryLimitedLogging(bool enabled, ErrorCompletion completion) = 0;
  virtual void getCurrentUserGivenNameWithCompletion(StringCompletion completion) = 0;
  virtual void deleteControllerInfoForDevice(platform::Ref<LXDevice> device, ErrorCompletion completion) = 0;
  virtual void storeControllerInfo(platform::Ref<LXControllerInfo> info, ErrorCompletion completion) = 0;
  // The array of LXDevice records.
  virtual void getCloudPairedDevicesWithCompletionHandler(ValueCompletion completion) = 0;
  virtual void getControllerInfoForDevice(platform::Ref<LXDevice> device, ControllerInfoCompletion completion) = 0;
  virtual void diagnosticShow(platform::Value::Dictionary options, ValueCompletion completion) = 0;
  virtual void recordEventWithDeviceIdentifier(std::string identifier, bool initiator, bool starting,
                                               uint32_t useCase) = 0;
  virtual void recordEventWithStarting(bool starting, uint32_t useCase) = 0;
  // The dictionary of key -> value.
  virtual void readPrefKeys(platform::Value::Array keys, uint32_t source, ValueCompletion completion) = 0;
  virtual void writePrefKey(std::string key, platform::Value value, uint32_t source, ErrorCompletion completion) = 0;
};

// The operations' names, in the protocol's order.
namespace LXUserOp {
inline constexpr std::string_view getDistributedLoggingStatus = "getDistributedLoggingStatusWithCompletion:";
inline constexpr std::string_view setDistributedLoggingStatus = "setDistributedLoggingStatus:completion:";
inline constexpr std::string_view limitedLogging = "vantorAudioAccessoryLimitedLoggingWithCompletion:";
inline constexpr std::string_view setLimitedLogging = "setVantorAudioAccessoryLimitedLogging:completion:";
inline constexpr std::string_view getCurrentUserGivenName = "getCurrentUserGivenNameWithCompletion:";
inline constexpr std::string_view deleteControllerInfo = "deleteControllerInfoForDevice:completion:";
inline constexpr std::string_view storeControllerInfo = "storeControllerInfo:completion:";
inline constexpr std::string_view getCloudPairedDevices = "getCloudPairedDevicesWithCompletionHandler:";
inline constexpr std::string_view getControllerInfo = "getControllerInfoForDevice:completion:";
inline constexpr std::string_view diagnosticShow = "diagnosticShow:completion:";
inline constexpr std::string_view recordDeviceEvent = "recordEventWithDeviceIdentifier:initiator:starting:useCase:";
inline constexpr std::string_view recordEvent = "recordEventWithStarting:useCase:";
inline constexpr std::string_view readPrefKeys = "readPrefKeys:source:completion:";
inline constexpr std::string_view writePrefKey = "writePrefKey:value:source:completion:";
}  // namespace LXUserOp

// A new description on every call.
LX_EXPORT platform::Ref<platform::objproxy::Interface> LXUserControllerIPCInterface();
