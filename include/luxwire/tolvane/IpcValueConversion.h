#pragma once
// Conversion between IPC values and plain values (platform::Value trees), and typed readers
// of plain dictionaries.
//
// IPC -> plain: null, bool, signed and unsigned 64-bit integers (each keeping its kind),
// double, string, data, UUID, array and dictionary map one to one; a date becomes a
// floating number of seconds since 1970. A descriptor, a connection error value or none
// has no plain form: the conversion fails with kTolvaneUnsupportedErr.
//
// plain -> IPC: the null object, numbers (bool, signed, unsigned, floating), strings, data,
// UUIDs, arrays and dictionaries map one to one. Nil and reference objects have no IPC form:
// the conversion fails with kTolvaneUnsupportedErr.
//
// Both directions fail with kTolvaneLimitErr past kMaxConversionDepth nested containers
// (the top container counts as one), the IPC wire's own nesting limit, so that whatever
// arrived over IPC converts and whatever converts can be sent. A failed conversion gives
// nil / none and, when asked for, the error (naming the path of the failing value).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/tolvane/IpcCodec.h>

namespace tolvane {

inline constexpr int kMaxConversionDepth = 64;

LX_EXPORT platform::Value ipcToValue(const IpcValue& value, platform::Ref<platform::Error>* error = nullptr);
LX_EXPORT IpcValue valueToIpc(const platform::Value& value, platform::Ref<platform::Error>* error = nullptr);

// ---- Readers of plain dictionaries ----------------------------------------------------
// Same three outcomes and error texts as the IPC readers. Integers: signed, unsigned and
// bool numbers (a bool reads as 0 or 1), no floating numbers. Doubles: any number but a
// bool.

namespace conversion_detail {
LX_EXPORT DecodeStatus dictGetInt64(const platform::Value::Dictionary& dict, std::string_view key, int64_t min, int64_t max,
                          int64_t& out, platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus dictGetUInt64(const platform::Value::Dictionary& dict, std::string_view key, uint64_t min, uint64_t max,
                           uint64_t& out, platform::Ref<platform::Error>* error);
}  // namespace conversion_detail

template <class T>
DecodeStatus dictGetSInt(const platform::Value::Dictionary& dict, std::string_view key, int64_t min, int64_t max,
                         T& out, platform::Ref<platform::Error>* error) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "dictGetSInt stores into an integer field");
  int64_t value = 0;
  DecodeStatus status =
      conversion_detail::dictGetInt64(dict, key, std::max(min, codec_detail::signedTypeMin<T>()),
                                      std::min(max, codec_detail::signedTypeMax<T>()), value, error);
  if (status == DecodeStatus::Stored) out = static_cast<T>(value);
  return status;
}

template <class T>
DecodeStatus dictGetUInt(const platform::Value::Dictionary& dict, std::string_view key, uint64_t min, uint64_t max,
                         T& out, platform::Ref<platform::Error>* error) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "dictGetUInt stores into an integer field");
  const uint64_t typeMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  uint64_t value = 0;
  DecodeStatus status = conversion_detail::dictGetUInt64(dict, key, min, std::min(max, typeMax), value, error);
  if (status == DecodeStatus::Stored) out = static_cast<T>(value);
  return status;
}

LX_EXPORT DecodeStatus dictGetDouble(const platform::Value::Dictionary& dict, std::string_view key, double& out,
                           platform::Ref<platform::Error>* error);
// Data of exactly `length` bytes.
LX_EXPORT DecodeStatus dictGetFixedData(const platform::Value::Dictionary& dict, std::string_view key, size_t length,
                              platform::Data& out, platform::Ref<platform::Error>* error);
// The value under `key` when it is of `kind`; null when absent (no error) or of another
// kind (with the error).
LX_EXPORT const platform::Value* dictGetTyped(const platform::Value::Dictionary& dict, std::string_view key,
                                    platform::Value::Kind kind, platform::Ref<platform::Error>* error);

}  // namespace tolvane
