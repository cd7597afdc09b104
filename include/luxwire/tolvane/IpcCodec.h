#pragma once
// IPC codecs of the session family's records: ranged and typed readers of IPC dictionary
// entries, the matching writers, the error codec, the reply-error decoder, the record
// interface TSIPCCodable and field tables that declare a record's fields once.
//
// Readers
//   Every reader takes the dictionary, the key, an out-field and an optional error
//   out-parameter, and answers one of three outcomes:
//     Absent  the key is missing (or `dict` is no dictionary): the field is left as it was;
//     Stored  the value is acceptable and was stored in the field;
//     Failed  the value is of another kind, out of range or of a wrong length: the field is
//             left as it was and *error (when given) receives a TolvaneErrorDomain error.
//   Error texts name the key, what was expected and what was found (the IPC kind, or the
//   length of data), never the value itself: records carry key material.
//   Codes: kTolvaneTypeErr (wrong kind), kTolvaneRangeErr (integer out of range),
//   kTolvaneSizeErr (wrong length), kTolvaneLimitErr (records nested too deep); a nested
//   record that fails gives the nested record's own code, with the key (and element index)
//   added to the message and the nested error kept under "NSUnderlyingError".
//   Integer readers accept both IPC integer kinds (signed and unsigned 64-bit) and check the
//   value against [min, max] intersected with the range of the field's type; no bool,
//   double or text is taken as an integer. Other readers take their one kind only.
//
// Writers
//   The plain writers always write. The "NonZero" writers follow the rule most records
//   follow: integers and doubles only when not zero (a NaN is written), booleans only
//   when true. Writers of std::optional values write when a value is present, an empty
//   text or empty data included. Unsigned values are written as unsigned 64-bit IPC
//   integers, signed ones as signed 64-bit, sign-extended.
//
// Field tables: see IpcField below.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Exception.h>
#include <luxwire/platform/object/Hash.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/tolvane/SecretKeys.h>
#include <luxwire/tolvane/TolvaneError.h>

namespace tolvane {

using platform::Data;
using platform::IpcValue;

enum class DecodeStatus { Absent, Stored, Failed };

// The record interface of the session family. Decoding is a static factory of each class:
//   static Ref<R> initWithIPCObject(const IpcValue& value, Ref<Error>* error);
// which gives null (and the error, when asked for) on failure.
class LX_EXPORT TSIPCCodable {
 public:
  virtual ~TSIPCCodable() = default;
  // Adds the record's entries to `dict` (an IPC dictionary made by the caller).
  virtual void encodeWithIPCObject(IpcValue& dict) const = 0;
};

template <class R>
concept IpcDecodableRecord = requires(const IpcValue& value, platform::Ref<platform::Error>* error) {
  { R::initWithIPCObject(value, error) } -> std::convertible_to<platform::Ref<R>>;
};
template <class R>
concept IpcEncodableRecord = requires(const R& record, IpcValue& dict) { record.encodeWithIPCObject(dict); };

// Records nested inside records (through decodeObject / decodeObjectArray) more than this
// many levels deep fail with kTolvaneLimitErr instead of exhausting the stack. Values that
// came over IPC are bounded by the wire's own depth limit long before this.
inline constexpr int kMaxNestedRecordDepth = 64;

namespace codec_detail {

LX_EXPORT DecodeStatus decodeInt64(const IpcValue& dict, std::string_view key, int64_t min, int64_t max, int64_t& out,
                         platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeUInt64(const IpcValue& dict, std::string_view key, uint64_t min, uint64_t max, uint64_t& out,
                          platform::Ref<platform::Error>* error);

LX_EXPORT DecodeStatus kindMismatch(platform::Ref<platform::Error>* error, std::string_view key, long index,
                          const char* expected, const IpcValue& found);
LX_EXPORT DecodeStatus nestedFailure(platform::Ref<platform::Error>* error, std::string_view key, long index,
                           const platform::Ref<platform::Error>& inner);

// Counts records being decoded inside records on this thread.
class LX_EXPORT NestingScope {
 public:
  NestingScope();
  ~NestingScope();
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
  bool ok() const { return ok_; }
  static DecodeStatus tooDeep(platform::Ref<platform::Error>* error, std::string_view key);

 private:
  bool ok_;
};

template <class T>
constexpr bool kIsIntegerField = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class R>
DecodeStatus decodeOneRecord(const IpcValue& value, std::string_view key, long index, platform::Ref<R>& out,
                             platform::Ref<platform::Error>* error) {
  if (!value.isDictionary()) return kindMismatch(error, key, index, "dictionary", value);
  NestingScope scope;
  if (!scope.ok()) return NestingScope::tooDeep(error, key);
  platform::Ref<platform::Error> inner;
  platform::Ref<R> record = R::initWithIPCObject(value, error ? &inner : nullptr);
  if (!record) return nestedFailure(error, key, index, inner);
  out = std::move(record);
  return DecodeStatus::Stored;
}

// The range of an integer type as signed 64-bit bounds (unsigned 64-bit tops out at INT64_MAX).
template <class T>
constexpr int64_t signedTypeMin() {
  return std::is_signed_v<T> ? static_cast<int64_t>(std::numeric_limits<T>::min()) : 0;
}
template <class T>
constexpr int64_t signedTypeMax() {
  using L = std::numeric_limits<T>;
  return static_cast<uint64_t>(L::max()) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(L::max());
}

}  // namespace codec_detail

// ---- Integer readers ----------------------------------------------------------------

// Signed field: the value must lie in [min, max] and in the range of T.
template <class T>
DecodeStatus decodeSInt(const IpcValue& dict, std::string_view key, int64_t min, int64_t max, T& out,
                        platform::Ref<platform::Error>* error) {
  static_assert(codec_detail::kIsIntegerField<T>, "decodeSInt stores into an integer field");
  int64_t value = 0;
  DecodeStatus status = codec_detail::decodeInt64(dict, key, std::max(min, codec_detail::signedTypeMin<T>()),
                                                  std::min(max, codec_detail::signedTypeMax<T>()), value, error);
  if (status == DecodeStatus::Stored) out = static_cast<T>(value);
  return status;
}

// Unsigned field: the value must lie in [min, max] and in the range of T.
template <class T>
DecodeStatus decodeUInt(const IpcValue& dict, std::string_view key, uint64_t min, uint64_t max, T& out,
                        platform::Ref<platform::Error>* error) {
  static_assert(codec_detail::kIsIntegerField<T>, "decodeUInt stores into an integer field");
  const uint64_t typeMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  uint64_t value = 0;
  DecodeStatus status = codec_detail::decodeUInt64(dict, key, min, std::min(max, typeMax), value, error);
  if (status == DecodeStatus::Stored) out = static_cast<T>(value);
  return status;
}

// The whole range of the field's type.
template <class T>
DecodeStatus decodeSInt(const IpcValue& dict, std::string_view key, T& out, platform::Ref<platform::Error>* error) {
  return decodeSInt(dict, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out, error);
}
template <class T>
DecodeStatus decodeUInt(const IpcValue& dict, std::string_view key, T& out, platform::Ref<platform::Error>* error) {
  return decodeUInt(dict, key, 0, std::numeric_limits<uint64_t>::max(), out, error);
}

// ---- Typed readers ------------------------------------------------------------------

LX_EXPORT DecodeStatus decodeBool(const IpcValue& dict, std::string_view key, bool& out, platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeDouble(const IpcValue& dict, std::string_view key, double& out,
                          platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeString(const IpcValue& dict, std::string_view key, std::string& out,
                          platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeString(const IpcValue& dict, std::string_view key, std::optional<std::string>& out,
                          platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeUuid(const IpcValue& dict, std::string_view key, platform::Uuid& out,
                        platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeUuid(const IpcValue& dict, std::string_view key, std::optional<platform::Uuid>& out,
                        platform::Ref<platform::Error>* error);

// Data of any length.
LX_EXPORT DecodeStatus decodeData(const IpcValue& dict, std::string_view key, Data& out, platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeData(const IpcValue& dict, std::string_view key, std::optional<Data>& out,
                        platform::Ref<platform::Error>* error);
// Data of exactly `length` bytes.
LX_EXPORT DecodeStatus decodeFixedData(const IpcValue& dict, std::string_view key, size_t length, Data& out,
                             platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeFixedData(const IpcValue& dict, std::string_view key, size_t length, std::optional<Data>& out,
                             platform::Ref<platform::Error>* error);
// Data of `minLength` to `maxLength` bytes.
LX_EXPORT DecodeStatus decodeBoundedData(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                               Data& out, platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeBoundedData(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                               std::optional<Data>& out, platform::Ref<platform::Error>* error);
// Exactly `length` bytes copied into a caller's buffer (e.g. a std::array field).
LX_EXPORT DecodeStatus decodeFixedBytes(const IpcValue& dict, std::string_view key, uint8_t* out, size_t length,
                              platform::Ref<platform::Error>* error);

// An array of data whose every element is `minLength` to `maxLength` bytes long.
LX_EXPORT DecodeStatus decodeDataArray(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                             std::vector<Data>& out, platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeDataArray(const IpcValue& dict, std::string_view key, size_t minLength, size_t maxLength,
                             std::optional<std::vector<Data>>& out, platform::Ref<platform::Error>* error);
// An array of texts.
LX_EXPORT DecodeStatus decodeStringArray(const IpcValue& dict, std::string_view key, std::vector<std::string>& out,
                               platform::Ref<platform::Error>* error);
LX_EXPORT DecodeStatus decodeStringArray(const IpcValue& dict, std::string_view key,
                               std::optional<std::vector<std::string>>& out, platform::Ref<platform::Error>* error);

// A nested record of class R, read from a nested dictionary by R::initWithIPCObject.
template <IpcDecodableRecord R>
DecodeStatus decodeObject(const IpcValue& dict, std::string_view key, platform::Ref<R>& out,
                          platform::Ref<platform::Error>* error) {
  const IpcValue* value = dict.get(key);
  if (!value) return DecodeStatus::Absent;
  return codec_detail::decodeOneRecord<R>(*value, key, -1, out, error);
}

// An array of records of class R; the first element that fails fails the read, and the
// field is left as it was.
template <IpcDecodableRecord R>
DecodeStatus decodeObjectArray(const IpcValue& dict, std::string_view key, std::vector<platform::Ref<R>>& out,
                               platform::Ref<platform::Error>* error) {
  const IpcValue* value = dict.get(key);
  if (!value) return DecodeStatus::Absent;
  const IpcValue::Elements* elements = value->asArray();
  if (!elements) return codec_detail::kindMismatch(error, key, -1, "array", *value);
  std::vector<platform::Ref<R>> records;
  records.reserve(elements->size());
  for (size_t i = 0; i < elements->size(); ++i) {
    platform::Ref<R> record;
    if (codec_detail::decodeOneRecord<R>((*elements)[i], key, static_cast<long>(i), record, error) !=
        DecodeStatus::Stored)
      return DecodeStatus::Failed;
    records.push_back(std::move(record));
  }
  out = std::move(records);
  return DecodeStatus::Stored;
}
template <IpcDecodableRecord R>
DecodeStatus decodeObjectArray(const IpcValue& dict, std::string_view key,
                               std::optional<std::vector<platform::Ref<R>>>& out,
                               platform::Ref<platform::Error>* error) {
  std::vector<platform::Ref<R>> records;
  DecodeStatus status = decodeObjectArray<R>(dict, key, records, error);
  if (status == DecodeStatus::Stored) out = std::move(records);
  return status;
}

// ---- Writers -------------------------------------------------------------------------

LX_EXPORT void encodeSInt(IpcValue& dict, std::string_view key, int64_t value);
LX_EXPORT void encodeUInt(IpcValue& dict, std::string_view key, uint64_t value);
LX_EXPORT void encodeSIntNonZero(IpcValue& dict, std::string_view key, int64_t value);
LX_EXPORT void encodeUIntNonZero(IpcValue& dict, std::string_view key, uint64_t value);
LX_EXPORT void encodeDouble(IpcValue& dict, std::string_view key, double value);
// Written unless the value equals zero (0.0 and -0.0 are not written, a NaN is).
LX_EXPORT void encodeDoubleNonZero(IpcValue& dict, std::string_view key, double value);
LX_EXPORT void encodeBool(IpcValue& dict, std::string_view key, bool value);
LX_EXPORT void encodeBoolIfTrue(IpcValue& dict, std::string_view key, bool value);

LX_EXPORT void encodeString(IpcValue& dict, std::string_view key, std::string_view value);
LX_EXPORT void encodeString(IpcValue& dict, std::string_view key, const std::string& value);
LX_EXPORT void encodeString(IpcValue& dict, std::string_view key, const char* value);  // null writes nothing
LX_EXPORT void encodeString(IpcValue& dict, std::string_view key, const std::optional<std::string>& value);
LX_EXPORT void encodeData(IpcValue& dict, std::string_view key, const Data& value);
LX_EXPORT void encodeData(IpcValue& dict, std::string_view key, const std::optional<Data>& value);
LX_EXPORT void encodeData(IpcValue& dict, std::string_view key, const void* bytes, size_t length);
LX_EXPORT void encodeUuid(IpcValue& dict, std::string_view key, const platform::Uuid& value);
LX_EXPORT void encodeUuid(IpcValue& dict, std::string_view key, const std::optional<platform::Uuid>& value);

// Elements outside [minLength, maxLength] are left out (every reader refuses them).
LX_EXPORT void encodeDataArray(IpcValue& dict, std::string_view key, const std::vector<Data>& values, size_t minLength,
                     size_t maxLength);
LX_EXPORT void encodeDataArray(IpcValue& dict, std::string_view key, const std::optional<std::vector<Data>>& values,
                     size_t minLength, size_t maxLength);
LX_EXPORT void encodeStringArray(IpcValue& dict, std::string_view key, const std::vector<std::string>& values);
LX_EXPORT void encodeStringArray(IpcValue& dict, std::string_view key, const std::optional<std::vector<std::string>>& values);

// A nested record, written when present.
template <class R>
void encodeObject(IpcValue& dict, std::string_view key, const platform::Ref<R>& record) {
  if (!record) return;
  IpcValue nested = IpcValue::makeDictionary();
  record->encodeWithIPCObject(nested);
  dict.set(key, std::move(nested));
}
// An array of records (null elements left out); the vector form always writes, the
// optional form when present.
template <class R>
void encodeObjectArray(IpcValue& dict, std::string_view key, const std::vector<platform::Ref<R>>& records) {
  IpcValue array = IpcValue::makeArray();
  array.reserve(records.size());
  for (const auto& record : records) {
    if (!record) continue;
    IpcValue nested = IpcValue::makeDictionary();
    record->encodeWithIPCObject(nested);
    array.append(std::move(nested));
  }
  dict.set(key, std::move(array));
}
template <class R>
void encodeObjectArray(IpcValue& dict, std::string_view key,
                       const std::optional<std::vector<platform::Ref<R>>>& records) {
  if (records) encodeObjectArray(dict, key, *records);
}

// ---- Errors --------------------------------------------------------------------------

// The four keys an error travels under: its user info (a dictionary), its code, its
// domain and its message.
struct LX_EXPORT ErrorKeys {
  std::string_view object;
  std::string_view code;
  std::string_view domain;
  std::string_view message;
};
// The keys of the session family.
inline constexpr ErrorKeys kSessionErrorKeys{"errO", "errC", "errD", "errM"};

// Writes a present error: the code as a signed integer, the domain, the message (when the
// error has one, see errorMessage) and the user info when it is not empty (entries without
// an IPC form, such as reference objects, are left out).
LX_EXPORT void encodeError(IpcValue& dict, const platform::Ref<platform::Error>& error,
                 const ErrorKeys& keys = kSessionErrorKeys);

// Reads an error back. Absent when none of the four keys is present. A missing domain reads
// as TolvaneErrorDomain and a missing code as kTolvaneUnknownErr; a message whose user info
// carries none is stored under "tsErrorMsg". A key of the wrong kind fails.
LX_EXPORT DecodeStatus decodeError(const IpcValue& dict, const ErrorKeys& keys, platform::Ref<platform::Error>& out,
                         platform::Ref<platform::Error>* error);

// The error an IPC reply carries, or null when it carries none:
//   the connection's interruption value -> kTolvaneConnectionInterruptedErr "IPC connection interrupted";
//   its invalidation value              -> kTolvaneConnectionInvalidErr "IPC connection invalid";
//   another error value                 -> kTolvaneUnknownErr;
//   a dictionary with an encoded error  -> that error (a malformed one gives the decoding error);
//   a dictionary without one            -> null;
//   any other value, none included      -> kTolvaneTypeErr "IPC reply is not a dictionary (found <kind>)".
LX_EXPORT platform::Ref<platform::Error> decodeReplyError(const IpcValue& reply, const ErrorKeys& keys = kSessionErrorKeys);

// ---- Field tables --------------------------------------------------------------------
//
// A record declares its IPC fields once, as a constexpr table of IpcField descriptors
// (key, kind, range or length bounds, flags and the member, bound at compile time), and the
// table drives encoding, decoding and a generic description. makeIpcFieldTable checks the
// table while compiling: an empty or duplicate key (keys that differ only in case are
// distinct) or inverted bounds fails the build.
//
//   class LXThing : public platform::Object, public tolvane::TSIPCCodable {
//     ...
//     static const tolvane::IpcFieldTable<LXThing>& ipcFields();
//     uint8_t  band_ = 0;
//     int8_t   rssi_ = 0;
//     std::optional<std::string> name_;
//     std::optional<platform::Data> address_;
//   };
//   const tolvane::IpcFieldTable<LXThing>& LXThing::ipcFields() {
//     using namespace tolvane;
//     static constexpr IpcField<LXThing> kFields[] = {
//         ipcField<&LXThing::band_>("btBd"),                 // u8: 0 to 255, written when not 0
//         ipcIntField<&LXThing::rssi_>("rssi", -127, 20),    // an explicit range
//         ipcField<&LXThing::name_>("nm"),                   // written when present
//         ipcFixedDataField<&LXThing::address_>("btAd", 6),  // exactly 6 bytes
//     };
//     static constexpr IpcFieldTable<LXThing> kTable = makeIpcFieldTable(kFields);
//     return kTable;
//   }
//   void LXThing::encodeWithIPCObject(IpcValue& dict) const { ipcFields().encode(*this, dict); }
//   // in initWithIPCObject: if (!ipcFields().decode(*thing, value, error)) return nullptr;
//
// Member types and their kinds: integers and enums (SInt / UInt by signedness, bounds the
// type's range unless given), bool, float and double, std::string and
// std::optional<std::string>, Data and std::optional<Data>, Uuid and std::optional<Uuid>,
// Ref<C> of a record class C, std::vector<Ref<C>>, std::vector<Data> and
// std::vector<std::string> (each also as std::optional). A plain std::string, Data, Uuid or
// vector counts as present when not empty (not null for a Uuid); std::optional tells
// presence itself. Anything else is a custom field: ipcCustomField with the record's own
// functions.
//
// Encoding writes what is set (the writer rules above); kIpcFieldWriteZero writes a number,
// bool or plain value always. Data whose length is outside the field's bounds is not
// written (logged once per key), since every reader would refuse the whole record for it.
// Decoding reads the fields in table order and stops at the first failure.
//
// The table also compares and hashes records by content (equal, hash): every typed field by
// valueEqual / valueHash below; custom fields take no part, their record compares them.

enum class IpcFieldKind : uint8_t {
  SInt,
  UInt,
  Bool,
  Double,
  String,
  Data,
  Uuid,
  Object,
  ObjectArray,
  DataArray,
  StringArray,
  Custom,
};

enum IpcFieldFlags : uint8_t {
  kIpcFieldNone = 0,
  kIpcFieldWriteZero = 1 << 0,  // write the field even when zero, false or empty
  kIpcFieldNoWrite = 1 << 1,    // read but never written
  kIpcFieldNoRead = 1 << 2,     // written but never read
};

template <class R>
struct IpcField {
  using DecodeFn = DecodeStatus (*)(R& record, const IpcValue& dict, const IpcField& field,
                                    platform::Ref<platform::Error>* error);
  using EncodeFn = void (*)(const R& record, IpcValue& dict, const IpcField& field);
  // Appends ", <key> <value>" when the field is set.
  using DescribeFn = void (*)(const R& record, std::string& out, const IpcField& field);
  // Content equality and hash of the field's member (typed fields only; custom fields have none).
  using EqualFn = bool (*)(const R& a, const R& b);
  using HashFn = size_t (*)(const R& record);

  std::string_view key;
  IpcFieldKind kind = IpcFieldKind::Custom;
  uint8_t flags = 0;
  // SInt: the bounds as two's-complement bits; UInt: the bounds; Data and DataArray: the
  // (element) length bounds.
  uint64_t lo = 0;
  uint64_t hi = 0;
  DecodeFn decode = nullptr;
  EncodeFn encode = nullptr;
  DescribeFn describe = nullptr;
  EqualFn equal = nullptr;
  HashFn hash = nullptr;

  constexpr int64_t signedMin() const { return static_cast<int64_t>(lo); }
  constexpr int64_t signedMax() const { return static_cast<int64_t>(hi); }
  constexpr size_t minLength() const { return static_cast<size_t>(lo); }
  constexpr size_t maxLength() const { return static_cast<size_t>(hi); }
};

namespace field_detail {

template <class T>
struct Optional : std::false_type {
  using Inner = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct RefOf : std::false_type {};
template <class T>
struct RefOf<std::shared_ptr<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct VectorOf : std::false_type {};
template <class T>
struct VectorOf<std::vector<T>> : std::true_type {
  using Inner = T;
};
template <class P>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using Record = R;
  using Type = M;
};

template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;
template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::Type;

template <class T>
constexpr bool kIsInteger = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>;

template <class T>
struct IntegerOf {
  using Type = T;
};
template <class T>
  requires std::is_enum_v<T>
struct IntegerOf<T> {
  using Type = std::underlying_type_t<T>;
};

// The kind a member type maps to (Custom when none does).
template <class M>
constexpr IpcFieldKind kindOf() {
  using I = typename Optional<M>::Inner;
  if constexpr (kIsInteger<M>) {
    return std::is_signed_v<typename IntegerOf<M>::Type> ? IpcFieldKind::SInt : IpcFieldKind::UInt;
  } else if constexpr (std::is_same_v<M, bool>) {
    return IpcFieldKind::Bool;
  } else if constexpr (std::is_floating_point_v<M>) {
    return IpcFieldKind::Double;
  } else if constexpr (std::is_same_v<I, std::string>) {
    return IpcFieldKind::String;
  } else if constexpr (std::is_same_v<I, Data>) {
    return IpcFieldKind::Data;
  } else if constexpr (std::is_same_v<I, platform::Uuid>) {
    return IpcFieldKind::Uuid;
  } else if constexpr (RefOf<M>::value) {
    return IpcFieldKind::Object;
  } else if constexpr (VectorOf<I>::value) {
    using E = typename VectorOf<I>::Inner;
    if constexpr (std::is_same_v<E, Data>) return IpcFieldKind::DataArray;
    else if constexpr (std::is_same_v<E, std::string>) return IpcFieldKind::StringArray;
    else if constexpr (RefOf<E>::value) return IpcFieldKind::ObjectArray;
    else return IpcFieldKind::Custom;
  } else {
    return IpcFieldKind::Custom;
  }
}

// Whether a plain (non-optional) value counts as set.
template <class M>
bool isSet(const M& m) {
  if constexpr (Optional<M>::value) return m.has_value();
  else if constexpr (std::is_same_v<M, platform::Uuid>) return !m.isNull();
  else if constexpr (RefOf<M>::value) return m != nullptr;
  else return !m.empty();
}
template <class M>
const auto& valueOf(const M& m) {
  if constexpr (Optional<M>::value) return *m;
  else return m;
}

// Out-of-line pieces shared by every table (IpcCodec.cpp).
LX_EXPORT void noteSkippedData(std::string_view key, size_t length, size_t minLength, size_t maxLength);
LX_EXPORT void describeSigned(std::string& out, std::string_view key, int64_t value);
LX_EXPORT void describeUnsigned(std::string& out, std::string_view key, uint64_t value);
LX_EXPORT void describeDouble(std::string& out, std::string_view key, double value);
LX_EXPORT void describeText(std::string& out, std::string_view key, const std::string& value, bool secret);
LX_EXPORT void describeData(std::string& out, std::string_view key, const Data& value, bool secret);
LX_EXPORT void describeUuid(std::string& out, std::string_view key, const platform::Uuid& value);
LX_EXPORT void describeDataArray(std::string& out, std::string_view key, const std::vector<Data>& values, bool secret);
LX_EXPORT void describeStringArray(std::string& out, std::string_view key, const std::vector<std::string>& values, bool secret);
LX_EXPORT void describeObjectText(std::string& out, std::string_view key, const std::string& text);
LX_EXPORT IpcValue sampleValue(IpcFieldKind kind, uint64_t lo, uint64_t hi, std::string_view key);

// Content equality and hash of a member value, by its type: numbers by value (doubles
// exactly, so a NaN never equals; 0.0 and -0.0 hash alike), texts, data and UUIDs by content,
// optionals both absent or both present and equal, records and errors by their own isEqual
// and hash, vectors element by element. Records' derived equality uses these for every field.
template <class M>
bool valueEqual(const M& a, const M& b);
template <class M>
size_t valueHash(const M& m);

// Whether valueEqual and valueHash take M (nested records must be platform objects).
template <class M>
constexpr bool isComparable() {
  if constexpr (Optional<M>::value) return isComparable<typename Optional<M>::Inner>();
  else if constexpr (RefOf<M>::value) return std::is_base_of_v<platform::Object, typename RefOf<M>::Inner>;
  else if constexpr (VectorOf<M>::value) return isComparable<typename VectorOf<M>::Inner>();
  else return true;
}

template <class M>
bool valueEqual(const M& a, const M& b) {
  if constexpr (Optional<M>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || valueEqual(*a, *b);
  } else if constexpr (RefOf<M>::value) {
    return platform::isEqual(a, b);
  } else if constexpr (VectorOf<M>::value && !std::is_same_v<M, Data>) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!valueEqual(a[i], b[i])) return false;
    return true;
  } else {
    return a == b;
  }
}

template <class M>
size_t valueHash(const M& m) {
  if constexpr (Optional<M>::value) {
    return m ? valueHash(*m) : 0;
  } else if constexpr (RefOf<M>::value) {
    return m ? m->hash() : 0;
  } else if constexpr (std::is_same_v<M, Data>) {
    return platform::hashBytes(m.data(), m.size());
  } else if constexpr (VectorOf<M>::value) {
    size_t h = m.size();
    for (const auto& e : m) platform::hashCombine(h, valueHash(e));
    return h;
  } else if constexpr (std::is_floating_point_v<M>) {
    return platform::hashDouble(static_cast<double>(m));
  } else if constexpr (kIsInteger<M> || std::is_same_v<M, bool>) {
    return std::hash<uint64_t>()(static_cast<uint64_t>(static_cast<typename IntegerOf<M>::Type>(m)));
  } else {
    return std::hash<M>()(m);
  }
}

template <auto Member>
bool equalMember(const RecordOf<Member>& a, const RecordOf<Member>& b) {
  return valueEqual(a.*Member, b.*Member);
}
template <auto Member>
size_t hashMember(const RecordOf<Member>& record) {
  return valueHash(record.*Member);
}

template <class C>
std::string textOf(const C& object) {
  if constexpr (requires { object.description(); }) return object.description();
  else return "{...}";
}

template <auto Member>
DecodeStatus decodeMember(RecordOf<Member>& record, const IpcValue& dict, const IpcField<RecordOf<Member>>& f,
                          platform::Ref<platform::Error>* error) {
  using M = TypeOf<Member>;
  M& m = record.*Member;
  constexpr IpcFieldKind kind = kindOf<M>();
  if constexpr (kind == IpcFieldKind::SInt || kind == IpcFieldKind::UInt) {
    using I = typename IntegerOf<M>::Type;
    I value{};
    DecodeStatus s;
    if constexpr (kind == IpcFieldKind::SInt) s = decodeSInt(dict, f.key, f.signedMin(), f.signedMax(), value, error);
    else s = decodeUInt(dict, f.key, f.lo, f.hi, value, error);
    if (s == DecodeStatus::Stored) m = static_cast<M>(value);
    return s;
  } else if constexpr (kind == IpcFieldKind::Bool) {
    return decodeBool(dict, f.key, m, error);
  } else if constexpr (kind == IpcFieldKind::Double) {
    double value = 0;
    DecodeStatus s = decodeDouble(dict, f.key, value, error);
    if (s == DecodeStatus::Stored) m = static_cast<M>(value);
    return s;
  } else if constexpr (kind == IpcFieldKind::String) {
    return decodeString(dict, f.key, m, error);
  } else if constexpr (kind == IpcFieldKind::Data) {
    return decodeBoundedData(dict, f.key, f.minLength(), f.maxLength(), m, error);
  } else if constexpr (kind == IpcFieldKind::Uuid) {
    return decodeUuid(dict, f.key, m, error);
  } else if constexpr (kind == IpcFieldKind::Object) {
    return decodeObject(dict, f.key, m, error);
  } else if constexpr (kind == IpcFieldKind::ObjectArray) {
    return decodeObjectArray(dict, f.key, m, error);
  } else if constexpr (kind == IpcFieldKind::DataArray) {
    return decodeDataArray(dict, f.key, f.minLength(), f.maxLength(), m, error);
  } else if constexpr (kind == IpcFieldKind::StringArray) {
    return decodeStringArray(dict, f.key, m, error);
  } else {
    static_assert(kind != IpcFieldKind::Custom, "no IPC kind for this member type: use ipcCustomField");
    return DecodeStatus::Absent;
  }
}

template <auto Member>
void encodeMember(const RecordOf<Member>& record, IpcValue& dict, const IpcField<RecordOf<Member>>& f) {
  using M = TypeOf<Member>;
  const M& m = record.*Member;
  const bool always = (f.flags & kIpcFieldWriteZero) != 0;
  constexpr IpcFieldKind kind = kindOf<M>();
  if constexpr (kind == IpcFieldKind::SInt) {
    const auto v = static_cast<int64_t>(static_cast<typename IntegerOf<M>::Type>(m));
    if (v != 0 || always) encodeSInt(dict, f.key, v);
  } else if constexpr (kind == IpcFieldKind::UInt) {
    const auto v = static_cast<uint64_t>(static_cast<typename IntegerOf<M>::Type>(m));
    if (v != 0 || always) encodeUInt(dict, f.key, v);
  } else if constexpr (kind == IpcFieldKind::Bool) {
    if (m || always) encodeBool(dict, f.key, m);
  } else if constexpr (kind == IpcFieldKind::Double) {
    if (m != 0 || always) encodeDouble(dict, f.key, static_cast<double>(m));
  } else if constexpr (kind == IpcFieldKind::Object) {
    encodeObject(dict, f.key, m);
  } else {
    if constexpr (Optional<M>::value) {
      if (!m.has_value()) return;
    } else {
      if (!always && !isSet(m)) return;
    }
    const auto& v = valueOf(m);
    if constexpr (kind == IpcFieldKind::String) {
      encodeString(dict, f.key, v);
    } else if constexpr (kind == IpcFieldKind::Data) {
      if (v.size() < f.minLength() || v.size() > f.maxLength()) {
        noteSkippedData(f.key, v.size(), f.minLength(), f.maxLength());
        return;
      }
      encodeData(dict, f.key, v);
    } else if constexpr (kind == IpcFieldKind::Uuid) {
      encodeUuid(dict, f.key, v);
    } else if constexpr (kind == IpcFieldKind::ObjectArray) {
      encodeObjectArray(dict, f.key, v);
    } else if constexpr (kind == IpcFieldKind::DataArray) {
      encodeDataArray(dict, f.key, v, f.minLength(), f.maxLength());
    } else if constexpr (kind == IpcFieldKind::StringArray) {
      encodeStringArray(dict, f.key, v);
    }
  }
}

template <auto Member>
void describeMember(const RecordOf<Member>& record, std::string& out, const IpcField<RecordOf<Member>>& f) {
  using M = TypeOf<Member>;
  const M& m = record.*Member;
  const bool secret = isSecretKey(f.key);  // marked beside the key's constant (SecretKeys.h)
  constexpr IpcFieldKind kind = kindOf<M>();
  if constexpr (kind == IpcFieldKind::SInt) {
    const auto v = static_cast<int64_t>(static_cast<typename IntegerOf<M>::Type>(m));
    if (v != 0) describeSigned(out, f.key, v);
  } else if constexpr (kind == IpcFieldKind::UInt) {
    const auto v = static_cast<uint64_t>(static_cast<typename IntegerOf<M>::Type>(m));
    if (v != 0) describeUnsigned(out, f.key, v);
  } else if constexpr (kind == IpcFieldKind::Bool) {
    if (m) describeUnsigned(out, f.key, 1);
  } else if constexpr (kind == IpcFieldKind::Double) {
    if (m != 0) describeDouble(out, f.key, static_cast<double>(m));
  } else {
    if (!isSet(m)) return;
    const auto& v = valueOf(m);
    if constexpr (kind == IpcFieldKind::String) {
      describeText(out, f.key, v, secret);
    } else if constexpr (kind == IpcFieldKind::Data) {
      describeData(out, f.key, v, secret);
    } else if constexpr (kind == IpcFieldKind::Uuid) {
      describeUuid(out, f.key, v);
    } else if constexpr (kind == IpcFieldKind::Object) {
      describeObjectText(out, f.key, textOf(*v));
    } else if constexpr (kind == IpcFieldKind::ObjectArray) {
      std::string text = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) text += ", ";
        text += v[i] ? textOf(*v[i]) : std::string("(null)");
      }
      text += "]";
      describeObjectText(out, f.key, text);
    } else if constexpr (kind == IpcFieldKind::DataArray) {
      describeDataArray(out, f.key, v, secret);
    } else if constexpr (kind == IpcFieldKind::StringArray) {
      describeStringArray(out, f.key, v, secret);
    }
  }
}

template <auto Member>
constexpr IpcField<RecordOf<Member>> makeField(std::string_view key, uint64_t lo, uint64_t hi, uint8_t flags) {
  using R = RecordOf<Member>;
  IpcField<R> f;
  f.key = key;
  f.kind = kindOf<TypeOf<Member>>();
  f.flags = flags;
  f.lo = lo;
  f.hi = hi;
  f.decode = &decodeMember<Member>;
  f.encode = &encodeMember<Member>;
  f.describe = &describeMember<Member>;
  if constexpr (isComparable<TypeOf<Member>>()) {
    f.equal = &equalMember<Member>;
    f.hash = &hashMember<Member>;
  }
  return f;
}

template <class T>
constexpr uint64_t typeMinBits() {
  using I = typename IntegerOf<T>::Type;
  return static_cast<uint64_t>(static_cast<int64_t>(std::numeric_limits<I>::min()));
}
template <class T>
constexpr uint64_t typeMaxBits() {
  using I = typename IntegerOf<T>::Type;
  return static_cast<uint64_t>(std::numeric_limits<I>::max());
}

// Compile-time diagnostics of makeIpcFieldTable: calling one fails the build, and the
// compiler's message names the fault.
LX_EXPORT void ipcFieldTableHasEmptyKey();
LX_EXPORT void ipcFieldTableHasDuplicateKey();
LX_EXPORT void ipcFieldTableHasInvertedBounds();
LX_EXPORT void ipcFieldTableHasNoFunctions();

// Runtime check of a table: the first problem found, or empty.
LX_EXPORT std::string checkFieldKeys(std::span<const std::string_view> sortedKeys);

}  // namespace field_detail

// A field for a member whose type maps to a kind; integers take their type's whole range,
// data any length.
template <auto Member>
constexpr IpcField<field_detail::RecordOf<Member>> ipcField(std::string_view key, uint8_t flags = kIpcFieldNone) {
  using M = field_detail::TypeOf<Member>;
  constexpr IpcFieldKind kind = field_detail::kindOf<M>();
  static_assert(kind != IpcFieldKind::Custom, "no IPC kind for this member type: use ipcCustomField");
  if constexpr (kind == IpcFieldKind::SInt) {
    return field_detail::makeField<Member>(key, field_detail::typeMinBits<M>(), field_detail::typeMaxBits<M>(), flags);
  } else if constexpr (kind == IpcFieldKind::UInt) {
    return field_detail::makeField<Member>(key, 0, field_detail::typeMaxBits<M>(), flags);
  } else if constexpr (kind == IpcFieldKind::Data || kind == IpcFieldKind::DataArray) {
    return field_detail::makeField<Member>(key, 0, std::numeric_limits<size_t>::max(), flags);
  } else {
    return field_detail::makeField<Member>(key, 0, 0, flags);
  }
}

// An integer field with an explicit range (signed members take signed bounds).
template <auto Member>
constexpr IpcField<field_detail::RecordOf<Member>> ipcIntField(
    std::string_view key,
    std::conditional_t<field_detail::kindOf<field_detail::TypeOf<Member>>() == IpcFieldKind::SInt, int64_t, uint64_t> min,
    std::conditional_t<field_detail::kindOf<field_detail::TypeOf<Member>>() == IpcFieldKind::SInt, int64_t, uint64_t> max,
    uint8_t flags = kIpcFieldNone) {
  using M = field_detail::TypeOf<Member>;
  static_assert(field_detail::kIsInteger<M>, "ipcIntField takes an integer member");
  return field_detail::makeField<Member>(key, static_cast<uint64_t>(min), static_cast<uint64_t>(max), flags);
}

// A data field of exactly `length` bytes.
template <auto Member>
constexpr IpcField<field_detail::RecordOf<Member>> ipcFixedDataField(std::string_view key, size_t length,
                                                                     uint8_t flags = kIpcFieldNone) {
  static_assert(field_detail::kindOf<field_detail::TypeOf<Member>>() == IpcFieldKind::Data,
                "ipcFixedDataField takes a Data member");
  return field_detail::makeField<Member>(key, length, length, flags);
}

// A data field (or an array of data) of `minLength` to `maxLength` bytes (per element).
template <auto Member>
constexpr IpcField<field_detail::RecordOf<Member>> ipcDataField(std::string_view key, size_t minLength,
                                                                size_t maxLength, uint8_t flags = kIpcFieldNone) {
  constexpr IpcFieldKind kind = field_detail::kindOf<field_detail::TypeOf<Member>>();
  static_assert(kind == IpcFieldKind::Data || kind == IpcFieldKind::DataArray,
                "ipcDataField takes a Data member or an array of Data");
  return field_detail::makeField<Member>(key, minLength, maxLength, flags);
}

// A field read and written by the record's own functions (any of them may be null: a null
// decoder leaves the key unread, a null encoder unwritten).
template <class R>
constexpr IpcField<R> ipcCustomField(std::string_view key, typename IpcField<R>::DecodeFn decode,
                                     typename IpcField<R>::EncodeFn encode,
                                     typename IpcField<R>::DescribeFn describe = nullptr,
                                     uint8_t flags = kIpcFieldNone) {
  IpcField<R> f;
  f.key = key;
  f.kind = IpcFieldKind::Custom;
  f.flags = flags;
  f.decode = decode;
  f.encode = encode;
  f.describe = describe;
  return f;
}

template <class R>
class IpcFieldTable {
 public:
  constexpr IpcFieldTable() = default;

  // A table built at run time, checked here (once per table): throws platform::Exception
  // ("IpcFieldTable", reason) on an empty or duplicate key.
  static IpcFieldTable checked(std::span<const IpcField<R>> fields) {
    std::vector<std::string_view> keys;
    keys.reserve(fields.size());
    for (const auto& f : fields) keys.push_back(f.key);
    std::sort(keys.begin(), keys.end());
    std::string problem = field_detail::checkFieldKeys(keys);
    if (!problem.empty()) throw platform::Exception("IpcFieldTable", problem);
    return IpcFieldTable(fields, UncheckedTag{});
  }

  constexpr std::span<const IpcField<R>> fields() const { return fields_; }
  constexpr size_t size() const { return fields_.size(); }

  const IpcField<R>* find(std::string_view key) const {
    for (const auto& f : fields_)
      if (f.key == key) return &f;
    return nullptr;
  }

  // Writes every field that is set (see the header comment).
  void encode(const R& record, IpcValue& dict) const {
    for (const auto& f : fields_)
      if (f.encode && !(f.flags & kIpcFieldNoWrite)) f.encode(record, dict, f);
  }

  // Reads the fields in table order; false at the first failure, with *error set.
  bool decode(R& record, const IpcValue& dict, platform::Ref<platform::Error>* error) const {
    for (const auto& f : fields_) {
      if (!f.decode || (f.flags & kIpcFieldNoRead)) continue;
      if (f.decode(record, dict, f, error) == DecodeStatus::Failed) return false;
    }
    return true;
  }

  // Appends ", <key> <value>" for every set field in table order; values of keys marked
  // secret (SecretKeys.h) masked.
  void describe(const R& record, std::string& out) const {
    for (const auto& f : fields_)
      if (f.describe) f.describe(record, out, f);
  }

  // Content equality and hash over the typed fields (custom fields take no part: a record
  // compares their members itself).
  bool equal(const R& a, const R& b) const {
    for (const auto& f : fields_)
      if (f.equal && !f.equal(a, b)) return false;
    return true;
  }
  size_t hash(const R& record) const {
    size_t h = 0;
    for (const auto& f : fields_)
      if (f.hash) platform::hashCombine(h, f.hash(record));
    return h;
  }

  // A dictionary with an acceptable, non-zero value for every field of a plain kind that
  // is both written and read (custom and record fields are left out): decode it, encode the
  // record, and the result equals it. For round-trip tests that walk a whole table.
  IpcValue sample() const {
    IpcValue dict = IpcValue::makeDictionary();
    for (const auto& f : fields_) {
      if (f.flags & (kIpcFieldNoWrite | kIpcFieldNoRead)) continue;
      IpcValue v = field_detail::sampleValue(f.kind, f.lo, f.hi, f.key);
      if (!v.isNone()) dict.set(f.key, std::move(v));
    }
    return dict;
  }

  // A table over `fields` without any check: what makeIpcFieldTable and checked() return.
  struct UncheckedTag {};
  constexpr IpcFieldTable(std::span<const IpcField<R>> fields, UncheckedTag) : fields_(fields) {}

 private:
  std::span<const IpcField<R>> fields_;
};

// The table of a constexpr field array, checked while compiling.
template <class R, size_t N>
consteval IpcFieldTable<R> makeIpcFieldTable(const IpcField<R> (&fields)[N]) {
  std::array<std::string_view, N> keys{};
  for (size_t i = 0; i < N; ++i) {
    const IpcField<R>& f = fields[i];
    if (f.key.empty()) field_detail::ipcFieldTableHasEmptyKey();
    if (!f.decode && !f.encode) field_detail::ipcFieldTableHasNoFunctions();
    if (f.kind == IpcFieldKind::SInt && f.signedMin() > f.signedMax()) field_detail::ipcFieldTableHasInvertedBounds();
    if (f.kind != IpcFieldKind::SInt && f.kind != IpcFieldKind::Custom && f.lo > f.hi)
      field_detail::ipcFieldTableHasInvertedBounds();
    keys[i] = f.key;
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 1; i < N; ++i)
    if (keys[i] == keys[i - 1]) field_detail::ipcFieldTableHasDuplicateKey();
  return IpcFieldTable<R>(std::span<const IpcField<R>>(fields, N), typename IpcFieldTable<R>::UncheckedTag{});
}

}  // namespace tolvane
