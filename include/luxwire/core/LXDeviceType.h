#pragma once
// Device types: the kind of a device as the device record carries it (`deviceType`, one byte,
// 0 to 51), their names and their localized names.
//
// kLXDeviceTypeRows is the one table: per type its name and the key of its localized name in
// the library's string table "LXLocalizable" (resources/com.vantor.Luxwire). The lookups take
// a wider number and use only its low 8 bits.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <luxwire/Export.h>

using LXDeviceType = uint8_t;

struct LX_EXPORT LXDeviceTypeRow {
  const char* name;
  const char* localizationKey;
};

// Row t names type t.
inline constexpr LXDeviceTypeRow kLXDeviceTypeRows[] = {
    {"Generic", "bt_type_generic"},
    {"GenericComputer", "bt_type_generic_computer"},
    {"GenericPhone", "bt_type_generic_phone"},
    {"GenericAudioVideo", "bt_type_generic_audio_video"},
    {"GenericPeripheral", "bt_type_generic_peripheral"},
    {"GenericImaging", "bt_type_generic_imaging"},
    {"GenericToy", "bt_type_generic_toy"},
    {"DesktopComputer", "bt_type_desktop_computer"},
    {"LaptopComputer", "bt_type_laptop_computer"},
    {"WearableComputer", "bt_type_wearable_computer"},
    {"Server", "bt_type_server"},
    {"PDA", "bt_type_pda"},
    {"MobilePhone", "bt_type_mobile_phone"},
    {"CordlessPhone", "bt_type_cordless_phone"},
    {"Modem", "bt_type_modem"},
    {"AccessPoint", "bt_type_access_point"},
    {"Headset", "bt_type_headset"},
    {"Handsfree", "bt_type_handsfree"},
    {"Microphone", "bt_type_microphone"},
    {"Speaker", "bt_type_speaker"},
    {"Headphones", "bt_type_headphones"},
    {"PortableAudio", "bt_type_portable_audio"},
    {"CarStereo", "bt_type_car_stereo"},
    {"HiFiStereo", "bt_type_hifi_stereo"},
    {"Keyboard", "bt_type_keyboard"},
    {"Mouse", "bt_type_mouse"},
    {"Gamepad", "bt_type_gamepad"},
    {"RemoteControl", "bt_type_remote_control"},
    {"Sensor", "bt_type_sensor"},
    {"Tablet", "bt_type_tablet"},
    {"CardReader", "bt_type_card_reader"},
    {"Printer", "bt_type_printer"},
    {"Scanner", "bt_type_scanner"},
    {"Camera", "bt_type_camera"},
    {"VideoCamera", "bt_type_video_camera"},
    {"Display", "bt_type_display"},
    {"VideoDisplay", "bt_type_video_display"},
    {"VideoConferencing", "bt_type_video_conferencing"},
    {"SetTopBox", "bt_type_set_top_box"},
    {"VCR", "bt_type_vcr"},
    {"GamingConsole", "bt_type_gaming_console"},
    {"ToyController", "bt_type_toy_controller"},
    {"Watch", "bt_type_watch"},
    {"Pager", "bt_type_pager"},
    {"Jacket", "bt_type_jacket"},
    {"Helmet", "bt_type_helmet"},
    {"Glasses", "bt_type_glasses"},
    {"A2DP", "bt_type_a2dp"},
    {"LEPeripheral", "bt_type_le_peripheral"},
    {"VantorTrackpad", "bt_type_vantor_trackpad"},
    {"Joystick", "bt_type_joystick"},
    {"HearingAid", "bt_type_hearing_aid"},
};

// The highest device type.
inline constexpr uint32_t kLXDeviceTypeMax = 51;
static_assert(std::size(kLXDeviceTypeRows) == kLXDeviceTypeMax + 1);

// The localization key of the types without a key of their own (0 and above 51).
inline constexpr std::string_view kLXDeviceTypeGenericKey = "bt_type_generic";

// The name of the type (low 8 bits of `type`); "?" above 51.
LX_EXPORT const char* LXDeviceTypeToString(uint32_t type);

// The key of the type's localized name (low 8 bits of `type`): its row's key, or
// kLXDeviceTypeGenericKey above 51.
LX_EXPORT std::string_view LXDeviceTypeLocalizationKey(uint32_t type);

// The localized name of the type from "LXLocalizable"; "" when the table has no text for it.
LX_EXPORT std::string LXDeviceTypeToObLocalizedString(uint32_t type);
