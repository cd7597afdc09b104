#include <luxwire/tolvane/IpcValueConversion.h>

#include <string>
#include <vector>

#include <luxwire/platform/format/Format.h>

namespace tolvane {

using platform::Error;
using platform::Ref;
using platform::Value;

namespace {

// Why a conversion failed and where: the steps from the failing value up to the top are
// collected while the recursion unwinds, so the path costs nothing unless it fails.
struct Failure {
  int64_t code = 0;
  std::string why;
  std::vector<std::string> steps;  // innermost first
  std::string path() const {
    if (steps.empty()) return "top level";
    std::string out;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) out += *it;
    return out;
  }
};

struct ToValue {
  Failure failure;

  bool fail(int64_t code, std::string why) {
    failure.code = code;
    failure.why = std::move(why);
    return false;
  }

  bool convert(const IpcValue& v, int depth, Value& out) {
    using K = IpcValue::Kind;
    switch (v.kind()) {
      case K::Null: out = Value::null(); return true;
      case K::Bool: out = Value(*v.asBool()); return true;
      case K::Int64: out = Value::fromSigned(*v.asInt64()); return true;
      case K::UInt64: out = Value::fromUnsigned(*v.asUInt64()); return true;
      case K::Double: out = Value(*v.asDouble()); return true;
      case K::Date: out = Value(*v.asDate()); return true;
      case K::String: out = Value(*v.asString()); return true;
      case K::Data: out = Value(*v.asData()); return true;
      case K::Uuid: out = Value(*v.asUuid()); return true;
      case K::Array: {
        if (depth >= kMaxConversionDepth)
          return fail(kTolvaneLimitErr, platform::format("more than %d nested containers", kMaxConversionDepth));
        Value::Array array;
        array.reserve(v.count());
        size_t index = 0;
        for (const auto& e : *v.asArray()) {
          Value converted;
          if (!convert(e, depth + 1, converted)) {
            failure.steps.push_back(platform::format("[%zu]", index));
            return false;
          }
          ++index;
          array.push_back(std::move(converted));
        }
        out = Value(std::move(array));
        return true;
      }
      case K::Dictionary: {
        if (depth >= kMaxConversionDepth)
          return fail(kTolvaneLimitErr, platform::format("more than %d nested containers", kMaxConversionDepth));
        Value::Dictionary dict;
        for (const auto& [k, e] : *v.asDictionary()) {
          Value converted;
          if (!convert(e, depth + 1, converted)) {
            failure.steps.push_back(platform::format("[\"%s\"]", k));
            return false;
          }
          dict.emplace_hint(dict.end(), k, std::move(converted));
        }
        out = Value(std::move(dict));
        return true;
      }
      case K::None:
      case K::Fd:
      case K::Error:
        return fail(kTolvaneUnsupportedErr, platform::format("%s has no plain form", IpcValue::kindName(v.kind())));
    }
    return fail(kTolvaneUnsupportedErr, "unknown kind");
  }
};

const char* valueKindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Nil: return "nil";
    case Value::Kind::Null: return "null";
    case Value::Kind::Number: return "number";
    case Value::Kind::String: return "string";
    case Value::Kind::Data: return "data";
    case Value::Kind::Uuid: return "uuid";
    case Value::Kind::Array: return "array";
    case Value::Kind::Dictionary: return "dictionary";
    case Value::Kind::Object: return "object";
  }
  return "?";
}

struct ToIpc {
  Failure failure;

  bool fail(int64_t code, std::string why) {
    failure.code = code;
    failure.why = std::move(why);
    return false;
  }

  bool convert(const Value& v, int depth, IpcValue& out) {
    using K = Value::Kind;
    switch (v.kind()) {
      case K::Null: out = IpcValue::null(); return true;
      case K::Number: {
        const Value::Number& n = *v.number();
        switch (n.kind) {
          case Value::NumberKind::Bool: out = IpcValue::boolean(n.b); return true;
          case Value::NumberKind::Signed: out = IpcValue::int64(n.i); return true;
          case Value::NumberKind::Unsigned: out = IpcValue::uint64(n.u); return true;
          case Value::NumberKind::Floating: out = IpcValue::float64(n.d); return true;
        }
        return fail(kTolvaneUnsupportedErr, "unknown number kind");
      }
      case K::String: out = IpcValue::string(*v.string()); return true;
      case K::Data: out = IpcValue::data(*v.data()); return true;
      case K::Uuid: out = IpcValue::uuid(*v.uuid()); return true;
      case K::Array: {
        if (depth >= kMaxConversionDepth)
          return fail(kTolvaneLimitErr, platform::format("more than %d nested containers", kMaxConversionDepth));
        IpcValue::Elements elements;
        elements.reserve(v.count());
        size_t index = 0;
        for (const auto& e : *v.array()) {
          IpcValue converted;
          if (!convert(e, depth + 1, converted)) {
            failure.steps.push_back(platform::format("[%zu]", index));
            return false;
          }
          ++index;
          elements.push_back(std::move(converted));
        }
        out = IpcValue::makeArray(std::move(elements));
        return true;
      }
      case K::Dictionary: {
        if (depth >= kMaxConversionDepth)
          return fail(kTolvaneLimitErr, platform::format("more than %d nested containers", kMaxConversionDepth));
        IpcValue::Entries entries;
        entries.reserve(v.count());
        for (const auto& [k, e] : *v.dictionary()) {
          IpcValue converted;
          if (!convert(e, depth + 1, converted)) {
            failure.steps.push_back(platform::format("[\"%s\"]", k));
            return false;
          }
          entries.emplace_back(k, std::move(converted));
        }
        out = IpcValue::makeDictionary(std::move(entries));
        return true;
      }
      case K::Nil:
      case K::Object:
        return fail(kTolvaneUnsupportedErr, platform::format("%s has no IPC form", valueKindName(v.kind())));
    }
    return fail(kTolvaneUnsupportedErr, "unknown kind");
  }
};

std::string subject(std::string_view key) { return platform::format("key \"%s\"", key); }

DecodeStatus kindError(Ref<Error>* error, std::string_view key, const char* expected, const Value& found) {
  if (error)
    *error = errorF(kTolvaneTypeErr, "%s: expected %s, found %s", subject(key), expected, valueKindName(found.kind()));
  return DecodeStatus::Failed;
}

const Value* lookup(const Value::Dictionary& dict, std::string_view key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

}  // namespace

Value ipcToValue(const IpcValue& value, Ref<Error>* error) {
  ToValue c;
  Value out;
  if (c.convert(value, 0, out)) return out;
  if (error)
    *error = errorF(c.failure.code, "IPC to value conversion failed at %s: %s", c.failure.path(), c.failure.why);
  return Value();
}

IpcValue valueToIpc(const Value& value, Ref<Error>* error) {
  ToIpc c;
  IpcValue out;
  if (c.convert(value, 0, out)) return out;
  if (error)
    *error = errorF(c.failure.code, "value to IPC conversion failed at %s: %s", c.failure.path(), c.failure.why);
  return IpcValue();
}

namespace conversion_detail {

DecodeStatus dictGetInt64(const Value::Dictionary& dict, std::string_view key, int64_t min, int64_t max,
                          int64_t& out, Ref<Error>* error) {
  const Value* v = lookup(dict, key);
  if (!v) return DecodeStatus::Absent;
  const Value::Number* n = v->number();
  if (!n || n->kind == Value::NumberKind::Floating) return kindError(error, key, "integer", *v);
  bool inRange;
  int64_t value = 0;
  if (n->kind == Value::NumberKind::Unsigned) {
    inRange = max >= 0 && n->u <= static_cast<uint64_t>(max);
    value = static_cast<int64_t>(n->u);
  } else {
    value = n->kind == Value::NumberKind::Bool ? (n->b ? 1 : 0) : n->i;
    inRange = true;
  }
  if (!inRange || value < min || value > max) {
    if (error)
      *error = errorF(kTolvaneRangeErr, "%s: integer out of range %lld to %lld", subject(key),
                      static_cast<long long>(min), static_cast<long long>(max));
    return DecodeStatus::Failed;
  }
  out = value;
  return DecodeStatus::Stored;
}

DecodeStatus dictGetUInt64(const Value::Dictionary& dict, std::string_view key, uint64_t min, uint64_t max,
                           uint64_t& out, Ref<Error>* error) {
  const Value* v = lookup(dict, key);
  if (!v) return DecodeStatus::Absent;
  const Value::Number* n = v->number();
  if (!n || n->kind == Value::NumberKind::Floating) return kindError(error, key, "integer", *v);
  bool inRange = true;
  uint64_t value = 0;
  switch (n->kind) {
    case Value::NumberKind::Bool: value = n->b ? 1 : 0; break;
    case Value::NumberKind::Unsigned: value = n->u; break;
    default:
      inRange = n->i >= 0;
      value = static_cast<uint64_t>(n->i);
      break;
  }
  if (!inRange || value < min || value > max) {
    if (error)
      *error = errorF(kTolvaneRangeErr, "%s: integer out of range %llu to %llu", subject(key),
                      static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
    return DecodeStatus::Failed;
  }
  out = value;
  return DecodeStatus::Stored;
}

}  // namespace conversion_detail

DecodeStatus dictGetDouble(const Value::Dictionary& dict, std::string_view key, double& out, Ref<Error>* error) {
  const Value* v = lookup(dict, key);
  if (!v) return DecodeStatus::Absent;
  const Value::Number* n = v->number();
  if (!n || n->kind == Value::NumberKind::Bool) return kindError(error, key, "number", *v);
  out = *v->asDouble();
  return DecodeStatus::Stored;
}

DecodeStatus dictGetFixedData(const Value::Dictionary& dict, std::string_view key, size_t length, platform::Data& out,
                              Ref<Error>* error) {
  const Value* v = lookup(dict, key);
  if (!v) return DecodeStatus::Absent;
  const platform::Data* d = v->data();
  if (!d) return kindError(error, key, "data", *v);
  if (d->size() != length) {
    if (error)
      *error = errorF(kTolvaneSizeErr, "%s: expected data of %zu bytes, found %zu bytes", subject(key), length,
                      d->size());
    return DecodeStatus::Failed;
  }
  out = *d;
  return DecodeStatus::Stored;
}

const Value* dictGetTyped(const Value::Dictionary& dict, std::string_view key, Value::Kind kind, Ref<Error>* error) {
  const Value* v = lookup(dict, key);
  if (!v) return nullptr;
  if (v->kind() != kind) {
    kindError(error, key, valueKindName(kind), *v);
    return nullptr;
  }
  return v;
}

}  // namespace tolvane
