#include <luxwire/records/LXControllerInfo.h>

#include <luxwire/core/LXManager.h>
#include "platform/archive/ArchiveRegistry.h"
#include <luxwire/records/LXFlagNames.h>
#include "tolvane/Printers.h"

using platform::Value;

namespace {

[[maybe_unused]] const bool kArchiveClassRegistered =
    platform::registerArchivableClass<LXControllerInfo>(std::string(LXControllerInfo::kClassName));

// Bit 27 of a description level: leave out the class name.
constexpr int32_t kDescriptionNoClassName = 1 << 27;

constexpr const char* kLMPVersionNames[] = {
    "Unknown", "1.1", "1.2", "2.0", "2.1", "3.0", "4.0", "4.1", "4.2", "5.0", "5.1", "5.2", "5.3", "5.4",
};

const char* stateName(int32_t state) {  // discoverable and inquiry states
  switch (state) {
    case 0: return "Unknown";
    case 1: return "Off";
    case 2: return "On";
    default: return "?";
  }
}

const char* transportName(int8_t transport) {
  switch (transport) {
    case 1: return "VantorBT";
    case 2: return "PCIe";
    case 3: return "UART";
    case 4: return "USB";
    default: return "?";
  }
}

const char* syncStatusName(uint8_t status) {
  switch (status) {
    case 1: return "InitialStaged";
    case 2: return "UpdateStaged";
    case 3: return "Uploaded";
    default: return "?";
  }
}

// The multi-line form names 0 too; the one-line form prints the source only when it is set.
const char* vendorSourceName(uint8_t source) {
  switch (source) {
    case 0: return "Unknown";
    case 1: return "Bluetooth";
    case 2: return "USB";
    default: return "?";
  }
}

}  // namespace

const char* LXLMPVersionToString(uint8_t version) {
  return version < std::size(kLMPVersionNames) ? kLMPVersionNames[version] : "?";
}

const tolvane::IpcFieldTable<LXControllerInfo>& LXControllerInfo::ipcFields() {
  using namespace tolvane;
  using R = LXControllerInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::audioLinkQualityArray_>("auLQ"),
      ipcField<&R::bluetoothState_>("pwrS"),
      ipcField<&R::chipsetID_>("chip"),
      ipcField<&R::cloudSyncStatus_>("clSy"),
      ipcField<&R::discoverableState_>("dsSt"),
      ipcField<&R::fastLEConnectionAllowed_>("fLEal"),
      ipcField<&R::fastLEConnectionInfoVersion_>("fLEVe"),
      ipcField<&R::fastLEConnectionInfoData_>("fLEDt"),
      ipcField<&R::firmwareName_>("frmN"),
      ipcField<&R::firmwareVersion_>("frmV"),
      ipcFixedDataField<&R::hardwareAddressData_>("btAd", 6),
      ipcField<&R::hciTransportType_>("hciT"),
      ipcField<&R::inquiryState_>("inqS"),
      ipcField<&R::leaVersion_>("fLEAVe"),
      ipcField<&R::lmpVersion_>("lmpV"),
      ipcField<&R::productID_>("pid"),
      ipcField<&R::supportedServices_>("supS"),
      ipcField<&R::vendorID_>("vid"),
      ipcField<&R::vendorIDSource_>("vidS"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXControllerInfo::descriptionWithLevel(int32_t level) const {
  using tolvane::appendF;
  std::string out;
  const bool sameFirmware = firmwareName_ == firmwareVersion_;
  const std::string services = LXServiceFlagsToString(supportedServices_);

  if ((level & 0xFF) <= 20) {
    if (audioLinkQualityArray_) {
      for (const auto& sample : *audioLinkQualityArray_) {
        if (!sample) continue;
        const Value name = sample->deviceName() ? Value(*sample->deviceName()) : Value();
        appendF(out, "Audio Link Quality (%@):\n%@", name, sample->descriptionWithLevel(20));
      }
    }
    appendF(out, "Bluetooth state:    %s\n", LXManagerStateToString(bluetoothState_));
    if (chipsetID_) appendF(out, "Chipset ID:         %@\n", *chipsetID_);
    appendF(out, "Discoverable:       %s\n", stateName(discoverableState_));
    if (sameFirmware) {
      if (firmwareVersion_) appendF(out, "Firmware version:   %@\n", *firmwareVersion_);
    } else {
      if (firmwareName_) appendF(out, "Firmware name:      %@\n", *firmwareName_);
      if (firmwareVersion_) appendF(out, "Firmware version:   %@\n", *firmwareVersion_);
    }
    if (hardwareAddressData_)
      appendF(out, "Hardware Address:   %@\n", tolvane::printHardwareAddress(*hardwareAddressData_));
    appendF(out, "PID/VID/VIDSrc:     0x%04X / 0x%04X / %s\n", productID_, vendorID_, vendorSourceName(vendorIDSource_));
    if (hciTransportType_ != 0) appendF(out, "HCI Transport:      %s\n", transportName(hciTransportType_));
    appendF(out, "Inquiry state:      %s\n", stateName(inquiryState_));
    appendF(out, "LMP version:        %d (%s)\n", lmpVersion_, LXLMPVersionToString(lmpVersion_));
    appendF(out, "Supported services: %@\n", services);
    return out;
  }

  if (!(level & kDescriptionNoClassName)) out += "LXControllerInfo";
  if (audioLinkQualityArray_ && !audioLinkQualityArray_->empty()) {
    out += ", AuLQ [";
    tolvane::SeparatorState separator;
    for (const auto& sample : *audioLinkQualityArray_) {
      const char* lead = separator.started ? ", " : "";
      separator.started = true;
      appendF(out, "%s{%@}", lead, sample ? sample->description() : std::string("(null)"));
    }
    out += "]";
  }
  appendF(out, ", BlSt %s", LXManagerStateToString(bluetoothState_));
  appendF(out, ", DcsS %s", stateName(discoverableState_));
  if (chipsetID_) appendF(out, ", Chip %@", *chipsetID_);
  if (cloudSyncStatus_ != 0) appendF(out, ", Sync Status: %s", syncStatusName(cloudSyncStatus_));
  if (fastLEConnectionInfoVersion_ != 0)
    appendF(out, ", FastLE v%d, Allowed: %s", fastLEConnectionInfoVersion_, fastLEConnectionAllowed_ ? "yes" : "no");
  if (sameFirmware) {
    if (firmwareVersion_) appendF(out, ", FrmV %@", *firmwareVersion_);
  } else {
    if (firmwareName_) appendF(out, ", FrmN %@", *firmwareName_);
    if (firmwareVersion_) appendF(out, ", FrmV %@", *firmwareVersion_);
  }
  if (hardwareAddressData_) appendF(out, ", HWAd %@", tolvane::printHardwareAddress(*hardwareAddressData_));
  if (productID_ != 0) appendF(out, ", PID: 0x%04X", productID_);
  if (vendorID_ != 0) appendF(out, ", VID: 0x%04X", vendorID_);
  if (vendorIDSource_ != 0) appendF(out, ", VIDS: %s", vendorSourceName(vendorIDSource_));
  if (hciTransportType_ != 0) appendF(out, ", HCIT %s", transportName(hciTransportType_));
  appendF(out, ", InqS %s", stateName(inquiryState_));
  appendF(out, ", LMPv %d (%s)", lmpVersion_, LXLMPVersionToString(lmpVersion_));
  appendF(out, ", SSrv: %@", services);
  return out;
}

std::string LXControllerInfo::description() const { return descriptionWithLevel(50); }
