#pragma once
// Per-domain preference values ("com.vantor.Bluetooth", "com.vantor.Pocketwire.debug",
// the "BluetoothFeatures" feature flags), one JSON file per domain:
// <directory>/<domain>.json, a JSON object of key -> value.
//
// The directory is $LUXWIRE_PREFS_DIR, else $XDG_CONFIG_HOME/luxwire, else
// ~/.config/luxwire, read at each call. Kinds kept: bool, integer, double, string,
// data (base64 in the file), array, dictionary and the null object.
//
// Reads never fail loudly: an absent domain, an absent key, a wrong kind, a
// refused domain name or an unreadable file give none. A malformed file is logged
// and reads as empty. Writes replace the file atomically (temporary file in the same
// directory, then rename) and report failure by returning false. All calls are
// thread-safe; a write is one read-modify-write under the store's lock.
//
// A domain must be a plain file name: empty names and names holding '/', ".." or
// a NUL byte are refused.
//
// Tests shadow the files with an in-memory layer (`Override`): values or whole
// domains set there are what reads see until the guard goes; writes to a
// shadowed key or domain change the layer, never the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/platform/object/Value.h>

namespace platform::prefs {

inline constexpr std::string_view kBluetoothDomain = "com.vantor.Bluetooth";
inline constexpr std::string_view kDebugDomain = "com.vantor.Pocketwire.debug";
inline constexpr std::string_view kFeaturesDomain = "BluetoothFeatures";

// The environment variable naming the preference directory.
inline constexpr const char* kPrefsDirEnv = "LUXWIRE_PREFS_DIR";

// The directory the files live in now (empty when no home can be found).
std::filesystem::path directory();
// Whether `domain` is accepted as a file name.
bool isValidDomain(std::string_view domain);
// The file of a domain; none for a refused name or when there is no directory.
std::optional<std::filesystem::path> fileForDomain(std::string_view domain);

// Any value; nil when absent.
Value value(std::string_view domain, std::string_view key);
// Every value of a domain (empty when there are none).
Value::Dictionary domainValues(std::string_view domain);

// Typed reads. Numbers follow Value's reads: a bool reads as 0/1, a double as an
// integer only when integral and in range; a non-number is the wrong kind.
std::optional<bool> boolValue(std::string_view domain, std::string_view key);
std::optional<int64_t> integerValue(std::string_view domain, std::string_view key);
std::optional<double> doubleValue(std::string_view domain, std::string_view key);
std::optional<std::string> stringValue(std::string_view domain, std::string_view key);
std::optional<Data> dataValue(std::string_view domain, std::string_view key);
std::optional<Value::Dictionary> dictionaryValue(std::string_view domain, std::string_view key);
std::optional<Value::Array> arrayValue(std::string_view domain, std::string_view key);

// Stores a value; nil removes the key. False for a refused domain, a value that
// holds a kind the file cannot keep (UUID, object, non-finite double), or an I/O
// failure; the file is then unchanged.
bool setValue(std::string_view domain, std::string_view key, const Value& value);
// Removes a key; true when it is gone afterwards (also when it was never there).
bool removeValue(std::string_view domain, std::string_view key);
// Removes every value of a domain (its file).
bool removeDomain(std::string_view domain);

// A feature flag of `domain`: true only when the flag's value reads as true.
bool isFeatureEnabled(std::string_view domain, std::string_view flag);

// An in-memory layer over the files for tests. Layers stack: the newest wins,
// and destroying a guard removes exactly its own layer.
class Override {
 public:
  Override();
  ~Override();
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

  // Shadows one key; nil makes it read as absent.
  void set(std::string_view domain, std::string_view key, Value value);
  // Shadows a whole domain: reads see exactly `values`, the file is ignored.
  void setDomain(std::string_view domain, Value::Dictionary values);

 private:
  uint64_t id_;
};

}  // namespace platform::prefs
