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
#include <vector>

#include "platform/archive/Archivable.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "platform/object/Value.h"
#include "records/LXAudioLinkQualityInfo.h"
#include "tolvane/IpcCodec.h"

class LXControllerInfo : public platform::Object, public tolvane::TSIPCCodable, public platform::Archivable {
 public:
  // The name the class is archived and registered under.
  static constexpr std::string_view kArchiveClassName = "LXControllerInfo";

  using AudioLinkQualityArray = std::vector<platform::Ref<LXAudioLinkQualityInfo>>;

  static platform::Ref<LXControllerInfo> init();
  // Reads the IPC form; null (and the error, when asked for) when the value is not a
  // dictionary (-6756 "IPC non-dict") or a key is of the wrong kind, out of range, of the
  // wrong length ("btAd" must be 6 bytes) or an "auLQ" element does not decode.
  static platform::Ref<LXControllerInfo> initWithIPCObject(const platform::IpcValue& value,
                                                            platform::Ref<platform::Error>* error = nullptr);
  // Converts the dictionary to IPC and reads that; -6700 "LXControllerInfo convert IPC dict
  // failed" when it has no IPC form.
  static platform::Ref<LXControllerInfo> initWithDictionary(const platform::Value::Dictionary& dict,
                                                             platform::Ref<platform::Error>* error = nullptr);

  // Writes the fields that are not zero or absent ("fLEal" only when true).
  void encodeWithIPCObject(platform::IpcValue& dict) const override;
  // The IPC form as a plain dictionary; empty when it has no plain form.
  platform::Value::Dictionary dictionaryRepresentation() const;

  // Secure archive form: the dictionary form under "ctrI" (lastChipsetInitError is not carried).
  static bool supportsSecureCoding() { return true; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  // Reads the object under "ctrI" (numbers, strings, audio link quality records, arrays,
  // dictionaries, data, errors and UUIDs allowed) through initWithDictionary; none, without an
  // error of its own, when the key is absent or the dictionary does not make a record.
  static platform::Ref<LXControllerInfo> initWithCoder(platform::KeyedUnarchiver& coder);

  // Detail (low byte) 20 or below: several lines; above: one line. Bit 27 of the level
  // leaves out the class name of the one-line form.
  std::string descriptionWithLevel(int32_t level) const;
  std::string description() const override;  // level 50
  std::string className() const override { return "LXControllerInfo"; }
  bool isEqual(const platform::Object& other) const override;
  size_t hash() const override;

  // Cloud-sync staging: 1 InitialStaged, 2 UpdateStaged, 3 Uploaded; 0 none.
  uint8_t cloudSyncStatus() const { return cloudSyncStatus_; }
  void setCloudSyncStatus(uint8_t v) { cloudSyncStatus_ = v; }
  uint8_t fastLEConnectionInfoVersion() const { return fastLEConnectionInfoVersion_; }
  void setFastLEConnectionInfoVersion(uint8_t v) { fastLEConnectionInfoVersion_ = v; }
  // Host transport: 1 VantorBT, 2 PCIe, 3 UART, 4 USB; 0 unknown.
  int8_t hciTransportType() const { return hciTransportType_; }
  void setHciTransportType(int8_t v) { hciTransportType_ = v; }
  uint8_t leaVersion() const { return leaVersion_; }
  void setLeaVersion(uint8_t v) { leaVersion_ = v; }
  uint8_t lmpVersion() const { return lmpVersion_; }
  void setLmpVersion(uint8_t v) { lmpVersion_ = v; }
  // 1 Bluetooth SIG, 2 USB; 0 unknown.
  uint8_t vendorIDSource() const { return vendorIDSource_; }
  void setVendorIDSource(uint8_t v) { vendorIDSource_ = v; }
  bool fastLEConnectionAllowed() const { return fastLEConnectionAllowed_; }
  void setFastLEConnectionAllowed(bool v) { fastLEConnectionAllowed_ = v; }
  uint16_t vendorID() const { return vendorID_; }
  void setVendorID(uint16_t v) { vendorID_ = v; }
  // 0 Unknown, 1 Off, 2 On.
  int32_t discoverableState() const { return discoverableState_; }
  void setDiscoverableState(int32_t v) { discoverableState_ = v; }
  int32_t inquiryState() const { return inquiryState_; }
  void setInquiryState(int32_t v) { inquiryState_ = v; }
  uint32_t productID() const { return productID_; }
  void setProductID(uint32_t v) { productID_ = v; }
  // LXServiceFlags bits.
  uint32_t supportedServices() const { return supportedServices_; }
  void setSupportedServices(uint32_t v) { supportedServices_ = v; }
  const std::optional<AudioLinkQualityArray>& audioLinkQualityArray() const { return audioLinkQualityArray_; }
  void setAudioLinkQualityArray(std::optional<AudioLinkQualityArray> v) { audioLinkQualityArray_ = std::move(v); }
  // The manager states (0 Unknown ... 5 PoweredOn, 10 Restricted).
  int64_t bluetoothState() const { return bluetoothState_; }
  void setBluetoothState(int64_t v) { bluetoothState_ = v; }
  const std::optional<std::string>& chipsetID() const { return chipsetID_; }
  void setChipsetID(std::optional<std::string> v) { chipsetID_ = std::move(v); }
  const std::optional<platform::Data>& fastLEConnectionInfoData() const { return fastLEConnectionInfoData_; }
  void setFastLEConnectionInfoData(std::optional<platform::Data> v) { fastLEConnectionInfoData_ = std::move(v); }
  const std::optional<std::string>& firmwareName() const { return firmwareName_; }
  void setFirmwareName(std::optional<std::string> v) { firmwareName_ = std::move(v); }
  const std::optional<std::string>& firmwareVersion() const { return firmwareVersion_; }
  void setFirmwareVersion(std::optional<std::string> v) { firmwareVersion_ = std::move(v); }
  // The controller's address, 6 bytes.
  const std::optional<platform::Data>& hardwareAddressData() const { return hardwareAddressData_; }
  void setHardwareAddressData(std::optional<platform::Data> v) { hardwareAddressData_ = std::move(v); }
  // Kept only in the object that holds it: not carried by the IPC form.
  const platform::Ref<platform::Error>& lastChipsetInitError() const { return lastChipsetInitError_; }
  void setLastChipsetInitError(platform::Ref<platform::Error> v) { lastChipsetInitError_ = std::move(v); }

  // The record's IPC fields, in the order they are written and read.
  static const tolvane::IpcFieldTable<LXControllerInfo>& ipcFields();

 protected:
  LXControllerInfo() = default;

 private:
  uint8_t cloudSyncStatus_ = 0;
  uint8_t fastLEConnectionInfoVersion_ = 0;
  int8_t hciTransportType_ = 0;
  uint8_t leaVersion_ = 0;
  uint8_t lmpVersion_ = 0;
  uint8_t vendorIDSource_ = 0;
  bool fastLEConnectionAllowed_ = false;
  uint16_t vendorID_ = 0;
  int32_t discoverableState_ = 0;
  int32_t inquiryState_ = 0;
  uint32_t productID_ = 0;
  uint32_t supportedServices_ = 0;
  std::optional<AudioLinkQualityArray> audioLinkQualityArray_;
  int64_t bluetoothState_ = 0;
  std::optional<std::string> chipsetID_;
  std::optional<platform::Data> fastLEConnectionInfoData_;
  std::optional<std::string> firmwareName_;
  std::optional<std::string> firmwareVersion_;
  std::optional<platform::Data> hardwareAddressData_;
  platform::Ref<platform::Error> lastChipsetInitError_;
};

// Name of a link manager protocol version: 0 "Unknown", 1 "1.1" ... 13 "5.4"; "?" above.
const char* LXLMPVersionToString(uint8_t version);
