#pragma once
// The process's table of archivable classes: class name -> decoder. An unarchiver rebuilds an
// object only when the caller's allow-list names its class and this table holds a decoder for it
// that supports secure coding; an archiver writes only objects it could read back that way.
//
// Classes register once, usually from a static initialiser beside the class
// (registerArchivableClass<T>). Entries are never removed. Thread-safe.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

class KeyedUnarchiver;

class ArchiveRegistry {
 public:
  // Reads the object's entries from coder (its current container is the object's own);
  // null when no object can be made.
  using Decoder = std::function<Ref<Object>(KeyedUnarchiver& coder)>;
  struct Entry {
    std::string name;
    Decoder decoder;
    bool supportsSecureCoding = false;
  };

  static ArchiveRegistry& shared();

  // False, and nothing changes, when the name is empty, is a built-in kind's name, the decoder is
  // empty, or the name is taken (the first registration stays).
  bool registerClass(std::string name, Decoder decoder, bool supportsSecureCoding);
  // The entry of `name`, or null. Entries live as long as the process.
  const Entry* find(std::string_view name) const;

 private:
  ArchiveRegistry() = default;
  mutable platform::Mutex mutex_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_ LX_GUARDED_BY(mutex_);
};

// Registers T under `name` with T::initWithCoder as its decoder and T::supportsSecureCoding().
template <class T>
bool registerArchivableClass(std::string name) {
  return ArchiveRegistry::shared().registerClass(
      std::move(name), [](KeyedUnarchiver& coder) -> Ref<Object> { return T::initWithCoder(coder); },
      T::supportsSecureCoding());
}

}  // namespace platform
