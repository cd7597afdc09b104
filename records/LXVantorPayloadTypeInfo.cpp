/*
 * Ties the payload type and its RSSI threshold to their IPC keys and builds the text and hash from
 * both.
 */
#include <luxwire/records/LXVantorPayloadTypeInfo.h>

#include <luxwire/platform/format/Format.h>

const tolvane::IpcFieldTable<LXVantorPayloadTypeInfo>& LXVantorPayloadTypeInfo::ipcFields() {
  using namespace tolvane;
  using R = LXVantorPayloadTypeInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::vantorPayloadType_>("apTY"),
      ipcField<&R::rssiThreshold_>("blRS"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXVantorPayloadTypeInfo::description() const {
  return platform::format("type %d rssiThreshold %d", vantorPayloadType_, rssiThreshold_);
}

size_t LXVantorPayloadTypeInfo::hash() const {
  // Where size_t has 64 bits, threshold -1 with type 5 gives 0xFFFFFFFFFFFFFFFA.
  return static_cast<size_t>(static_cast<int64_t>(rssiThreshold_)) ^ vantorPayloadType_;
}
