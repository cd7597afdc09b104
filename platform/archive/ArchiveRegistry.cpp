/*
 * Holds the process-wide map from class name to decoder, which registerClass fills and find reads,
 * both under one mutex. Names of built-in kinds are kept out of it, so a registered class cannot
 * pass for one.
 */
#include "platform/archive/ArchiveRegistry.h"

#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

bool isBuiltInArchiveClass(std::string_view name) {
  for (std::string_view builtIn :
       {kArchiveClassNull, kArchiveClassNumber, kArchiveClassString, kArchiveClassData, kArchiveClassUuid,
        kArchiveClassArray, kArchiveClassDictionary, kArchiveClassError, kArchiveClassDate})
    if (name == builtIn) return true;
  return false;
}

ArchiveRegistry& ArchiveRegistry::shared() {
  static ArchiveRegistry* registry = new ArchiveRegistry();  // never destroyed: used from static initialisers
  return *registry;
}

bool ArchiveRegistry::registerClass(std::string name, Decoder decoder, bool supportsSecureCoding) {
  if (name.empty() || isBuiltInArchiveClass(name) || !decoder) return false;
  platform::MutexLock lock(mutex_);
  if (entries_.count(name)) return false;
  // The entry sits on the heap, so the pointer find returns stays good after the lock is released
  // and the map grows. The name is copied here because the next line moves it into the key.
  auto entry = std::make_unique<Entry>(Entry{name, std::move(decoder), supportsSecureCoding});
  entries_.emplace(std::move(name), std::move(entry));
  return true;
}

const ArchiveRegistry::Entry* ArchiveRegistry::find(std::string_view name) const {
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.get();
}

}  // namespace platform
