#pragma once
// What is known of one Bluetooth controller: identity (vendor, product, chipset, firmware,
// address, protocol versions, transport), state (power, discoverable, inquiry), supported
// services, fast-LE-connection data, cloud-sync staging and recent audio link quality
// samples.
//
// The controller service receives it in its information reply, device records nest it under
// "ctrI", and the per-user service stores it. A plain value record: every field is only
// stored and read; a copy is the record itself; equality is by content. Its secure archive
// form is the dictionary form under "ctrI".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/records/LXAudioLinkQualityInfo.h>
#include <luxwire/records/LXRecord.h>

// The IPC reader fails when a key is of the wrong kind, out of range, of the wrong length
// ("btAd" must be 6 bytes) or an "auLQ" element does not decode. The dictionary form is
// empty when the IPC form has none; the archive form does not carry lastChipsetInitError,
// which takes part in equality all the same.
class LXControllerInfo : public LXRecord<LXControllerInfo, kLXRecordContentEquality | kLXRecordArchiveForm |
                                                               kLXRecordEmptyDictionaryWhenNone> {
 public:
  // The name the class is archived and registered under.
  static constexpr std::string_view kClassName = "LXControllerInfo";
  // Archive key of the dictionary form, and what that dictionary may hold.
  static constexpr std::string_view kArchiveKey = "ctrI";
  static constexpr std::string_view kArchiveAllowedClasses[] = {
      platform::kArchiveClassNumber, platform::kArchiveClassString, LXAudioLinkQualityInfo::kClassName,
      platform::kArchiveClassArray,  platform::kArchiveClassDictionary, platform::kArchiveClassData,
      platform::kArchiveClassError,  platform::kArchiveClassUuid};

  using AudioLinkQualityArray = std::vector<platform::Ref<LXAudioLinkQualityInfo>>;

  // Detail (low byte) 20 or below: several lines; above: one line. Bit 27 of the level
  // leaves out the class name of the one-line form.
  std::string descriptionWithLevel(int32_t level) const;
  std::string description() const override;  // level 50

  // The record's IPC fields, in the order they are written and read.
  static const tolvane::IpcFieldTable<LXControllerInfo>& ipcFields();
  // Compared and hashed beside the IPC fields.
  static constexpr auto recordExtraMembers() { return std::tuple{&LXControllerInfo::lastChipsetInitError_}; }

 protected:
  LXControllerInfo() = default;

  // Cloud-sync staging: 1 InitialStaged, 2 UpdateStaged, 3 Uploaded; 0 none.
  LX_RECORD_SCALAR(uint8_t, cloudSyncStatus, setCloudSyncStatus)
  LX_RECORD_SCALAR(uint8_t, fastLEConnectionInfoVersion, setFastLEConnectionInfoVersion)
  // Host transport: 1 VantorBT, 2 PCIe, 3 UART, 4 USB; 0 unknown.
  LX_RECORD_SCALAR(int8_t, hciTransportType, setHciTransportType)
  LX_RECORD_SCALAR(uint8_t, leaVersion, setLeaVersion)
  LX_RECORD_SCALAR(uint8_t, lmpVersion, setLmpVersion)
  // 1 Bluetooth SIG, 2 USB; 0 unknown.
  LX_RECORD_SCALAR(uint8_t, vendorIDSource, setVendorIDSource)
  LX_RECORD_SCALAR(bool, fastLEConnectionAllowed, setFastLEConnectionAllowed)
  LX_RECORD_SCALAR(uint16_t, vendorID, setVendorID)
  // 0 Unknown, 1 Off, 2 On.
  LX_RECORD_SCALAR(int32_t, discoverableState, setDiscoverableState)
  LX_RECORD_SCALAR(int32_t, inquiryState, setInquiryState)
  LX_RECORD_SCALAR(uint32_t, productID, setProductID)
  // LXServiceFlags bits.
  LX_RECORD_SCALAR(uint32_t, supportedServices, setSupportedServices)
  LX_RECORD_OBJECT(std::optional<AudioLinkQualityArray>, audioLinkQualityArray, setAudioLinkQualityArray)
  // The manager states (0 Unknown ... 5 PoweredOn, 10 Restricted).
  LX_RECORD_SCALAR(int64_t, bluetoothState, setBluetoothState)
  LX_RECORD_OBJECT(std::optional<std::string>, chipsetID, setChipsetID)
  LX_RECORD_OBJECT(std::optional<platform::Data>, fastLEConnectionInfoData, setFastLEConnectionInfoData)
  LX_RECORD_OBJECT(std::optional<std::string>, firmwareName, setFirmwareName)
  LX_RECORD_OBJECT(std::optional<std::string>, firmwareVersion, setFirmwareVersion)
  // The controller's address, 6 bytes.
  LX_RECORD_OBJECT(std::optional<platform::Data>, hardwareAddressData, setHardwareAddressData)
  // Kept only in the object that holds it: not carried by the IPC form.
  LX_RECORD_OBJECT(platform::Ref<platform::Error>, lastChipsetInitError, setLastChipsetInitError)
};

// Name of a link manager protocol version: 0 "Unknown", 1 "1.1" ... 13 "5.4"; "?" above.
LX_EXPORT const char* LXLMPVersionToString(uint8_t version);
