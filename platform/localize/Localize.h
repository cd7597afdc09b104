#pragma once
// Localized strings from the string tables shipped with the library:
// <resource dir>/<bundle id>/<table>.json, a flat JSON object of key -> text.
//
// The resource directory is $LUXWIRE_RESOURCE_DIR when set; else, for an installed
// library, share/luxwire/resources of its prefix (found from the library's own path);
// else the directory the library was built with (LX_DEFAULT_RESOURCE_DIR). Each table is read once, on its
// first lookup, and kept for the life of the process; lookups are thread-safe.
// A bundle or table name that is not a plain file name (empty, holding '/' or "..")
// finds nothing.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::localize {

inline constexpr std::string_view kLuxwireBundle = "com.vantor.Luxwire";
inline constexpr std::string_view kPocketwireBundle = "com.vantor.Pocketwire";
// The table a lookup uses when it names none.
inline constexpr std::string_view kDefaultTable = "Localizable";

// The environment variable overriding the resource directory.
inline constexpr const char* kResourceDirEnv = "LUXWIRE_RESOURCE_DIR";

std::filesystem::path resourceDirectory();

// The text for `key` in `table` of `bundle`; `defaultValue` when the bundle, the
// table or the key is missing (or the entry is not text).
std::string localizedString(std::string_view bundle, std::string_view key, std::string_view defaultValue,
                            std::string_view table = kDefaultTable);

}  // namespace platform::localize
