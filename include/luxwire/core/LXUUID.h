#pragma once
// LXUUID: a Bluetooth UUID (GATT service, characteristic or descriptor, advertised
// service, L2CAP or SDP service). It always holds the full 128-bit value, so UUIDs
// written in different widths compare equal, and it remembers the width it was given
// in (16, 32 or 128 bit), which is how it prints and how it travels to the daemon.
// Immutable; usable from any thread. Its copy is the object itself.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>

// The Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB. Short forms are this
// value with their bytes (most significant first) at bytes 2-3 (16-bit) or 0-3 (32-bit).
inline constexpr std::array<uint8_t, 16> LXBluetoothBaseUUIDData = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

class LX_EXPORT LXUUID : public platform::Object {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // Values of type(): the width the UUID was given in.
  static constexpr int8_t kType16Bit = 0;
  static constexpr int8_t kType32Bit = 1;
  static constexpr int8_t kType128Bit = 2;

  // Text forms: 4 hex digits (16-bit), 8 (32-bit) or the 36-character canonical text
  // (128-bit), either case, optionally prefixed "0x"/"0X". Invalid text is a caller error:
  // it fails the assertion "String %@ does not represent a valid UUID" and gives null
  // (the assertion throws when the handler is in throwing mode).
  static platform::Ref<LXUUID> UUIDWithString(std::string_view text);
  static platform::Ref<LXUUID> initWithString(std::string_view text);
  // With safe set, invalid text gives null without an assertion: the form for text that
  // comes from outside the caller's code.
  static platform::Ref<LXUUID> initWithString(std::string_view text, bool safe);

  // 2, 4 or 16 bytes give a 16-, 32- or 128-bit UUID. Any other length (an empty or
  // absent buffer included) fails the assertion "Data %@ does not represent a valid UUID"
  // and gives null.
  static platform::Ref<LXUUID> UUIDWithData(std::span<const uint8_t> data);
  static platform::Ref<LXUUID> initWithData(std::span<const uint8_t> data);

  // 128-bit UUIDs from the platform's raw 16-byte UUID and from its UUID value.
  static platform::Ref<LXUUID> UUIDWithVxUUID(const platform::Uuid::Bytes& uuid);
  static platform::Ref<LXUUID> initWithVxUUID(const platform::Uuid::Bytes& uuid);
  static platform::Ref<LXUUID> UUIDWithObUUID(const platform::Uuid& uuid);
  static platform::Ref<LXUUID> initWithObUUID(const platform::Uuid& uuid);

  // For bytes and texts received from the daemon: an invalid length or text never
  // asserts; it is logged at error level and gives null, so the caller drops the element.
  static platform::Ref<LXUUID> fromDaemonData(std::span<const uint8_t> data);
  static platform::Ref<LXUUID> fromDaemonString(std::string_view text);

  // The full 128-bit value, byte 0 being the first two digits of the canonical text.
  const Bytes& bytes() const { return bytes_; }
  // kType16Bit, kType32Bit or kType128Bit.
  int8_t type() const { return type_; }

  // The UUID's own bytes: 2, 4 or 16 of them by its width. This is what goes to the daemon.
  platform::Data data() const;
  // "180A", "0000180A" or the canonical 36-character text, upper case.
  std::string UUIDString() const;

  std::string className() const override { return "LXUUID"; }
  // The well-known name of the UUID when its UUIDString has one, else the UUIDString.
  std::string description() const override;
  // Equal to any LXUUID with the same 16 bytes, whatever the widths.
  bool isEqual(const platform::Object& other) const override;
  // Bytes 0-7 and 8-15 read as little-endian 64-bit integers, combined by exclusive or.
  size_t hash() const override;

 protected:
  LXUUID(const Bytes& bytes, int8_t type) : bytes_(bytes), type_(type) {}

 private:
  static platform::Ref<LXUUID> make(const Bytes& bytes, int8_t type);
  Bytes bytes_;
  int8_t type_;
};

// Well-known UUIDs, as the texts callers pass to LXUUID::UUIDWithString.
inline constexpr const char* LXUUIDGenericAccessProfileString = "1800";
inline constexpr const char* LXUUIDGenericAttributeProfileString = "1801";
inline constexpr const char* LXUUIDCharacteristicExtendedPropertiesString = "2900";
inline constexpr const char* LXUUIDCharacteristicUserDescriptionString = "2901";
inline constexpr const char* LXUUIDClientCharacteristicConfigurationString = "2902";
inline constexpr const char* LXUUIDServerCharacteristicConfigurationString = "2903";
inline constexpr const char* LXUUIDCharacteristicFormatString = "2904";
inline constexpr const char* LXUUIDCharacteristicAggregateFormatString = "2905";
inline constexpr const char* LXUUIDCharacteristicValidRangeString = "2906";
inline constexpr const char* LXUUIDCharacteristicObservationScheduleString = "2910";
inline constexpr const char* LXUUIDDeviceNameString = "2A00";
inline constexpr const char* LXUUIDAppearanceString = "2A01";
inline constexpr const char* LXUUIDPeripheralPrivacyFlagString = "2A02";
inline constexpr const char* LXUUIDReconnectionAddressString = "2A03";
inline constexpr const char* LXUUIDPeripheralPreferredConnectionParametersString = "2A04";
inline constexpr const char* LXUUIDServiceChangedString = "2A05";
inline constexpr const char* LXUUIDCurrentTimeServiceString = "1805";
inline constexpr const char* LXUUIDCurrentTimeCharacteristicString = "2A2B";
inline constexpr const char* LXUUIDLocalTimeInformationCharacteristicString = "2A0F";
inline constexpr const char* LXUUIDDeviceInformationServiceString = "180A";
inline constexpr const char* LXUUIDManufacturerNameStringCharacteristicString = "2A29";
inline constexpr const char* LXUUIDModelNumberStringCharacteristicString = "2A24";
inline constexpr const char* LXUUIDSerialNumberStringCharacteristicString = "2A25";
inline constexpr const char* LXUUIDHardwareRevisionStringCharacteristicString = "2A27";
inline constexpr const char* LXUUIDFirmwareRevisionStringCharacteristicString = "2A26";
inline constexpr const char* LXUUIDSoftwareRevisionStringCharacteristicString = "2A28";
inline constexpr const char* LXUUIDSystemIDCharacteristicString = "2A23";
inline constexpr const char* LXUUIDIEEERegulatoryCertificationDataList = "2A2A";
inline constexpr const char* LXUUIDPnPIDCharacteristicString = "2A50";
inline constexpr const char* LXUUIDUDIForMedicalDevicesCharacteristicString = "2BFF";
inline constexpr const char* LXUUIDBatteryServiceString = "180F";
inline constexpr const char* LXUUIDBatteryLevelCharacteristicString = "2A19";
inline constexpr const char* LXUUIDBatteryPowerStateCharacteristicString = "2A1A";
inline constexpr const char* LXUUIDHumanInterfaceDeviceServiceString = "1812";
inline constexpr const char* LXUUIDProtocolModeCharacteristicString = "2A4E";
inline constexpr const char* LXUUIDReportCharacteristicString = "2A4D";
inline constexpr const char* LXUUIDReportMapCharacteristicString = "2A4B";
inline constexpr const char* LXUUIDBootKeyboardInputReportCharacteristicString = "2A22";
inline constexpr const char* LXUUIDBootKeyboardOutputReportCharacteristicString = "2A32";
inline constexpr const char* LXUUIDBootMouseInputReportCharacteristicString = "2A33";
inline constexpr const char* LXUUIDHIDInformationCharacteristicString = "2A4A";
inline constexpr const char* LXUUIDHIDControlPointCharacteristicString = "2A4C";
inline constexpr const char* LXUUIDReportReferenceDescriptorString = "2908";
inline constexpr const char* LXUUIDL2CAPPSMCharacteristicString = "ABDD3056-28FA-441D-A470-55A75A52553A";
inline constexpr const char* LXUUIDVantorNotificationCenterServiceString = "7905F431-B5CE-4E99-A40F-4B1E122D00D0";
inline constexpr const char* LXUUIDTidingsControlPointCharacteristicString = "69D1D8F3-45E1-49A8-9821-9BBDFDAAD9D9";
inline constexpr const char* LXUUIDTidingsNotificationSourceCharacteristicString = "9FBF120D-6301-42D9-8C58-25E699A21DBD";
inline constexpr const char* LXUUIDTidingsDataSourceCharacteristicString = "22EAC6E9-24D6-4BB5-BE44-B36ACE7C7BFB";
inline constexpr const char* LXUUIDVantorMediaServiceString = "89D3502B-0F36-433A-8EF4-C502AD55F8DC";
inline constexpr const char* LXUUIDTunectlRemoteCommandCharacteristicString = "9B3C81D8-57B1-4A8A-B8DF-0E56F7CA51C2";
inline constexpr const char* LXUUIDTunectlEntityUpdateCharacteristicString = "2F7CABCE-808D-411F-9A0C-BB92BA96C102";
inline constexpr const char* LXUUIDTunectlEntityAttributeCharacteristicString = "C6B2F38C-23AB-46D8-A6AB-A3A870BBD5D7";
inline constexpr const char* LXUUIDRefitlineProtocolServiceString = "4715650B-5E9D-4AC2-B898-A4FC0AA5DF78";
inline constexpr const char* LXUUIDRefitDataControlPointCharacteristicString = "94110001-6D9B-4225-A4F1-6A4A7F01B0DE";
inline constexpr const char* LXUUIDVantorAccessoryReconnectServiceString = "9AA4730F-B25C-4CC3-B821-C931559FC196";
inline constexpr const char* LXUUIDBloodPressureServiceString = "1810";
inline constexpr const char* LXUUIDRunningSpeedAndCadenceServiceString = "1814";
inline constexpr const char* LXUUIDCyclingSpeedAndCadenceServiceString = "1816";
inline constexpr const char* LXUUIDCyclingPowerServiceString = "1818";
inline constexpr const char* LXUUIDGlucoseServiceString = "1808";
inline constexpr const char* LXUUIDHealthThermometerServiceString = "1809";
inline constexpr const char* LXUUIDHeartRateServiceString = "180D";
inline constexpr const char* LXUUIDBodyCompositionServiceString = "181B";
inline constexpr const char* LXUUIDWeightScaleServiceString = "181D";
inline constexpr const char* LXUUIDContinuousGlucoseMonitoringServiceString = "181F";
inline constexpr const char* LXUUIDPulseOximeterServiceString = "1822";
inline constexpr const char* LXUUIDInsulinDeliveryServiceString = "183A";
inline constexpr const char* LXUUIDPhysicalActivityMonitorServiceString = "183E";
inline constexpr const char* LXUUIDBondManagementServiceString = "181E";
inline constexpr const char* LXUUIDSeamlinkServiceString = "D0611E78-BBB4-4591-A5F8-487910AE4366";
inline constexpr const char* LXUUIDSeamlinkCharacteristicString = "8667556C-9A37-4C91-84ED-54EE27D90049";
inline constexpr const char* LXUUIDMIDIServiceString = "03B80E5A-EDE8-4B33-A751-6CE34EC4C700";
inline constexpr const char* LXUUIDVoxlineServiceString = "9bd708d7-64c7-4e9f-9ded-f6b6c4551967";
inline constexpr const char* LXUUIDSupportedCodecsCharacteristicString = "f195b8fb-a9e2-4401-858b-2f87a06928a8";
inline constexpr const char* LXUUIDSelectedCodecCharacteristicString = "e1f9b835-7e47-413d-af94-c68e574b8f7e";
inline constexpr const char* LXUUIDStartStreamingCharacteristicString = "a08ce5ef-698a-42a2-b980-7f3ac00b3845";
inline constexpr const char* LXUUIDStopStreamingCharacteristicString = "6288ea2d-7b89-47ad-890b-9fa6bf3cfc58";
inline constexpr const char* LXUUIDSendDataCharacteristicString = "3f1c161d-6473-4746-91f5-6d27610780c6";
inline constexpr const char* LXUUIDEventIndicatorCharacteristicString = "c7c6947d-3165-4bcb-8eaf-b328896cb531";
inline constexpr const char* LXUUIDVantorHeadsetPropertyServiceString = "7798082b-b7b7-45a6-9933-563492efe04e";
inline constexpr const char* LXUUIDDosimetrySensitivityCharacteristicString = "82f6bc0a-1bca-4873-afc9-ec5890e3469a";
inline constexpr const char* LXUUIDDosimetryVolumeCurveCharacteristicString = "d5f96afa-2f2c-41bb-a7e6-f54abe6235b4";
inline constexpr const char* LXUUIDCommonAudioServiceString = "1853";
inline constexpr const char* LXUUIDPublishedAudioCapabilitiesServiceString = "1850";
inline constexpr const char* LXUUIDSinkPACCharacteristicString = "2BC9";
inline constexpr const char* LXUUIDSourcePACCharacteristicString = "2BCB";
inline constexpr const char* LXUUIDSinkAudioLocationsCharacteristicString = "2BCA";
inline constexpr const char* LXUUIDSourceAudioLocationsCharacteristicString = "2BCC";
inline constexpr const char* LXUUIDAvailableAudioContextsCharacteristicString = "2BCD";
inline constexpr const char* LXUUIDSupportedAudioContextsCharacteristicString = "2BCE";
inline constexpr const char* LXUUIDAudioStreamControlServiceString = "184E";
inline constexpr const char* LXUUIDSinkASECharacteristicString = "2BC4";
inline constexpr const char* LXUUIDSourceASECharacteristicString = "2BC5";
inline constexpr const char* LXUUIDASEControlPointCharacteristicString = "2BC6";
inline constexpr const char* LXUUIDHeartRateMeasurementCharacteristicString = "0x2A37";
inline constexpr const char* LXUUIDBodySensorLocationCharacteristicString = "0x2A38";
inline constexpr const char* LXUUIDHeartRateControlPointCharacteristicString = "0x2A39";
inline constexpr const char* LXUUIDCyclingPowerMeasurement = "0x2A63";
inline constexpr const char* LXUUIDCyclingPowerVector = "0x2A64";
inline constexpr const char* LXUUIDCyclingPowerFeature = "0x2A65";
inline constexpr const char* LXUUIDCyclingPowerControlPoint = "0x2A66";
inline constexpr const char* LXUUIDCSCMeasurement = "0x2A5B";
inline constexpr const char* LXUUIDCSCFeature = "0x2A5C";
inline constexpr const char* LXUUIDSensorLocation = "0x2A5D";
inline constexpr const char* LXUUIDGenericHealthSensorServiceString = "1840";
inline constexpr const char* LXUUIDHealthSensorFeaturesCharacteristicString = "2BF3";
inline constexpr const char* LXUUIDLiveHealthObservationsCharacteristicString = "2B8B";
inline constexpr const char* LXUUIDStoredHealthObservationsCharacteristicString = "2BDD";
inline constexpr const char* LXUUIDRACPCharacteristicString = "2A52";
inline constexpr const char* LXUUIDGHSControlPointCharacteristicString = "2BF4";
inline constexpr const char* LXUUIDObservationScheduleChangedCharacteristicString = "2BF1";
inline constexpr const char* LXUUIDElapsedTimeServiceString = "183F";
inline constexpr const char* LXUUIDCurrentElapsedTimeCharacteristicString = "2BF2";
inline constexpr const char* LXUUIDUserDataServiceString = "181C";
inline constexpr const char* LXUUIDDatabaseChangeIncrementCharacteristicString = "2A99";
inline constexpr const char* LXUUIDUserIndexCharacteristicString = "2A9A";
inline constexpr const char* LXUUIDUserControlPointCharacteristicString = "2A9F";
inline constexpr const char* LXUUIDRegisteredUserCharacteristicString = "2B37";
inline constexpr const char* LXUUIDLEDashcastServiceString = "FC94";
inline constexpr const char* LXUUIDLEDashcastL2CAPPSMCharacteristicString = "F20BFCDB-B5B1-484F-AFBA-29DDE86C972E";
