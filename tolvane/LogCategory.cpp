/*
 * Hands out log categories by name, and derives labelled ones, such as "link-rx" from "link" and
 * "rx", that start with the numeric threshold of their base.
 */
#include <luxwire/tolvane/LogCategory.h>

#include <set>
#include <string>

#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/thread/Mutex.h>

namespace tolvane {

const LogCategory& logCategory(std::string_view name) {
  return platform::log::Handle::get(platform::log::kSubsystem, name);
}

const LogCategory& logCategoryWithLabel(const LogCategory& base, std::string_view label) {
  if (label.empty()) return base;
  const std::string name = platform::format("%s-%s", base.category(), label);
  const LogCategory& copy = platform::log::Handle::get(base.subsystem(), name);
  static platform::Mutex mutex;
  static std::set<const LogCategory*> made;
  platform::MutexLock lock(mutex);
  // Only the first insertion of an address copies the threshold, so later calls keep a threshold
  // changed since then.
  if (made.insert(&copy).second) copy.setNumericThreshold(base.numericThreshold());
  return copy;
}

}  // namespace tolvane
