// The device record merge (inside the daemon): a kept record absorbs a newer report, forgets
// what a vanished source supplied, drops the fields of payloads it no longer carries, and
// takes identity, power-source and received-tag updates. The merge's uniform rows are one
// table (field, condition, rule kind, bits); its numbered steps are code.
#include <cmath>
#include <tuple>

#include <luxwire/core/LXDeviceType.h>
#include <luxwire/core/LXProductInfo.h>
#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"

using lxpayload::assign;

namespace {

enum class When : uint8_t { Always, G, SBLE, SMON, GOrAccessoryStatus };
enum class Rule : uint8_t {
  PresentAndDifferent,          // incoming present (non-zero, not nothing) and different
  PresentAndDifferentNonEmpty,  // the same, and a text of non-zero length
  Copied,                       // taken as it is, also zero or nothing
  NonZeroReplaces,              // a non-zero incoming value replaces ours, no compare
  Larger,                       // the larger of the two
};

// Presence and equality by kind of value.
template <class T>
bool present(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return v != 0;
  } else {
    return static_cast<bool>(v);
  }
}
template <class T>
bool nonEmpty(const T& v) {
  if constexpr (requires { v->empty(); }) {
    return v && !v->empty();
  } else {
    return present(v);
  }
}
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (requires { platform::isEqual(a, b); } && !std::is_arithmetic_v<T> &&
                requires { a.get(); }) {
    return platform::isEqual(std::static_pointer_cast<const platform::Object>(a),
                             std::static_pointer_cast<const platform::Object>(b));
  } else {
    return a == b;
  }
}

// One rule on one value: `store` writes ours. Returns the bits it sets.
template <class T, class Store>
uint64_t mergeValue(Rule rule, uint64_t bits, const T& ours, const T& incoming, Store store) {
  switch (rule) {
    case Rule::PresentAndDifferent:
      if (!present(incoming) || same(ours, incoming)) return 0;
      break;
    case Rule::PresentAndDifferentNonEmpty:
      if (!nonEmpty(incoming) || same(ours, incoming)) return 0;
      break;
    case Rule::Copied:
      if (same(ours, incoming)) return 0;
      break;
    case Rule::NonZeroReplaces:
      if (!present(incoming)) return 0;
      break;
    case Rule::Larger:
      if (!(incoming > ours)) return 0;
      break;
  }
  store(incoming);
  return bits;
}

struct Sources {
  bool ble, mon, cls, accessoryStatus;
  bool holds(When when) const {
    switch (when) {
      case When::Always:
        return true;
      case When::G:
        return mon || cls;
      case When::SBLE:
        return ble;
      case When::SMON:
        return mon;
      case When::GOrAccessoryStatus:
        return mon || cls || accessoryStatus;
    }
    return false;
  }
};

constexpr uint64_t kAttr = lxbits::kAttributes;
constexpr uint64_t kAttrAndConnections = lxbits::kAttributes | lxbits::kConnections;

}  // namespace

// The rows of the merge (a friend of the record: rows name its members).
struct LXDeviceMergeRows {
  // A row over a member of the record.
  template <auto Member>
  struct Field {
    When when;
    Rule rule;
    uint64_t bits;
    uint64_t apply(LXDevice& ours, const LXDevice& in, const Sources& s) const {
      if (!s.holds(when)) return 0;
      auto& field = ours.*Member;
      return mergeValue(rule, bits, field, in.*Member, [&](const auto& v) { field = v; });
    }
  };
  // A row over a field of the information dictionary (its getter and setter).
  template <auto Get, auto Set>
  struct Info {
    When when;
    Rule rule;
    uint64_t bits;
    uint64_t apply(LXDevice& ours, const LXDevice& in, const Sources& s) const {
      if (!s.holds(when)) return 0;
      return mergeValue(rule, bits, (ours.*Get)(), (in.*Get)(), [&](const auto& v) { (ours.*Set)(v); });
    }
  };
  using D = LXDevice;
  using W = When;
  using R = Rule;
  static constexpr R PD = R::PresentAndDifferent, PDN = R::PresentAndDifferentNonEmpty, CP = R::Copied;

  // In the order the merge takes them; the steps between (discovery flags, name, proximity
  // service data, safety alerts, device flags, derived values) are in updateWithLXDevice.
  static constexpr auto kRows = std::tuple{
      Field<&D::accountID_>{W::Always, PD, kAttr},
      Info<&D::aclLinkState, &D::setAclLinkState>{W::Always, PD, kAttr},
      Field<&D::adaptiveVolumeCapability_>{W::Always, PD, kAttr},
      Info<&D::adaptiveVolumeConfig, &D::setAdaptiveVolumeConfig>{W::Always, PD, kAttr},
      Info<&D::appearanceValue, &D::setAppearanceValue>{W::Always, PD, kAttr},
      Field<&D::audioStreamState_>{W::Always, PD, kAttr},
      Field<&D::autoAncCapability_>{W::Always, PD, kAttr},
      Field<&D::batteryInfoMain_>{W::GOrAccessoryStatus, CP, kAttr},
      Field<&D::batteryInfoLeft_>{W::GOrAccessoryStatus, CP, kAttr},
      Field<&D::batteryInfoRight_>{W::GOrAccessoryStatus, CP, kAttr},
      Field<&D::batteryInfoCase_>{W::GOrAccessoryStatus, CP, kAttr},
      Field<&D::bleAddressData_>{W::Always, PD, kAttr},
      Field<&D::bleAdvertisementData_>{W::Always, PD, lxbits::kBLEAdvertisementData},
      Field<&D::bleAdvertisementTimestamp_>{W::Always, R::NonZeroReplaces, 0},
      Field<&D::bleAdvertisementTimestampMachContinuous_>{W::Always, R::NonZeroReplaces, 0},
      Field<&D::bleVantorManufacturerData_>{W::Always, PD, lxbits::kBLEAdvertisementData},
      Field<&D::bleChannel_>{W::Always, PD, lxbits::kRSSI},
      Field<&D::bleRSSI_>{W::Always, R::NonZeroReplaces, lxbits::kRSSI},
      Field<&D::btAddressData_>{W::Always, PD, kAttr},
      Info<&D::btVersion, &D::setBtVersion>{W::Always, PD, kAttr},
      Field<&D::caseVersion_>{W::Always, PDN, kAttr},
      Field<&D::classicRSSI_>{W::Always, R::NonZeroReplaces, lxbits::kRSSI},
      Info<&D::clickHoldModeLeft, &D::setClickHoldModeLeft>{W::Always, PD, kAttr},
      Info<&D::clickHoldModeRight, &D::setClickHoldModeRight>{W::Always, PD, kAttr},
      Field<&D::colorInfo_>{W::Always, PD, kAttr},
      Field<&D::connectedServices_>{W::G, CP, kAttrAndConnections},
      Field<&D::contactID_>{W::Always, PD, kAttr},
      Field<&D::controllerInfo_>{W::Always, PD, kAttr},
      Field<&D::conversationDetectCapability_>{W::Always, PD, kAttr},
      Info<&D::conversationDetectConfig, &D::setConversationDetectConfig>{W::Always, PD, kAttr},
      Info<&D::crownRotationDirection, &D::setCrownRotationDirection>{W::Always, PD, kAttr},
      Field<&D::deviceType_>{W::G, CP, kAttr},
      Field<&D::doubleTapActionLeft_>{W::Always, PD, kAttr},
      Field<&D::doubleTapActionRight_>{W::Always, PD, kAttr},
      Field<&D::doubleTapCapability_>{W::Always, PD, kAttr},
      Info<&D::dsInfoVehicleConfidence, &D::setDsInfoVehicleConfidence>{W::SBLE, PD, lxbits::kDSInfo},
      Info<&D::dsInfoVehicleState, &D::setDsInfoVehicleState>{W::SBLE, PD, lxbits::kDSInfo},
      Field<&D::endCallCapability_>{W::Always, PD, kAttr},
      Info<&D::endCallConfig, &D::setEndCallConfig>{W::Always, PD, kAttr},
      Info<&D::fidoPayloadData, &D::setFidoPayloadData>{W::SBLE, CP, lxbits::kFIDO},
      Info<&D::trovaraCaseIdentifier, &D::setTrovaraCaseIdentifier>{W::Always, PD, kAttr},
      Info<&D::trovaraGroupIdentifier, &D::setTrovaraGroupIdentifier>{W::Always, PD, kAttr},
      Info<&D::frequencyBand, &D::setFrequencyBand>{W::Always, PD, kAttr},
      Info<&D::gapaFlags, &D::setGapaFlags>{W::SMON, CP, kAttr},
      Info<&D::gfpPayloadData, &D::setGfpPayloadData>{W::SBLE, CP, lxbits::kGoogleFastPair},
      Field<&D::firmwareVersion_>{W::Always, PDN, kAttr},
      Field<&D::identifier_>{W::Always, PD, kAttr},
      Field<&D::rollcallDeviceID_>{W::Always, PD, kAttr},
      Field<&D::interval_>{W::Always, PD, kAttr},
      Field<&D::lastSeenTicks_>{W::Always, R::Larger, 0},
      Info<&D::listeningMode, &D::setListeningMode>{W::Always, PD, kAttr},
      Info<&D::listeningModeConfigs, &D::setListeningModeConfigs>{W::Always, PD, kAttr},
      Field<&D::microphoneMode_>{W::Always, PD, kAttr},
      Field<&D::model_>{W::Always, PDN, kAttr},
      Info<&D::modelUser, &D::setModelUser>{W::Always, PDN, kAttr},
      Field<&D::muteControlCapability_>{W::Always, PD, kAttr},
      Info<&D::muteControlConfig, &D::setMuteControlConfig>{W::Always, PD, kAttr},
      Info<&D::primaryBudSide, &D::setPrimaryBudSide>{W::G, CP, kAttr},
      Field<&D::primaryPlacement_>{W::G, CP, kAttr},
      Field<&D::secondaryPlacement_>{W::G, CP, kAttr},
      Field<&D::placementMode_>{W::Always, PD, kAttr},
      Field<&D::productID_>{W::Always, PD, kAttr},
      Field<&D::selectiveSpeechListeningCapability_>{W::Always, PD, kAttr},
      Info<&D::selectiveSpeechListeningConfig, &D::setSelectiveSpeechListeningConfig>{W::Always, PD, kAttr},
      Field<&D::hearingAidSupport_>{W::Always, PD, kAttr},
      Field<&D::hearingTestSupport_>{W::Always, PD, kAttr},
      Field<&D::serialNumber_>{W::Always, PDN, kAttr},
      Field<&D::serialNumberLeft_>{W::Always, PDN, kAttr},
      Field<&D::serialNumberRight_>{W::Always, PDN, kAttr},
      Field<&D::smartRoutingMode_>{W::Always, PD, kAttr},
      Info<&D::spatialAudioMode, &D::setSpatialAudioMode>{W::G, CP, kAttr},
      Field<&D::supportedServices_>{W::G, CP, kAttrAndConnections},
      Field<&D::txAddressData_>{W::Always, PD, kAttr},
      Field<&D::vendorID_>{W::Always, PD, kAttr},
      Field<&D::vendorIDSource_>{W::Always, PD, kAttr},
  };

  static uint64_t applyRows(LXDevice& ours, const LXDevice& in, const Sources& s) {
    return std::apply([&](const auto&... row) { return (row.apply(ours, in, s) | ...); }, kRows);
  }
};

namespace {

// Fields that each payload's flag (or discovery type) owns: cleared when it is gone.
struct ClearRow {
  uint64_t flags;   // cleared when none of these discovery flags is set (0: see type)
  uint32_t type;    // or when this discovery type is absent
  void (*clear)(LXDevice&);
};

}  // namespace

struct LXDeviceClearRows {
  using D = LXDevice;
  static constexpr ClearRow kRows[] = {
      {lxbits::kCastrelleSource, 0, [](D& d) { d.castrelleSourceFlags_ = 0; }},
      {lxbits::kCastrelleTarget, 0,
       [](D& d) {
         d.castrelleTargetFlags_ = 0;
         d.castrelleTargetIPv4_ = 0;
       }},
      {lxbits::kFIDO, 0, [](D& d) { d.setFidoPayloadData(std::nullopt); }},
      {lxbits::kGoogleFastPair, 0,
       [](D& d) {
         d.setGfpModelID(0);
         d.setGfpPayloadData(std::nullopt);
       }},
      {lxbits::kDwellnetV1, 0,
       [](D& d) {
         d.dwellnetV1CompatibleVersion_ = 0;
         d.dwellnetV1ConfigurationNumber_ = 0;
         d.dwellnetV1Flags_ = 0;
         d.dwellnetV1StateNumber_ = 0;
         d.dwellnetV1SetupHash_ = 0;
       }},
      {lxbits::kDwellnetV2, 0,
       [](D& d) {
         d.dwellnetV2AuthTagData_.reset();
         d.dwellnetV2InstanceID_ = 0;
         d.dwellnetV2StateNumber_ = 0;
         d.dwellnetV2Value_ = 0;
       }},
      {lxbits::kMicrosoftSwiftPair, 0,
       [](D& d) {
         d.setMspAddressData(std::nullopt);
         d.setMspDeviceClass(0);
         d.setMspDisplayName(std::nullopt);
         d.setMspSubScenario(0);
       }},
      {lxbits::kNearbyActionV1Flags, 0,
       [](D& d) {
         d.nearbyActionAuthTag_.reset();
         d.setNearbyActionDeviceClass(0);
         d.nearbyActionFlags_ = 0;
         d.nearbyActionType_ = 0;
       }},
      {lxbits::kNearbyActionV2Flags, 0,
       [](D& d) {
         d.setNearbyActionV2Flags(0);
         d.setNearbyActionV2Type(0);
       }},
      {lxbits::kObjectDiscoveryNearOwner | lxbits::kObjectDiscoveryWild, 0,
       [](D& d) {
         d.objectDiscoveryMode_ = 0;
         d.objectDiscoveryNearOwnerID_.reset();
         d.objectDiscoveryPublicKeyData_.reset();
       }},
      {lxbits::kObjectSetup, 0,
       [](D& d) {
         d.objectSetupFlags_ = 0;
         d.objectSetupFontCode_.reset();
         d.objectSetupMessage_.reset();
       }},
      {lxbits::kProximityService, 0,
       [](D& d) {
         d.proximityServiceFlags_ = 0;
         d.proximityServiceMeasuredPower_ = 0;
         d.proximityServicePSM_ = 0;
         d.proximityServiceSetupHash_.reset();
         d.proximityServiceSubType_ = 0;
         d.proximityServiceVersion_ = 0;
       }},
      {lxbits::kSpatialInteraction, 0,
       [](D& d) {
         d.spatialInteractionConfigFlags_ = 0;
         d.spatialInteractionFlags_ = 0;
         d.spatialInteractionIdentifiers_.reset();
         d.spatialInteractionPeerID_ = 0;
         d.spatialInteractionPresenceConfigData_.reset();
         d.spatialInteractionTokenData_.reset();
         d.spatialInteractionUserInfo_.reset();
         d.spatialInteractionUWBConfigData_.reset();
       }},
      {0, lxbits::kTypeCradlenetAccessory, [](D& d) { d.setCradlenetAccessoryPayloadData(std::nullopt); }},
      {0, lxbits::kTypeSafetyAlerts,
       [](D& d) {
         d.safetyAlertsAlertData_.reset();
         d.safetyAlertsAlertID_.reset();
         d.safetyAlertsSignature_.reset();
         d.safetyAlertsVersion_ = 0;
         d.safetyAlertsSegmentAlertData_.reset();
         d.safetyAlertsSegmentSegmentNumber_ = 0;
         d.safetyAlertsSegmentSegmentsTotal_ = 0;
         d.safetyAlertsSegmentServiceData_.reset();
         d.safetyAlertsSegmentSignature_.reset();
       }},
      {0, lxbits::kTypeSoftwareUpdate,
       [](D& d) {
         d.softwareUpdateActionType_ = 0;
         d.softwareUpdateData_.reset();
       }},
  };
};

void LXDevice::_clearUnparsedProperties() {
  for (const ClearRow& row : LXDeviceClearRows::kRows) {
    const bool gone = row.flags ? (discoveryFlags_ & row.flags) == 0
                                : !LXDiscoveryTypesContainsType(&discoveryTypesInternal_, row.type);
    if (gone) row.clear(*this);
  }
  nearbyAuthTag_ = nearbyActionAuthTag_ ? nearbyActionAuthTag_ : nearbyInfoAuthTag_;
}

// ---- Merge ----

uint64_t LXDevice::updateWithLXDevice(const LXDevice& in) {
  const Sources s{(in.internalFlags_ & lxbits::kInternalBLEScannerPresent) != 0,
                  (in.internalFlags_ & lxbits::kInternalDeviceMonitorPresent) != 0,
                  (in.internalFlags_ & lxbits::kInternalClassicScannerPresent) != 0,
                  (in.discoveryFlags_ & lxbits::kAccessoryStatus) != 0};
  const bool g = s.mon || s.cls;
  const uint64_t discoveryOnEntry = discoveryFlags_;
  const uint64_t changeOnEntry = changeFlags_;
  bool typesChanged = false;

  uint64_t m = LXDeviceMergeRows::applyRows(*this, in, s);

  // A mute control takes over from an end-call control.
  if (muteControlCapability_ != 0 && endCallCapability_ != 0) {
    endCallCapability_ = 0;
    m |= lxbits::kAttributes;
  }
  // Device flags: the monitor's and classic scanner's bits, the LE scanner's connectable bit.
  if (g) {
    const uint64_t merged = (in.deviceFlags_ & lxbits::kDeviceFlagsFromMonitor) |
                            (deviceFlags_ & ~lxbits::kDeviceFlagsFromMonitor);
    if (assign(deviceFlags_, merged)) m |= lxbits::kAttributes;
  }
  if (s.ble) {
    const uint64_t merged =
        (deviceFlags_ & ~lxbits::kDeviceConnectable) | (in.deviceFlags_ & lxbits::kDeviceConnectable);
    if (assign(deviceFlags_, merged)) m |= lxbits::kAttributes;
    if (cradlenetAccessoryPayloadData() != in.cradlenetAccessoryPayloadData()) {
      setCradlenetAccessoryPayloadData(in.cradlenetAccessoryPayloadData());
      LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeCradlenetAccessory);
    }
    const Bytes gfp = in.gfpPayloadData();
    const uint32_t model = gfp && gfp->size() >= 3 ? (uint32_t{(*gfp)[0]} << 16) | (uint32_t{(*gfp)[1]} << 8) | (*gfp)[2] : 0;
    if (gfpModelID() != model) {
      setGfpModelID(model);
      m |= lxbits::kGoogleFastPair;
    }
  }

  // Step 1: discovery flags that the classic scanner and the device monitor own.
  {
    uint64_t flags = discoveryFlags_;
    if (s.cls) flags = (flags & ~lxbits::kClassicScan) | (in.discoveryFlags_ & lxbits::kClassicScan);
    const uint64_t monitorBits = lxbits::kConnections | lxbits::kPairing;
    if (s.mon) flags = (flags & ~monitorBits) | (in.discoveryFlags_ & monitorBits);
    if (assign(discoveryFlags_, flags)) m |= lxbits::kDiscoveryFlags;
  }

  // Step 2: a name from the LE scanner never overwrites a name from another source.
  if (nonEmpty(in.name_) && in.name_ != name_ && !s.ble) {
    name_ = in.name_;
    m |= lxbits::kAttributes;
  } else if (!name_ && nonEmpty(in.leAdvName_)) {
    name_ = in.leAdvName_;
    leAdvName_ = in.leAdvName_;
    m |= lxbits::kAttributes;
  }

  // Step 3: proximity service data.
  if ((in.proximityServiceData_ || s.ble) && in.proximityServiceData_ != proximityServiceData_) {
    proximityServiceData_ = in.proximityServiceData_;
    discoveryFlags_ &= ~(lxbits::kProximityService | lxbits::kDwellnetSetup);
    LXDiscoveryTypesRemoveTypesAndReportChanges(&discoveryTypesInternal_, LXDiscoveryTypesProximityService(),
                                                &changedTypesInternal_);
    m |= lxbits::kProximityService;
    typesChanged = true;
    if (proximityServiceData_) _parseProximityServiceData(proximityServiceData_);
  }

  // Step 4: safety alerts.
  {
    bool alertChanged = assign(safetyAlertsAlertData_, in.safetyAlertsAlertData_);
    alertChanged |= assign(safetyAlertsAlertID_, in.safetyAlertsAlertID_);
    alertChanged |= assign(safetyAlertsSignature_, in.safetyAlertsSignature_);
    alertChanged |= assign(safetyAlertsVersion_, in.safetyAlertsVersion_);
    if (alertChanged) {
      LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeSafetyAlerts);
      typesChanged = true;
    }
    if (safetyAlertsVersion_ != 0 && safetyAlertsAlertData_ && safetyAlertsAlertID_ && safetyAlertsSignature_) {
      LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeSafetyAlerts);
    } else {
      lxpayload::removeType(&discoveryTypesInternal_, lxbits::kTypeSafetyAlerts);
    }
    if ((in.internalFlags_ & lxbits::kInternalBLESegment) &&
        assign(safetyAlertsSegmentServiceData_, in.safetyAlertsSegmentServiceData_)) {
      LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeSafetyAlerts);
      lxpayload::removeType(&discoveryTypesInternal_, lxbits::kTypeSafetyAlerts);
      typesChanged = true;
      if (safetyAlertsSegmentServiceData_) _parseSafetyAlertsSegmentServiceData(safetyAlertsSegmentServiceData_);
    }
  }

  // Step 5: product name of the maker's devices.
  const uint8_t source = in.vendorIDSource_ != 0 ? in.vendorIDSource_ : vendorIDSource_;
  const bool maker = (source == 1 && vendorID_ == lxbits::kCompanyVantor) || (source == 2 && vendorID_ == 0x05AC);
  const uint32_t product = productID_ != 0 ? productID_ : proximityPairingProductID_;
  if (product != 0 && maker) {
    const Text productName = LXProductInfo::productInfoWithProductID(product)->productName();
    if (productName && productName != productName_) {
      productName_ = productName;
      m |= lxbits::kAttributes;
    }
  }

  // Step 6: display name. An empty localized type name is never a name.
  {
    const std::string typeName = LXDeviceTypeToObLocalizedString(deviceType_);
    const Text typeText = typeName.empty() ? Text() : Text(typeName);
    if (maker && (!name_ || (typeText && name_ == typeText))) {
      if (Text localized = LXProductIDToObLocalizedProductNameString(product);
          localized && !localized->empty() && localized != name_) {
        name_ = std::move(localized);
        m |= lxbits::kAttributes;
      }
    }
    if (!name_ && typeText) {
      name_ = typeText;
      m |= lxbits::kAttributes;
    }
    if (nonEmpty(in.leAdvName_) && typeText && name_ == typeText) {
      name_ = in.leAdvName_;
      leAdvName_ = in.leAdvName_;
      m |= lxbits::kAttributes;
    }
  }

  // Step 7: a new advertisement drops what the manufacturer data said and parses it again.
  // Manufacturer data that a new advertisement left without a parse is parsed when a later
  // report brings the same bytes.
  const bool catchUp = manufacturerDataUnparsed_ && in.bleVantorManufacturerData_ &&
                       in.bleVantorManufacturerData_ == bleVantorManufacturerData_;
  if ((m & lxbits::kBLEAdvertisementData) || catchUp) {
    discoveryFlags_ &= lxbits::kKeepOnNewAdvertisement;
    const LXDiscoveryTypesInternal before = discoveryTypesInternal_;
    LXDiscoveryTypesRemoveTypes(&discoveryTypesInternal_, &lxbits::kManufacturerDataTypeSet);
    if (in.bleVantorManufacturerData_) {
      const Bytes& data = in.bleVantorManufacturerData_;
      _parseManufacturerPtr(data->data(), data->data() + data->size());
      manufacturerDataUnparsed_ = false;
    } else {
      manufacturerDataUnparsed_ = bleVantorManufacturerData_.has_value();
    }
    LXDiscoveryTypesAddChangedTypes(&changedTypesInternal_, &before, &discoveryTypesInternal_);
    typesChanged = true;
  }

  // Step 8: what the LE scanner says with every report.
  if (s.ble) {
    const uint64_t scannerBits = lxbits::kBLEHID | lxbits::kBLEPresent;
    uint64_t flags = (discoveryFlags_ & ~scannerBits) | (in.discoveryFlags_ & scannerBits);
    flags = in.gfpPayloadData() ? flags | lxbits::kGoogleFastPair : flags & ~lxbits::kGoogleFastPair;
    flags = in.fidoPayloadData() ? flags | lxbits::kFIDO : flags & ~lxbits::kFIDO;
    discoveryFlags_ = flags;
    if (in.cradlenetAccessoryPayloadData()) {
      LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeCradlenetAccessory);
    } else {
      lxpayload::removeType(&discoveryTypesInternal_, lxbits::kTypeCradlenetAccessory);
    }
  }

  // Step 9: Aliro is only ever added here.
  if (LXDiscoveryTypesContainsType(&in.discoveryTypesInternal_, lxbits::kTypeAliro) &&
      lxpayload::addType(&discoveryTypesInternal_, lxbits::kTypeAliro))
    LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeAliro);

  // Step 10 and 11.
  if (typesChanged) _clearUnparsedProperties();
  if (internalFlags_ & lxbits::kInternalBLEBuffered)
    LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeAllBuffer);

  // Step 12.
  uint64_t r = m;
  if (discoveryFlags_ != discoveryOnEntry) r |= lxbits::kDiscoveryFlags;
  r |= (discoveryFlags_ ^ discoveryOnEntry) | (changeFlags_ ^ changeOnEntry);
  changeFlags_ |= r;
  return r;
}

// ---- Source removal ----

uint64_t LXDevice::removeInternalFlags(uint32_t flags) {
  internalFlags_ &= ~flags;
  uint64_t r = (internalFlags_ & lxbits::kInternalSources) == 0 ? lxbits::kRemoved : 0;
  if (audioStreamState_ != 0) {
    audioStreamState_ = 0;
    r |= lxbits::kAttributes;
  }
  const bool monGone =
      (internalFlags_ & (lxbits::kInternalDeviceMonitorPresent | lxbits::kInternalClassicScannerPresent)) == 0;
  const bool bleGone = (internalFlags_ & lxbits::kInternalBLEScannerPresent) == 0;
  auto zero = [&r](auto& field, uint64_t bit) {
    if (!present(field)) return;
    field = {};
    r |= bit;
  };
  if (monGone && !(discoveryFlags_ & lxbits::kAccessoryStatus)) {
    zero(batteryInfoMain_, lxbits::kAttributes);
    zero(batteryInfoLeft_, lxbits::kAttributes);
    zero(batteryInfoRight_, lxbits::kAttributes);
    zero(batteryInfoCase_, lxbits::kAttributes);
  }
  if (bleGone) {
    zero(bleAddressData_, lxbits::kAttributes);
    zero(bleAdvertisementData_, lxbits::kBLEAdvertisementData);
    zero(bleVantorManufacturerData_, lxbits::kBLEAdvertisementData);
    manufacturerDataUnparsed_ = false;
    zero(bleChannel_, lxbits::kRSSI);
    zero(bleRSSI_, lxbits::kRSSI);
  }
  if (monGone) {
    zero(classicRSSI_, lxbits::kRSSI);
    zero(connectedServices_, lxbits::kAttributes);
    if (assign(deviceFlags_, deviceFlags_ & ~lxbits::kDeviceFlagsFromMonitor)) r |= lxbits::kAttributes;
    zero(deviceType_, lxbits::kAttributes);
  }
  uint64_t discovery = discoveryFlags_;
  if (bleGone) discovery &= lxbits::kKeepOnBLEGone;
  if (monGone) discovery &= ~(lxbits::kConnections | lxbits::kPairing);
  if (!(internalFlags_ & lxbits::kInternalClassicScannerPresent)) discovery &= ~lxbits::kClassicScan;
  if (discovery != discoveryFlags_) {
    const uint64_t flipped = lxbits::kDiscoveryFlags | (discovery ^ discoveryFlags_);
    discoveryFlags_ = discovery;
    changeFlags_ |= flipped;
    r |= flipped;
  }
  if (bleGone)
    LXDiscoveryTypesRemoveTypesAndReportChanges(&discoveryTypesInternal_, LXDiscoveryTypesBLEScan(),
                                                &changedTypesInternal_);
  if (monGone) {
    zero(doubleTapActionLeft_, lxbits::kAttributes);
    zero(doubleTapActionRight_, lxbits::kAttributes);
    zero(doubleTapCapability_, lxbits::kAttributes);
    zero(microphoneMode_, lxbits::kAttributes);
    zero(primaryPlacement_, lxbits::kAttributes);
    zero(secondaryPlacement_, lxbits::kAttributes);
    zero(placementMode_, lxbits::kAttributes);
    zero(smartRoutingMode_, lxbits::kAttributes);
    zero(supportedServices_, lxbits::kAttributes);
  }
  _clearUnparsedProperties();
  return r;
}

// ---- Identity, power source, received tag ----

namespace {

struct IdentityFlag {
  int32_t type;
  uint64_t flag;
};
constexpr IdentityFlag kDeviceIdentityFlags[] = {
    {2, lxbits::kDeviceSameAccount}, {3, lxbits::kDeviceFamily},        {4, lxbits::kDeviceFriend},
    {5, lxbits::kDeviceSystemPaired}, {6, lxbits::kDeviceSharedHome},
};
constexpr IdentityFlag kCNIdentityFlags[] = {
    {LXCNIdentity::kTypeSameAccount, lxbits::kDeviceSameAccount},
    {LXCNIdentity::kTypeFamily, lxbits::kDeviceFamily},
    {LXCNIdentity::kTypeFriend, lxbits::kDeviceFriend},
    {LXCNIdentity::kTypeSystemPaired, lxbits::kDeviceSystemPaired},
    {LXCNIdentity::kTypeSharedHome, lxbits::kDeviceSharedHome},
};

template <size_t N>
uint64_t identityFlag(const IdentityFlag (&table)[N], int32_t type) {
  for (const IdentityFlag& row : table)
    if (row.type == type) return row.flag;
  return 0;
}

// What both identity updates read; the IRK is not among it.
struct IdentityView {
  const std::optional<std::string>& accountID;
  const std::optional<std::string>& contactID;
  uint64_t flag;
  const std::optional<std::string>& rollcallDeviceID;
  const std::optional<std::string>& model;
  const std::optional<std::string>& name;
};

}  // namespace

struct LXDeviceIdentityUpdate {
  static void apply(LXDevice& d, const IdentityView& id) {
    bool filled = false;
    auto fill = [&filled](std::optional<std::string>& ours, const std::optional<std::string>& theirs) {
      if (ours || !theirs) return false;
      ours = theirs;
      filled = true;
      return true;
    };
    fill(d.accountID_, id.accountID);
    fill(d.contactID_, id.contactID);
    const uint64_t before = d.deviceFlags_;
    d.deviceFlags_ |= id.flag;
    fill(d.rollcallDeviceID_, id.rollcallDeviceID);
    if (fill(d.model_, id.model)) d.attributeInternalFlags_ |= lxbits::kAttributeModelChanged;
    if (id.name) d.name_ = id.name;
    if (id.name || filled || ((before ^ d.deviceFlags_) & lxbits::kDeviceRelationshipFlags))
      d.attributeInternalFlags_ |= lxbits::kAttributeIDChange;
  }
};

void LXDevice::updateWithLXDeviceIdentity(const LXDeviceIdentity& identity) {
  LXDeviceIdentityUpdate::apply(*this, {identity.accountID(), identity.contactID(),
                                        identityFlag(kDeviceIdentityFlags, identity.type()),
                                        identity.rollcallDeviceID(), identity.model(), identity.name()});
}

void LXDevice::updateWithCNIdentity(const LXCNIdentity& identity) {
  const auto accountID = identity.accountID();
  const auto contactID = identity.contactID();
  const auto rollcall = identity.identityServiceDeviceID();
  const auto model = identity.model();
  const auto name = identity.name();
  LXDeviceIdentityUpdate::apply(
      *this, {accountID, contactID, identityFlag(kCNIdentityFlags, identity.type()), rollcall, model, name});
}

uint64_t LXDevice::updateWithPowerSourceDescription(const platform::Value::Dictionary& description) {
  auto number = [&](std::string_view key) {
    const auto it = description.find(key);
    const double v = it == description.end() ? 0.0 : it->second.asDouble().value_or(0.0);
    return std::isfinite(v) ? v : 0.0;
  };
  const double current = number("Current Capacity");
  const double maximum = number("Max Capacity");
  double percent = maximum > 0 ? current / maximum * 100.0 : 0.0;
  if (!std::isfinite(percent)) percent = 0;
  percent = std::clamp(percent, 0.0, 100.0);
  const bool charged = number("Is Charged") != 0;
  const bool charging = number("Is Charging") != 0;
  const unsigned state = charged ? 3 : charging ? 1 : percent > 0 ? 2 : 0;
  const unsigned level = percent < 1 ? 0 : std::min(100u, static_cast<unsigned>(percent));
  return assign(batteryInfoMain_, static_cast<uint16_t>((state << 8) | level)) ? lxbits::kAttributes : 0;
}

void LXDevice::updateWithReceivedAuthTag(const Bytes& tag, int32_t type) {
  if (type != static_cast<int32_t>(lxbits::kTypeNearbyInfoV2Invitation) || !tag) return;
  const Bytes target = nearbyActionV2TargetData();
  if (!target || target->empty() || *tag == *target) return;
  setNearbyActionV2Flags(0);
  setNearbyActionV2Type(0);
  setNearbyActionV2TargetData(std::nullopt);
  discoveryFlags_ &= ~lxbits::kNearbyActionV2Flags;
  changeFlags_ &= ~lxbits::kNearbyActionV2Flags;
}
