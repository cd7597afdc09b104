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

using platform::IpcValue;
using platform::Value;

namespace {


[[noreturn]] void invalidObject(const Value& object) {
  throw platform::Exception("Invalid Object", platform::format("Object %@ is invalid", object));
}

void logUnknownKind(IpcValue::Kind kind) {
  LXLogComponent().error("Unknown IPC type: %p", IpcValue::kindName(kind));
}

}  // namespace

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool LXIpcIsValidUTF8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // Keys and most strings are ASCII: skip it eight bytes at a time.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & 0x8080808080808080ULL) break;
    p += 8;
  }
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= n) return false;
    for (size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += n + 1;
  }
  return true;
}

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
    case IpcValue::Kind::String: {
      const std::string& s = *value.asString();
      return LXIpcIsValidUTF8(s) ? Value(s) : Value("");
    }
    case IpcValue::Kind::Data: return Value(*value.asData());
    case IpcValue::Kind::Uuid: return Value(*value.asUuid());
    case IpcValue::Kind::Array: return Value(LXIpcCreateObArrayWithIpcArray(value));
    case IpcValue::Kind::Dictionary: return Value(LXIpcCreateObDictionaryWithIpcDictionary(value));
    case IpcValue::Kind::Fd: {
      int dup = value.duplicateFd();
      if (dup < 0) {
        // -1 means packet mode to the channel objects: a failed duplicate must not read as it.
        LXLogComponent().error("ipc_fd_dup failed: errno %d", errno);
        return Value();
      }
      return Value(LXIpcFileDescriptor::adopt(dup));
    }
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
