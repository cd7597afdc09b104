#include "core/LXIpcValueConversion.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/object/Exception.h>
#include "platform/ipc/IpcWireDecoder.h"
#include "tolvane/Utf8.h"

using platform::IpcValue;
using platform::Value;

namespace {


[[noreturn]] void invalidObject(const Value& object) {
  throw platform::Exception("Invalid Object", platform::format("Object %@ is invalid", object));
}

void logUnknownKind(IpcValue::Kind kind) {
  LXLogComponent().error("Unknown IPC type: %p", IpcValue::kindName(kind));
}

// The incoming rules both ways of decoding share: strings must be UTF-8, descriptors are
// duplicated into an object of their own.
Value obString(std::string_view s) { return tolvane::isValidUTF8(s) ? Value(std::string(s)) : Value(""); }

Value obDescriptor(const IpcValue& value) {
  int dup = value.duplicateFd();
  if (dup < 0) {
    // -1 means packet mode to the channel objects: a failed duplicate must not read as it.
    LXLogComponent().error("ipc_fd_dup failed: errno %d", errno);
    return Value();
  }
  return Value(LXIpcFileDescriptor::adopt(dup));
}

// Builds the object side straight from the wire (platform/ipc/IpcWireDecoder.h), by the
// same rules as the conversion from IPC values below.
struct ObBuilder {
  using Node = Value;
  using Array = Value::Array;
  using Dict = Value::Dictionary;

  Node null() { return unknown(IpcValue::Kind::Null); }
  Node boolean(bool b) { return Value(b); }
  Node int64(int64_t v) { return Value::fromSigned(v); }
  Node uint64(uint64_t v) { return Value::fromUnsigned(v); }
  Node float64(double d) { return Value(d); }
  Node date(double) { return unknown(IpcValue::Kind::Date); }
  Node error(IpcValue::ErrorCode) { return unknown(IpcValue::Kind::Error); }
  Node string(const char* p, size_t n) { return obString(std::string_view(p, n)); }
  Node data(const uint8_t* p, size_t n) { return Value(platform::Data(p, p + n)); }
  Node uuid(const platform::Uuid& u) { return Value(u); }
  Node fd(IpcValue&& descriptor) { return obDescriptor(descriptor); }
  void reserve(Array& a, size_t n) { a.reserve(n); }
  void append(Array& a, Node&& v) {
    if (!v.isNil()) a.push_back(std::move(v));
  }
  Node array(Array&& a) { return Value(std::move(a)); }
  void reserve(Dict&, size_t) {}
  bool add(Dict& d, std::string_view key, Node&& v, bool ordered) {
    // Left out as the conversion leaves them out; a key seen twice is malformed.
    if (v.isNil() || !tolvane::isValidUTF8(key)) return true;
    if (ordered) {
      d.emplace_hint(d.end(), std::string(key), std::move(v));
      return true;
    }
    return d.try_emplace(std::string(key), std::move(v)).second;
  }
  bool dictionary(Dict&& d, bool, Node& out) {
    out = Value(std::move(d));
    return true;
  }
  static Value unknown(IpcValue::Kind kind) {
    logUnknownKind(kind);
    return Value();
  }
};

}  // namespace

bool LXIpcDecodeObDictionary(std::span<const uint8_t> body, std::vector<IpcValue>& fds, Value::Dictionary& out,
                             std::string* error) {
  ObBuilder builder;
  Value value;
  if (!platform::IpcWireDecoder<ObBuilder>(builder, body, fds, error).decode(value)) return false;
  if (!value.dictionary()) {
    if (error) *error = "the body is not a dictionary";
    return false;
  }
  out = std::move(value).takeDictionary();
  return true;
}

bool LXIpcIsValidUTF8(const std::string& s) { return tolvane::isValidUTF8(s); }

platform::Ref<LXIpcFileDescriptor> LXIpcFileDescriptor::adopt(int fd) {
  return platform::Ref<LXIpcFileDescriptor>(new LXIpcFileDescriptor(fd));
}

LXIpcFileDescriptor::~LXIpcFileDescriptor() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::string LXIpcFileDescriptor::description() const { return std::to_string(fd_.load()); }

int LXIpcTakeFileDescriptor(const Value& value) {
  if (auto holder = value.object<LXIpcFileDescriptor>()) return holder->take();
  return -1;
}

IpcValue LXIpcCreateIPCObjectWithObObject(const Value& object) {
  switch (object.kind()) {
    case Value::Kind::Number: {
      const Value::Number* n = object.number();
      switch (n->kind) {
        case Value::NumberKind::Floating: return IpcValue::float64(n->d);
        case Value::NumberKind::Bool: return IpcValue::int64(n->b ? 1 : 0);
        case Value::NumberKind::Signed: return IpcValue::int64(n->i);
        case Value::NumberKind::Unsigned: return IpcValue::int64(static_cast<int64_t>(n->u));
      }
      break;
    }
    case Value::Kind::String: return IpcValue::string(*object.string());
    case Value::Kind::Data: return IpcValue::data(*object.data());
    case Value::Kind::Uuid: return IpcValue::uuid(*object.uuid());
    case Value::Kind::Array: return LXIpcCreateIPCArrayWithObArray(*object.array());
    case Value::Kind::Dictionary: return LXIpcCreateIPCDictionaryWithObDictionary(*object.dictionary());
    case Value::Kind::Object:
      if (auto uuid = object.object<LXUUID>()) return IpcValue::data(uuid->data());
      break;
    case Value::Kind::Null: return IpcValue::null();
    case Value::Kind::Nil: break;
  }
  invalidObject(object);
}

IpcValue LXIpcCreateIPCDictionaryWithObDictionary(const Value::Dictionary& dictionary) {
  IpcValue::Entries entries;
  entries.reserve(dictionary.size());
  // The map iterates in byte order of its keys, the order IPC dictionaries keep.
  for (const auto& [key, value] : dictionary) entries.emplace_back(key, LXIpcCreateIPCObjectWithObObject(value));
  return IpcValue::makeDictionary(std::move(entries));
}

IpcValue LXIpcCreateIPCArrayWithObArray(const Value::Array& array) {
  IpcValue::Elements elements;
  elements.reserve(array.size());
  for (const auto& value : array) elements.push_back(LXIpcCreateIPCObjectWithObObject(value));
  return IpcValue::makeArray(std::move(elements));
}

Value LXIpcCreateObObjectWithIpcObject(const IpcValue& value) {
  switch (value.kind()) {
    case IpcValue::Kind::Int64: return Value::fromSigned(*value.asInt64());
    case IpcValue::Kind::UInt64: return Value::fromUnsigned(*value.asUInt64());
    case IpcValue::Kind::Bool: return Value(*value.asBool());
    case IpcValue::Kind::String: return obString(*value.asString());
    case IpcValue::Kind::Data: return Value(*value.asData());
    case IpcValue::Kind::Uuid: return Value(*value.asUuid());
    case IpcValue::Kind::Array: return Value(LXIpcCreateObArrayWithIpcArray(value));
    case IpcValue::Kind::Dictionary: return Value(LXIpcCreateObDictionaryWithIpcDictionary(value));
    case IpcValue::Kind::Fd: return obDescriptor(value);
    case IpcValue::Kind::Double: return Value(*value.asDouble());
    default: logUnknownKind(value.kind()); return Value();
  }
}

Value::Dictionary LXIpcCreateObDictionaryWithIpcDictionary(const IpcValue& dictionary) {
  Value::Dictionary out;
  const IpcValue::Entries* entries = dictionary.asDictionary();
  if (!entries) return out;
  for (const auto& [key, value] : *entries) {
    if (!LXIpcIsValidUTF8(key)) continue;
    Value converted = LXIpcCreateObObjectWithIpcObject(value);
    if (converted.isNil()) continue;
    out.emplace_hint(out.end(), key, std::move(converted));
  }
  return out;
}

Value::Array LXIpcCreateObArrayWithIpcArray(const IpcValue& array) {
  Value::Array out;
  const IpcValue::Elements* elements = array.asArray();
  if (!elements) return out;
  out.reserve(elements->size());
  for (const auto& value : *elements) {
    Value converted = LXIpcCreateObObjectWithIpcObject(value);
    if (!converted.isNil()) out.push_back(std::move(converted));
  }
  return out;
}
