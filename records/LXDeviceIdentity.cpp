#include <luxwire/records/LXDeviceIdentity.h>

#include <iterator>

#include <luxwire/platform/format/Format.h>
#include "tolvane/Printers.h"

const char* LXDeviceIdentityTypeToString(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(std::size(kLXDeviceIdentityTypeNames))) return "?";
  return kLXDeviceIdentityTypeNames[type];
}

const tolvane::IpcFieldTable<LXDeviceIdentity>& LXDeviceIdentity::ipcFields() {
  using namespace tolvane;
  using R = LXDeviceIdentity;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::accountID_>(kLXDeviceIdentityKeyAccountID),
      ipcField<&R::bluetoothIdentifier_>(kLXDeviceIdentityKeyBluetoothIdentifier),
      ipcField<&R::contactID_>(kLXDeviceIdentityKeyContactID),
      ipcFixedDataField<&R::irkData_>(kLXDeviceIdentityKeyIRK, 16),
      ipcField<&R::identifier_>(kLXDeviceIdentityKeyIdentifier),
      ipcField<&R::rollcallDeviceID_>(kLXDeviceIdentityKeyRollcallDeviceID),
      ipcField<&R::model_>(kLXDeviceIdentityKeyModel),
      ipcField<&R::name_>(kLXDeviceIdentityKeyName),
      ipcField<&R::type_>(kLXDeviceIdentityKeyType),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXDeviceIdentity::descriptionWithLevel(uint32_t level) const {
  std::string text = platform::format("LXDeviceIdentity %s", LXDeviceIdentityTypeToString(type_));
  if (identifier_ && identifier_ != rollcallDeviceID_) text += platform::format(", ID %@", *identifier_);
  if (rollcallDeviceID_) text += platform::format(", Rollcall %@", *rollcallDeviceID_);
  if (bluetoothIdentifier_) text += platform::format(", BT %@", bluetoothIdentifier_->string());
  if (name_) text += platform::format(", Nm '%@'", *name_);
  if (model_) text += platform::format(", Md '%@'", *model_);
  if (accountID_) text += platform::format(", AcID '%@'", *accountID_);
  if (contactID_) text += platform::format(", CnID '%@'", *contactID_);
  if (irkData_) text += platform::format(", IRK %@", tolvane::printMasked(irkData_));
  if (level < 21) text += "\n";
  return text;
}
