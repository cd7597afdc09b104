#pragma once
// LXDeviceSettings: the settings a caller changes on one remote audio accessory with the
// controller's modify-device request. Every field is unset at 0 (no name), except
// spatialAudioMode, unset at 255; only set fields travel. These keys are the settings
// request's own and differ from the device record's keys for the same settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXDeviceNameTables.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/records/LXRecord.h>

// IPC keys of LXDeviceSettings.
inline constexpr const char* kLXDeviceSettingsKeyAclLinkState = "aLS";
inline constexpr const char* kLXDeviceSettingsKeyAclPriority = "aclP";
inline constexpr const char* kLXDeviceSettingsKeyAdaptiveVolumeConfig = "avCf";
inline constexpr const char* kLXDeviceSettingsKeyAllowsAutoRoute = "alAR";
inline constexpr const char* kLXDeviceSettingsKeyAudioRouteHidden = "auRH";
inline constexpr const char* kLXDeviceSettingsKeyClickHoldModeLeft = "clHL";
inline constexpr const char* kLXDeviceSettingsKeyClickHoldModeRight = "clHR";
inline constexpr const char* kLXDeviceSettingsKeyConversationDetectConfig = "cdCf";
inline constexpr const char* kLXDeviceSettingsKeyCrownRotationDirection = "crRD";
inline constexpr const char* kLXDeviceSettingsKeyDeviceFlagsMask = "dvFM";
inline constexpr const char* kLXDeviceSettingsKeyDeviceFlagsValue = "dvFV";
inline constexpr const char* kLXDeviceSettingsKeyDoubleTapActionLeft = "dtAL";
inline constexpr const char* kLXDeviceSettingsKeyDoubleTapActionRight = "dtAR";
inline constexpr const char* kLXDeviceSettingsKeyEndCallConfig = "eCC";
inline constexpr const char* kLXDeviceSettingsKeyListeningMode = "lsnM";
inline constexpr const char* kLXDeviceSettingsKeyListeningModeConfigs = "lsMC";
inline constexpr const char* kLXDeviceSettingsKeyMicrophoneMode = "micM";
inline constexpr const char* kLXDeviceSettingsKeyMuteControlConfig = "mCC";
inline constexpr const char* kLXDeviceSettingsKeyName = "nm";
inline constexpr const char* kLXDeviceSettingsKeyPlacementMode = "dPlM";
inline constexpr const char* kLXDeviceSettingsKeyRelinquishAudioRoute = "rlAR";
inline constexpr const char* kLXDeviceSettingsKeySelectiveSpeechListeningConfig = "ssCf";
inline constexpr const char* kLXDeviceSettingsKeySmartRoutingMode = "srMd";
inline constexpr const char* kLXDeviceSettingsKeySpatialAudioAllowed = "SpAA";
inline constexpr const char* kLXDeviceSettingsKeySpatialAudioMode = "SpAM";

// Name tables of the description (values outside print "?").
inline constexpr LXValueName kLXDeviceSettingsAclPriorityNames[] = {
    {1, "Default"}, {20, "Low"}, {50, "Medium"}, {80, "High"}};
inline constexpr const char* kLXDeviceSettingsConfigNames[] = {nullptr, "Enabled", "Disabled", "Count"};
inline constexpr const char* kLXDeviceSettingsCallControlNames[] = {nullptr, "Disabled", "SingleTap", "DoubleTap",
                                                                    "Invalid"};
inline constexpr const char* kLXDeviceSettingsSpatialAudioModeNames[] = {"Off", "ContentDriven", "Always",
                                                                         "NoStereoUpSample"};

class LX_EXPORT LXDeviceSettings : public LXRecord<LXDeviceSettings> {
 public:
  static constexpr std::string_view kClassName = "LXDeviceSettings";
  static constexpr int32_t kSpatialAudioModeUnset = 255;

  std::string description() const override;
  static const tolvane::IpcFieldTable<LXDeviceSettings>& ipcFields();

 protected:
  LXDeviceSettings() = default;

 private:
  struct Fields;

  LX_RECORD_SCALAR(uint8_t, aclLinkState, setAclLinkState)
  LX_RECORD_SCALAR(int8_t, aclPriority, setAclPriority)
  LX_RECORD_SCALAR(uint8_t, adaptiveVolumeConfig, setAdaptiveVolumeConfig)
  LX_RECORD_SCALAR(int8_t, allowsAutoRoute, setAllowsAutoRoute)
  LX_RECORD_SCALAR(int8_t, audioRouteHidden, setAudioRouteHidden)
  LX_RECORD_SCALAR(uint8_t, clickHoldModeLeft, setClickHoldModeLeft)
  LX_RECORD_SCALAR(uint8_t, clickHoldModeRight, setClickHoldModeRight)
  LX_RECORD_SCALAR(uint8_t, crownRotationDirection, setCrownRotationDirection)
  LX_RECORD_SCALAR(uint8_t, conversationDetectConfig, setConversationDetectConfig)
  LX_RECORD_SCALAR(LXDeviceFlags, deviceFlagsMask, setDeviceFlagsMask)
  LX_RECORD_SCALAR(LXDeviceFlags, deviceFlagsValue, setDeviceFlagsValue)
  LX_RECORD_SCALAR(int8_t, doubleTapActionLeft, setDoubleTapActionLeft)
  LX_RECORD_SCALAR(int8_t, doubleTapActionRight, setDoubleTapActionRight)
  LX_RECORD_SCALAR(uint8_t, endCallConfig, setEndCallConfig)
  LX_RECORD_SCALAR(int32_t, listeningMode, setListeningMode)
  LX_RECORD_SCALAR(uint32_t, listeningModeConfigs, setListeningModeConfigs)
  LX_RECORD_SCALAR(int8_t, microphoneMode, setMicrophoneMode)
  LX_RECORD_SCALAR(uint8_t, muteControlConfig, setMuteControlConfig)
  LX_RECORD_OBJECT(std::optional<std::string>, name, setName)
  LX_RECORD_SCALAR(int8_t, placementMode, setPlacementMode)
  LX_RECORD_SCALAR(int8_t, relinquishAudioRoute, setRelinquishAudioRoute)
  LX_RECORD_SCALAR(uint8_t, selectiveSpeechListeningConfig, setSelectiveSpeechListeningConfig)
  LX_RECORD_SCALAR(int8_t, smartRoutingMode, setSmartRoutingMode)
  LX_RECORD_SCALAR(int8_t, spatialAudioAllowed, setSpatialAudioAllowed)

 public:
  int32_t spatialAudioMode() const { return spatialAudioMode_; }
  void setSpatialAudioMode(int32_t value) { spatialAudioMode_ = value; }

 private:
  int32_t spatialAudioMode_ = kSpatialAudioModeUnset;
};
