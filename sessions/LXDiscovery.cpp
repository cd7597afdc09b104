#include <luxwire/sessions/LXDiscovery.h>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/records/LXUseCase.h>
#include "sessions/LXMockRegistry.h"
#include "sessions/LXSessionMerge.h"
#include "sessions/LXSystemOverride.h"
#include "sessions/LXSessionOneShot.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;
using tolvane::DecodeStatus;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;
using tolvane::kLogLevelTrace;
using tolvane::kLogLevelWarning;

namespace {

constexpr uint32_t kTypeMicroLocation = 19;  // "MiLo"
constexpr uint32_t kTypeAllBuffer = 25;      // "AllBuffer"

const char* deviceSetupStateName(uint8_t state) {
  switch (state) {
    case LXDeviceSetupStateFrameworkUnavailable: return "FrameworkUnavailable";
    case LXDeviceSetupStateNotStarted: return "NotStarted";
    case LXDeviceSetupStateComplete: return "Complete";
    default: return "?";
  }
}

template <class T>
std::string recordsText(const std::vector<Ref<T>>& records) {
  std::string text = "(";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) text += ", ";
    text += records[i] ? records[i]->description() : std::string("(null)");
  }
  return text + ")";
}

std::string stringsText(const std::vector<std::string>& strings) {
  platform::Value::Array array;
  for (const auto& s : strings) array.emplace_back(s);
  return tolvane::printOneLine(platform::Value(std::move(array)));
}

}  // namespace

const char* LXScanRateToString(LXScanRate rate) {
  for (const LXScanRateName& row : kLXScanRateNames)
    if (row.rate == rate) return row.name;
  return "?";
}

const LXSessionTraits LXDiscovery::kTraits{
    tolvane::kLogCategoryDiscovery, kLXDiscoveryMsgActivate, kLXDiscoveryMsgUpdate,
    /*mockAllowed=*/true, /*callsInvalidationFirst=*/false, /*failsSecondActivation=*/false,
};

constexpr LXSessionEvent<LXDiscovery> LXDiscovery::kEventRows[] = {
    {kLXDiscoveryMsgDeviceFound, &LXDiscovery::_ipcReceivedDeviceFound},
    {kLXDiscoveryMsgDeviceLost, &LXDiscovery::_ipcReceivedDeviceLost},
    {kLXDiscoveryMsgDevicesBuffered, &LXDiscovery::_ipcReceivedDevicesBuffered},
    {kLXDiscoveryMsgSystemOverrideChanged, &LXDiscovery::_ipcReceivedSystemOverrideChanged},
};

bool LXDiscovery::_dispatchSessionEvent(std::string_view type, const IpcValue& message) {
  static constexpr auto kEvents = makeLXSessionEventTable(kEventRows);
  return kEvents.dispatch(*this, type, message);
}

// ---- IPC form ----

// The keys that are not plain fields (the session base's client id and internal flags are
// LXSessionBaseFields): the type set (always written) and the arrays whose reading warns.
//
// The analysis cannot follow these through the table's function pointers: decoding fills a
// fresh record that no other thread sees yet, and encoding runs under the lock that
// encodeWithIPCObject takes.
struct LXDiscovery::Fields {
  using R = LXDiscovery;
  using Field = tolvane::IpcField<R>;
  using ErrorOut = Ref<platform::Error>*;

  static DecodeStatus decodeTypes(R& r, const IpcValue& d, const Field& f, ErrorOut error) LX_NO_THREAD_SAFETY_ANALYSIS {
    LXIPCDecodeDiscoveryTypes(d, f.key, &r.discoveryTypes_, error);
    return d.contains(f.key) ? DecodeStatus::Stored : DecodeStatus::Absent;
  }
  static void encodeTypes(const R& r, IpcValue& d, const Field& f) LX_NO_THREAD_SAFETY_ANALYSIS {
    LXIPCEncodeDiscoveryTypes(d, f.key, &r.discoveryTypes_);
  }

  template <auto Member>
  static DecodeStatus decodeArray(R& r, const IpcValue& d, const Field& f, ErrorOut error) LX_NO_THREAD_SAFETY_ANALYSIS {
    return tolvane::decodeObjectArray(d, f.key, r.*Member, error);
  }
  template <auto Member>
  static void encodeArray(const R& r, IpcValue& d, const Field& f) LX_NO_THREAD_SAFETY_ANALYSIS {
    tolvane::encodeObjectArray(d, f.key, r.*Member);
  }
  static bool nonEmpty(const auto& array) { return array && !array->empty(); }

  static DecodeStatus decodeOOBKeys(R& r, const IpcValue& d, const Field& f, ErrorOut error) LX_NO_THREAD_SAFETY_ANALYSIS {
    DecodeStatus s = decodeArray<&R::oobKeys_>(r, d, f, error);
    if (nonEmpty(r.oobKeys_) && r.discoveryFlags_ == 0)
      r._log().ulog(kLogLevelWarning,
                    "LXDiscovery oobKeys set without Discovery Flags being set detected, oobKeys might not be sent "
                    "to BT Controller.");
    return s;
  }
  static DecodeStatus decodeServiceUUIDs(R& r, const IpcValue& d, const Field& f, ErrorOut error) LX_NO_THREAD_SAFETY_ANALYSIS {
    DecodeStatus s = decodeArray<&R::serviceUUIDs_>(r, d, f, error);
    if (nonEmpty(r.serviceUUIDs_) && r.discoveryFlags_ == 0)
      r._log().ulog(kLogLevelWarning,
                    "LXDiscovery serviceUUIDs set without Discovery Flags being set detected, serviceUUIDs might not "
                    "be sent to BT Controller.");
    return s;
  }
  static DecodeStatus decodeThresholds(R& r, const IpcValue& d, const Field& f, ErrorOut error) LX_NO_THREAD_SAFETY_ANALYSIS {
    DecodeStatus s = decodeArray<&R::typeToRssiThresholds_>(r, d, f, error);
    if (nonEmpty(r.typeToRssiThresholds_) && !LXDiscoveryTypesContainsType(&r.discoveryTypes_, kTypeAllBuffer))
      r._log().ulog(kLogLevelWarning,
                    "LXDiscovery _typeToRssiThresholds set without Discovery types being set, _typeToRssiThresholds "
                    "might not be sent to Idlecore");
    return s;
  }
};

const tolvane::IpcFieldTable<LXDiscovery>& LXDiscovery::ipcFields() {
  using namespace tolvane;
  using R = LXDiscovery;
  using F = Fields;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::authFlags_>("auFl"),
      ipcField<&R::authFlagsExcluded_>("auFE"),
      ipcField<&R::bleRSSIThresholdOrder_>("blRO"),
      ipcField<&R::bleRSSIThresholdHint_>("blRT"),
      ipcField<&R::bleScanRate_>("blSR"),
      ipcField<&R::bleScanRateScreenOff_>("blSO"),
      LXSessionBaseFields<R>::clientID(),
      ipcField<&R::deviceFilter_>("dvFi"),
      ipcField<&R::discoveryFlags_>("dsFl"),
      ipcCustomField<R>("dsTy", &F::decodeTypes, &F::encodeTypes),
      LXSessionBaseFields<R>::internalFlags(),
      ipcCustomField<R>("oobK", &F::decodeOOBKeys, &F::encodeArray<&R::oobKeys_>),
      ipcCustomField<R>("SUPm", &F::decodeServiceUUIDs, &F::encodeArray<&R::serviceUUIDs_>),
      ipcField<&R::softwareUpdatePayloads_>("suP"),
      ipcField<&R::remoteDevice_>("rmtD"),
      ipcField<&R::useCase_>("ucas"),
      ipcField<&R::useCaseClientIDs_>("ucid"),
      ipcField<&R::bleSensorRssiIncreaseScanThreshold_>("bsIT"),
      ipcField<&R::bleSensorEnableRssiIncreaseScan_>("bsEI"),
      ipcField<&R::bleSensorIncreaseScanRate_>("bsIS"),
      ipcField<&R::bleSensorIncreaseScanTimeout_>("bsTO"),
      ipcField<&R::bleSensorTimeoutBetweenIncreaseScan_>("bsBT"),
      ipcField<&R::spatialInteractionfilter_>("siFi"),
      ipcCustomField<R>("ttRt", &F::decodeThresholds, &F::encodeArray<&R::typeToRssiThresholds_>),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

LXDiscovery::LXDiscovery() : LXSessionBase(kTraits) {}

Ref<LXDiscovery> LXDiscovery::init() { return Ref<LXDiscovery>(new LXDiscovery()); }

LXDiscovery::~LXDiscovery() {
  const std::string id = mockID();
  if (!id.empty()) LXMockRemoveDiscovery(id, this);
}

void LXDiscovery::_mockRegister() { LXMockAddOrUpdateDiscovery(mockID(), this); }

void LXDiscovery::_mockUnregister() { LXMockRemoveDiscovery(mockID(), this); }

Ref<LXDiscovery> LXDiscovery::initWithIPCObject(const IpcValue& value, Ref<platform::Error>* error) {
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
    return nullptr;
  }
  // An absent "bsEI" reads as false: the writer leaves it out exactly when it is false.
  Ref<LXDiscovery> discovery = init();
  if (!ipcFields().decode(*discovery, value, error)) return nullptr;
  return discovery;
}

void LXDiscovery::encodeWithIPCObject(IpcValue& dict) const {
  platform::MutexLock guard(sessionLock_);
  ipcFields().encode(*this, dict);
}

// ---- Description ----

std::string LXDiscovery::descriptionWithLevel(int /*level*/) const {
  platform::MutexLock guard(sessionLock_);
  std::string text = platform::format("LXDiscovery, CID 0x%X", clientID());
  if (authFlags_) tolvane::appendF(text, ", %s %@", "auFl", LXDeviceFlagsToString(authFlags_));
  if (authFlagsExcluded_) tolvane::appendF(text, ", %s %@", "auFE", LXDeviceFlagsToString(authFlagsExcluded_));
  if (discoveryFlags_) tolvane::appendF(text, ", DsFl %@", LXDiscoveryFlagsToString(discoveryFlags_));
  LXDiscoveryTypesAppendString(text, ", DsTy", &discoveryTypes_);
  if (bleScanRate_) tolvane::appendF(text, ", SR %s", LXScanRateToString(bleScanRate_));
  if (bleScanRateScreenOff_) tolvane::appendF(text, ", SRSO %s", LXScanRateToString(bleScanRateScreenOff_));
  if (bleScanRateOverride_) tolvane::appendF(text, ", SRO %s", LXScanRateToString(bleScanRateOverride_));
  if (bleRSSIThresholdHint_) tolvane::appendF(text, ", RSSI %d", bleRSSIThresholdHint_);
  if (bleRSSIThresholdOrder_) tolvane::appendF(text, ", RSSI Order %d", bleRSSIThresholdOrder_);
  if (deviceFilter_) tolvane::appendF(text, ", DvFi %@", stringsText(*deviceFilter_));
  if (deviceSetupState_) tolvane::appendF(text, ", DvSS %s", deviceSetupStateName(deviceSetupState_));
  if (oobKeys_) tolvane::appendF(text, ", OOBKeys %@", recordsText(*oobKeys_));
  if (serviceUUIDs_) tolvane::appendF(text, ", ServiceUUIDs %@", recordsText(*serviceUUIDs_));
  if (softwareUpdatePayloads_)
    tolvane::appendF(text, ", SoftwareUpdatePayloads %@", recordsText(*softwareUpdatePayloads_));
  if (remoteDevice_) tolvane::appendF(text, ", Remote %@", remoteDevice_);
  if (useCase_) tolvane::appendF(text, ", ucas %s", LXUseCaseToString(useCase_));
  if (useCaseClientIDs_) tolvane::appendF(text, ", ucid %@", stringsText(*useCaseClientIDs_));
  if (typeToRssiThresholds_) tolvane::appendF(text, ", ttRt %@", recordsText(*typeToRssiThresholds_));
  if (ipcReportCompleteDevice_) tolvane::appendF(text, ", ipcReportCompleteDevice %s", "yes");
  return text;
}

// ---- Configuration ----

void LXDiscovery::setSpatialInteractionFilter(const Ref<LXSpatialInteractionFilter>& filter) {
  Ref<LXSpatialInteractionFilter> copy = filter ? filter->copyFilter() : nullptr;
  _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
    const auto& current = spatialInteractionfilter_;
    if (current == filter || (!current && !copy) || (current && copy && current->isEqual(*copy))) return false;
    std::swap(spatialInteractionfilter_, copy);
    return true;
  });
}

void LXDiscovery::setSpatialInteractionfilter(const Ref<LXSpatialInteractionFilter>& filter) {
  store(&LXDiscovery::spatialInteractionfilter_, filter ? filter->copyFilter() : Ref<LXSpatialInteractionFilter>());
}

void LXDiscovery::addDiscoveryType(uint32_t type) {
  _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
    if (type < 1 || type > kLXDiscoveryTypeMaxNamed || LXDiscoveryTypesContainsType(&discoveryTypes_, type))
      return false;
    LXDiscoveryTypesAddType(&discoveryTypes_, type);
    return true;
  });
}

void LXDiscovery::removeDiscoveryType(uint32_t type) {
  _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
    if (type < 1 || type > kLXDiscoveryTypeMaxNamed || !LXDiscoveryTypesContainsType(&discoveryTypes_, type))
      return false;
    discoveryTypes_[(type - 1) / 8] &= static_cast<uint8_t>(~(0x80u >> ((type - 1) % 8)));
    return true;
  });
}

void LXDiscovery::removeAllDiscoveryTypes() {
  _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
    if (discoveryTypes_ == LXDiscoveryTypesInternal{}) return false;
    discoveryTypes_.fill(0);
    return true;
  });
}

bool LXDiscovery::discoveryTypesContainTypes(const LXDiscoveryTypesInternal* types) const {
  const LXDiscoveryTypesInternal mine = discoveryTypesForMatching();
  return LXDiscoveryTypesContainTypes(&mine, types);
}

std::vector<Ref<LXDevice>> LXDiscovery::discoveredDevices() const {
  std::vector<Ref<LXDevice>> devices;
  platform::MutexLock guard(sessionLock_);
  if (deviceMap_) {
    devices.reserve(deviceMap_->size());
    for (const auto& [id, device] : *deviceMap_) devices.push_back(device);
  }
  return devices;
}

// ---- Activation ----

Ref<platform::Error> LXDiscovery::_readActivationReply(const IpcValue& reply) {
  const IpcValue::Elements* elements = reply[kLXSessionKeyDevices].asArray();
  if (!elements) return nullptr;  // no "devA": the map stays as it is
  DeviceMap map;
  for (const IpcValue& element : *elements) {
    Ref<platform::Error> error;
    Ref<LXDevice> device = LXDevice::initWithIPCObject(element, &error);
    if (!device) return error;
    if (!device->identifier()) return LXErrorF(tolvane::kTolvaneNoIdentifierErr, "No device ID");
    map[*device->identifier()] = std::move(device);
  }
  std::optional<DeviceMap> replaced;
  {
    platform::MutexLock guard(sessionLock_);
    replaced = std::exchange(deviceMap_, map.empty() ? std::nullopt : std::optional<DeviceMap>(std::move(map)));
  }  // the old records go outside the lock
  return nullptr;
}

std::string LXDiscovery::_activatedLogDetail() const {
  platform::MutexLock guard(sessionLock_);
  return platform::format(", Devices %d", static_cast<int>(deviceMap_ ? deviceMap_->size() : 0));
}

void LXDiscovery::_didActivate() { _reportInitialDevices(); }

void LXDiscovery::_reportInitialDevices() {
  LXDeviceHandler handler = deviceFoundHandler();
  if (!handler) return;
  const auto& log = _log();
  for (const Ref<LXDevice>& device : discoveredDevices()) {
    if (log.numericEnabled(kLogLevelTrace)) log.ulog(kLogLevelTrace, "Device found: %@, initial", device);
    handler(device);
  }
}

void LXDiscovery::_directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) {
  server.activateLXDiscovery(self<LXDiscovery>(), std::move(completion));
}

void LXDiscovery::_directActivated() {
  std::optional<DeviceMap> matching;
  if (LXDaemonServer* server = gLXDaemonServer.load()) {
    for (auto& [id, device] : server->deviceMap()) {
      if (!device || !device->discoveryTypesContainLXDiscovery(*this)) continue;
      if (!matching) matching.emplace();
      (*matching)[id] = device;
    }
  }
  {
    platform::MutexLock guard(sessionLock_);
    std::swap(deviceMap_, matching);
  }  // the old records go outside the lock
}

void LXDiscovery::_directInvalidate(LXDaemonServer& server, std::function<void()> completion) {
  server.invalidateLXDiscovery(self<LXDiscovery>(), std::move(completion));
}

void LXDiscovery::_clearHandlers() {
  deviceFoundHandler_.write(nullptr);
  deviceLostHandler_.write(nullptr);
  devicesBufferedHandler_.write(nullptr);
  systemOverrideHandler_.write(nullptr);
  finishHandler_.write(nullptr);
  LXSessionBase::_clearHandlers();
}

// ---- Events ----

void LXDiscovery::_ipcReceivedDeviceFound(const IpcValue& message) {
  const auto& log = _log();
  Ref<LXDevice> device = _decodeDeviceEvent(message, "found");
  if (!device) return;
  if (!device->identifier()) {
    log.ulog(kLogLevelError, "### IPC device found no ID");
    return;
  }
  Ref<LXDevice> replaced;
  LXDeviceHandler handler = deviceFoundHandler_.read();
  {
    platform::MutexLock guard(sessionLock_);
    if (!deviceMap_) deviceMap_.emplace();
    replaced = std::exchange((*deviceMap_)[*device->identifier()], device);
  }
  if (log.numericEnabled(kLogLevelTrace)) log.ulog(kLogLevelTrace, "Device found: %@", device);
  if (handler) handler(device);
}

void LXDiscovery::_ipcReceivedDeviceLost(const IpcValue& message) {
  const auto& log = _log();
  Ref<LXDevice> device = _decodeDeviceEvent(message, "lost");
  if (!device) return;
  if (!device->identifier()) {
    log.ulog(kLogLevelError, "### IPC device lost no ID");
    return;
  }
  Ref<LXDevice> removed;
  LXDeviceHandler handler = deviceLostHandler_.read();
  {
    platform::MutexLock guard(sessionLock_);
    if (deviceMap_) {
      auto it = deviceMap_->find(*device->identifier());
      if (it != deviceMap_->end()) {
        removed = std::move(it->second);
        deviceMap_->erase(it);
      }
    }
  }
  if (log.numericEnabled(kLogLevelTrace)) log.ulog(kLogLevelTrace, "Device lost: %@", device);
  if (handler) handler(device);
}

void LXDiscovery::_ipcReceivedDevicesBuffered(const IpcValue& message) {
  const auto& log = _log();
  if (!message.isDictionary()) {
    log.ulog(kLogLevelError, "### IPC devices buffered non-dict");
    return;
  }
  std::vector<Ref<LXDevice>> devices;
  Ref<platform::Error> error;
  if (tolvane::decodeObjectArray(message, kLXSessionKeyDevices, devices, &error) != DecodeStatus::Stored) {
    if (!error) error = LXErrorF(tolvane::kTolvaneNotFoundErr, "No devices");
    log.ulog(kLogLevelError, "### IPC devices buffered decode failed: %@", error);
    return;
  }
  if (devices.empty()) {
    log.ulog(kLogLevelError, "### IPC devices buffered has no devices");
    return;
  }
  log.ulog(kLogLevelTrace, "Devices buffered count: %d", static_cast<int>(devices.size()));
  if (LXDevicesHandler handler = devicesBufferedHandler()) handler(devices);
}

void LXDiscovery::_ipcReceivedSystemOverrideChanged(const IpcValue& message) {
  const std::optional<LXSystemOverride> change = LXDecodeSystemOverride(message);
  if (!change) {
    _log().ulog(kLogLevelError, "### IPC system override changed bad type");
    return;
  }
  {
    platform::MutexLock guard(sessionLock_);
    bleScanRateOverride_ = change->scanRate;
    systemOverrideFlags_ = change->flags;
  }
  if (LXSessionHandler handler = systemOverrideHandler()) handler();
}

void LXDiscovery::_lostAllDevices() {
  std::optional<DeviceMap> taken;
  LXDeviceHandler handler = deviceLostHandler_.read();
  {
    platform::MutexLock guard(sessionLock_);
    taken = std::exchange(deviceMap_, std::nullopt);
  }
  if (!handler || !taken) return;
  const auto& log = _log();
  for (const auto& [id, device] : *taken) {
    if (log.numericEnabled(kLogLevelTrace)) log.ulog(kLogLevelTrace, "Device lost: %@, all", device);
    handler(device);
  }
}

void LXDiscovery::reportMockDeviceFound(const Ref<LXDevice>& device) {
  _submit([this, device] {
    if (_invalidateCalled()) return;
    _log().ulog(kLogLevelInfo, "Mock Device found: %@", device);
    if (LXDeviceHandler handler = deviceFoundHandler()) handler(device);
  });
}

void LXDiscovery::reportMockDeviceLost(const Ref<LXDevice>& device) {
  _submit([this, device] {
    if (_invalidateCalled()) return;
    _log().ulog(kLogLevelInfo, "Mock Device Lost: %@", device);
    if (LXDeviceHandler handler = deviceLostHandler()) handler(device);
  });
}

// ---- Finish and the duplicate filter ----

void LXDiscovery::finish() {
  _submit([this] { _finish(); });
}

void LXDiscovery::_finish() {
  const auto& log = _log();
  if (_invalidateCalled()) {
    log.ulog(kLogLevelError, "### Finish after invalidate");
    return;
  }
  // One finish at a time, so the finish handler runs once.
  if (finishInFlight_) {
    log.ulog(kLogLevelError, "### Finish already in progress: %s", _logIdentity());
    return;
  }
  finishInFlight_ = true;
  log.ulog(kLogLevelInfo, "Finish start: %s", _logIdentity());
  IpcValue message = IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXDiscoveryMsgFinish))}});
  Ref<LXDiscovery> self = this->self<LXDiscovery>();
  _sendSessionRequest(std::move(message), LXAfterInvalidate::Fails,
                      [self](const IpcValue& reply, const Ref<platform::Error>& error) {
                        self->_finishCompleted(reply, error);
                      });
}

void LXDiscovery::_finishCompleted(const IpcValue& reply, Ref<platform::Error> error) {
  Ref<LXDiscoverySummary> summary;
  if (!error) {
    Ref<platform::Error> readError;
    if (tolvane::decodeObject(reply, kLXDiscoveryKeySummary, summary, &readError) == DecodeStatus::Failed) {
      summary = nullptr;
      error = readError;
    }
  }
  if (error) {
    _log().ulog(kLogLevelError, "%sFinish completed: %s, summary %@, error %@", "### ", _logIdentity(), summary, error);
  } else {
    _log().ulog(kLogLevelInfo, "%sFinish completed: %s, summary %@, error %@", "", _logIdentity(), summary, error);
  }
  if (FinishHandler handler = finishHandler()) handler(summary, error);
  _invalidate();
}

void LXDiscovery::clearDuplicateFilterCache() {
  _submit([this] { _clearDuplicateFilterCache(); });
}

void LXDiscovery::_clearDuplicateFilterCache() {
  if (_invalidateCalled()) return;
  const LXDiscoveryTypesInternal types = discoveryTypesForMatching();
  if (!LXDiscoveryTypesContainsType(&types, kTypeMicroLocation) || useCase() != LXUseCaseMicroLocation) return;
  if (LXDaemonServer* server = gLXDaemonServer.load()) {
    server->clearDuplicateFilterCache(self<LXDiscovery>());
    return;
  }
  IpcValue message = IpcValue::makeDictionary();
  encodeWithIPCObject(message);
  message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXDiscoveryMsgClearDuplicateFilter)));
  _ensureIPCStarted()->send(message);
}

// ---- One-shot query ----

std::optional<std::vector<Ref<LXDevice>>> LXDiscovery::devicesWithDiscoveryFlags(uint64_t flags,
                                                                                 Ref<platform::Error>* error) {
  return devicesWithDiscoveryFlagsEndpoint(flags, nullptr, error);
}

std::optional<std::vector<Ref<LXDevice>>> LXDiscovery::devicesWithDiscoveryFlagsEndpoint(
    uint64_t flags, const Ref<platform::IpcEndpoint>& endpoint, Ref<platform::Error>* error) {
  IpcValue message = IpcValue::makeDictionary({
      {kLXSessionKeyMessageType, IpcValue::string(std::string(kLXDiscoveryMsgGetDevices))},
      {kLXDiscoveryKeyDiscoveryFlags, IpcValue::uint64(flags)},
  });
  const IpcValue reply = LXSessionOneShot::sendSync(message, endpoint, "LXDiscovery-GetDevices");
  auto fail = [error](Ref<platform::Error> e) -> std::optional<std::vector<Ref<LXDevice>>> {
    if (error) *error = std::move(e);
    return std::nullopt;
  };
  if (reply.isNone()) return fail(LXErrorF(tolvane::kTolvaneUnknownErr, "No reply"));
  if (Ref<platform::Error> replyError = tolvane::decodeReplyError(reply)) return fail(replyError);
  const IpcValue::Elements* elements = reply[kLXSessionKeyDevices].asArray();
  if (!elements) return fail(LXErrorF(tolvane::kTolvaneUnknownErr, "No devices"));
  std::vector<Ref<LXDevice>> devices;
  devices.reserve(elements->size());
  for (const IpcValue& element : *elements) {
    Ref<platform::Error> decodeError;
    Ref<LXDevice> device = LXDevice::initWithIPCObject(element, &decodeError);
    if (!device) return fail(decodeError);
    devices.push_back(std::move(device));
  }
  return devices;
}

// ---- Daemon side: merge of a newer copy ----

namespace {

template <class T>
bool sameValue(const T& a, const T& b) {
  return a == b;
}
template <class T>
std::string recordsOrNull(const std::optional<std::vector<Ref<T>>>& records) {
  return records ? recordsText(*records) : std::string("(null)");
}
std::string stringsOrNull(const std::optional<std::vector<std::string>>& strings) {
  return strings ? stringsText(*strings) : std::string("(null)");
}
template <class T>
std::string number(const T& v) {
  return std::to_string(v);
}
std::string rateName(const LXScanRate& rate) { return LXScanRateToString(rate); }

}  // namespace

bool LXDiscovery::updateWithLXDiscovery(const Ref<LXDiscovery>& other) {
  if (!other) return false;
  // The other's fields are copied under its lock first, then compared and stored under this
  // one's: never both locks at once (merging a discovery into itself, or two into each other
  // from two threads, cannot deadlock), and each field is one whole value.
  struct Fields {
    uint8_t order;
    int8_t hint;
    LXScanRate rate, rateScreenOff;
    Strings deviceFilter;
    uint64_t discoveryFlags;
    LXDiscoveryTypesInternal types;
    RecordArray<LXOOBKeyInfo> oobKeys;
    RecordArray<LXServiceUUIDParamInfo> serviceUUIDs;
    RecordArray<LXSoftwareUpdatePayloadInfo> softwareUpdatePayloads;
    uint32_t useCase;
    Strings useCaseClientIDs;
    int8_t sensorThreshold;
    bool sensorEnable;
    uint32_t sensorRate, sensorTimeout, sensorBetween;
    RecordArray<LXVantorPayloadTypeInfo> typeToRssiThresholds;
    Ref<LXSpatialInteractionFilter> filter;
  };
  Fields o;
  {
    const LXDiscovery& d = *other;
    platform::MutexLock guard(d.sessionLock_);
    o = Fields{d.bleRSSIThresholdOrder_, d.bleRSSIThresholdHint_, d.bleScanRate_, d.bleScanRateScreenOff_,
               d.deviceFilter_, d.discoveryFlags_, d.discoveryTypes_, d.oobKeys_, d.serviceUUIDs_,
               d.softwareUpdatePayloads_, d.useCase_, d.useCaseClientIDs_, d.bleSensorRssiIncreaseScanThreshold_,
               d.bleSensorEnableRssiIncreaseScan_, d.bleSensorIncreaseScanRate_, d.bleSensorIncreaseScanTimeout_,
               d.bleSensorTimeoutBetweenIncreaseScan_, d.typeToRssiThresholds_, d.spatialInteractionfilter_};
  }
  const auto& log = _log();
  LXSessionMergeChanges c;
  c.print = log.numericEnabled(kLogLevelInfo);
  {
    platform::MutexLock guard(sessionLock_);
    auto records = [](const auto& a, const auto& b) { return recordsEqual(a, b); };
    auto sameFilter = [](const Ref<LXSpatialInteractionFilter>& a, const Ref<LXSpatialInteractionFilter>& b) {
      return a == b || (a && b && a->isEqual(*b));
    };
    c.merge("bleRSSIThresholdOrder", bleRSSIThresholdOrder_, o.order, sameValue<uint8_t>, number<uint8_t>);
    c.merge("bleRSSIThresholdHint", bleRSSIThresholdHint_, o.hint, sameValue<int8_t>, number<int8_t>);
    c.merge("bleScanRate", bleScanRate_, o.rate, sameValue<LXScanRate>, rateName);
    c.merge("bleScanRateScreenOff", bleScanRateScreenOff_, o.rateScreenOff, sameValue<LXScanRate>, rateName);
    c.merge("deviceFilter", deviceFilter_, o.deviceFilter, sameValue<Strings>, stringsOrNull);
    c.merge("discoveryFlags", discoveryFlags_, o.discoveryFlags, sameValue<uint64_t>,
            [](uint64_t v) { return LXDiscoveryFlagsToString(v); });
    c.merge("discoveryTypes", discoveryTypes_, o.types, sameValue<LXDiscoveryTypesInternal>,
            [](const LXDiscoveryTypesInternal& v) { return LXDiscoveryTypesToString(&v); });
    c.merge("oobKeys", oobKeys_, o.oobKeys, records, recordsOrNull<LXOOBKeyInfo>);
    c.merge("serviceUUIDs", serviceUUIDs_, o.serviceUUIDs, records, recordsOrNull<LXServiceUUIDParamInfo>);
    c.merge("softwareUpdatePayloads", softwareUpdatePayloads_, o.softwareUpdatePayloads, records,
            recordsOrNull<LXSoftwareUpdatePayloadInfo>);
    c.merge("useCase", useCase_, o.useCase, sameValue<uint32_t>,
            [](uint32_t v) { return std::string(LXUseCaseToString(v)); });
    c.merge("useCaseClientIDs", useCaseClientIDs_, o.useCaseClientIDs, sameValue<Strings>, stringsOrNull);
    c.merge("bleSensorRssiIncreaseScanThreshold", bleSensorRssiIncreaseScanThreshold_, o.sensorThreshold,
            sameValue<int8_t>, number<int8_t>);
    c.merge("bleSensorEnableRssiIncreaseScan", bleSensorEnableRssiIncreaseScan_, o.sensorEnable, sameValue<bool>,
            number<bool>);
    c.merge("bleSensorIncreaseScanRate", bleSensorIncreaseScanRate_, o.sensorRate, sameValue<uint32_t>,
            number<uint32_t>);
    c.merge("bleSensorIncreaseScanTimeout", bleSensorIncreaseScanTimeout_, o.sensorTimeout, sameValue<uint32_t>,
            number<uint32_t>);
    c.merge("bleSensorTimeoutBetweenIncreaseScan", bleSensorTimeoutBetweenIncreaseScan_, o.sensorBetween,
            sameValue<uint32_t>, number<uint32_t>);
    c.merge("typeToRssiThresholds", typeToRssiThresholds_, o.typeToRssiThresholds, records,
            recordsOrNull<LXVantorPayloadTypeInfo>);
    c.merge("spatialInteractionfilter", spatialInteractionfilter_, o.filter, sameFilter,
            [](const Ref<LXSpatialInteractionFilter>& f) { return f ? f->description() : std::string("(null)"); });
  }
  if (c.changed) {
    if (c.print) log.ulog(kLogLevelInfo, "%@ changed: %@", description(), c.text);
  } else if (log.numericEnabled(tolvane::kLogLevelVerbose)) {
    log.ulog(tolvane::kLogLevelVerbose, "%@ unchanged", description());
  }
  return c.changed;
}
