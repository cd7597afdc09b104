#pragma once
// LXControllerSettings: the user-visible controller settings the daemon reports ("GCtS") and
// changes ("MCtS"). A plain value record: the library stores and passes its fields and
// interprets none of them. Every field starts at 0; only fields that are not 0 travel.
#include <cstdint>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXDeviceNameTables.h>
#include <luxwire/records/LXRecord.h>

// IPC keys of LXControllerSettings.
inline constexpr const char* kLXControllerSettingsKeyDiscoverableState = "dsSt";
inline constexpr const char* kLXControllerSettingsKeyHID3ppLELegacyMode = "hFMs";
inline constexpr const char* kLXControllerSettingsKeyBLEAdvRSSI = "rssi";
inline constexpr const char* kLXControllerSettingsKeyWelcomistIfNoKeyboard = "saKB";
inline constexpr const char* kLXControllerSettingsKeyWelcomistIfNoPointingDevice = "saPD";
inline constexpr const char* kLXControllerSettingsKeySpatialSoundProfileAllowed = "spSP";

// Tri-state values of the settings, and the names they print (by the value's unsigned byte).
inline constexpr int8_t LXControllerTriStateUnknown = 0;
inline constexpr int8_t LXControllerTriStateYes = 1;
inline constexpr int8_t LXControllerTriStateNo = 2;
inline constexpr const char* kLXControllerTriStateNames[] = {"Unknown", "Yes", "No"};
// Classic discoverable and inquiry states by value (0 Unknown, 1 Off, 2 On).
inline constexpr const char* kLXControllerClassicStateNames[] = {"Unknown", "Off", "On"};

class LX_EXPORT LXControllerSettings : public LXRecord<LXControllerSettings> {
 public:
  static constexpr std::string_view kClassName = "LXControllerSettings";
  // Bit 27 of a description level: the one-line form leaves out the class name.
  static constexpr int32_t kDescriptionNoClassName = 1 << 27;

  // Detail (low byte) 20 or below: one labelled line per field; above: one line.
  std::string descriptionWithLevel(int32_t level) const;
  std::string description() const override { return descriptionWithLevel(50); }
  static const tolvane::IpcFieldTable<LXControllerSettings>& ipcFields();

 protected:
  LXControllerSettings() = default;

 private:
  // The legacy mode of other makers' LE HID devices ("3pp LE HID 7.5ms With Audio Device").
  LX_RECORD_SCALAR(int8_t, hid3ppLELegacyMode, setHid3ppLELegacyMode)
  // Whether first-run setup starts when no keyboard / no pointing device is found.
  LX_RECORD_SCALAR(int8_t, welcomistIfNoKeyboard, setWelcomistIfNoKeyboard)
  LX_RECORD_SCALAR(int8_t, welcomistIfNoPointingDevice, setWelcomistIfNoPointingDevice)
  LX_RECORD_SCALAR(int8_t, spatialSoundProfileAllowed, setSpatialSoundProfileAllowed)
  // The LE advertising RSSI of the virtual controller.
  LX_RECORD_SCALAR(int8_t, bleAdvRSSI, setBleAdvRSSI)
  LX_RECORD_SCALAR(int32_t, discoverableState, setDiscoverableState)
};
