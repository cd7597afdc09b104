// The simulated controller's requests of the session world (see SessionWorld.h).
#include <unistd.h>

#include <algorithm>

#include "daemon/StandInDaemon.h"
#include "daemon/world/SessionWorld.h"
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;

namespace lxdaemon {

namespace {

// Requests the daemon authorises by the peer's credentials.
constexpr std::string_view kPrivilegedRequests[] = {
    kLXControllerMsgSetPowerState,     kLXControllerMsgModifySettings,    kLXControllerMsgDeleteDevice,
    kLXControllerMsgUpdateDevice,      kLXControllerMsgLowPowerMode,      kLXControllerMsgDiagnosticControl,
    kLXControllerMsgDiagnosticLog,     kLXControllerMsgDiagnosticShow,    kLXControllerMsgResetExtensionID,
    kLXControllerMsgWritePrefs,
};

// Every request type this world answers.
constexpr std::string_view kAnswered[] = {
    kLXControllerMsgGetInfo,        kLXControllerMsgGetSettings,      kLXControllerMsgModifySettings,
    kLXControllerMsgGetDevices,     kLXControllerMsgPerformDeviceRequest, kLXControllerMsgDeleteDevice,
    kLXControllerMsgUpdateDevice,   kLXControllerMsgDiagnosticControl, kLXControllerMsgDiagnosticLog,
    kLXControllerMsgDiagnosticShow, kLXControllerMsgGetPowerState,    kLXControllerMsgSetPowerState,
    kLXControllerMsgLowPowerMode,   kLXControllerMsgSendRelayMessage, kLXControllerMsgSendSmartRouting,
    kLXControllerMsgSendConversationDetect, kLXControllerMsgResetExtensionID, kLXControllerMsgUpdateIdentities,
    kLXControllerMsgReadPrefs,      kLXControllerMsgWritePrefs,
};

template <size_t N>
bool contains(const std::string_view (&set)[N], std::string_view type) {
  return std::find(std::begin(set), std::end(set), type) != std::end(set);
}

Ref<LXDevice> classicDevice(const char* identifier, const char* name, uint8_t last) {
  Ref<LXDevice> device = LXDevice::init();
  device->setIdentifier(identifier);
  device->setName(name);
  device->setBtAddressData(platform::Data{0x00, 0x1B, 0xDC, 0x20, 0x00, last});
  return device;
}

// The response a device answers when no test set one: its RSSI, a handle from its place.
Ref<LXDeviceResponse> defaultResponse(const LXDevice& device, size_t index) {
  Ref<LXDeviceResponse> response = LXDeviceResponse::init();
  response->setIdentifier(device.identifier());
  const int32_t rssi = device.bleRSSI() != 0 ? device.bleRSSI() : -48 - static_cast<int32_t>(index);
  response->setRssi(static_cast<int8_t>(std::clamp(rssi, -127, 20)));
  response->setBtBand(1);
  response->setConnectionHandle(static_cast<uint16_t>(0x40 + index));
  response->setTxPower(4);
  return response;
}

std::optional<std::string> identifierIn(const IpcValue& message) {
  const IpcValue* form = message.get(kLXControllerKeyDevice);
  Ref<LXDevice> device = form ? LXDevice::initWithIPCObject(*form) : nullptr;
  return device ? device->identifier() : std::nullopt;
}

}  // namespace

SessionWorld::ControllerData SessionWorld::ControllerData::make(const std::vector<Ref<LXDevice>>& leDevices) {
  ControllerData data;
  // Copies: a rename here leaves the discoveries' records alone.
  for (const Ref<LXDevice>& device : leDevices) {
    IpcValue form = IpcValue::makeDictionary();
    device->encodeWithIPCObject(form);
    data.devices.push_back(LXDevice::initWithIPCObject(form));
  }
  data.devices.push_back(classicDevice("7D5A3C1E-2B4F-4E6A-9C8D-1F2E3D4C5B6A", "Stand-in Headphones", 0x01));
  data.devices.push_back(classicDevice("0C9B8A7F-6E5D-4C3B-A291-8F7E6D5C4B3A", "Stand-in Keyboard", 0x02));
  data.settings = LXControllerSettings::init();
  data.settings->setWelcomistIfNoKeyboard(LXControllerTriStateYes);
  data.settings->setWelcomistIfNoPointingDevice(LXControllerTriStateYes);
  data.settings->setSpatialSoundProfileAllowed(LXControllerTriStateYes);
  data.privilegedUids = {0, ::getuid()};
  return data;
}

void SessionWorld::clientConnected(StandInDaemon&, const ClientInfo& client) {
  std::lock_guard lock(mutex_);
  controller_.clientUids[client.id] = client.credentials.uid;
}

IpcValue SessionWorld::controllerInfoLocked() const {
  Ref<LXControllerInfo> info = LXControllerInfo::init();
  info->setBluetoothState(powerState_);
  info->setDiscoverableState(discoverableState_);
  info->setInquiryState(inquiryState_);
  info->setFirmwareName("luxwired stand-in");
  info->setFirmwareVersion("1.0");
  info->setChipsetID("stand-in");
  info->setHardwareAddressData(platform::Data{0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01});
  info->setLmpVersion(12);
  info->setVendorIDSource(1);
  info->setVendorID(0x0F0E);
  info->setProductID(0x0001);
  IpcValue form = IpcValue::makeDictionary();
  info->encodeWithIPCObject(form);
  return form;
}

bool SessionWorld::handleControllerRequest(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type) {
  if (!contains(kAnswered, type)) return false;
  IpcValue reply = IpcValue::makeDictionary();
  Ref<platform::Error> error;
  std::optional<int64_t> powerChange;
  {
    std::lock_guard lock(mutex_);
    ControllerData& data = controller_;
    data.requests.push_back({frame.clientId, std::string(type), frame.message});
    auto uid = data.clientUids.find(frame.clientId);
    const bool privileged = uid != data.clientUids.end() && data.privilegedUids.count(uid->second) != 0;
    auto known = [&](const std::optional<std::string>& identifier) {
      return std::find_if(data.devices.begin(), data.devices.end(),
                          [&](const Ref<LXDevice>& d) { return identifier && d->identifier() == identifier; });
    };

    if (contains(kPrivilegedRequests, type) && !privileged) {
      error = tolvane::errorF(tolvane::kTolvaneNotPermittedErr, "Not permitted: %s needs privileges", std::string(type));
    } else if (type == kLXControllerMsgGetInfo) {
      reply.set(kLXControllerKeyInfo, controllerInfoLocked());
    } else if (type == kLXControllerMsgGetSettings) {
      data.settings->setDiscoverableState(discoverableState_);  // the settings follow the controller
      tolvane::encodeObject(reply, kLXControllerKeySettings, data.settings);
    } else if (type == kLXControllerMsgModifySettings) {
      Ref<LXControllerSettings> settings;
      if (tolvane::decodeObject(frame.message, kLXControllerKeySettings, settings, &error) == tolvane::DecodeStatus::Stored)
        data.settings = settings;
      else if (!error)
        error = tolvane::errorF(tolvane::kTolvaneParamErr, "No settings");
    } else if (type == kLXControllerMsgGetDevices) {
      tolvane::encodeObjectArray(reply, kLXSessionKeyDevices, data.devices);
    } else if (type == kLXControllerMsgPerformDeviceRequest || type == kLXControllerMsgDeleteDevice ||
               type == kLXControllerMsgUpdateDevice) {
      const std::optional<std::string> identifier = identifierIn(frame.message);
      auto device = known(identifier);
      if (device == data.devices.end()) {
        error = tolvane::errorF(tolvane::kTolvaneNotFoundErr, "Device not found: %s", identifier.value_or("(none)"));
      } else if (type == kLXControllerMsgPerformDeviceRequest) {
        auto scripted = data.responses.find(*identifier);
        Ref<LXDeviceResponse> response = scripted != data.responses.end()
                                             ? scripted->second
                                             : defaultResponse(**device, static_cast<size_t>(device - data.devices.begin()));
        if (auto queued = data.responseQueues.find(*identifier); queued != data.responseQueues.end() && !queued->second.empty()) {
          const DeviceAnswer answer = queued->second.front();
          if (queued->second.size() > 1) queued->second.erase(queued->second.begin());
          if (answer.withheld) {
            frame.withholdReply();
            return true;
          }
          response = answer.response;
          error = answer.error;
        }
        if (response && !error) tolvane::encodeObject(reply, kLXControllerKeyDeviceResponse, response);
      } else if (type == kLXControllerMsgDeleteDevice) {
        data.devices.erase(device);
      } else if (Ref<LXDevice> update = LXDevice::initWithIPCObject(frame.message[kLXControllerKeyDevice]);
                 update && update->name()) {
        (*device)->setName(*update->name());
      }
    } else if (type == kLXControllerMsgDiagnosticControl || type == kLXControllerMsgDiagnosticLog ||
               type == kLXControllerMsgDiagnosticShow) {
      reply.set("diag", IpcValue::string(std::string(type)));
      reply.set("ok", IpcValue::boolean(true));
    } else if (type == kLXControllerMsgGetPowerState) {
      reply.set(kLXSessionKeyPowerState, IpcValue::int64(powerState_));
    } else if (type == kLXControllerMsgSetPowerState) {
      int64_t state = 0;
      tolvane::decodeSInt(frame.message, kLXSessionKeyPowerState, state, &error);
      if (!error && state != powerState_) powerChange = state;
    } else if (type == kLXControllerMsgReadPrefs) {
      std::vector<std::string> keys;
      tolvane::decodeStringArray(frame.message, kLXControllerKeyPrefKeys, keys, &error);
      IpcValue values = IpcValue::makeDictionary();
      for (const std::string& key : keys)
        if (auto found = data.preferences.find(key); found != data.preferences.end()) values.set(key, found->second);
      if (!error) reply.set(kLXControllerKeyPrefValues, std::move(values));
    } else if (type == kLXControllerMsgWritePrefs) {
      std::string key;
      const IpcValue* value = frame.message.get(kLXControllerKeyPrefValue);
      if (tolvane::decodeString(frame.message, kLXControllerKeyPrefKey, key, &error) != tolvane::DecodeStatus::Stored ||
          !value) {
        if (!error) error = tolvane::errorF(tolvane::kTolvaneParamErr, "No preference key or value");
      } else {
        data.preferences[key] = *value;
      }
    }
    // Low-power mode, relay, routing, extension and identity requests: recorded above.
  }
  if (error) tolvane::encodeError(reply, error);
  if (frame.wantsReply) daemon.reply(frame, reply);
  if (powerChange) setPowerState(*powerChange);
  return true;
}

std::vector<SessionWorld::ControllerRequest> SessionWorld::controllerRequests() const {
  std::lock_guard lock(mutex_);
  return controller_.requests;
}

std::vector<Ref<LXDevice>> SessionWorld::controllerDevices() const {
  std::lock_guard lock(mutex_);
  return controller_.devices;
}

void SessionWorld::setDeviceResponse(const std::string& identifier, Ref<LXDeviceResponse> response) {
  std::lock_guard lock(mutex_);
  controller_.responses[identifier] = std::move(response);
}

void SessionWorld::setDeviceResponses(const std::string& identifier, std::vector<Ref<LXDeviceResponse>> responses) {
  std::vector<DeviceAnswer> answers;
  for (auto& response : responses) answers.push_back({std::move(response), nullptr, false});
  setDeviceAnswers(identifier, std::move(answers));
}

void SessionWorld::setDeviceAnswers(const std::string& identifier, std::vector<DeviceAnswer> answers) {
  std::lock_guard lock(mutex_);
  controller_.responseQueues[identifier] = std::move(answers);
}

void SessionWorld::addConnectedDevice(Ref<LXDevice> device) {
  std::lock_guard lock(mutex_);
  controller_.devices.push_back(std::move(device));
}

Ref<LXControllerSettings> SessionWorld::controllerSettings() const {
  std::lock_guard lock(mutex_);
  return controller_.settings;
}

IpcValue SessionWorld::preference(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = controller_.preferences.find(key);
  return found != controller_.preferences.end() ? found->second : IpcValue();
}

void SessionWorld::setPrivilegedUids(std::set<uid_t> uids) {
  std::lock_guard lock(mutex_);
  controller_.privilegedUids = std::move(uids);
}

}  // namespace lxdaemon
