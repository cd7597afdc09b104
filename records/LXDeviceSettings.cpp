#include <luxwire/records/LXDeviceSettings.h>

#include <cstdint>

#include <luxwire/platform/format/Format.h>
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;

// "SpAM" is unset at 255, so 0 (Off) travels.
struct LXDeviceSettings::Fields {
  using R = LXDeviceSettings;
  static tolvane::DecodeStatus decodeSpatialAudioMode(R& r, const IpcValue& dict, const tolvane::IpcField<R>& f,
                                                      Ref<platform::Error>* error) {
    return tolvane::decodeSInt(dict, f.key, INT32_MIN, INT32_MAX, r.spatialAudioMode_, error);
  }
  static void encodeSpatialAudioMode(const R& r, IpcValue& dict, const tolvane::IpcField<R>& f) {
    if (r.spatialAudioMode_ != kSpatialAudioModeUnset) tolvane::encodeSInt(dict, f.key, r.spatialAudioMode_);
  }
};

// In the reader's order (the wire sorts the dictionary, so the writer's order does not show).
const tolvane::IpcFieldTable<LXDeviceSettings>& LXDeviceSettings::ipcFields() {
  using namespace tolvane;
  using R = LXDeviceSettings;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::aclLinkState_>(kLXDeviceSettingsKeyAclLinkState),
      ipcField<&R::aclPriority_>(kLXDeviceSettingsKeyAclPriority),
      ipcField<&R::adaptiveVolumeConfig_>(kLXDeviceSettingsKeyAdaptiveVolumeConfig),
      ipcField<&R::allowsAutoRoute_>(kLXDeviceSettingsKeyAllowsAutoRoute),
      ipcField<&R::audioRouteHidden_>(kLXDeviceSettingsKeyAudioRouteHidden),
      ipcField<&R::clickHoldModeLeft_>(kLXDeviceSettingsKeyClickHoldModeLeft),
      ipcField<&R::clickHoldModeRight_>(kLXDeviceSettingsKeyClickHoldModeRight),
      ipcField<&R::conversationDetectConfig_>(kLXDeviceSettingsKeyConversationDetectConfig),
      ipcField<&R::crownRotationDirection_>(kLXDeviceSettingsKeyCrownRotationDirection),
      ipcField<&R::deviceFlagsMask_>(kLXDeviceSettingsKeyDeviceFlagsMask),
      ipcField<&R::deviceFlagsValue_>(kLXDeviceSettingsKeyDeviceFlagsValue),
      ipcField<&R::doubleTapActionLeft_>(kLXDeviceSettingsKeyDoubleTapActionLeft),
      ipcField<&R::doubleTapActionRight_>(kLXDeviceSettingsKeyDoubleTapActionRight),
      ipcField<&R::endCallConfig_>(kLXDeviceSettingsKeyEndCallConfig),
      ipcField<&R::listeningMode_>(kLXDeviceSettingsKeyListeningMode),
      ipcField<&R::listeningModeConfigs_>(kLXDeviceSettingsKeyListeningModeConfigs),
      ipcField<&R::microphoneMode_>(kLXDeviceSettingsKeyMicrophoneMode),
      ipcField<&R::muteControlConfig_>(kLXDeviceSettingsKeyMuteControlConfig),
      ipcField<&R::name_>(kLXDeviceSettingsKeyName),
      ipcField<&R::placementMode_>(kLXDeviceSettingsKeyPlacementMode),
      ipcField<&R::relinquishAudioRoute_>(kLXDeviceSettingsKeyRelinquishAudioRoute),
      ipcField<&R::selectiveSpeechListeningConfig_>(kLXDeviceSettingsKeySelectiveSpeechListeningConfig),
      ipcField<&R::smartRoutingMode_>(kLXDeviceSettingsKeySmartRoutingMode),
      ipcField<&R::spatialAudioAllowed_>(kLXDeviceSettingsKeySpatialAudioAllowed),
      ipcCustomField<R>(kLXDeviceSettingsKeySpatialAudioMode, &Fields::decodeSpatialAudioMode,
                        &Fields::encodeSpatialAudioMode),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

namespace {

// A signed field as a table index (negative values have no name).
uint64_t index(int64_t value) { return value < 0 ? UINT64_MAX : static_cast<uint64_t>(value); }

}  // namespace

std::string LXDeviceSettings::description() const {
  std::string text(kClassName);
  // `label` is the text before the name (the ", AclP " of ", AclP %s").
  auto add = [&](bool set, const char* label, const char* name) {
    if (set) (text += label) += name;
  };
  add(aclPriority_, ", AclP ", LXNameForValue(kLXDeviceSettingsAclPriorityNames, index(aclPriority_)));
  add(adaptiveVolumeConfig_, ", AVC ", LXNameForValue(kLXDeviceSettingsConfigNames, adaptiveVolumeConfig_));
  add(allowsAutoRoute_, ", AlAR ", LXNameForValue(kLXYesNoNames, index(allowsAutoRoute_)));
  add(audioRouteHidden_, ", AuRH ", LXNameForValue(kLXYesNoNames, index(audioRouteHidden_)));
  if (clickHoldModeLeft_ || clickHoldModeRight_) text += ", ClkH";
  add(clickHoldModeLeft_, " L ", LXNameForValue(kLXClickHoldModeNames, clickHoldModeLeft_));
  add(clickHoldModeRight_, " R ", LXNameForValue(kLXClickHoldModeNames, clickHoldModeRight_));
  add(conversationDetectConfig_, ", CDC ", LXNameForValue(kLXDeviceSettingsConfigNames, conversationDetectConfig_));
  add(crownRotationDirection_, ", CrRD ", LXNameForValue(kLXCrownRotationDirectionNames, crownRotationDirection_));
  if (deviceFlagsMask_ || deviceFlagsValue_)
    text += platform::format(", DevF %@ / %@", tolvane::printFlags64(deviceFlagsMask_, kLXDeviceFlagsNames.data()),
                             tolvane::printFlags64(deviceFlagsValue_, kLXDeviceFlagsNames.data()));
  if (doubleTapActionLeft_ || doubleTapActionRight_) text += ", DbTp";
  add(doubleTapActionLeft_, " L ", LXNameForValue(kLXDoubleTapActionNames, index(doubleTapActionLeft_)));
  add(doubleTapActionRight_, " R ", LXNameForValue(kLXDoubleTapActionNames, index(doubleTapActionRight_)));
  add(endCallConfig_, ", ECC ", LXNameForValue(kLXDeviceSettingsCallControlNames, endCallConfig_));
  add(listeningMode_, ", LsnM ", LXNameForValue(kLXListeningModeNames, index(listeningMode_)));
  if (listeningModeConfigs_)
    text += platform::format(", LsMC %@",
                             tolvane::printFlags32(listeningModeConfigs_, kLXListeningModeConfigsNames.data()));
  add(microphoneMode_, ", MicM ", LXNameForValue(kLXMicrophoneModeNames, index(microphoneMode_)));
  add(muteControlConfig_, ", MCC ", LXNameForValue(kLXDeviceSettingsCallControlNames, muteControlConfig_));
  if (name_) text += platform::format(", Name '%@'", *name_);
  add(placementMode_, ", PlcM ", LXNameForValue(kLXEnabledDisabledNames, index(placementMode_)));
  add(relinquishAudioRoute_, ", RlAR ", LXNameForValue(kLXYesNoNames, index(relinquishAudioRoute_)));
  add(selectiveSpeechListeningConfig_, ", SSLC ",
      LXNameForValue(kLXDeviceSettingsConfigNames, selectiveSpeechListeningConfig_));
  add(smartRoutingMode_, ", srMd ", LXNameForValue(kLXEnabledDisabledNames, index(smartRoutingMode_)));
  add(spatialAudioAllowed_, ", SpAA ", LXNameForValue(kLXYesNoNames, index(spatialAudioAllowed_)));
  add(spatialAudioMode_ != kSpatialAudioModeUnset, ", SpAM ",
      LXNameForValue(kLXDeviceSettingsSpatialAudioModeNames, index(spatialAudioMode_)));
  return text;
}
