// The central manager's controller commands: each builds one argument dictionary and sends
// one message with one of four send kinds, so every command below is one line over them.
#include <cstddef>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManager.h>
#include "platform/assert/Assert.h"

using platform::Data;
using platform::Ref;
using platform::Value;
using Dict = Value::Dictionary;
using M = LXCentralManager;

namespace {

// The assertion texts name the absent argument as nil.
constexpr std::nullptr_t nil = nullptr;

// ---- The four send kinds ----

// Relay branch, then the send gate; a refused message is only logged by the gate.
void gated(M& m, uint16_t msgId, Dict args) { m.sendMsg(msgId, Value(std::move(args))); }
// Blocking, without the gate: the reply dictionary, empty when there is none.
Dict sync(M& m, uint16_t msgId, const Value& args) {
  const Value reply = m.sendSyncMsg(msgId, args);
  return reply.dictionary() ? *reply.dictionary() : Dict{};
}
// Through the gate with a reply; the adapter turns the reply into the caller's completion and
// never runs when the gate refused the message.
void withReply(M& m, uint16_t msgId, Dict args, LXManager::ReplyBlock adapter) {
  m.sendMsg(msgId, Value(std::move(args)), std::move(adapter));
}
// Wrapped in message 215, past the gate.
void debug(M& m, uint16_t innerId, Dict args) { m.sendDebugMsg(innerId, Value(std::move(args))); }

// ---- Argument pieces ----

Value options(const Dict* given) { return Value(given ? *given : Dict{}); }
Dict device(const Ref<LXPeripheral>& p) { return {{kLXMsgArgDeviceUUID, Value(p->identifier())}}; }
Dict deviceAndOptions(const Ref<LXPeripheral>& p, const Dict* given) {
  return {{kLXMsgArgDeviceUUID, Value(p->identifier())}, {kLXMsgArgOptions, options(given)}};
}
Dict optionsOnly(const Dict* given) { return {{kLXMsgArgOptions, options(given)}}; }
Value orEmptyArray(const Value& v) { return v.isNil() ? Value(Value::Array{}) : v; }
Value orEmptyDictionary(const Value& v) { return v.isNil() ? Value(Dict{}) : v; }
// An unsigned 16-bit entry of a reply: the low bits, 0 when absent.
uint16_t u16(const Dict& reply, const char* key) {
  return static_cast<uint16_t>(LXIntegerBits(LXArg(reply, key)) & 0xFFFF);
}
Dict latencyArgs(const Ref<LXPeripheral>& p, int64_t latency, bool hasCompletion) {
  return {{kLXMsgArgDeviceUUID, Value(p->identifier())},
          {kLXMsgArgHasCompletionBlock, Value(hasCompletion)},
          {kLXMsgArgConnectionLatency, Value(latency)}};
}

}  // namespace

// clang-format off
void M::setHostState(bool state) { debug(*this, kLXMsgIdDebugSetHostState, {{kLXMsgArgState, Value(state)}}); }
void M::enablePrivateModeForPeripheral(const Ref<LXPeripheral>& peripheral, uint16_t duration) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdEnablePrivateMode, {{kLXMsgArgPrivateModeTimeout, Value(duration)}, {kLXMsgArgDeviceUUID, Value(peripheral->identifier())}});
}
void M::enablePrivateModeForSessionWithIdentifier(const Value& identifier, uint16_t duration) {
  if (LX_PARAM_ASSERT(!identifier.isNil())) gated(*this, kLXMsgIdEnablePrivateMode, {{kLXMsgArgPrivateModeTimeout, Value(duration)}, {kLXMsgArgPrivateModeSessionIdentifier, identifier}});
}
Dict M::isApplicationConnectedToAnyPeripherals(const Value& application) {
  return LX_PARAM_ASSERT(!application.isNil()) ? sync(*this, kLXMsgIdIsApplicationConnectedToAnyPeripherals, Value(Dict{{kLXMsgArgAnyConnectedPeripheralsPerApp, application}})) : Dict{};
}
void M::createOfflineLEPairing(uint16_t count, bool synced, bool ignoreMaxLimit) {
  gated(*this, kLXMsgIdCreateOfflineLEPairing, {{kLXMsgArgDevices, Value(count)}, {kLXMsgArgFakeLeDeviceIgnoreMaxLimit, Value(ignoreMaxLimit)}, {kLXMsgArgFakeLeDeviceSynced, Value(synced)}});
}
void M::createOfflineLEDevices(uint16_t count) { gated(*this, kLXMsgIdCreateOfflineLEDevices, {{kLXMsgArgDevices, Value(count)}}); }
uint16_t M::retrieveMaxConnectionForUsecase(uint32_t useCase) {
  return u16(sync(*this, kLXMsgIdRetrieveMaxConnectionForUsecase, Value(Dict{{kLXMsgArgUseCase, Value(useCase)}})), kLXMsgArgUsecaseCount);
}
void M::updatePeripheral(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdUpdatePeripheral, deviceAndOptions(peripheral, opts));
}
void M::readLocalFastLeConnectionCachedControllerInfoWithcompletion(ErrorDataCompletion completion) {
  withReply(*this, kLXMsgIdReadLocalFastLeConnectionCachedControllerInfo, {}, [completion](const Dict& reply, const Ref<platform::Error>& error) {
    if (!completion) return;
    if (error) return completion(error, Data{});
    const Data* info = LXArg(reply, kLXFastLeConnectionInfoData).data();
    completion(LXError::errorWithInfo(reply), info ? *info : Data{});
  });
}
void M::retrieveBTDeviceCacheInfo(const Dict* opts, DictionaryErrorCompletion completion) {
  if (LX_PARAM_ASSERT(opts != nil)) withReply(*this, kLXMsgIdRetrieveBTDeviceCacheInfo, optionsOnly(opts), [completion](const Dict& reply, const Ref<platform::Error>& error) {
    if (completion) completion(error ? Dict{} : reply, error);
  });
}
void M::registerForConnectionEventsWithOptions(const Dict* opts) { gated(*this, kLXMsgIdRegisterForConnectionEvents, optionsOnly(opts)); }
void M::setConnectionEventOptions(const Dict* opts) { gated(*this, kLXMsgIdRegisterForConnectionEvents, optionsOnly(opts)); }
void M::pauseLeConnectionManager() { gated(*this, kLXMsgIdPauseLeConnectionManager, {}); }
void M::resumeLeConnectionManager() { gated(*this, kLXMsgIdResumeLeConnectionManager, {}); }
void M::pauseScans() { gated(*this, kLXMsgIdPauseScans, {}); }
void M::resumeScans() { gated(*this, kLXMsgIdResumeScans, {}); }
void M::randomizeAFHMapForPeripheral(const Ref<LXPeripheral>& peripheral) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdRandomizeAFHMap, device(peripheral));
}
void M::setLeAFHMap(const Value& map) {
  if (LX_ASSERT_MSG(!map.isNil(), "Invalid parameter not satisfying: %s", "map != nil")) gated(*this, kLXMsgIdSetLeAFHMap, {{kLXMsgArgLeAFHMap, map}});
}
void M::wipeDuplicateFilterList(const Dict* opts) { gated(*this, kLXMsgIdWipeDuplicateFilterList, optionsOnly(opts)); }
void M::removeSingleEntryDuplicateFilter(const Dict* opts) {
  if (LX_PARAM_ASSERT(opts != nil)) gated(*this, kLXMsgIdRemoveSingleEntryDuplicateFilter, optionsOnly(opts));
}
void M::removeMultipleEntriesDuplicateFilter(const Dict* opts) {
  if (LX_PARAM_ASSERT(opts != nil)) gated(*this, kLXMsgIdRemoveMultipleEntriesDuplicateFilter, optionsOnly(opts));
}
void M::clearDuplicateFilterCache(const Dict* opts) {
  if (LX_PARAM_ASSERT(opts != nil)) gated(*this, kLXMsgIdClearDuplicateFilterCache, optionsOnly(opts));
}
uint16_t M::getTotalSupportedAdvancedMatchingRules() { return u16(sync(*this, kLXMsgIdAdvancedMatchingRules, Value()), kLXScanOptionTotalAdvMatchingRules); }
uint16_t M::getRemainingAdvancedMatchingRule() { return u16(sync(*this, kLXMsgIdAdvancedMatchingRules, Value(Dict{})), kLXScanOptionRemainingAdvMatchingRules); }
void M::setEnhancedScanEnable(const Dict* opts) { gated(*this, kLXMsgIdSetEnhancedScanEnable, optionsOnly(opts)); }
void M::setEnhancedSetScanParamtersMultiCore(const Dict* opts) { gated(*this, kLXMsgIdSetEnhancedScanParametersMultiCore, optionsOnly(opts)); }
void M::addAdvancedMatchingRule(const Dict* opts) { gated(*this, kLXMsgIdAddAdvancedMatchingRule, optionsOnly(opts)); }
void M::removeAdvancedMatchingRule(const Dict* opts) { gated(*this, kLXMsgIdRemoveAdvancedMatchingRule, optionsOnly(opts)); }
void M::setMatchActionRules(const Value& rules) { gated(*this, kLXMsgIdSetMatchActionRules, {{kLXMsgArgRules, orEmptyDictionary(rules)}}); }
void M::setDataLengthChange(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdSetDataLengthChange, deviceAndOptions(peripheral, opts));
}
void M::csReadLocalSupportedCapabilities() { sync(*this, kLXMsgIdCSReadLocalSupportedCapabilities, Value()); }
void M::csReadRemoteSupportedCapabilities(const Ref<LXPeripheral>& peripheral) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSReadRemoteSupportedCapabilities, device(peripheral));
}
void M::csWriteCachedRemoteSupportedCapabilities(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSWriteCachedRemoteSupportedCapabilities, deviceAndOptions(peripheral, opts));
}
void M::csSecurityEnable(const Ref<LXPeripheral>& peripheral) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSSecurityEnable, device(peripheral));
}
void M::csTest(const Ref<LXPeripheral>& peripheral) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSTest, device(peripheral));
}
void M::csCreateConfig(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSCreateConfig, deviceAndOptions(peripheral, opts));
}
void M::csRemoveConfig(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSRemoveConfig, deviceAndOptions(peripheral, opts));
}
void M::csProcedureEnable(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSProcedureEnable, deviceAndOptions(peripheral, opts));
}
void M::csSetProcedureParams(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSSetProcedureParams, deviceAndOptions(peripheral, opts));
}
void M::csSetAfh(const Dict* opts) { gated(*this, kLXMsgIdCSSetAfh, optionsOnly(opts)); }
void M::csSetDefaultSettings(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSSetDefaultSettings, deviceAndOptions(peripheral, opts));
}
void M::csReadLocalFAETable() { sync(*this, kLXMsgIdCSReadLocalFAETable, Value()); }
void M::csReadRemoteFAETable(const Ref<LXPeripheral>& peripheral) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSReadRemoteFAETable, device(peripheral));
}
void M::csWriteRemoteFAETable(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdCSWriteRemoteFAETable, deviceAndOptions(peripheral, opts));
}
void M::setLESetPhy(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdSetLESetPhy, deviceAndOptions(peripheral, opts));
}
void M::addIRKwithBTAddress(const Value& address, const Value& irk) {
  gated(*this, kLXMsgIdAddIRKWithAddress, {{kLXSetIRKForAddressPublicAddress, orEmptyArray(address)}, {kLXSetIRKForAddressIRK, orEmptyDictionary(irk)}});
}
void M::removeIRKwithBTAddress(const Value& address) { gated(*this, kLXMsgIdRemoveIRKWithAddress, {{kLXSetIRKForAddressPublicAddress, orEmptyArray(address)}}); }
void M::sendData(const Value& data, const Ref<LXPeripheral>& peripheral) {
  if (LX_PARAM_ASSERT(!data.isNil()) && LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdSendDataToPeripheral, {{kLXMsgArgDeviceUUID, Value(peripheral->identifier())}, {kLXMsgArgObjectDiscoveryData, data}});
}
Ref<platform::Error> M::startConnectionEventCounterForPeripheral(const Ref<LXPeripheral>& peripheral) {
  return LX_PARAM_ASSERT(peripheral != nil) ? LXError::errorWithInfo(sync(*this, kLXMsgIdStartConnectionEventCounter, Value(device(peripheral)))) : nullptr;
}
Ref<platform::Error> M::stopConnectionEventCounterForPeripheral(const Ref<LXPeripheral>& peripheral) {
  return LX_PARAM_ASSERT(peripheral != nil) ? LXError::errorWithInfo(sync(*this, kLXMsgIdStopConnectionEventCounter, Value(device(peripheral)))) : nullptr;
}
void M::setRSSIStatisticsDetection(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdSetRSSIStatisticsDetection, deviceAndOptions(peripheral, opts));
}
void M::setBluetoothUsageNotifications(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdSetBluetoothUsageNotifications, deviceAndOptions(peripheral, opts));
}
void M::setBluetoothPhyStatisticsNotifications(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdSetBluetoothPhyStatisticsNotifications, deviceAndOptions(peripheral, opts));
}
void M::setDesiredConnectionLatency(int64_t latency, const Ref<LXPeripheral>& peripheral) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdSetDesiredConnectionLatency, latencyArgs(peripheral, latency, false));
}
void M::setDesiredConnectionLatency(int64_t latency, const Ref<LXPeripheral>& peripheral, ErrorCompletion completion) {
  if (LX_PARAM_ASSERT(peripheral != nil)) withReply(*this, kLXMsgIdSetDesiredConnectionLatency, latencyArgs(peripheral, latency, true), [completion](const Dict& reply, const Ref<platform::Error>& error) {
    if (completion) completion(error ? error : LXError::errorWithInfo(reply));
  });
}
void M::startTrackingPeripheral(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdStartTracking, deviceAndOptions(peripheral, opts));
}
void M::stopTrackingPeripheral(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdStopTracking, deviceAndOptions(peripheral, opts));
}
Value M::retrieveState() { return LXArg(sync(*this, kLXMsgIdRetrieveState, Value()), kLXMsgArgs); }
Ref<platform::Error> M::getLPEMData(Data& data) {
  const Dict reply = sync(*this, kLXMsgIdGetLPEMData, Value(Dict{}));
  const Data* lpem = LXArg(reply, kLXMsgArgLPEMData).data();
  data = lpem ? *lpem : Data{};
  return LXError::errorWithInfo(reply);
}
void M::setLePowerControl(const Ref<LXPeripheral>& peripheral, const Dict* opts, DictionaryErrorCompletion completion) {
  if (LX_PARAM_ASSERT(peripheral != nil)) withReply(*this, kLXMsgIdSetLePowerControl, deviceAndOptions(peripheral, opts), [completion](const Dict& reply, const Ref<platform::Error>& error) {
    if (completion) completion(reply, error);
  });
}
void M::enableMrc(const Ref<LXPeripheral>& peripheral, const Dict* opts) {
  if (LX_PARAM_ASSERT(peripheral != nil)) gated(*this, kLXMsgIdEnableMrc, deviceAndOptions(peripheral, opts));
}
// clang-format on
