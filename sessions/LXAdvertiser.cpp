#include <luxwire/sessions/LXAdvertiser.h>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/format/Format.h>
#include "sessions/LXMockRegistry.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/records/LXUseCase.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/TolvaneError.h>
#include <luxwire/tolvane/LogCategory.h>

using platform::IpcValue;
using platform::Ref;
using tolvane::DecodeStatus;
using tolvane::kLogLevelInfo;

namespace {

// The hardware-address printer, "NULL" when absent.
std::string addressText(const LXAdvertiser::Bytes& bytes) {
  return bytes ? tolvane::printHardwareAddress(*bytes) : std::string("NULL");
}

}  // namespace

const LXSessionTraits LXAdvertiser::kTraits{
    tolvane::kLogCategoryAdvertiser, kLXAdvertiserMsgActivate, kLXAdvertiserMsgUpdate,
    /*mockAllowed=*/true, /*callsInvalidationFirst=*/true, /*failsSecondActivation=*/false,
    /*logsMockActivation=*/false,
};

constexpr LXSessionEvent<LXAdvertiser> LXAdvertiser::kEventRows[] = {
    {kLXAdvertiserMsgAddressChanged, &LXAdvertiser::_ipcReceivedAddressChanged},
};

LXAdvertiser::LXAdvertiser() : LXSessionBase(kTraits) {}

Ref<LXAdvertiser> LXAdvertiser::init() { return Ref<LXAdvertiser>(new LXAdvertiser()); }

// No strong reference can be made to this object any more; the registry finds it by address.
LXAdvertiser::~LXAdvertiser() {
  const std::string id = mockID();
  if (!id.empty()) LXMockRemoveAdvertiser(id, this);
}

// ---- Fields ----

Ref<LXDevice> LXAdvertiser::mockDevice() const {
  platform::MutexLock guard(sessionLock_);
  return mockDevice_;
}

void LXAdvertiser::setMockDevice(Ref<LXDevice> device) {
  platform::MutexLock guard(sessionLock_);
  mockDevice_ = std::move(device);
}

LXAdvertiser::Bytes LXAdvertiser::advertisingAddressDataConnectable() const {
  platform::MutexLock guard(sessionLock_);
  return addressConnectable_;
}
void LXAdvertiser::setAdvertisingAddressDataConnectable(Bytes data) {
  platform::MutexLock guard(sessionLock_);
  addressConnectable_ = std::move(data);
}
LXAdvertiser::Bytes LXAdvertiser::advertisingAddressDataNonConnectable() const {
  platform::MutexLock guard(sessionLock_);
  return addressNonConnectable_;
}
void LXAdvertiser::setAdvertisingAddressDataNonConnectable(Bytes data) {
  platform::MutexLock guard(sessionLock_);
  addressNonConnectable_ = std::move(data);
}
LXAdvertiser::Bytes LXAdvertiser::advertisingAddressDataNonConnectableSecondary() const {
  platform::MutexLock guard(sessionLock_);
  return addressNonConnectableSecondary_;
}
void LXAdvertiser::setAdvertisingAddressDataNonConnectableSecondary(Bytes data) {
  platform::MutexLock guard(sessionLock_);
  addressNonConnectableSecondary_ = std::move(data);
}
uint8_t LXAdvertiser::softwareUpdateDataArrayCountMaximumLimit() const {
  platform::MutexLock guard(sessionLock_);
  return softwareUpdateLimit_;
}

// ---- IPC form ----

// The keys that are not plain fields: the base's client id and internal flags, "naEE" (a
// boolean over an s8) and "saAd" (any length read, then checked, so the reader's own error
// names the limit). The analysis cannot follow the table's function pointers: decoding fills
// a fresh record no other thread sees, and encoding runs under the lock encodeWithIPCObject
// takes.
struct LXAdvertiser::Fields {
  using R = LXAdvertiser;
  using Field = tolvane::IpcField<R>;
  using ErrorOut = Ref<platform::Error>*;
  static constexpr size_t kAlertDataMax = 28;

  static DecodeStatus decodeEPA(R& r, const IpcValue& d, const Field& f, ErrorOut error) LX_NO_THREAD_SAFETY_ANALYSIS {
    bool on = false;
    DecodeStatus s = tolvane::decodeBool(d, f.key, on, error);
    if (s == DecodeStatus::Stored) r.enableEPAForLEAdvertisement_ = on ? 1 : 0;
    return s;
  }
  static void encodeEPA(const R& r, IpcValue& d, const Field& f) LX_NO_THREAD_SAFETY_ANALYSIS {
    tolvane::encodeBoolIfTrue(d, f.key, r.enableEPAForLEAdvertisement_ != 0);
  }
  static DecodeStatus decodeAlertData(R& r, const IpcValue& d, const Field& f, ErrorOut error) LX_NO_THREAD_SAFETY_ANALYSIS {
    DecodeStatus s = tolvane::decodeData(d, f.key, r.safetyAlertsAlertData_, error);
    if (s == DecodeStatus::Stored && r.safetyAlertsAlertData_ && r.safetyAlertsAlertData_->size() > kAlertDataMax) {
      if (error) {
        *error = LXErrorF(tolvane::kTolvaneSizeErr, "Safety Alerts Alert Data exceeds max length of %d bytes",
                          static_cast<int>(kAlertDataMax));
      }
      return DecodeStatus::Failed;
    }
    return s;
  }
  static void encodeAlertData(const R& r, IpcValue& d, const Field& f) LX_NO_THREAD_SAFETY_ANALYSIS {
    const Bytes& data = r.safetyAlertsAlertData_;
    if (!data) return;
    if (data->size() > kAlertDataMax) {  // the reader would refuse the whole record for it
      tolvane::field_detail::noteSkippedData(f.key, data->size(), 0, kAlertDataMax);
      return;
    }
    tolvane::encodeData(d, f.key, data);
  }
};

const tolvane::IpcFieldTable<LXAdvertiser>& LXAdvertiser::ipcFields() {
  using namespace tolvane;
  using R = LXAdvertiser;
  using F = Fields;
  using B = LXSessionBaseFields<R>;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::advertiseRate_>("advR"),
      B::clientID(),
      B::internalFlags(),
      ipcField<&R::remoteDevice_>("rmtD"),
      ipcField<&R::useCase_>("ucas"),
      ipcField<&R::useCaseClientIDs_>("ucid"),
      ipcField<&R::quipsendFlags_>("adFl"),
      ipcField<&R::quipsendTempAuthTagData_>("adTa"),
      ipcField<&R::quipsendModel_>("adMl"),
      ipcField<&R::quipsendVersion_>("adVs"),
      ipcField<&R::quipsendHash1_>("adH1"),
      ipcField<&R::quipsendHash2_>("adH2"),
      ipcField<&R::quipsendHash3_>("adH3"),
      ipcField<&R::quipsendHash4_>("adH4"),
      ipcField<&R::quipsendConfigData_>("adCd"),
      ipcField<&R::castrelleSourceAuthTagData_>("apAT"),
      ipcField<&R::castrelleSourceFlags_>("apSF"),
      ipcField<&R::castrelleSourceUWBConfigData_>("apUW"),
      ipcField<&R::castrelleTargetConfigSeed_>("apTC"),
      ipcField<&R::castrelleTargetFlags_>("apTF"),
      ipcField<&R::castrelleTargetIPv4_>("apTI"),
      ipcField<&R::castrelleTargetPort_>("apTP"),
      ipcField<&R::dsActionFlags_>("dsAF"),
      ipcField<&R::dsActionMeasuredPower_>("dsAP"),
      ipcField<&R::dsActionTieBreaker_>("dsAT"),
      ipcField<&R::dsInfoVehicleConfidence_>("dsVC"),
      ipcField<&R::dsInfoVehicleState_>("dsVS"),
      ipcCustomField<R>("naEE", &F::decodeEPA, &F::encodeEPA),
      ipcField<&R::fidoPayloadData_>("fdPD"),
      ipcField<&R::heyVocraConfidence_>("hsCf"),
      ipcField<&R::heyVocraDeviceClass_>("hsDC"),
      ipcField<&R::heyVocraPerceptualHash_>("hsPH"),
      ipcField<&R::heyVocraProductType_>("hsPT"),
      ipcField<&R::heyVocraRandom_>("hsRn"),
      ipcField<&R::heyVocraSNR_>("hsSN"),
      ipcFixedDataField<&R::nearbyActionAuthTagData_>("nbAT", 3),
      ipcField<&R::nearbyActionColorCode_>("naCC"),
      ipcField<&R::nearbyActionExtraData_>("naED"),
      ipcField<&R::nearbyActionFlags_>("nbAF"),
      ipcFixedDataField<&R::nearbyActionTargetData_>("nbTg", 3),
      ipcField<&R::nearbyActionType_>("nbAc"),
      ipcField<&R::nearbyActionV2Flags_>("n2AF"),
      ipcFixedDataField<&R::nearbyActionV2TargetData_>("n2Tg", 3),
      ipcField<&R::nearbyActionV2Type_>("n2Ac"),
      ipcField<&R::nearbyInfoFlags_>("nbIF"),
      ipcField<&R::nearbyInfoStatusProgress_>("nsPr"),
      ipcField<&R::nearbyInfoStatusTime_>("nsTi"),
      ipcField<&R::nearbyInfoStatusType_>("nsTy"),
      ipcField<&R::nearbyInfoV2DecryptedFlags_>("nb2Fe"),
      ipcField<&R::nearbyInfoV2Flags_>("nb2F"),
      ipcField<&R::nearbyInfoV2AuthTagData_>("nb2A"),
      ipcField<&R::nearbyInfoV2AuthIntegrityTagData_>("nb2Ai"),
      ipcField<&R::nearbyInfoV2InvitationCounter_>("nb2Ic"),
      ipcField<&R::nearbyInfoV2InvitationTypes_>("nb2It"),
      ipcField<&R::nearbyInfoV2InvitationRouteType_>("nb2Ir"),
      ipcCustomField<R>("saAd", &F::decodeAlertData, &F::encodeAlertData),
      ipcFixedDataField<&R::safetyAlertsAlertID_>("saAi", 3),
      ipcFixedDataField<&R::safetyAlertsSignature_>("saSg", 56),
      ipcField<&R::safetyAlertsVersion_>("saVs"),
      ipcIntField<&R::softwareUpdateActionType_>("suA", 0, 3),
      ipcDataField<&R::softwareUpdateDataArray_>("blb", 10, 10),
      ipcField<&R::wristelSetupData_>("wsDa"),
      ipcField<&R::nearbyActionNoWakeType_>("nawT"),
      ipcField<&R::nearbyActionNWPrecisionFindingStatus_>("nawS"),
      ipcFixedDataField<&R::nearbyActionNoWakeAuthTagData_>("nawA", 3),
      ipcFixedDataField<&R::nearbyActionNoWakeConfigData_>("nawC", 1),
  };
  static_assert(std::size(kFields) == 66);
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

void LXAdvertiser::encodeWithIPCObject(IpcValue& dict) const {
  platform::MutexLock guard(sessionLock_);  // one consistent snapshot of the payload
  ipcFields().encode(*this, dict);
}

Ref<LXAdvertiser> LXAdvertiser::initWithIPCObject(const IpcValue& value, Ref<platform::Error>* error) {
  Ref<LXAdvertiser> advertiser = init();
  if (!advertiser) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "LXAdvertiser init failed");
    return nullptr;
  }
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
    return nullptr;
  }
  if (!ipcFields().decode(*advertiser, value, error)) return nullptr;
  return advertiser;
}

// ---- Session points ----

LXAdvertiser::Addresses LXAdvertiser::_readAddresses(const IpcValue& dict) {
  auto read = [&dict](std::string_view key) -> Bytes {
    if (const platform::Data* data = dict[key].asData()) return *data;
    return std::nullopt;
  };
  Addresses a{read(kLXAdvertiserKeyAddressConnectable), read(kLXAdvertiserKeyAddressNonConnectable),
              read(kLXAdvertiserKeyAddressNonConnectableSecondary)};
  platform::MutexLock guard(sessionLock_);
  if (a.connectable) addressConnectable_ = a.connectable;
  if (a.nonConnectable) addressNonConnectable_ = a.nonConnectable;
  if (a.nonConnectableSecondary) addressNonConnectableSecondary_ = a.nonConnectableSecondary;
  return a;
}

// Nothing in the reply's own fields is an error: absent or mistyped values are skipped.
Ref<platform::Error> LXAdvertiser::_readActivationReply(const IpcValue& reply) {
  _readAddresses(reply);
  const int64_t limit = reply[kLXAdvertiserKeySoftwareUpdateLimit].integerAsInt64().value_or(0);
  platform::MutexLock guard(sessionLock_);
  softwareUpdateLimit_ = static_cast<uint8_t>(limit & 0xFF);  // the low 8 bits, as the daemon expects
  return nullptr;
}

bool LXAdvertiser::_dispatchSessionEvent(std::string_view type, const IpcValue& message) {
  static constexpr auto kEvents = makeLXSessionEventTable(kEventRows);
  return kEvents.dispatch(*this, type, message);
}

void LXAdvertiser::_ipcReceivedAddressChanged(const IpcValue& message) {
  Addresses a = _readAddresses(message);
  _log().ulog(kLogLevelInfo, "Advertising address changed: CA %@, NC %@, NC2 %@", addressText(a.connectable),
              addressText(a.nonConnectable), addressText(a.nonConnectableSecondary));
  if (LXSessionHandler handler = advertisingAddressChangedHandler()) handler();
}

// The advertiser's lines name it by its description and carry no mode; the direct start keeps
// the base's "Activate: CID 0x%X, direct".
void LXAdvertiser::_logStep(LXSessionLogStep step, const char* mode, const Ref<platform::Error>& error) const {
  const auto& log = _log();
  const int level = step == LXSessionLogStep::ActivateFailed || step == LXSessionLogStep::Interrupted
                        ? tolvane::kLogLevelError
                    : step == LXSessionLogStep::UpdateUnchanged ? tolvane::kLogLevelVerbose
                                                                : kLogLevelInfo;
  if (!log.numericEnabled(level)) return;  // the description is built only for a line that is written
  switch (step) {
    case LXSessionLogStep::Activate:
      log.ulog(level, "Activate: %@", description());
      break;
    case LXSessionLogStep::Reactivate:
      log.ulog(level, "Re-activate: %@", description());
      break;
    case LXSessionLogStep::Activated:
    case LXSessionLogStep::Reactivated:
    case LXSessionLogStep::ActivatedDirect:
      log.ulog(level, "Activated: %@", description());
      break;
    case LXSessionLogStep::ActivateFailed:
      log.ulog(level, "### Activate failed: %@, %@", description(), error);
      break;
    case LXSessionLogStep::UpdateUnchanged:
      log.ulog(level, "Update: unchanged, %@", description());
      break;
    case LXSessionLogStep::Invalidate:
      log.ulog(level, "Invalidate: %@", description());
      break;
    case LXSessionLogStep::Invalidated:
      log.ulog(level, "Invalidated: %@", description());
      break;
    case LXSessionLogStep::ActivateDirect:
    case LXSessionLogStep::Interrupted:
    case LXSessionLogStep::InvalidatedUnexpectedly:
    case LXSessionLogStep::Released: LXSessionBase::_logStep(step, mode, error); break;
  }
}

void LXAdvertiser::_mockRegister() { LXMockAddOrUpdateAdvertiser(mockID(), this); }

void LXAdvertiser::_mockUnregister() { LXMockRemoveAdvertiser(mockID(), this); }

void LXAdvertiser::_directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) {
  server.activateLXAdvertiser(self<LXAdvertiser>(), std::move(completion));
}

void LXAdvertiser::_directInvalidate(LXDaemonServer& server, std::function<void()> completion) {
  server.invalidateLXAdvertiser(self<LXAdvertiser>(), std::move(completion));
}

void LXAdvertiser::_clearHandlers() {
  advertisingAddressChangedHandler_.write(nullptr);
  LXSessionBase::_clearHandlers();
}
