/*
 * Maps a spatial measurement to and from an IPC dictionary through one table of short keys, and
 * renders it as a line of text for logs. Plain members are bound to their keys directly; the error
 * needs several keys, so its table entry calls a pair of custom functions instead.
 */
#include <luxwire/sessions/LXSpatialMeasurement.h>

#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXFlagNames.h>
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;

// The error travels under the four session error keys; the table names it by the first.
struct LXSpatialMeasurement::Fields {
  using R = LXSpatialMeasurement;
  static tolvane::DecodeStatus decodeError(R& r, const IpcValue& dict, const tolvane::IpcField<R>&,
                                           Ref<platform::Error>* error) {
    // The result goes straight into r.error_, while the separate error argument reports a failure
    // of the decoding itself.
    return tolvane::decodeError(dict, tolvane::kSessionErrorKeys, r.error_, error);
  }
  static void encodeError(const R& r, IpcValue& dict, const tolvane::IpcField<R>&) {
    // With no error set, none of the error keys is written.
    if (r.error_) tolvane::encodeError(dict, r.error_, tolvane::kSessionErrorKeys);
  }
};

const tolvane::IpcFieldTable<LXSpatialMeasurement>& LXSpatialMeasurement::ipcFields() {
  using namespace tolvane;
  using R = LXSpatialMeasurement;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::distanceMeters_>("dM"),
      ipcField<&R::distanceError_>("dE"),
      ipcCustomField<R>(kSessionErrorKeys.object, &Fields::decodeError, &Fields::encodeError),
      ipcField<&R::flags_>("flgs"),
      ipcField<&R::horizontalAngle_>("hA"),
      ipcField<&R::horizontalError_>("hE"),
      ipcField<&R::identifier_>("id"),
      ipcField<&R::verticalAngle_>("vA"),
      ipcField<&R::verticalError_>("vE"),
      ipcField<&R::timestampTicks_>("ts"),
  };
  // A function-local static, so the returned reference stays valid for the life of the program.
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXSpatialMeasurement::description() const {
  std::string text = platform::format("ID %@, D %.3f m, H %.3f, V %.3f", identifier_ ? *identifier_ : std::string("(null)"),
                                      distanceMeters_, horizontalAngle_,
                                      verticalAngle_);
  // Zero flags and a null error add nothing, so the shortest text ends after the V value.
  if (flags_) tolvane::appendF(text, ", %@", tolvane::printFlags32(flags_, kLXSpatialMeasurementFlagsNames.data()));
  if (error_) tolvane::appendF(text, ", %@", error_);
  return text;
}
