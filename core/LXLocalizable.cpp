#include "core/LXLocalizable.h"

#include "platform/localize/Localize.h"

std::string LXLocalizedString(std::string_view key) {
  return platform::localize::localizedString(platform::localize::kLuxwireBundle, key, "", kLXLocalizableTable);
}
