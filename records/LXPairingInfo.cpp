/*
 * Describes how a pairing record travels over IPC and how it prints. The error is spread over
 * several dictionary keys and goes through custom functions, while the other rows tie one key to
 * one member.
 */
#include <luxwire/records/LXPairingInfo.h>

#include "core/LXPairingTypeNames.h"
#include <luxwire/platform/format/Format.h>
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;

// The error takes the four session error keys; the table names it by the first.
struct LXPairingInfo::Fields {
  using R = LXPairingInfo;
  // The field argument goes unused because its single key cannot stand for the whole error;
  // kSessionErrorKeys supplies the full set.
  static tolvane::DecodeStatus decodeError(R& r, const IpcValue& dict, const tolvane::IpcField<R>&,
                                           Ref<platform::Error>* error) {
    return tolvane::decodeError(dict, tolvane::kSessionErrorKeys, r.error_, error);
  }
  static void encodeError(const R& r, IpcValue& dict, const tolvane::IpcField<R>&) {
    // A record without an error writes none of the error keys.
    if (r.error_) tolvane::encodeError(dict, r.error_, tolvane::kSessionErrorKeys);
  }
};

const tolvane::IpcFieldTable<LXPairingInfo>& LXPairingInfo::ipcFields() {
  using namespace tolvane;
  using R = LXPairingInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::device_>(kLXPairingInfoKeyDevice),
      ipcCustomField<R>(kSessionErrorKeys.object, &Fields::decodeError, &Fields::encodeError),
      ipcField<&R::flags_>(kLXPairingInfoKeyFlags),
      ipcField<&R::pin_>(kLXPairingInfoKeyPIN),
      ipcField<&R::pairingType_>(kLXPairingInfoKeyType),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXPairingInfo::description() const {
  // The PIN is a secret and prints masked. The flags are printed without a name table, hence the
  // nullptr.
  std::string text = platform::format("%@: device %@, PIN %@, Flags %@, Type %s, Error %@", std::string(kClassName),
                                      device_, tolvane::printMasked(pin_), tolvane::printFlags32(flags_, nullptr),
                                      LXPairingTypeToString(pairingType_), tolvane::printError(error_));
  return text.empty() ? "?" : text;
}
