#include <luxwire/tolvane/IpcCodec.h>

#include <string>

#include <luxwire/platform/log/Log.h>
#include <luxwire/tolvane/IpcValueConversion.h>
#include <luxwire/tolvane/LogCategory.h>
#include "tolvane/Printers.h"

namespace tolvane {

using platform::Error;
using platform::Ref;

namespace codec_detail {

namespace {

thread_local int tNestedRecords = 0;

// "key "k"" or "key "k" element 3", the subject of every reader error.
std::string subject(std::string_view key, long index) {
  if (index < 0) return platform::format("key \"%s\"", key);
  return platform::format("key \"%s\" element %ld", key, index);
}

DecodeStatus rangeError(Ref<Error>* error, std::string_view key, const std::string& range) {
  if (error) *error = errorF(kTolvaneRangeErr, "%s: integer out of range %s", subject(key, -1), range);
  return DecodeStatus::Failed;
}

DecodeStatus signedRangeError(Ref<Error>* error, std::string_view key, int64_t min, int64_t max) {
  if (!error) return DecodeStatus::Failed;
  return rangeError(error, key, platform::format("%lld to %lld", static_cast<long long>(min), static_cast<long long>(max)));
}

DecodeStatus unsignedRangeError(Ref<Error>* error, std::string_view key, uint64_t min, uint64_t max) {
  if (!error) return DecodeStatus::Failed;
  return rangeError(error, key,
                    platform::format("%llu to %llu", static_cast<unsigned long long>(min), static_cast<unsigned long long>(max)));
}

}  // namespace

DecodeStatus kindMismatch(Ref<Error>* error, std::string_view key, long index, const char* expected,
                          const IpcValue& found) {
  if (error)
    *error = errorF(kTolvaneTypeErr, "%s: expected %s, found %s", subject(key, index), expected,
                    IpcValue::kindName(found.kind()));
  return DecodeStatus::Failed;
}

DecodeStatus nestedFailure(Ref<Error>* error, std::string_view key, long index, const Ref<Error>& inner) {
  if (!error) return DecodeStatus::Failed;
  const int64_t code = inner ? inner->code() : int64_t{kTolvaneUnknownErr};
  std::string message = errorMessage(inner);
  if (message.empty() && inner) message = platform::format("%s %lld", inner->domain(), static_cast<long long>(inner->code()));
  if (message.empty()) message = "no error given";
  auto e = errorF(code, "%s: nested record failed: %s", subject(key, index), message);
  if (inner) {
    auto info = e->userInfo();
    info.emplace("NSUnderlyingError", platform::Value(inner));
    e = Error::make(e->domain(), e->code(), std::move(info));
  }
  *error = std::move(e);
  return DecodeStatus::Failed;
}

NestingScope::NestingScope() : ok_(++tNestedRecords <= kMaxNestedRecordDepth) {}
NestingScope::~NestingScope() { --tNestedRecords; }

DecodeStatus NestingScope::tooDeep(Ref<Error>* error, std::string_view key) {
  if (error)
    *error = errorF(kTolvaneLimitErr, "%s: records nested more than %d levels deep", subject(key, -1),
                    kMaxNestedRecordDepth);
  return DecodeStatus::Failed;
}

DecodeStatus decodeInt64(const IpcValue& dict, std::string_view key, int64_t min, int64_t max, int64_t& out,
                         Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  int64_t value;
  if (auto i = v->asInt64()) {
    value = *i;
  } else if (auto u = v->asUInt64()) {
    if (max < 0 || *u > static_cast<uint64_t>(max)) return signedRangeError(error, key, min, max);
    value = static_cast<int64_t>(*u);
  } else {
    return kindMismatch(error, key, -1, "integer", *v);
  }
  if (value < min || value > max) return signedRangeError(error, key, min, max);
  out = value;
  return DecodeStatus::Stored;
}

DecodeStatus decodeUInt64(const IpcValue& dict, std::string_view key, uint64_t min, uint64_t max, uint64_t& out,
                          Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  uint64_t value;
  if (auto u = v->asUInt64()) {
    value = *u;
  } else if (auto i = v->asInt64()) {
    if (*i < 0) return unsignedRangeError(error, key, min, max);
    value = static_cast<uint64_t>(*i);
  } else {
    return kindMismatch(error, key, -1, "integer", *v);
  }
  if (value < min || value > max) return unsignedRangeError(error, key, min, max);
  out = value;
  return DecodeStatus::Stored;
}

}  // namespace codec_detail

using codec_detail::kindMismatch;

namespace {

std::string lengthText(size_t minLength, size_t maxLength) {
  if (minLength == maxLength) return platform::format("%zu bytes", minLength);
  if (maxLength == static_cast<size_t>(-1)) return platform::format("at least %zu bytes", minLength);
  return platform::format("%zu to %zu bytes", minLength, maxLength);
}

DecodeStatus lengthMismatch(Ref<Error>* error, std::string_view key, long index, size_t minLength, size_t maxLength,
                            size_t found) {
  if (error) {
    std::string where = index < 0 ? platform::format("key \"%s\"", key) : platform::format("key \"%s\" element %ld", key, index);
    *error = errorF(kTolvaneSizeErr, "%s: expected data of %s, found %zu bytes", where,
                    lengthText(minLength, maxLength), found);
  }
  return DecodeStatus::Failed;
}

// The data under `key` when its length fits; the outcome otherwise.
DecodeStatus findData(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                      const Data*& data, Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  data = v->asData();
  if (!data) return kindMismatch(error, key, -1, "data", *v);
  if (data->size() < minLength || data->size() > maxLength)
    return lengthMismatch(error, key, -1, minLength, maxLength, data->size());
  return DecodeStatus::Stored;
}

}  // namespace

DecodeStatus decodeBool(const IpcValue& dict, std::string_view key, bool& out, Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  auto b = v->asBool();
  if (!b) return kindMismatch(error, key, -1, "bool", *v);
  out = *b;
  return DecodeStatus::Stored;
}

DecodeStatus decodeDouble(const IpcValue& dict, std::string_view key, double& out, Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  auto d = v->asDouble();
  if (!d) return kindMismatch(error, key, -1, "double", *v);
  out = *d;
  return DecodeStatus::Stored;
}

DecodeStatus decodeString(const IpcValue& dict, std::string_view key, std::string& out, Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  auto s = v->asString();
  if (!s) return kindMismatch(error, key, -1, "string", *v);
  out = *s;
  return DecodeStatus::Stored;
}

DecodeStatus decodeString(const IpcValue& dict, std::string_view key, std::optional<std::string>& out,
                          Ref<Error>* error) {
  std::string s;
  DecodeStatus status = decodeString(dict, key, s, error);
  if (status == DecodeStatus::Stored) out = std::move(s);
  return status;
}

DecodeStatus decodeUuid(const IpcValue& dict, std::string_view key, platform::Uuid& out, Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  auto u = v->asUuid();
  if (!u) return kindMismatch(error, key, -1, "uuid", *v);
  out = *u;
  return DecodeStatus::Stored;
}

DecodeStatus decodeUuid(const IpcValue& dict, std::string_view key, std::optional<platform::Uuid>& out,
                        Ref<Error>* error) {
  platform::Uuid u;
  DecodeStatus status = decodeUuid(dict, key, u, error);
  if (status == DecodeStatus::Stored) out = u;
  return status;
}

DecodeStatus decodeBoundedData(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                               Data& out, Ref<Error>* error) {
  const Data* data = nullptr;
  DecodeStatus status = findData(dict, key, minLength, maxLength, data, error);
  if (status == DecodeStatus::Stored) out = *data;
  return status;
}

DecodeStatus decodeBoundedData(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                               std::optional<Data>& out, Ref<Error>* error) {
  const Data* data = nullptr;
  DecodeStatus status = findData(dict, key, minLength, maxLength, data, error);
  if (status == DecodeStatus::Stored) out = *data;
  return status;
}

DecodeStatus decodeData(const IpcValue& dict, std::string_view key, Data& out, Ref<Error>* error) {
  return decodeBoundedData(dict, key, 0, static_cast<size_t>(-1), out, error);
}
DecodeStatus decodeData(const IpcValue& dict, std::string_view key, std::optional<Data>& out, Ref<Error>* error) {
  return decodeBoundedData(dict, key, 0, static_cast<size_t>(-1), out, error);
}
DecodeStatus decodeFixedData(const IpcValue& dict, std::string_view key, size_t length, Data& out,
                             Ref<Error>* error) {
  return decodeBoundedData(dict, key, length, length, out, error);
}
DecodeStatus decodeFixedData(const IpcValue& dict, std::string_view key, size_t length, std::optional<Data>& out,
                             Ref<Error>* error) {
  return decodeBoundedData(dict, key, length, length, out, error);
}

DecodeStatus decodeFixedBytes(const IpcValue& dict, std::string_view key, uint8_t* out, size_t length,
                              Ref<Error>* error) {
  const Data* data = nullptr;
  DecodeStatus status = findData(dict, key, length, length, data, error);
  if (status == DecodeStatus::Stored && length) std::copy(data->begin(), data->end(), out);
  return status;
}

DecodeStatus decodeDataArray(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                             std::vector<Data>& out, Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  const IpcValue::Elements* elements = v->asArray();
  if (!elements) return kindMismatch(error, key, -1, "array", *v);
  std::vector<Data> values;
  values.reserve(elements->size());
  for (size_t i = 0; i < elements->size(); ++i) {
    const IpcValue& e = (*elements)[i];
    const Data* d = e.asData();
    if (!d) return kindMismatch(error, key, static_cast<long>(i), "data", e);
    if (d->size() < minLength || d->size() > maxLength)
      return lengthMismatch(error, key, static_cast<long>(i), minLength, maxLength, d->size());
    values.push_back(*d);
  }
  out = std::move(values);
  return DecodeStatus::Stored;
}

DecodeStatus decodeDataArray(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                             std::optional<std::vector<Data>>& out, Ref<Error>* error) {
  std::vector<Data> values;
  DecodeStatus status = decodeDataArray(dict, key, minLength, maxLength, values, error);
  if (status == DecodeStatus::Stored) out = std::move(values);
  return status;
}

DecodeStatus decodeStringArray(const IpcValue& dict, std::string_view key, std::vector<std::string>& out,
                               Ref<Error>* error) {
  const IpcValue* v = dict.get(key);
  if (!v) return DecodeStatus::Absent;
  const IpcValue::Elements* elements = v->asArray();
  if (!elements) return kindMismatch(error, key, -1, "array", *v);
  std::vector<std::string> values;
  values.reserve(elements->size());
  for (size_t i = 0; i < elements->size(); ++i) {
    const IpcValue& e = (*elements)[i];
    const std::string* s = e.asString();
    if (!s) return kindMismatch(error, key, static_cast<long>(i), "string", e);
    values.push_back(*s);
  }
  out = std::move(values);
  return DecodeStatus::Stored;
}

DecodeStatus decodeStringArray(const IpcValue& dict, std::string_view key,
                               std::optional<std::vector<std::string>>& out, Ref<Error>* error) {
  std::vector<std::string> values;
  DecodeStatus status = decodeStringArray(dict, key, values, error);
  if (status == DecodeStatus::Stored) out = std::move(values);
  return status;
}

// ---- Writers ----

void encodeSInt(IpcValue& dict, std::string_view key, int64_t value) { dict.set(key, IpcValue::int64(value)); }
void encodeUInt(IpcValue& dict, std::string_view key, uint64_t value) { dict.set(key, IpcValue::uint64(value)); }
void encodeSIntNonZero(IpcValue& dict, std::string_view key, int64_t value) {
  if (value != 0) encodeSInt(dict, key, value);
}
void encodeUIntNonZero(IpcValue& dict, std::string_view key, uint64_t value) {
  if (value != 0) encodeUInt(dict, key, value);
}
void encodeDouble(IpcValue& dict, std::string_view key, double value) { dict.set(key, IpcValue::float64(value)); }
void encodeDoubleNonZero(IpcValue& dict, std::string_view key, double value) {
  if (value != 0) encodeDouble(dict, key, value);
}
void encodeBool(IpcValue& dict, std::string_view key, bool value) { dict.set(key, IpcValue::boolean(value)); }
void encodeBoolIfTrue(IpcValue& dict, std::string_view key, bool value) {
  if (value) encodeBool(dict, key, true);
}

void encodeString(IpcValue& dict, std::string_view key, std::string_view value) {
  dict.set(key, IpcValue::string(std::string(value)));
}
void encodeString(IpcValue& dict, std::string_view key, const std::string& value) {
  dict.set(key, IpcValue::string(value));
}
void encodeString(IpcValue& dict, std::string_view key, const char* value) {
  if (value) dict.set(key, IpcValue::string(value));
}
void encodeString(IpcValue& dict, std::string_view key, const std::optional<std::string>& value) {
  if (value) dict.set(key, IpcValue::string(*value));
}
void encodeData(IpcValue& dict, std::string_view key, const Data& value) { dict.set(key, IpcValue::data(value)); }
void encodeData(IpcValue& dict, std::string_view key, const std::optional<Data>& value) {
  if (value) dict.set(key, IpcValue::data(*value));
}
void encodeData(IpcValue& dict, std::string_view key, const void* bytes, size_t length) {
  if (bytes || length == 0) dict.set(key, IpcValue::data(bytes, length));
}
void encodeUuid(IpcValue& dict, std::string_view key, const platform::Uuid& value) {
  dict.set(key, IpcValue::uuid(value));
}
void encodeUuid(IpcValue& dict, std::string_view key, const std::optional<platform::Uuid>& value) {
  if (value) encodeUuid(dict, key, *value);
}

void encodeDataArray(IpcValue& dict, std::string_view key, const std::vector<Data>& values, size_t minLength,
                     size_t maxLength) {
  IpcValue array = IpcValue::makeArray();
  array.reserve(values.size());
  for (const auto& v : values) {
    if (v.size() >= minLength && v.size() <= maxLength) array.append(IpcValue::data(v));
    else field_detail::noteSkippedData(key, v.size(), minLength, maxLength);  // the reader would refuse it
  }
  dict.set(key, std::move(array));
}
void encodeDataArray(IpcValue& dict, std::string_view key, const std::optional<std::vector<Data>>& values,
                     size_t minLength, size_t maxLength) {
  if (values) encodeDataArray(dict, key, *values, minLength, maxLength);
}
void encodeStringArray(IpcValue& dict, std::string_view key, const std::vector<std::string>& values) {
  IpcValue array = IpcValue::makeArray();
  array.reserve(values.size());
  for (const auto& v : values) array.append(IpcValue::string(v));
  dict.set(key, std::move(array));
}
void encodeStringArray(IpcValue& dict, std::string_view key, const std::optional<std::vector<std::string>>& values) {
  if (values) encodeStringArray(dict, key, *values);
}

// ---- Errors ----

void encodeError(IpcValue& dict, const Ref<Error>& error, const ErrorKeys& keys) {
  if (!error) return;
  dict.set(keys.code, IpcValue::int64(error->code()));
  dict.set(keys.domain, IpcValue::string(error->domain()));
  std::string message = errorMessage(*error);
  if (!message.empty()) dict.set(keys.message, IpcValue::string(std::move(message)));
  IpcValue info = IpcValue::makeDictionary();
  for (const auto& [k, v] : error->userInfo()) {
    IpcValue converted = valueToIpc(v, nullptr);
    if (!converted.isNone()) info.set(k, std::move(converted));
  }
  if (info.count()) dict.set(keys.object, std::move(info));
}

DecodeStatus decodeError(const IpcValue& dict, const ErrorKeys& keys, Ref<Error>& out, Ref<Error>* error) {
  const IpcValue* object = dict.get(keys.object);
  if (!object && !dict.get(keys.code) && !dict.get(keys.domain) && !dict.get(keys.message))
    return DecodeStatus::Absent;
  int64_t code = kTolvaneUnknownErr;
  if (decodeSInt(dict, keys.code, code, error) == DecodeStatus::Failed) return DecodeStatus::Failed;
  std::string domain = kTolvaneErrorDomain;
  if (decodeString(dict, keys.domain, domain, error) == DecodeStatus::Failed) return DecodeStatus::Failed;
  std::optional<std::string> message;
  if (decodeString(dict, keys.message, message, error) == DecodeStatus::Failed) return DecodeStatus::Failed;
  platform::Value::Dictionary info;
  if (object) {
    if (!object->isDictionary()) return kindMismatch(error, keys.object, -1, "dictionary", *object);
    Ref<Error> conversionError;
    platform::Value converted = ipcToValue(*object, error ? &conversionError : nullptr);
    if (converted.isNil()) {
      if (error)
        *error = errorF(conversionError ? conversionError->code() : int64_t{kTolvaneUnsupportedErr}, "key \"%s\": %s",
                        keys.object, errorMessage(conversionError));
      return DecodeStatus::Failed;
    }
    info = *converted.dictionary();
  }
  if (message && !info.count(kErrorMessageKey) && !info.count(platform::kErrorLocalizedDescriptionKey))
    info.emplace(kErrorMessageKey, platform::Value(*message));
  out = Error::make(std::move(domain), code, std::move(info));
  return DecodeStatus::Stored;
}

Ref<Error> decodeReplyError(const IpcValue& reply, const ErrorKeys& keys) {
  if (reply.isError()) {
    switch (*reply.asError()) {
      case IpcValue::ErrorCode::ConnectionInterrupted:
        return makeError(kTolvaneConnectionInterruptedErr, "IPC connection interrupted");
      case IpcValue::ErrorCode::ConnectionInvalid:
        return makeError(kTolvaneConnectionInvalidErr, "IPC connection invalid");
    }
    return errorF(kTolvaneUnknownErr, "IPC error %u", static_cast<unsigned>(*reply.asError()));
  }
  if (!reply.isDictionary())
    return errorF(kTolvaneTypeErr, "IPC reply is not a dictionary (found %s)", IpcValue::kindName(reply.kind()));
  Ref<Error> decoded, failure;
  switch (decodeError(reply, keys, decoded, &failure)) {
    case DecodeStatus::Stored: return decoded;
    case DecodeStatus::Failed: return failure;
    case DecodeStatus::Absent: return nullptr;
  }
  return nullptr;
}

// ---- Field tables ----

namespace field_detail {

void ipcFieldTableHasEmptyKey() {}
void ipcFieldTableHasDuplicateKey() {}
void ipcFieldTableHasInvertedBounds() {}
void ipcFieldTableHasNoFunctions() {}

std::string checkFieldKeys(std::span<const std::string_view> sortedKeys) {
  for (size_t i = 0; i < sortedKeys.size(); ++i) {
    if (sortedKeys[i].empty()) return "empty key";
    if (i && sortedKeys[i] == sortedKeys[i - 1]) return platform::format("duplicate key \"%s\"", sortedKeys[i]);
  }
  return {};
}

void noteSkippedData(std::string_view key, size_t length, size_t minLength, size_t maxLength) {
  if (!platform::log::firstTimeFor("IPC encode skipped key " + std::string(key))) return;
  platform::log::tolvaneLog().error("### IPC encode skipped key \"%s\": data of %zu bytes, expected %s", key, length,
                     lengthText(minLength, maxLength));
}

void describeSigned(std::string& out, std::string_view key, int64_t value) {
  appendF(out, ", %s %lld", key, static_cast<long long>(value));
}
void describeUnsigned(std::string& out, std::string_view key, uint64_t value) {
  appendF(out, ", %s %llu", key, static_cast<unsigned long long>(value));
}
void describeDouble(std::string& out, std::string_view key, double value) { appendF(out, ", %s %g", key, value); }
void describeText(std::string& out, std::string_view key, const std::string& value, bool secret) {
  if (secret) appendF(out, ", %s %s", key, printMasked(std::string_view(value)));
  else appendF(out, ", %s '%s'", key, value);
}
void describeData(std::string& out, std::string_view key, const Data& value, bool secret) {
  if (secret) appendF(out, ", %s %s", key, printMasked(value));
  else appendF(out, ", %s <%s>", key, printHex(value, 64, kHexFlagsShowLength));
}
void describeUuid(std::string& out, std::string_view key, const platform::Uuid& value) {
  appendF(out, ", %s %s", key, value.string());
}
void describeDataArray(std::string& out, std::string_view key, const std::vector<Data>& values, bool secret) {
  std::string text;
  SeparatorState state;
  for (const auto& v : values) {
    if (secret) appendSeparatedF(text, state, "%s", printMasked(v));
    else appendSeparatedF(text, state, "<%s>", printHex(v, 64, kHexFlagsShowLength));
  }
  appendF(out, ", %s [%s]", key, text);
}
void describeStringArray(std::string& out, std::string_view key, const std::vector<std::string>& values,
                         bool secret) {
  std::string text;
  SeparatorState state;
  for (const auto& v : values) {
    if (secret) appendSeparatedF(text, state, "%s", printMasked(std::string_view(v)));
    else appendSeparatedF(text, state, "'%s'", v);
  }
  appendF(out, ", %s [%s]", key, text);
}
void describeObjectText(std::string& out, std::string_view key, const std::string& text) {
  appendF(out, ", %s %s", key, text);
}

IpcValue sampleValue(IpcFieldKind kind, uint64_t lo, uint64_t hi, std::string_view key) {
  auto bytes = [&](size_t length) {
    Data d(length);
    for (size_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(0xA0 + i * 7 + key.size());
    return d;
  };
  auto sampleLength = [&] { return lo > 0 ? static_cast<size_t>(lo) : static_cast<size_t>(hi < 4 ? hi : 4); };
  switch (kind) {
    case IpcFieldKind::SInt: {
      const auto min = static_cast<int64_t>(lo), max = static_cast<int64_t>(hi);
      if (max != 0) return IpcValue::int64(max);
      if (min != 0) return IpcValue::int64(min);
      return {};
    }
    case IpcFieldKind::UInt:
      if (hi != 0) return IpcValue::uint64(hi);
      return {};
    case IpcFieldKind::Bool: return IpcValue::boolean(true);
    case IpcFieldKind::Double: return IpcValue::float64(1.5);
    case IpcFieldKind::String: return IpcValue::string(platform::format("sample %s", key));
    case IpcFieldKind::Data: return IpcValue::data(bytes(sampleLength()));
    case IpcFieldKind::Uuid: {
      platform::Uuid::Bytes b{};
      for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i + 1);
      return IpcValue::uuid(platform::Uuid(b));
    }
    case IpcFieldKind::DataArray:
      return IpcValue::makeArray({IpcValue::data(bytes(sampleLength())), IpcValue::data(bytes(sampleLength()))});
    case IpcFieldKind::StringArray:
      return IpcValue::makeArray(
          {IpcValue::string(platform::format("a %s", key)), IpcValue::string(platform::format("b %s", key))});
    case IpcFieldKind::Object:
    case IpcFieldKind::ObjectArray:
    case IpcFieldKind::Custom: return {};
  }
  return {};
}

}  // namespace field_detail

}  // namespace tolvane
