#include <luxwire/core/LXUUID.h>

#include <cstring>
#include <iterator>
#include <map>
#include <optional>

#include "platform/assert/Assert.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/log/LogHandles.h>

using platform::Ref;

namespace {

constexpr std::string_view kBaseUUIDText = "00000000-0000-1000-8000-00805F9B34FB";

// Where each width's own bytes lie inside the 16 bytes, and how many there are.
constexpr size_t kTypeOffset[3] = {2, 0, 0};
constexpr size_t kTypeLength[3] = {2, 4, 16};

struct Parsed {
  LXUUID::Bytes bytes;
  int8_t type;
};

std::optional<Parsed> parseText(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::string full(kBaseUUIDText);
  int8_t type;
  switch (text.size()) {
    case 36:
      full.assign(text);
      type = LXUUID::kType128Bit;
      break;
    case 8:
      full.replace(0, 8, text);
      type = LXUUID::kType32Bit;
      break;
    case 4:
      full.replace(4, 4, text);
      type = LXUUID::kType16Bit;
      break;
    default:
      return std::nullopt;
  }
  // The canonical text check also rejects short forms that are not hexadecimal.
  auto uuid = platform::Uuid::parse(full);
  if (!uuid) return std::nullopt;
  return Parsed{uuid->bytes(), type};
}

std::optional<Parsed> parseData(std::span<const uint8_t> data) {
  Parsed p{LXBluetoothBaseUUIDData, 0};
  switch (data.size()) {
    case 16: p.type = LXUUID::kType128Bit; break;
    case 4: p.type = LXUUID::kType32Bit; break;
    case 2: p.type = LXUUID::kType16Bit; break;
    default: return std::nullopt;
  }
  std::memcpy(p.bytes.data() + kTypeOffset[p.type], data.data(), data.size());
  return p;
}

platform::Value dataValue(std::span<const uint8_t> data) {
  return platform::Value(platform::Data(data.begin(), data.end()));
}

struct NameRow {
  const char* uuid;
  const char* name;
};

// Readable names of the well-known UUIDs that have one.
constexpr NameRow kNameRows[] = {
    {LXUUIDGenericAccessProfileString, "Generic Access Profile"},
    {LXUUIDGenericAttributeProfileString, "Generic Attribute Profile"},
    {LXUUIDCharacteristicExtendedPropertiesString, "Characteristic Extended Properties"},
    {LXUUIDCharacteristicUserDescriptionString, "Characteristic User Description"},
    {LXUUIDClientCharacteristicConfigurationString, "Client Characteristic Configuration"},
    {LXUUIDServerCharacteristicConfigurationString, "Server Characteristic Configuration"},
    {LXUUIDCharacteristicFormatString, "Characteristic Format"},
    {LXUUIDCharacteristicAggregateFormatString, "Characteristic Aggregate Format"},
    {LXUUIDDeviceNameString, "Device Name"},
    {LXUUIDAppearanceString, "Appearence"},
    {LXUUIDPeripheralPrivacyFlagString, "Peripheral Privacy Flag"},
    {LXUUIDReconnectionAddressString, "Reconnection Address"},
    {LXUUIDPeripheralPreferredConnectionParametersString, "Peripheral Preferred Connection Parameters"},
    {LXUUIDServiceChangedString, "Service Changed"},
    {LXUUIDCurrentTimeServiceString, "Current Time"},
    {LXUUIDCurrentTimeCharacteristicString, "Current Time"},
    {LXUUIDLocalTimeInformationCharacteristicString, "Local Time Information"},
    {LXUUIDDeviceInformationServiceString, "Device Information"},
    {LXUUIDManufacturerNameStringCharacteristicString, "Manufacturer Name String"},
    {LXUUIDModelNumberStringCharacteristicString, "Model Number String"},
    {LXUUIDSerialNumberStringCharacteristicString, "Serial Number String"},
    {LXUUIDHardwareRevisionStringCharacteristicString, "Hardware Revision String"},
    {LXUUIDFirmwareRevisionStringCharacteristicString, "Firmware Revision String"},
    {LXUUIDSoftwareRevisionStringCharacteristicString, "Software Revision String"},
    {LXUUIDSystemIDCharacteristicString, "System ID"},
    {LXUUIDIEEERegulatoryCertificationDataList, "IEEE Regulatory Certification"},
    {LXUUIDPnPIDCharacteristicString, "PnP ID"},
    {LXUUIDUDIForMedicalDevicesCharacteristicString, "UDI For Medical Device"},
    {LXUUIDBatteryServiceString, "Battery"},
    {LXUUIDBatteryLevelCharacteristicString, "Battery Level"},
    {LXUUIDBatteryPowerStateCharacteristicString, "Battery Power State"},
    {LXUUIDHumanInterfaceDeviceServiceString, "Human Interface Device"},
    {LXUUIDProtocolModeCharacteristicString, "Protocol Mode"},
    {LXUUIDReportCharacteristicString, "Report"},
    {LXUUIDReportMapCharacteristicString, "Report Map"},
    {LXUUIDBootKeyboardInputReportCharacteristicString, "Boot Keyboard Input Report"},
    {LXUUIDBootKeyboardOutputReportCharacteristicString, "Boot Keyboard Output Report"},
    {LXUUIDBootMouseInputReportCharacteristicString, "Boot Mouse Input Report"},
    {LXUUIDHIDInformationCharacteristicString, "HID Information"},
    {LXUUIDHIDControlPointCharacteristicString, "HID Control Point"},
    {LXUUIDReportReferenceDescriptorString, "Report Reference"},
    {LXUUIDVantorNotificationCenterServiceString, "Vantor Notification Center"},
    {LXUUIDTidingsControlPointCharacteristicString, "Tidings Control Point"},
    {LXUUIDTidingsNotificationSourceCharacteristicString, "Tidings Notification Source"},
    {LXUUIDTidingsDataSourceCharacteristicString, "Tidings Data Source"},
    {LXUUIDVantorMediaServiceString, "Vantor Media"},
    {LXUUIDTunectlRemoteCommandCharacteristicString, "Tunectl Remote Command"},
    {LXUUIDTunectlEntityUpdateCharacteristicString, "Tunectl Entity Update"},
    {LXUUIDTunectlEntityAttributeCharacteristicString, "Tunectl Entity Attribute"},
    {LXUUIDRefitlineProtocolServiceString, "Refitline"},
    {LXUUIDRefitDataControlPointCharacteristicString, "Refit Data Control Point"},
    {LXUUIDBloodPressureServiceString, "Blood Pressure"},
    {LXUUIDRunningSpeedAndCadenceServiceString, "Running Speed and Cadence"},
    {LXUUIDCyclingSpeedAndCadenceServiceString, "Cycling Speed and Cadence"},
    {LXUUIDCyclingPowerServiceString, "Cycling Power"},
    {LXUUIDGlucoseServiceString, "Glucose"},
    {LXUUIDHealthThermometerServiceString, "Health Thermometer"},
    {LXUUIDHeartRateServiceString, "Heart Rate"},
    {LXUUIDBodyCompositionServiceString, "Body Composition"},
    {LXUUIDWeightScaleServiceString, "Weight Scale"},
    {LXUUIDContinuousGlucoseMonitoringServiceString, "Continuous Glucose Monitoring"},
    {LXUUIDPulseOximeterServiceString, "Pulse Oximeter"},
    {LXUUIDInsulinDeliveryServiceString, "Insulin Delivery"},
    {LXUUIDPhysicalActivityMonitorServiceString, "Physical Activity Monitor"},
    {LXUUIDBondManagementServiceString, "Bond Management"},
    {LXUUIDSeamlinkServiceString, "Seamlink"},
    {LXUUIDSeamlinkCharacteristicString, "Seamlink"},
    {LXUUIDMIDIServiceString, "BLE MIDI"},
    {LXUUIDVoxlineServiceString, "Voxline"},
    {LXUUIDSupportedCodecsCharacteristicString, "Voxline Supported Codec"},
    {LXUUIDSelectedCodecCharacteristicString, "Voxline Select Codec"},
    {LXUUIDStartStreamingCharacteristicString, "Voxline Start Streaming"},
    {LXUUIDStopStreamingCharacteristicString, "Voxline Stop Streaming"},
    {LXUUIDSendDataCharacteristicString, "Voxline Send Data"},
    {LXUUIDEventIndicatorCharacteristicString, "Voxline Event Indicator"},
    {LXUUIDVantorHeadsetPropertyServiceString, "Vantor Headset Property"},
    {LXUUIDDosimetrySensitivityCharacteristicString, "Dosimetry Sensitivity"},
    {LXUUIDDosimetryVolumeCurveCharacteristicString, "Dosimetry Volume Curve"},
    {LXUUIDCommonAudioServiceString, "Common Audio Service"},
    {LXUUIDPublishedAudioCapabilitiesServiceString, "Published Audio Capabilities Service"},
    {LXUUIDSinkPACCharacteristicString, "Sink PAC"},
    {LXUUIDSourcePACCharacteristicString, "Source PAC"},
    {LXUUIDSinkAudioLocationsCharacteristicString, "Sink Audio Locations"},
    {LXUUIDSourceAudioLocationsCharacteristicString, "Source Audio Locations"},
    {LXUUIDAvailableAudioContextsCharacteristicString, "Available Audio Contexts"},
    {LXUUIDSupportedAudioContextsCharacteristicString, "Supported Audio Contexts"},
    {LXUUIDAudioStreamControlServiceString, "Audio Stream Control Service"},
    {LXUUIDSinkASECharacteristicString, "Sink ASE"},
    {LXUUIDSourceASECharacteristicString, "Source ASE"},
    {LXUUIDASEControlPointCharacteristicString, "ASE Control Point"},
    {LXUUIDHeartRateMeasurementCharacteristicString, "Heart Rate Measurement"},
    {LXUUIDBodySensorLocationCharacteristicString, "Body Sensor Location"},
    {LXUUIDHeartRateControlPointCharacteristicString, "Heart Rate Control Point"},
    {LXUUIDGenericHealthSensorServiceString, "Generic Health Sensor"},
    {LXUUIDHealthSensorFeaturesCharacteristicString, "Health Sensor Features"},
    {LXUUIDLiveHealthObservationsCharacteristicString, "Live Health Observations"},
    {LXUUIDStoredHealthObservationsCharacteristicString, "Stored Health Observations"},
    {LXUUIDRACPCharacteristicString, "RACP"},
    {LXUUIDGHSControlPointCharacteristicString, "GHS Control Point"},
    {LXUUIDObservationScheduleChangedCharacteristicString, "Observation Schedule Changed"},
    {LXUUIDElapsedTimeServiceString, "Elapsed Time"},
    {LXUUIDCurrentElapsedTimeCharacteristicString, "Current Elapsed Time"},
    {LXUUIDUserDataServiceString, "User Data"},
    {LXUUIDDatabaseChangeIncrementCharacteristicString, "Database Change Increment"},
    {LXUUIDUserIndexCharacteristicString, "User Index"},
    {LXUUIDUserControlPointCharacteristicString, "User Control Point"},
    {LXUUIDRegisteredUserCharacteristicString, "Registered User"},
};
static_assert(std::size(kNameRows) == 107);

// Keyed by UUIDString of each row's UUID (upper case, no "0x"). Built once, on first use;
// read without a lock afterwards.
const std::map<std::string, std::string_view, std::less<>>& nameTable() {
  static const auto table = [] {
    std::map<std::string, std::string_view, std::less<>> t;
    for (const auto& row : kNameRows) {
      auto uuid = LXUUID::initWithString(row.uuid, true);
      if (uuid) t.emplace(uuid->UUIDString(), row.name);
    }
    return t;
  }();
  return table;
}

}  // namespace

Ref<LXUUID> LXUUID::make(const Bytes& bytes, int8_t type) {
  struct Maker : LXUUID {
    Maker(const Bytes& b, int8_t t) : LXUUID(b, t) {}
  };
  return std::make_shared<Maker>(bytes, type);
}

Ref<LXUUID> LXUUID::UUIDWithString(std::string_view text) { return initWithString(text, false); }

Ref<LXUUID> LXUUID::initWithString(std::string_view text) { return initWithString(text, false); }

Ref<LXUUID> LXUUID::initWithString(std::string_view text, bool safe) {
  auto parsed = parseText(text);
  if (!parsed) {
    if (!safe) {
      (void)LX_ASSERT_MSG(false, "String %@ does not represent a valid UUID", platform::Value(text));
    }
    return nullptr;
  }
  return make(parsed->bytes, parsed->type);
}

Ref<LXUUID> LXUUID::UUIDWithData(std::span<const uint8_t> data) { return initWithData(data); }

Ref<LXUUID> LXUUID::initWithData(std::span<const uint8_t> data) {
  auto parsed = parseData(data);
  if (!parsed) {
    (void)LX_ASSERT_MSG(false, "Data %@ does not represent a valid UUID", dataValue(data));
    return nullptr;
  }
  return make(parsed->bytes, parsed->type);
}

Ref<LXUUID> LXUUID::UUIDWithVxUUID(const platform::Uuid::Bytes& uuid) { return initWithVxUUID(uuid); }

Ref<LXUUID> LXUUID::initWithVxUUID(const platform::Uuid::Bytes& uuid) { return make(uuid, kType128Bit); }

Ref<LXUUID> LXUUID::UUIDWithObUUID(const platform::Uuid& uuid) { return initWithObUUID(uuid); }

Ref<LXUUID> LXUUID::initWithObUUID(const platform::Uuid& uuid) { return make(uuid.bytes(), kType128Bit); }

Ref<LXUUID> LXUUID::fromDaemonData(std::span<const uint8_t> data) {
  auto parsed = parseData(data);
  if (!parsed) {
    LXLogComponent().error("Dropping UUID data of invalid length %zu: %@", data.size(), dataValue(data));
    return nullptr;
  }
  return make(parsed->bytes, parsed->type);
}

Ref<LXUUID> LXUUID::fromDaemonString(std::string_view text) {
  auto uuid = initWithString(text, true);
  if (!uuid) LXLogComponent().error("Dropping invalid UUID text %@", platform::Value(text));
  return uuid;
}

platform::Data LXUUID::data() const {
  auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(kTypeOffset[type_]);
  return platform::Data(begin, begin + static_cast<std::ptrdiff_t>(kTypeLength[type_]));
}

std::string LXUUID::UUIDString() const {
  if (type_ == kType128Bit) return platform::Uuid(bytes_).string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = kTypeOffset[type_]; i < kTypeOffset[type_] + kTypeLength[type_]; ++i) {
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 15];
  }
  return out;
}

std::string LXUUID::description() const {
  std::string text = UUIDString();
  const auto& table = nameTable();
  if (auto it = table.find(text); it != table.end()) return std::string(it->second);
  return text;
}

bool LXUUID::isEqual(const platform::Object& other) const {
  auto o = dynamic_cast<const LXUUID*>(&other);
  return o && o->bytes_ == bytes_;
}

size_t LXUUID::hash() const {
  uint64_t low = 0, high = 0;
  for (size_t i = 0; i < 8; ++i) {
    low |= static_cast<uint64_t>(bytes_[i]) << (8 * i);
    high |= static_cast<uint64_t>(bytes_[8 + i]) << (8 * i);
  }
  return static_cast<size_t>(low ^ high);
}
