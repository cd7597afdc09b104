#pragma once
// Reads a keyed archive (byte form: ArchiveWire.h) written by KeyedArchiver.
//
// Every decode names the classes it allows: a value is rebuilt only when its class, and the
// class of everything inside it (array elements, dictionary values, error user info), is on the
// list; archivable objects also need a registered decoder that supports secure coding
// (ArchiveRegistry). An object's decoder reads its own container with its own allow-lists.
//
// The bytes are checked against the limits before anything is built: size, item count and
// nesting, so hostile input fails with an error and never exhausts memory or the stack.
//
// Failure policy: the first failure (corrupt bytes, a class refused, a limit) is kept in
// error(); that decode and every later one give nil. An absent key gives nil and no error. One
// unarchiver is used by one thread at a time.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Value.h>

namespace platform {

class LX_EXPORT KeyedUnarchiver {
 public:
  using AllowedClasses = std::span<const std::string_view>;

  // Parses the archive. On failure error() is set and every decode gives nil.
  explicit KeyedUnarchiver(std::span<const uint8_t> bytes, ArchiveLimits limits = {});
  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

  // Whether the current container (the top one, or the object's own while its decoder runs)
  // holds `key`.
  bool contains(std::string_view key) const;

  // The value under `key` in the current container, rebuilt if every class in it is allowed.
  // Nil when the key is absent, after a failure (see error()), or when an object's decoder gave
  // no object.
  Value decode(std::string_view key, AllowedClasses allowed);
  Value decode(std::string_view key, std::initializer_list<std::string_view> allowed) {
    return decode(key, AllowedClasses(allowed.begin(), allowed.size()));
  }

  // The first failure, or null.
  const Ref<Error>& error() const { return error_; }
  // For decoders: records why an object could not be read (the first failure stays).
  void failWithError(Ref<Error> error);

  // The value under kArchiveRootKey of `bytes`; nil (with the error, when asked for and there
  // is one) otherwise.
  static Value unarchive(std::span<const uint8_t> bytes, AllowedClasses allowed, Ref<Error>* error = nullptr,
                         ArchiveLimits limits = {});
  static Value unarchive(std::span<const uint8_t> bytes, std::initializer_list<std::string_view> allowed,
                         Ref<Error>* error = nullptr, ArchiveLimits limits = {}) {
    return unarchive(bytes, AllowedClasses(allowed.begin(), allowed.size()), error, limits);
  }

 private:
  Value rebuild(const Value& encoded, AllowedClasses allowed, int depth);
  Value rebuildArray(const Value::Array& encoded, AllowedClasses allowed, int depth);
  Value rebuildObject(const Value::Array& encoded, AllowedClasses allowed, int depth);
  bool rebuildEntries(const Value& encoded, AllowedClasses allowed, int depth, Value::Dictionary& out);
  bool allow(AllowedClasses allowed, std::string_view name);
  bool enter(int depth);
  Value fail(int64_t code, std::string message);

  ArchiveLimits limits_;
  Value archive_;  // the parsed bytes, still in their encoded form
  // The containers being read, the top one first; the last is current.
  std::vector<const Value::Dictionary*> containers_;
  int depth_ = 1;  // nesting of the current container
  Ref<Error> error_;
};

}  // namespace platform
