/*
 * Maps the software-update filter to and from its IPC dictionary and builds its text. The action
 * type uses a plain table row, while blob and mask use a tolerant reader that skips values of the
 * wrong kind.
 */
#include <luxwire/records/LXSoftwareUpdatePayloadInfo.h>

#include <luxwire/platform/format/Format.h>

using platform::IpcValue;
using platform::Ref;
using platform::Value;
using tolvane::DecodeStatus;
using tolvane::IpcField;

namespace {

// Indexed by the action type, so the order is the numbering. A new name belongs at the end.
constexpr const char* kActionTypeNames[] = {"Unspecified", "BTWake", "OutboxControllerAuth", "DiagTxAdv"};

// The filter's data keys are optional extras: a value of another kind is ignored, not an
// error of the record.
template <std::optional<platform::Data> LXSoftwareUpdatePayloadInfo::*Member>
DecodeStatus decodeLenientData(LXSoftwareUpdatePayloadInfo& record, const IpcValue& dict,
                               const IpcField<LXSoftwareUpdatePayloadInfo>& field, Ref<platform::Error>*) {
  const IpcValue* value = dict.get(field.key);
  if (!value) return DecodeStatus::Absent;
  const platform::Data* data = value->asData();
  // A string or number under the key counts as Absent, not Failed: the member keeps its value and
  // no error is filled in.
  if (!data) return DecodeStatus::Absent;
  record.*Member = *data;
  return DecodeStatus::Stored;
}

// The member is a template argument, so one body serves blob and mask and each instance is a plain
// function whose address fits the constexpr table.
template <std::optional<platform::Data> LXSoftwareUpdatePayloadInfo::*Member>
void encodePresentData(const LXSoftwareUpdatePayloadInfo& record, IpcValue& dict,
                       const IpcField<LXSoftwareUpdatePayloadInfo>& field) {
  tolvane::encodeData(dict, field.key, record.*Member);
}

Value dataValue(const std::optional<platform::Data>& data) { return data ? Value(*data) : Value(); }

}  // namespace

const char* LXSoftwareUpdateActionTypeToString(uint8_t actionType) {
  // The limit follows the array's size: with four names, 3 gives "DiagTxAdv" and 4 gives "?".
  return actionType < std::size(kActionTypeNames) ? kActionTypeNames[actionType] : "?";
}

const tolvane::IpcFieldTable<LXSoftwareUpdatePayloadInfo>& LXSoftwareUpdatePayloadInfo::ipcFields() {
  using namespace tolvane;
  using R = LXSoftwareUpdatePayloadInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::softwareUpdateActionType_>("suA"),
      ipcCustomField<R>("blb", &decodeLenientData<&R::softwareUpdateDataBlob_>,
                        &encodePresentData<&R::softwareUpdateDataBlob_>),
      ipcCustomField<R>("msk", &decodeLenientData<&R::softwareUpdateDataMask_>,
                        &encodePresentData<&R::softwareUpdateDataMask_>),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXSoftwareUpdatePayloadInfo::description() const {
  return platform::format("ActionType: %s, DataBlob: %@, DataMask: %@",
                          LXSoftwareUpdateActionTypeToString(softwareUpdateActionType_),
                          dataValue(softwareUpdateDataBlob_), dataValue(softwareUpdateDataMask_));
}
