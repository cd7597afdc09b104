#include "services/LXControllerSettings.h"

#include "tolvane/Printers.h"

namespace {

const char* triState(int8_t value) { return LXNameForValue(kLXControllerTriStateNames, static_cast<uint8_t>(value)); }
const char* discoverable(int32_t value) {
  return value < 0 ? "?" : LXNameForValue(kLXControllerClassicStateNames, static_cast<uint64_t>(value));
}

}  // namespace

const tolvane::IpcFieldTable<LXControllerSettings>& LXControllerSettings::ipcFields() {
  using namespace tolvane;
  using R = LXControllerSettings;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::discoverableState_>(kLXControllerSettingsKeyDiscoverableState),
      ipcField<&R::hid3ppLELegacyMode_>(kLXControllerSettingsKeyHID3ppLELegacyMode),
      ipcField<&R::bleAdvRSSI_>(kLXControllerSettingsKeyBLEAdvRSSI),
      ipcField<&R::welcomistIfNoKeyboard_>(kLXControllerSettingsKeyWelcomistIfNoKeyboard),
      ipcField<&R::welcomistIfNoPointingDevice_>(kLXControllerSettingsKeyWelcomistIfNoPointingDevice),
      ipcField<&R::spatialSoundProfileAllowed_>(kLXControllerSettingsKeySpatialSoundProfileAllowed),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXControllerSettings::descriptionWithLevel(int32_t level) const {
  using tolvane::appendF;
  std::string out;
  if ((level & 0xFF) <= 20) {
    appendF(out, "Discoverable: %s\n", discoverable(discoverableState_));
    appendF(out, "3pp LE HID 7.5ms With Audio Device: %s\n", triState(hid3ppLELegacyMode_));
    appendF(out, "LE Advertising RSSI for virtual controller: %d\n", bleAdvRSSI_);
    appendF(out, "Welcomist Keyboard: %s\n", triState(welcomistIfNoKeyboard_));
    appendF(out, "Welcomist Pointing: %s\n", triState(welcomistIfNoPointingDevice_));
    // The label is the system's own, repeated word included.
    appendF(out, "Spatial Spatial Profile Allowed: %s\n", triState(spatialSoundProfileAllowed_));
    return out;
  }
  if (!(level & kDescriptionNoClassName)) out += kClassName;
  appendF(out, ", dsSt %s", discoverable(discoverableState_));
  // "hwAE" labels the legacy-mode field ("hFMs" on the wire), as the system prints it.
  appendF(out, ", hwAE %s", triState(hid3ppLELegacyMode_));
  appendF(out, ", rssi %d", bleAdvRSSI_);
  appendF(out, ", saKB %s", triState(welcomistIfNoKeyboard_));
  appendF(out, ", saPD %s", triState(welcomistIfNoPointingDevice_));
  appendF(out, ", spSP %s", triState(spatialSoundProfileAllowed_));
  return out;
}
