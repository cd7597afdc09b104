#pragma once
// The library's own string table: "LXLocalizable" of the bundle "com.vantor.Luxwire"
// (resources/com.vantor.Luxwire/LXLocalizable.json). The product and device-type tables
// look their localized names up here.
#include <string>
#include <string_view>

inline constexpr std::string_view kLXLocalizableTable = "LXLocalizable";

// The text for `key`; "" when the table has no text for it (never the key itself).
std::string LXLocalizedString(std::string_view key);
