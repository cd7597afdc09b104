#include <luxwire/tolvane/SecretKeys.h>

#include <set>
#include <string>

#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/tolvane/IpcValueConversion.h>
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Value;

namespace tolvane {

namespace {

// Filled while the program (or a library it loads) starts; read on every masked log line.
platform::Guarded<std::set<std::string, std::less<>>>& secretKeys() {
  static platform::Guarded<std::set<std::string, std::less<>>> keys;
  return keys;
}

}  // namespace

SecretKeyMark::SecretKeyMark(std::string_view key) {
  secretKeys().update([key](auto& keys) { keys.emplace(key); });
}

bool isSecretKey(std::string_view key) {
  return secretKeys().read([key](const auto& keys) { return keys.find(key) != keys.end(); });
}

Value maskSecretKeys(const Value& value) {
  if (const Value::Dictionary* dict = value.dictionary()) {
    Value::Dictionary out;
    for (const auto& [key, entry] : *dict)
      out.emplace_hint(out.end(), key, isSecretKey(key) ? Value(printMasked(entry)) : maskSecretKeys(entry));
    return Value(std::move(out));
  }
  if (const Value::Array* array = value.array()) {
    Value::Array out;
    out.reserve(array->size());
    for (const auto& entry : *array) out.push_back(maskSecretKeys(entry));
    return Value(std::move(out));
  }
  return value;
}

IpcValue maskSecretKeys(const IpcValue& value) {
  if (const IpcValue::Entries* entries = value.asDictionary()) {
    IpcValue::Entries out;
    out.reserve(entries->size());
    for (const auto& [key, entry] : *entries) {
      if (!isSecretKey(key)) {
        out.emplace_back(key, maskSecretKeys(entry));
        continue;
      }
      platform::Ref<platform::Error> error;
      Value plain = ipcToValue(entry, &error);
      out.emplace_back(key, IpcValue::string(error ? std::string("<masked>") : printMasked(plain)));
    }
    return IpcValue::makeDictionary(std::move(out));
  }
  if (const IpcValue::Elements* elements = value.asArray()) {
    IpcValue::Elements out;
    out.reserve(elements->size());
    for (const auto& entry : *elements) out.push_back(maskSecretKeys(entry));
    return IpcValue::makeArray(std::move(out));
  }
  return value;
}

}  // namespace tolvane
