#include <luxwire/services/LXControllerSettings.h>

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
  // The fields in print order: the label of the detailed form, the label of the one-line form
  // ("hwAE" for the legacy mode, "Spatial Spatial" as the system prints them) and the text.
  const struct {
    const char* label;
    const char* shortLabel;
    std::string text;
  } items[] = {
      {"Discoverable", "dsSt", discoverable(discoverableState_)},
      {"3pp LE HID 7.5ms With Audio Device", "hwAE", triState(hid3ppLELegacyMode_)},
      {"LE Advertising RSSI for virtual controller", "rssi", std::to_string(bleAdvRSSI_)},
      {"Welcomist Keyboard", "saKB", triState(welcomistIfNoKeyboard_)},
      {"Welcomist Pointing", "saPD", triState(welcomistIfNoPointingDevice_)},
      {"Spatial Spatial Profile Allowed", "spSP", triState(spatialSoundProfileAllowed_)},
  };
  const bool detailed = (level & 0xFF) <= 20;
  std::string out = detailed || (level & kDescriptionNoClassName) ? "" : std::string(kClassName);
  for (const auto& item : items) {
    if (detailed) tolvane::appendF(out, "%s: %s\n", item.label, item.text);
    else tolvane::appendF(out, ", %s %s", item.shortLabel, item.text);
  }
  return out;
}
