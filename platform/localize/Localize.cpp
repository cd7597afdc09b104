#include "platform/localize/Localize.h"
#include <luxwire/platform/thread/Mutex.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#ifndef LX_DEFAULT_RESOURCE_DIR
#define LX_DEFAULT_RESOURCE_DIR "resources"
#endif
#ifndef LX_RESOURCE_RELATIVE_DIR
#define LX_RESOURCE_RELATIVE_DIR "../share/luxwire/resources"
#endif

namespace platform::localize {

namespace {

namespace fs = std::filesystem;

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
  std::call_once(table->loaded, [&] { load(*table, path); });
  return table;
}

// The installed resources beside the file holding this code (libluxwire.so, or a program
// linking the layers statically), when that directory exists; looked up once.
const std::optional<fs::path>& installedResourceDirectory() {
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    static const char marker = 0;  // an address inside the file holding this code
    Dl_info info{};
    if (::dladdr(&marker, &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    fs::path candidate = fs::path(info.dli_fname).parent_path() / LX_RESOURCE_RELATIVE_DIR;
    if (!fs::is_directory(candidate / std::string(kLuxwireBundle), ec)) return {};
    return candidate.lexically_normal();
  }();
  return dir;
}

}  // namespace

fs::path resourceDirectory() {
  if (const char* dir = std::getenv(kResourceDirEnv); dir && *dir) return fs::path(dir);
  if (const auto& installed = installedResourceDirectory()) return *installed;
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
