/*
 * Gives the device record its IPC form, its derived getters and the accessors of its information
 * dictionary. One constexpr table ties wire keys to members for reading and writing; a field that
 * needs more than a plain copy goes through static functions of LXDeviceFields. The dictionary
 * travels under a single key, and a macro generates its getters and setters, which all pass
 * through readInfo and _setDeviceInfoKey. Device records can hold further device records, so a
 * per-thread counter bounds that recursion in both directions. The launch-event forms are built
 * either from a few members or from the full encoding with secret keys taken out.
 */
#include <luxwire/records/LXDevice.h>

#include <algorithm>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXProductInfo.h>
#include "platform/archive/ArchiveRegistry.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/log/LogHandles.h>
#include "records/LXDeviceTime.h"
#include "tolvane/Helpers.h"
#include <luxwire/tolvane/IpcValueConversion.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/SecretKeys.h>

using platform::IpcValue;
using platform::Ref;
using platform::Value;
using tolvane::DecodeStatus;
using tolvane::IpcField;

namespace {

// Kept for the side effect of its initializer, which registers LXDevice under kClassName while
// globals are being initialized. Nothing here reads the flag, hence the attribute; removing the
// line would drop the registration.
[[maybe_unused]] const bool kArchiveClassRegistered =
    platform::registerArchivableClass<LXDevice>(std::string(LXDevice::kClassName));

// Levels of "tpDv" records being read or written on this thread, above the outermost record.
thread_local int tTipiDepth = 0;

// Scope guard that counts one level of nested records for as long as it lives, so an early return
// or an exception restores tTipiDepth as well. Copying is deleted because an implicit copy would
// run the decrement without a matching increment.
class TipiLevel {
 public:
  TipiLevel() { ++tTipiDepth; }
  ~TipiLevel() { --tTipiDepth; }
  TipiLevel(const TipiLevel&) = delete;
  TipiLevel& operator=(const TipiLevel&) = delete;
};

// Whether `value` holds more than `limit` levels of containers (itself counted). Stops
// descending at the limit, so the walk itself stays bounded.
bool ipcDeeperThan(const IpcValue& value, int limit) {
  // A scalar adds no level, so it passes whatever the limit is. With limit 1, {a: 1} passes, while
  // {a: {b: 1}} reaches the inner dictionary with limit 0 and returns true. An empty container
  // still counts as a level.
  if (!value.isArray() && !value.isDictionary()) return false;
  if (limit <= 0) return true;
  if (const auto* elements = value.asArray()) {
    for (const auto& e : *elements)
      if (ipcDeeperThan(e, limit - 1)) return true;
  } else if (const auto* entries = value.asDictionary()) {
    for (const auto& [key, v] : *entries)
      if (ipcDeeperThan(v, limit - 1)) return true;
  }
  return false;
}

// The rule of ipcDeeperThan for the in-memory tree. That one is applied before reading and this
// one before writing, so both directions keep to the same limit.
bool valueDeeperThan(const Value& value, int limit) {
  const Value::Array* array = value.array();
  const Value::Dictionary* dict = value.dictionary();
  if (!array && !dict) return false;
  if (limit <= 0) return true;
  if (array) {
    for (const auto& e : *array)
      if (valueDeeperThan(e, limit - 1)) return true;
  } else {
    for (const auto& [key, v] : *dict)
      if (valueDeeperThan(v, limit - 1)) return true;
  }
  return false;
}

// Product groups of colorCodeBest: earphones whose colour byte is laid out differently.
constexpr uint32_t kColorCodeFiveBitProducts[] = {0x2101, 0x2102};
constexpr uint32_t kColorCodeNibbleProducts[] = {0x2201, 0x2202, 0x2203};

template <size_t N>
constexpr bool contains(const uint32_t (&list)[N], uint32_t value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Evaluated only by the static_assert below: an id that has no row in the product table makes it
// false and stops the build.
template <size_t N>
constexpr bool allProducts(const uint32_t (&list)[N]) {
  for (uint32_t id : list)
    if (!LXProductRecordForProductID(id)) return false;
  return true;
}
static_assert(allProducts(kColorCodeFiveBitProducts) && allProducts(kColorCodeNibbleProducts),
              "the colour-code groups name products of the product table");

// A battery word holds the percentage in bits 0 to 6 and the state in bits 8 to 10. For 0x0255 the
// level is 0x55 = 85, which gives 0.85, and the state is 2. Bit 7 plays no part in either.
float batteryLevel(uint16_t info) { return static_cast<float>(info & 0x7F) / 100.0f; }
uint8_t batteryState(uint16_t info) { return static_cast<uint8_t>((info >> 8) & 0x7); }

// ---- Information dictionary accessors ----

const Value* infoLookup(const std::optional<Value::Dictionary>& info, std::string_view key) {
  // The result points into the dictionary, so it must not be kept across a change to deviceInfo_.
  // A record without a dictionary and a dictionary without the key both give null.
  if (!info) return nullptr;
  auto it = info->find(key);
  return it == info->end() ? nullptr : &it->second;
}

// The kind is a template argument, so each getter compiles to just one of these branches. Text and
// data report a missing or wrongly typed entry as nullopt; numbers have no such state and report
// 0, so a caller cannot tell a stored 0 from an absent key.
template <LXDeviceInfoKind K>
typename LXDeviceInfoTraits<K>::Type readInfo(const std::optional<Value::Dictionary>& info, std::string_view key) {
  using T = typename LXDeviceInfoTraits<K>::Type;
  if constexpr (K == LXDeviceInfoKind::String) {
    const Value* v = infoLookup(info, key);
    if (v && v->string()) return *v->string();
    return std::nullopt;
  } else if constexpr (K == LXDeviceInfoKind::Data || K == LXDeviceInfoKind::Data3) {
    const Value* v = infoLookup(info, key);
    if (!v || !v->data()) return std::nullopt;
    // An entry of another length reads as absent instead of being cut or padded, so a caller that
    // gets a value can index three bytes.
    if (K == LXDeviceInfoKind::Data3 && v->data()->size() != 3) return std::nullopt;
    return *v->data();
  } else if constexpr (K == LXDeviceInfoKind::Double) {
    double out = 0;
    if (!info || tolvane::dictGetDouble(*info, key, out, nullptr) != DecodeStatus::Stored) return 0;
    return out;
  } else if constexpr (std::is_signed_v<T>) {
    T out = 0;
    // The bounds passed are those of the property's own type, which leaves it to the helper to
    // turn down a number that does not fit. Any status other than Stored reads as 0.
    if (!info || tolvane::dictGetSInt(*info, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), out,
                                      nullptr) != DecodeStatus::Stored)
      return 0;
    return out;
  } else {
    T out = 0;
    if (!info || tolvane::dictGetUInt(*info, key, 0, std::numeric_limits<T>::max(), out, nullptr) !=
                     DecodeStatus::Stored)
      return 0;
    return out;
  }
}

// The value a setter stores: numbers of the property's own type; nil removes the key.
template <LXDeviceInfoKind K, LXDeviceInfoZero Z>
Value infoValue(const typename LXDeviceInfoTraits<K>::Type& value) {
  if constexpr (K == LXDeviceInfoKind::String || K == LXDeviceInfoKind::Data || K == LXDeviceInfoKind::Data3) {
    return value ? Value(*value) : Value();
  } else {
    // With Remove, a 0 is stored as no entry at all; otherwise the 0 is kept. The getter returns 0
    // either way, so the choice shows only in the dictionary itself, and through it in what
    // encodeDeviceInfo writes.
    if (Z == LXDeviceInfoZero::Remove && value == 0) return Value();
    return Value(value);
  }
}

}  // namespace

// The record's custom IPC fields; a friend, so that the field table reaches the members.
struct LXDeviceFields {
  using Field = IpcField<LXDevice>;

  // Two places depend on this key: the field table writes the dictionary under it, and
  // ipcEventCompleteRepresentation looks it up again to strip secrets.
  static constexpr const char* kDeviceInfoKey = "dvIn";

  // The member pointer is a template argument, so each instantiation is a plain function that fits
  // a table row and still knows which of the type sets it serves.
  template <LXDiscoveryTypesInternal LXDevice::*Set>
  static DecodeStatus decodeTypes(LXDevice& record, const IpcValue& dict, const Field& field, Ref<platform::Error>*) {
    // An absent key returns before the decoder runs, which leaves the set as it was.
    if (!dict.contains(field.key)) return DecodeStatus::Absent;
    LXIPCDecodeDiscoveryTypes(dict, field.key, &(record.*Set));
    return DecodeStatus::Stored;
  }
  template <LXDiscoveryTypesInternal LXDevice::*Set>
  static void encodeTypes(const LXDevice& record, IpcValue& dict, const Field& field) {
    LXIPCEncodeDiscoveryTypes(dict, field.key, &(record.*Set));
  }

  static DecodeStatus decodeDeviceInfo(LXDevice& record, const IpcValue& dict, const Field& field,
                                       Ref<platform::Error>* error) {
    const IpcValue* value = dict.get(field.key);
    if (!value) return DecodeStatus::Absent;
    // The caller may pass a null error pointer, so each failure goes through this helper.
    // deviceInfo_ is assigned only after the last check, so a rejected dictionary leaves the one
    // the record already had.
    auto fail = [&](Ref<platform::Error> e) {
      if (error) *error = std::move(e);
      return DecodeStatus::Failed;
    };
    if (!value->isDictionary()) return fail(LXErrorF(tolvane::kTolvaneTypeErr, "Bad DeviceInfo IPC type"));
    // The depth is checked on the IPC tree before ipcToValue gets it, so no conversion is started
    // on a tree nested beyond the limit.
    if (ipcDeeperThan(*value, kLXDeviceInfoMaxDepth))
      return fail(LXErrorF(tolvane::kTolvaneTypeErr, "Bad DeviceInfo IPC depth: more than %d levels", kLXDeviceInfoMaxDepth));
    Value object = tolvane::ipcToValue(*value);
    if (object.isNil()) return fail(LXErrorF(tolvane::kTolvaneConversionErr, "IPC->Vx failed"));
    const Value::Dictionary* info = object.dictionary();
    if (!info) return fail(LXErrorF(tolvane::kTolvaneTypeErr, "Bad DeviceInfo Ob type"));
    record.deviceInfo_ = *info;
    return DecodeStatus::Stored;
  }
  static void encodeDeviceInfo(const LXDevice& record, IpcValue& dict, const Field& field) {
    if (!record.deviceInfo_) return;
    const Value info(*record.deviceInfo_);
    // The limit is the one used for reading: decodeDeviceInfo would answer a deeper dictionary
    // with Failed, not skip it. Only this entry is left out here; the function returns normally
    // and the other fields are unaffected.
    if (valueDeeperThan(info, kLXDeviceInfoMaxDepth)) {
      if (platform::log::firstTimeFor("LXDevice DeviceInfo depth"))
        platform::log::deviceLog().ulog(90, "### DeviceInfo deeper than %d levels: not written", kLXDeviceInfoMaxDepth);
      return;
    }
    IpcValue ipc = tolvane::valueToIpc(info);
    // Anything but a dictionary is dropped, so the key is present only with a dictionary behind
    // it. ipcEventCompleteRepresentation relies on that when it dereferences asDictionary().
    if (ipc.isDictionary()) dict.set(field.key, std::move(ipc));
  }

  static DecodeStatus decodeTipiDevices(LXDevice& record, const IpcValue& dict, const Field& field,
                                        Ref<platform::Error>* error) {
    // Presence is tested before depth, so a record at the deepest level still decodes as long as
    // it has no array of its own. Were the limit 2, the outermost record (depth 0) and its
    // children (depth 1) could carry arrays, but the grandchildren (depth 2) could not.
    if (!dict.contains(field.key)) return DecodeStatus::Absent;
    if (tTipiDepth >= kLXDeviceMaxTipiNesting) {
      if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "tpDv nested deeper than %d levels", kLXDeviceMaxTipiNesting);
      return DecodeStatus::Failed;
    }
    // Must stay alive while the array is decoded: each element is itself an LXDevice, and its own
    // "tpDv" comes back to this function and reads the raised counter.
    TipiLevel level;
    return tolvane::decodeObjectArray<LXDevice>(dict, field.key, record.tipiDevices_, error);
  }
  static void encodeTipiDevices(const LXDevice& record, IpcValue& dict, const Field& field) {
    if (!record.tipiDevices_) return;
    // Writing stops at the depth where reading would fail. This encoder has no error to return, so
    // an array that is too deep is left out and logged. The bound also ends the walk should a
    // record contain itself through its arrays.
    if (tTipiDepth >= kLXDeviceMaxTipiNesting) {
      if (platform::log::firstTimeFor("LXDevice tpDv depth"))
        platform::log::deviceLog().ulog(90, "### tpDv nested deeper than %d levels: not written", kLXDeviceMaxTipiNesting);
      return;
    }
    TipiLevel level;
    tolvane::encodeObjectArray(dict, field.key, *record.tipiDevices_);
  }

  // A boolean on the wire, kept as 0 or 1.
  static DecodeStatus decodeEnableEPA(LXDevice& record, const IpcValue& dict, const Field& field,
                                      Ref<platform::Error>* error) {
    bool value = false;
    DecodeStatus status = tolvane::decodeBool(dict, field.key, value, error);
    // Assigned only on Stored, so an absent or malformed entry keeps the previous value, while the
    // status goes back to the caller unchanged.
    if (status == DecodeStatus::Stored) record.enableEPAForLEAdvertisement_ = value ? 1 : 0;
    return status;
  }

  static const tolvane::IpcFieldTable<LXDevice>& table() {
    using namespace tolvane;
    using R = LXDevice;
    using F = LXDeviceFields;
    // A key serves both directions, so after a rename, entries sent under the old key read as
    // absent. Fixed-data rows carry the byte count they require, such as 6 for an address. The
    // last row has no encoder and is marked kIpcFieldNoWrite, so that value is read but not
    // written.
    static constexpr Field kFields[] = {
        ipcField<&R::accountID_>("acID"),
        ipcField<&R::adaptiveVolumeCapability_>("avCp"),
        ipcField<&R::audioStreamState_>("aStS"),
        ipcField<&R::autoAncCapability_>("aaCp"),
        ipcField<&R::batteryInfoMain_>("batM"),
        ipcField<&R::batteryInfoLeft_>("batL"),
        ipcField<&R::batteryInfoRight_>("batR"),
        ipcField<&R::batteryInfoCase_>("batC"),
        ipcFixedDataField<&R::bleAddressData_>("blAd", 6),
        ipcField<&R::bleAdvertisementTimestamp_>("blAt"),
        ipcField<&R::bleAdvertisementTimestampMachContinuous_>("blATM"),
        ipcField<&R::bleVantorManufacturerData_>("blAM"),
        ipcField<&R::bleChannel_>("blCh"),
        ipcField<&R::bleRSSI_>("blRS"),
        ipcFixedDataField<&R::btAddressData_>("btAd", 6),
        ipcField<&R::caseVersion_>("cVer"),
        ipcField<&R::changeFlags_>("chFl"),
        ipcCustomField<R>("chTy", &F::decodeTypes<&R::changedTypesInternal_>,
                          &F::encodeTypes<&R::changedTypesInternal_>),
        ipcField<&R::classicRSSI_>("clRS"),
        ipcField<&R::colorInfo_>("clrI"),
        ipcField<&R::connectedServices_>("CnS"),
        ipcField<&R::conversationDetectCapability_>("cdCp"),
        ipcField<&R::contactID_>("cnID"),
        ipcField<&R::controllerInfo_>("ctrI"),
        ipcField<&R::deviceFlags_>("dvFl"),
        ipcCustomField<R>(kDeviceInfoKey, &F::decodeDeviceInfo, &F::encodeDeviceInfo),
        ipcField<&R::deviceType_>("dvTy"),
        ipcField<&R::discoveryFlags_>("dsFl"),
        ipcCustomField<R>("dsTy", &F::decodeTypes<&R::discoveryTypesInternal_>,
                          &F::encodeTypes<&R::discoveryTypesInternal_>),
        ipcField<&R::doubleTapActionLeft_>("dtAL"),
        ipcField<&R::doubleTapActionRight_>("dtAR"),
        ipcField<&R::doubleTapCapability_>("dtCa"),
        ipcField<&R::endCallCapability_>("eCCp"),
        ipcField<&R::firmwareVersion_>("frmV"),
        ipcField<&R::identifier_>("id"),
        ipcField<&R::interval_>("inV"),
        ipcField<&R::rollcallDeviceID_>("idsI"),
        ipcField<&R::leAdvName_>("leNm"),
        ipcField<&R::microphoneMode_>("micM"),
        ipcField<&R::model_>("md"),
        ipcField<&R::muteControlCapability_>("mCCp"),
        ipcField<&R::name_>("nm"),
        ipcField<&R::primaryPlacement_>("dPrP"),
        ipcField<&R::secondaryPlacement_>("dScP"),
        ipcField<&R::placementMode_>("dPlM"),
        ipcField<&R::productID_>("pid"),
        ipcField<&R::productName_>("prN"),
        ipcField<&R::serialNumber_>("sn"),
        ipcField<&R::serialNumberLeft_>("snLe"),
        ipcField<&R::serialNumberRight_>("snRi"),
        ipcField<&R::smartRoutingMode_>("srMd"),
        ipcField<&R::supportedServices_>("supS"),
        ipcFixedDataField<&R::txAddressData_>("TxAd", 6),
        ipcField<&R::vendorID_>("vid"),
        ipcField<&R::vendorIDSource_>("vidS"),
        // Advertisement payload fields.
        ipcField<&R::quipsendFlags_>("adFl"),
        ipcField<&R::quipsendTempAuthTagData_>("adTa"),
        ipcField<&R::quipsendModel_>("adMl"),
        ipcField<&R::quipsendVersion_>("adVs"),
        ipcField<&R::quipsendHash1_>("adH1"),
        ipcField<&R::quipsendHash2_>("adH2"),
        ipcField<&R::quipsendHash3_>("adH3"),
        ipcField<&R::quipsendHash4_>("adH4"),
        ipcField<&R::quipsendConfigData_>("adCd"),
        ipcFixedDataField<&R::castrelleSourceAuthTagData_>("apAT", 3),
        ipcField<&R::castrelleSourceFlags_>("apSF"),
        ipcField<&R::castrelleTargetConfigSeed_>("apTC"),
        ipcField<&R::castrelleTargetFlags_>("apTF"),
        ipcField<&R::castrelleTargetIPv4_>("apTI"),
        ipcField<&R::dwellnetV1Category_>("hkCa"),
        ipcField<&R::dwellnetV1CompatibleVersion_>("hkCV"),
        ipcField<&R::dwellnetV1ConfigurationNumber_>("hkCN"),
        ipcFixedDataField<&R::dwellnetV1DeviceIDData_>("hkDI", 6),
        ipcField<&R::dwellnetV1Flags_>("hkFl"),
        ipcField<&R::dwellnetV1StateNumber_>("hkS1"),
        ipcField<&R::dwellnetV1SetupHash_>("hkSH"),
        ipcFixedDataField<&R::dwellnetV2AccessoryIDData_>("hkAI", 6),
        ipcFixedDataField<&R::dwellnetV2AuthTagData_>("hkAT", 4),
        ipcField<&R::dwellnetV2InstanceID_>("hkII"),
        ipcField<&R::dwellnetV2StateNumber_>("hkS2"),
        ipcField<&R::dwellnetV2Value_>("hkVa"),
        ipcField<&R::nearbyActionFlags_>("nbAF"),
        ipcField<&R::nearbyActionType_>("nbAc"),
        ipcFixedDataField<&R::nearbyAuthTag_>("nbAT", 3),
        ipcField<&R::nearbyInfoFlags_>("nbIF"),
        ipcField<&R::nearbyInfoV2DecryptedFlags_>("nb2Fe"),
        ipcField<&R::nearbyInfoV2Flags_>("nb2F"),
        ipcField<&R::nearbyInfoV2AuthTagData_>("nb2A"),
        ipcField<&R::nearbyInfoV2AuthIntegrityTagData_>("nb2Ai"),
        ipcField<&R::nearbyInfoV2InvitationCounter_>("nb2Ic"),
        ipcField<&R::nearbyInfoV2InvitationTypes_>("nb2It"),
        ipcField<&R::nearbyInfoV2InvitationRouteType_>("nb2Ir"),
        ipcField<&R::objectDiscoveryBatteryState_>("odBS"),
        ipcField<&R::objectDiscoveryMode_>("odDM"),
        ipcField<&R::objectDiscoveryNearOwnerID_>("odNO"),
        ipcField<&R::objectDiscoveryProductID_>("odPI"),
        ipcField<&R::objectDiscoveryPublicKeyData_>("odPK"),
        ipcField<&R::proximityPairingProductID_>("ppPI"),
        ipcField<&R::proximityPairingSubType_>("ppST"),
        ipcField<&R::peerStatusFlag_>("prSt"),
        ipcField<&R::transmitPowerOne_>("txP1"),
        ipcField<&R::transmitPowerTwo_>("txP2"),
        ipcField<&R::transmitPowerThree_>("txP3"),
        ipcField<&R::proximityServiceCategory_>("psCa"),
        ipcField<&R::proximityServiceClassicAddress_>("psCA"),
        ipcField<&R::proximityServiceData_>("psDa"),
        ipcField<&R::proximityServiceFlags_>("psFl"),
        ipcField<&R::proximityServiceMeasuredPower_>("psMP"),
        ipcField<&R::proximityServiceProductID_>("psPI"),
        ipcField<&R::proximityServicePSM_>("psPS"),
        ipcField<&R::proximityServiceSetupHash_>("psSH"),
        ipcField<&R::proximityServiceSubType_>("psST"),
        ipcField<&R::proximityServiceVendorID_>("psVI"),
        ipcField<&R::proximityServiceVersion_>("psVs"),
        ipcField<&R::safetyAlertsAlertData_>("saAd"),
        ipcFixedDataField<&R::safetyAlertsAlertID_>("saAi", 3),
        ipcFixedDataField<&R::safetyAlertsSignature_>("saSg", 56),
        ipcField<&R::safetyAlertsVersion_>("saVs"),
        ipcField<&R::selectiveSpeechListeningCapability_>("ssCp"),
        ipcField<&R::hearingAidSupport_>("HaSp"),
        ipcField<&R::hearingTestSupport_>("HtSp"),
        ipcField<&R::softwareUpdateActionType_>("suA"),
        ipcField<&R::softwareUpdateData_>("blb"),
        ipcField<&R::spatialInteractionConfigFlags_>("siCl"),
        ipcField<&R::spatialInteractionFlags_>("siFl"),
        ipcDataField<&R::spatialInteractionIdentifiers_>("siId", 3, 3),
        ipcField<&R::spatialInteractionPeerID_>("siPI"),
        ipcFixedDataField<&R::spatialInteractionPresenceConfigData_>("siPC", 1),
        ipcField<&R::spatialInteractionUWBConfigData_>("siUC"),
        ipcField<&R::tipiConnectionStatus_>("tpCS"),
        ipcCustomField<R>("tpDv", &F::decodeTipiDevices, &F::encodeTipiDevices),
        ipcField<&R::tipiState_>("tpSt"),
        ipcField<&R::nearbyActionNoWakeType_>("nawT"),
        ipcField<&R::nearbyActionNWPrecisionFindingStatus_>("nawS"),
        ipcFixedDataField<&R::nearbyActionNoWakeAuthTagData_>("nawA", 3),
        ipcFixedDataField<&R::nearbyActionNoWakeConfigData_>("nawC", 1),
        ipcCustomField<R>("naEE", &F::decodeEnableEPA, nullptr, nullptr, kIpcFieldNoWrite),
    };
    // Adding or dropping a row stops the build until this count is changed as well, which catches
    // a row lost while editing.
    static_assert(std::size(kFields) == 137);
    // Rows and table are static and constexpr: they are built while compiling, and the reference
    // returned below stays valid for the whole run.
    static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
    return kTable;
  }
};

const tolvane::IpcFieldTable<LXDevice>& LXDevice::ipcFields() { return LXDeviceFields::table(); }

// ---- Derived values ----

float LXDevice::batteryLevelMain() const { return batteryLevel(batteryInfoMain_); }
float LXDevice::batteryLevelLeft() const { return batteryLevel(batteryInfoLeft_); }
float LXDevice::batteryLevelRight() const { return batteryLevel(batteryInfoRight_); }
float LXDevice::batteryLevelCase() const { return batteryLevel(batteryInfoCase_); }
uint8_t LXDevice::batteryStateMain() const { return batteryState(batteryInfoMain_); }
uint8_t LXDevice::batteryStateLeft() const { return batteryState(batteryInfoLeft_); }
uint8_t LXDevice::batteryStateRight() const { return batteryState(batteryInfoRight_); }
uint8_t LXDevice::batteryStateCase() const { return batteryState(batteryInfoCase_); }

// Bit 8, just above the colour byte. The description prints a colour only when this is 1.
uint8_t LXDevice::colorFlags() const { return static_cast<uint8_t>((colorInfo_ >> 8) & 1); }

// The code is in the low byte of colorInfo_, and the product id decides its layout. Five-bit
// products drop the top three bits, so 0xE5 gives 5; a product in neither group uses the whole
// byte.
uint8_t LXDevice::colorCodeBest() const {
  const auto low = static_cast<uint8_t>(colorInfo_ & 0xFF);
  if (contains(kColorCodeFiveBitProducts, productID_)) return low & 0x1F;
  if (contains(kColorCodeNibbleProducts, productID_)) {
    // The high half is the code unless it is 15, which hands the choice to the low half; 15 there
    // too gives 0. So 0x42 gives 4, 0xF3 gives 3 and 0xFF gives 0.
    const uint8_t high = low >> 4;
    if (high != 15) return high;
    const uint8_t lowHalf = low & 0x0F;
    return lowHalf < 15 ? lowHalf : 0;
  }
  return low;
}

int8_t LXDevice::rssi() const {
  // A non-zero BLE reading takes precedence, and 0 counts as no reading. Its low byte is taken as
  // a signed number, so 0xC4 becomes -60.
  if (bleRSSI_ != 0) return static_cast<int8_t>(static_cast<uint8_t>(bleRSSI_ & 0xFF));
  return classicRSSI_;
}

LXDevice::Text LXDevice::stableIdentifier() const {
  // The first identifier present wins, so the order matters: swapping two would give a device that
  // carries both a different identifier. An address whose length is not 6 is passed over.
  if (rollcallDeviceID_) return rollcallDeviceID_;
  if (dwellnetV2AccessoryIDData_ && dwellnetV2AccessoryIDData_->size() == 6)
    return tolvane::printHardwareAddress(*dwellnetV2AccessoryIDData_);
  if (dwellnetV1DeviceIDData_ && dwellnetV1DeviceIDData_->size() == 6)
    return tolvane::printHardwareAddress(*dwellnetV1DeviceIDData_);
  return std::nullopt;
}

std::string LXDevice::bleAdvertisementTimestampString() const {
  // The stored time is shifted by the reference-date offset before it is formatted; without the
  // addition the text would be off by that constant.
  return LXLocalTimestampString(bleAdvertisementTimestamp_ + kLXReferenceDateOffsetSeconds);
}

LXDevice::TimestampArray* LXDevice::getSpatialInteractionDeviceTimestampArrayForClientID(
    std::optional<uint32_t> clientID) {
  // The dictionary and the list of client IDs go together: if either is missing, both start again
  // empty so that they agree. This happens even without a client ID, in which case the call then
  // returns null.
  if (!spatialInteractionDeviceTimestampArrayDictionary_ || !spatialInteractionDeviceTimestampArrayClientIDs_) {
    spatialInteractionDeviceTimestampArrayDictionary_.emplace();
    spatialInteractionDeviceTimestampArrayClientIDs_.emplace();
  }
  if (!clientID) return nullptr;
  auto& arrays = *spatialInteractionDeviceTimestampArrayDictionary_;
  auto it = arrays.find(*clientID);
  if (it == arrays.end()) {
    it = arrays.emplace(*clientID, TimestampArray{}).first;
    // An ID joins the list only when its array is created, so repeated calls add no duplicate and
    // the list keeps the order of first use. The pointer returned leads to the record's own array,
    // so writes through it change the record.
    spatialInteractionDeviceTimestampArrayClientIDs_->push_back(*clientID);
  }
  return &it->second;
}

// ---- Information dictionary ----

void LXDevice::_setDeviceInfoKey(std::string_view key, Value value) {
  // Nil means removal, and removing from a record without a dictionary does not create one. Once
  // created, the dictionary stays in place even after its last key is erased.
  if (value.isNil()) {
    if (!deviceInfo_) return;
    if (auto it = deviceInfo_->find(key); it != deviceInfo_->end()) deviceInfo_->erase(it);
    return;
  }
  if (!deviceInfo_) deviceInfo_.emplace();
  deviceInfo_->insert_or_assign(std::string(key), std::move(value));
}

// Defines one getter and setter pair per entry of the property list. The kind selects the branch
// of readInfo and infoValue, and `zero` decides whether setting 0 erases the key. `secrecy` is not
// used in this expansion, and the same macro is passed for both parameters of the list.
#define LX_DEVICE_INFO_DEFINE(kind, getter, setter, key, zero, secrecy)                                          \
  LXDeviceInfoTraits<LXDeviceInfoKind::kind>::Type LXDevice::getter() const {                           \
    return readInfo<LXDeviceInfoKind::kind>(deviceInfo_, key);                                          \
  }                                                                                                     \
  void LXDevice::setter(const LXDeviceInfoTraits<LXDeviceInfoKind::kind>::Type& value) {                \
    _setDeviceInfoKey(key, infoValue<LXDeviceInfoKind::kind, LXDeviceInfoZero::zero>(value));           \
  }
LX_DEVICE_INFO_PROPERTIES(LX_DEVICE_INFO_DEFINE, LX_DEVICE_INFO_DEFINE)
#undef LX_DEVICE_INFO_DEFINE

// ---- Launch-event forms ----

platform::IpcValue LXDevice::ipcEventRepresentation() const {
  IpcValue dict = IpcValue::makeDictionary();
  // The converter gets a bare pointer without a length, so the size has to be checked here. Other
  // lengths leave the address out of the event.
  if (btAddressData_ && btAddressData_->size() == 6) {
    char text[tolvane::kHardwareAddressTextSize];
    dict.set(kIPCEventAddressKey, IpcValue::string(tolvane::hardwareAddressToCString(btAddressData_->data(), text)));
  }
  if (identifier_) dict.set(kIPCEventIdentifierKey, IpcValue::string(*identifier_));
  // A class of 0 is not written. initWithIPCEventRepresentation reads a missing key as 0, so the
  // two agree.
  if (const uint8_t deviceClass = nearbyActionDeviceClass(); deviceClass != 0)
    dict.set(kIPCEventDeviceClassKey, IpcValue::int64(deviceClass));
  return dict;
}

platform::IpcValue LXDevice::ipcEventCompleteRepresentation() const {
  IpcValue dict = IpcValue::makeDictionary();
  encodeWithIPCObject(dict);
  if (IpcValue* info = dict.getMutable(LXDeviceFields::kDeviceInfoKey)) {
    // The keys are copied out first because removing an entry inside the loop would change the
    // dictionary being walked. Removal works on the freshly encoded dictionary, so the record
    // keeps its own values.
    std::vector<std::string> secrets;
    for (const auto& [key, value] : *info->asDictionary())
      if (tolvane::isSecretKey(key)) secrets.push_back(key);
    for (const std::string& key : secrets) info->remove(key);
  }
  return dict;
}

Ref<LXDevice> LXDevice::initWithIPCEventRepresentation(const IpcValue& value, Ref<platform::Error>* error) {
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
    return nullptr;
  }
  Ref<LXDevice> device = init();
  // The address text is read as a C string: it ends at its first zero byte.
  if (const std::string* address = value[kIPCEventAddressKey].asString()) {
    uint8_t bytes[6];
    // Text that does not parse leaves the address unset and is not an error; only a value that is
    // not a dictionary makes this initializer fail.
    if (tolvane::hardwareAddressFromCString(address->c_str(), bytes))
      device->btAddressData_ = platform::Data(bytes, bytes + 6);
  }
  if (const std::string* identifier = value[kIPCEventIdentifierKey].asString()) device->identifier_ = *identifier;
  const int64_t deviceClass = value[kIPCEventDeviceClassKey].asInt64().value_or(0);
  if (deviceClass != 0) device->setNearbyActionDeviceClass(static_cast<uint8_t>(deviceClass & 0xFF));
  return device;
}
