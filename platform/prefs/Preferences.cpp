#include "platform/prefs/Preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform::prefs {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Data values are stored as {"$data": "<base64>"}. A dictionary that would read
// back as such a tag (its one key is "$data" or "$dict") is stored wrapped as
// {"$dict": {...}}, so every dictionary round-trips.
constexpr std::string_view kDataTag = "$data";
constexpr std::string_view kDictTag = "$dict";

// ---- base64 (standard alphabet, padded on write; padding optional on read) ----

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const Data& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  size_t rest = data.size() - i;
  if (rest) {
    uint32_t n = uint32_t{data[i]} << 16;
    if (rest == 2) n |= uint32_t{data[i + 1]} << 8;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<Data> base64Decode(std::string_view text) {
  if (text.size() % 4 == 0 && !text.empty()) {
    size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  Data out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int d = base64Digit(c);
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits of a short final group must be zero in a canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// ---- JSON <-> Value ----

Value fromJson(const Json& j);

Value::Dictionary dictionaryFromJson(const Json& object) {
  Value::Dictionary dict;
  for (const auto& [k, v] : object.items()) dict.emplace(k, fromJson(v));
  return dict;
}

Value fromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return Value::null();
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer: return Value::fromSigned(j.get<int64_t>());
    case Json::value_t::number_unsigned: {
      // The parser reads every non-negative integer as unsigned; keep the signed
      // kind for the ones that fit, as that is how most values were written.
      auto u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value::fromSigned(static_cast<int64_t>(u));
      return Value::fromUnsigned(u);
    }
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::string: return Value(j.get<std::string>());
    case Json::value_t::array: {
      Value::Array array;
      array.reserve(j.size());
      for (const auto& e : j) array.push_back(fromJson(e));
      return Value(std::move(array));
    }
    case Json::value_t::object: {
      if (j.size() == 1) {
        auto it = j.begin();
        if (it.key() == kDataTag && it->is_string()) {
          if (auto data = base64Decode(it->get_ref<const std::string&>())) return Value(std::move(*data));
          // Not valid base64: keep what the file says rather than drop it.
        } else if (it.key() == kDictTag && it->is_object()) {
          return Value(dictionaryFromJson(*it));
        }
      }
      return Value(dictionaryFromJson(j));
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
  }
  return Value();
}

// False when the value holds a kind the file cannot keep.
bool toJson(const Value& v, Json& out) {
  switch (v.kind()) {
    case Value::Kind::Null: out = nullptr; return true;
    case Value::Kind::Number: {
      const auto* n = v.number();
      switch (n->kind) {
        case Value::NumberKind::Bool: out = n->b; return true;
        case Value::NumberKind::Signed: out = n->i; return true;
        case Value::NumberKind::Unsigned: out = n->u; return true;
        case Value::NumberKind::Floating:
          // JSON has no text for NaN or infinity; the writer would turn them into null.
          if (!std::isfinite(n->d)) return false;
          out = n->d;
          return true;
      }
      return false;
    }
    case Value::Kind::String: out = *v.string(); return true;
    case Value::Kind::Data: out = Json::object({{std::string(kDataTag), base64Encode(*v.data())}}); return true;
    case Value::Kind::Array: {
      out = Json::array();
      for (const auto& e : *v.array()) {
        Json je;
        if (!toJson(e, je)) return false;
        out.push_back(std::move(je));
      }
      return true;
    }
    case Value::Kind::Dictionary: {
      Json object = Json::object();
      for (const auto& [k, e] : *v.dictionary()) {
        Json je;
        if (!toJson(e, je)) return false;
        object[k] = std::move(je);
      }
      if (object.size() == 1 && (object.begin().key() == kDataTag || object.begin().key() == kDictTag))
        out = Json::object({{std::string(kDictTag), std::move(object)}});
      else
        out = std::move(object);
      return true;
    }
    case Value::Kind::Nil:
    case Value::Kind::Uuid:
    case Value::Kind::Object: return false;
  }
  return false;
}

// The file text of a value; none when the file cannot keep it.
std::optional<std::string> serialize(const Value& value) {
  Json j;
  if (!toJson(value, j)) return std::nullopt;
  try {
    return j.dump(2) + "\n";  // throws on text that is not UTF-8
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- files ----

enum class ReadStatus { Ok, Missing, Malformed, Unreadable };

struct ReadResult {
  ReadStatus status = ReadStatus::Missing;
  Value::Dictionary values;
  std::string problem;  // for the log line of a malformed file
};

ReadResult readFile(const fs::path& path) {
  ReadResult result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.status = errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
    return result;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      result.status = ReadStatus::Unreadable;
      return result;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);

  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    result.status = ReadStatus::Malformed;
    result.problem = "not valid JSON";
  } else if (!j.is_object()) {
    result.status = ReadStatus::Malformed;
    result.problem = "not a JSON object";
  } else {
    result.status = ReadStatus::Ok;
    result.values = dictionaryFromJson(j);
  }
  return result;
}

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t put = ::write(fd, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    left -= static_cast<size_t>(put);
  }
  return true;
}

// Writes the whole domain to a temporary file beside the target and renames it
// over the target, so readers see the old file or the new one, never a part.
bool writeFile(const fs::path& path, const Value::Dictionary& values) {
  auto serialized = serialize(Value(values));
  if (!serialized) return false;
  const std::string& text = *serialized;

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;

  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced (mkostemp makes it 0600).
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

// ---- the store ----

struct Layer {
  uint64_t id;
  // Whole domains shadowed by this layer.
  std::map<std::string, Value::Dictionary, std::less<>> domains;
  // Single keys shadowed by this layer, in domains it does not shadow whole; nil hides a key.
  std::map<std::string, std::map<std::string, Value, std::less<>>, std::less<>> keys;
};

struct Store {
  platform::Mutex mutex;
  std::vector<Layer> layers LX_GUARDED_BY(mutex);  // oldest first
  uint64_t nextLayerId LX_GUARDED_BY(mutex) = 1;
};

Store& store() {
  static Store* s = new Store;  // never destroyed: reads may run during exit
  return *s;
}

Layer* findLayer(Store& s, uint64_t id) LX_REQUIRES(s.mutex) {
  for (auto& layer : s.layers)
    if (layer.id == id) return &layer;
  return nullptr;
}

bool domainShadowedWhole(const Store& s, std::string_view domain) LX_REQUIRES(s.mutex) {
  for (const auto& layer : s.layers)
    if (layer.domains.count(domain)) return true;
  return false;
}

void applyLayer(const Layer& layer, std::string_view domain, Value::Dictionary& view) {
  if (auto it = layer.domains.find(domain); it != layer.domains.end()) view = it->second;
  if (auto it = layer.keys.find(domain); it != layer.keys.end()) {
    for (const auto& [k, v] : it->second) {
      if (v.isNil())
        view.erase(k);
      else
        view.insert_or_assign(k, v);
    }
  }
}

// The domain as reads see it: the file, then each layer from the oldest.
// Called with the lock held; a problem worth logging is returned in `logLine`.
Value::Dictionary effectiveDomain(Store& s, std::string_view domain, std::string& logLine) LX_REQUIRES(s.mutex) {
  Value::Dictionary view;
  if (!domainShadowedWhole(s, domain)) {
    if (auto path = fileForDomain(domain)) {
      ReadResult r = readFile(*path);
      if (r.status == ReadStatus::Ok) {
        view = std::move(r.values);
      } else if (r.status == ReadStatus::Malformed) {
        logLine = path->string() + ": " + r.problem;
      }
    }
  }
  for (const auto& layer : s.layers) applyLayer(layer, domain, view);
  return view;
}

void logMalformed(const std::string& line) {
  if (line.empty()) return;
  platform::log::preferencesLog().error("Malformed preference file %s, reading it as empty", line);
}

Value::Dictionary readDomain(std::string_view domain) {
  if (!isValidDomain(domain)) return {};
  Store& s = store();
  std::string logLine;
  Value::Dictionary view;
  {
    platform::MutexLock lock(s.mutex);
    view = effectiveDomain(s, domain, logLine);
  }
  logMalformed(logLine);
  return view;
}

// The newest layer that decides what reads see for (domain, key), if any.
Layer* shadowingLayer(Store& s, std::string_view domain, std::string_view key) LX_REQUIRES(s.mutex) {
  for (auto it = s.layers.rbegin(); it != s.layers.rend(); ++it) {
    if (it->domains.count(domain)) return &*it;
    if (auto d = it->keys.find(domain); d != it->keys.end() && d->second.count(key)) return &*it;
  }
  return nullptr;
}

// Stores (or, with nil, removes) one key. With the lock held.
bool storeValue(Store& s, std::string_view domain, std::string_view key, const Value& value,
                std::string& logLine) LX_REQUIRES(s.mutex) {
  if (!value.isNil() && !serialize(value)) return false;
  if (Layer* layer = shadowingLayer(s, domain, key)) {
    if (auto d = layer->domains.find(domain); d != layer->domains.end()) {
      if (value.isNil())
        d->second.erase(std::string(key));
      else
        d->second.insert_or_assign(std::string(key), value);
    } else {
      layer->keys.find(domain)->second.insert_or_assign(std::string(key), value);
    }
    return true;
  }

  auto path = fileForDomain(domain);
  if (!path) return false;
  ReadResult r = readFile(*path);
  // A file that exists but cannot be read is not replaced: its values would be lost.
  if (r.status == ReadStatus::Unreadable) return false;
  if (r.status == ReadStatus::Malformed) logLine = path->string() + ": " + r.problem;
  if (value.isNil()) {
    if (r.values.erase(std::string(key)) == 0) return true;  // nothing to remove: leave the file
  } else {
    r.values.insert_or_assign(std::string(key), value);
  }
  return writeFile(*path, r.values);
}

bool writeValue(std::string_view domain, std::string_view key, const Value& value) {
  if (!isValidDomain(domain)) return false;
  Store& s = store();
  std::string logLine;
  bool ok;
  {
    platform::MutexLock lock(s.mutex);
    ok = storeValue(s, domain, key, value, logLine);
  }
  logMalformed(logLine);
  return ok;
}

}  // namespace

fs::path directory() {
  if (const char* dir = std::getenv(kPrefsDirEnv); dir && *dir) return fs::path(dir);
  // Relative XDG paths are to be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / "luxwire";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  return fs::path(home) / ".config" / "luxwire";
}

bool isValidDomain(std::string_view domain) {
  return !domain.empty() && domain.find('/') == std::string_view::npos &&
         domain.find("..") == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

std::optional<fs::path> fileForDomain(std::string_view domain) {
  if (!isValidDomain(domain)) return std::nullopt;
  fs::path dir = directory();
  if (dir.empty()) return std::nullopt;
  return dir / (std::string(domain) + ".json");
}

Value value(std::string_view domain, std::string_view key) {
  Value::Dictionary view = readDomain(domain);
  auto it = view.find(key);
  return it == view.end() ? Value() : it->second;
}

Value::Dictionary domainValues(std::string_view domain) { return readDomain(domain); }

std::optional<bool> boolValue(std::string_view domain, std::string_view key) {
  return value(domain, key).asBool();
}

std::optional<int64_t> integerValue(std::string_view domain, std::string_view key) {
  return value(domain, key).asInt64();
}

std::optional<double> doubleValue(std::string_view domain, std::string_view key) {
  return value(domain, key).asDouble();
}

std::optional<std::string> stringValue(std::string_view domain, std::string_view key) {
  Value v = value(domain, key);
  if (const auto* s = v.string()) return *s;
  return std::nullopt;
}

std::optional<Data> dataValue(std::string_view domain, std::string_view key) {
  Value v = value(domain, key);
  if (const auto* d = v.data()) return *d;
  return std::nullopt;
}

std::optional<Value::Dictionary> dictionaryValue(std::string_view domain, std::string_view key) {
  Value v = value(domain, key);
  if (const auto* d = v.dictionary()) return *d;
  return std::nullopt;
}

std::optional<Value::Array> arrayValue(std::string_view domain, std::string_view key) {
  Value v = value(domain, key);
  if (const auto* a = v.array()) return *a;
  return std::nullopt;
}

bool setValue(std::string_view domain, std::string_view key, const Value& value) {
  return writeValue(domain, key, value);
}

bool removeValue(std::string_view domain, std::string_view key) { return writeValue(domain, key, Value()); }

bool removeDomain(std::string_view domain) {
  if (!isValidDomain(domain)) return false;
  Store& s = store();
  platform::MutexLock lock(s.mutex);
  // Clear what reads see: from the newest layer down to the first that shadows the
  // whole domain (nothing beneath it shows), else down to the file.
  for (auto it = s.layers.rbegin(); it != s.layers.rend(); ++it) {
    if (auto d = it->keys.find(domain); d != it->keys.end())
      for (auto& entry : d->second) entry.second = Value();
    if (auto d = it->domains.find(domain); d != it->domains.end()) {
      d->second.clear();
      return true;
    }
  }
  auto path = fileForDomain(domain);
  if (!path) return false;
  return ::unlink(path->c_str()) == 0 || errno == ENOENT;
}

bool isFeatureEnabled(std::string_view domain, std::string_view flag) {
  return boolValue(domain, flag).value_or(false);
}

Override::Override() {
  Store& s = store();
  platform::MutexLock lock(s.mutex);
  id_ = s.nextLayerId++;
  s.layers.push_back(Layer{id_, {}, {}});
}

Override::~Override() {
  Store& s = store();
  platform::MutexLock lock(s.mutex);
  std::erase_if(s.layers, [this](const Layer& layer) { return layer.id == id_; });
}

void Override::set(std::string_view domain, std::string_view key, Value value) {
  Store& s = store();
  platform::MutexLock lock(s.mutex);
  Layer* layer = findLayer(s, id_);
  if (auto d = layer->domains.find(domain); d != layer->domains.end()) {
    if (value.isNil())
      d->second.erase(std::string(key));
    else
      d->second.insert_or_assign(std::string(key), std::move(value));
    return;
  }
  auto d = layer->keys.find(domain);
  if (d == layer->keys.end()) d = layer->keys.try_emplace(std::string(domain)).first;
  d->second.insert_or_assign(std::string(key), std::move(value));
}

void Override::setDomain(std::string_view domain, Value::Dictionary values) {
  Store& s = store();
  platform::MutexLock lock(s.mutex);
  Layer* layer = findLayer(s, id_);
  if (auto d = layer->keys.find(domain); d != layer->keys.end()) layer->keys.erase(d);
  layer->domains.insert_or_assign(std::string(domain), std::move(values));
}

}  // namespace platform::prefs
