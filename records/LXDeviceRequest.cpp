#include <luxwire/records/LXDeviceRequest.h>

#include <vector>

#include <luxwire/platform/format/Format.h>
#include "tolvane/Printers.h"

const char* LXBandToString(uint8_t band) {
  for (const LXBandName& row : kLXBandNames)
    if (row.value == band) return row.name;
  return "?";
}

const tolvane::IpcFieldTable<LXDeviceRequest>& LXDeviceRequest::ipcFields() {
  using namespace tolvane;
  using R = LXDeviceRequest;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::requestFlags_>(kLXDeviceRequestKeyFlags),
      ipcField<&R::timeoutSeconds_>(kLXDeviceRequestKeyTimeout),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXDeviceRequest::description() const {
  std::string text = platform::format("%@, RF %@", std::string(kClassName),
                                      tolvane::printFlags32(requestFlags_, kLXDeviceRequestFlagsNames.data()));
  // A NaN is not 0, so it prints too.
  if (timeoutSeconds_ != 0) text += platform::format(", TO %.3f", timeoutSeconds_);
  return text.empty() ? "?" : text;
}

const tolvane::IpcFieldTable<LXDeviceResponse>& LXDeviceResponse::ipcFields() {
  using namespace tolvane;
  using R = LXDeviceResponse;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::btBand_>(kLXDeviceResponseKeyBand),
      ipcField<&R::connectionHandle_>(kLXDeviceResponseKeyHandle),
      ipcField<&R::core0TargetPower_>(kLXDeviceResponseKeyCore0TargetPower),
      ipcField<&R::core1TargetPower_>(kLXDeviceResponseKeyCore1TargetPower),
      ipcField<&R::currentPCAP_>(kLXDeviceResponseKeyCurrentPCAP),
      ipcField<&R::identifier_>(kLXDeviceResponseKeyIdentifier),
      ipcField<&R::rssi_>(kLXDeviceResponseKeyRSSI),
      ipcField<&R::sniffInterval_>(kLXDeviceResponseKeySniffInterval),
      ipcField<&R::txPower_>(kLXDeviceResponseKeyTxPower),
      ipcField<&R::txPowerMax_>(kLXDeviceResponseKeyTxPowerMax),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXDeviceResponse::descriptionWithLevel(uint32_t argument) const {
  const uint32_t level = argument & 0xFF;
  const bool header = (argument & kDescriptionNoHeader) == 0;
  // The set fields in print order: label and value text.
  struct Item {
    const char* label;
    std::string value;
  };
  std::vector<Item> items;
  if (btBand_) items.push_back({"BT Band", LXBandToString(btBand_)});
  if (connectionHandle_) items.push_back({"Handle", platform::format("0x%04X", unsigned{connectionHandle_})});
  if (core0TargetPower_) items.push_back({"Core0 Target Power", platform::format("%d", int{core0TargetPower_})});
  if (core1TargetPower_) items.push_back({"Core1 Target Power", platform::format("%d", int{core1TargetPower_})});
  if (currentPCAP_) items.push_back({"Current PCAP", platform::format("%d", int{currentPCAP_})});
  if (identifier_) items.push_back({"Identifier", *identifier_});
  if (rssi_) items.push_back({"RSSI", platform::format("%d", int{rssi_})});
  if (sniffInterval_) items.push_back({"Sniff", platform::format("%.2f ms", sniffInterval_ / 1000.0)});
  if (txPower_) items.push_back({"TxPower", platform::format("%d", int{txPower_})});
  if (txPowerMax_) items.push_back({"TxPowerMax", platform::format("%d", int{txPowerMax_})});

  std::string text;
  if (header) text = std::string(kClassName) + ":" + (level <= 20 ? "\n" : "");
  if (level <= 20) {
    int width = 0;
    for (const Item& item : items) width = std::max(width, static_cast<int>(std::string(item.label).size()) + 1);
    for (const Item& item : items)
      text += platform::format("%-*s %s\n", width, std::string(item.label) + ":", item.value);
  } else {
    bool first = true;
    for (const Item& item : items) {
      text += first ? (header ? " " : "") : ", ";
      text += std::string(item.label) + " " + item.value;
      first = false;
    }
  }
  return text.empty() ? "?" : text;
}
