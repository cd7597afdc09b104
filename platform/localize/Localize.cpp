/*
 * Looks up display text in JSON tables that are loaded on demand and cached by file path. A lookup
 * vets the bundle and table names, builds the path from the current resource directory, and gets
 * the shared table from a process-wide map. Every failure ends in the caller's default text, so
 * nothing here reports an error.
 */
#include "platform/localize/Localize.h"
#include <luxwire/platform/thread/Mutex.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#ifndef LX_DEFAULT_RESOURCE_DIR
#define LX_DEFAULT_RESOURCE_DIR "resources"
#endif

namespace platform::localize {

namespace {

namespace fs = std::filesystem;

// Rejects ".." anywhere in the name, so "a..b" fails too; this keeps a name to one path component
// below the resource directory.
bool isPlainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// One string table; loaded by the first lookup that needs it.
struct Table {
  std::once_flag loaded;
  std::map<std::string, std::string, std::less<>> texts;
};

void load(Table& table, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;  // a missing table finds nothing
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  // Malformed JSON parses to a discarded value, which is no object either, so the table stays
  // empty and is not read again.
  if (!json.is_object()) return;
  for (const auto& [key, value] : json.items())
    if (value.is_string()) table.texts.emplace(key, value.get<std::string>());
}

std::shared_ptr<Table> tableAt(const fs::path& path) {
  static platform::Mutex mutex;
  static auto* tables = new std::map<std::string, std::shared_ptr<Table>>;  // kept for the process
  std::shared_ptr<Table> table;
  {
    platform::MutexLock lock(mutex);
    auto& slot = (*tables)[path.string()];
    if (!slot) slot = std::make_shared<Table>();
    table = slot;
  }
  // Runs outside the map lock, so a slow file holds up only callers of the same table. After it
  // returns, the texts no longer change and can be read without a lock.
  std::call_once(table->loaded, [&] { load(*table, path); });
  return table;
}

}  // namespace

fs::path resourceDirectory() {
  if (const char* dir = std::getenv(kResourceDirEnv); dir && *dir) return fs::path(dir);
  return fs::path(LX_DEFAULT_RESOURCE_DIR);
}

std::string localizedString(std::string_view bundle, std::string_view key, std::string_view defaultValue,
                            std::string_view table) {
  if (!isPlainName(bundle) || !isPlainName(table)) return std::string(defaultValue);
  auto t = tableAt(resourceDirectory() / std::string(bundle) / (std::string(table) + ".json"));
  auto it = t->texts.find(key);
  return it == t->texts.end() ? std::string(defaultValue) : it->second;
}

}  // namespace platform::localize
