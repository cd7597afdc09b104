#pragma once
// Writes values and archivable objects under string keys into a keyed archive (byte form:
// ArchiveWire.h). Values: the null object, numbers (keeping bool / signed / unsigned /
// floating), strings, data, identifier UUIDs, arrays, dictionaries, errors (domain, code, user
// info) and objects that are Archivable and registered for secure decoding, each of which writes
// its own keyed container through encodeWithCoder.
//
// Failure policy: the first value that cannot be archived (an object of another class, a nil
// inside a container, nesting past the limit) is recorded; from then on encode() does nothing
// and finish() gives no archive. One archiver is used by one thread at a time.
#include <memory>
#include <optional>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Value.h>

namespace platform {

class LX_EXPORT KeyedArchiver {
 public:
  explicit KeyedArchiver(ArchiveLimits limits = {});
  ~KeyedArchiver();
  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;

  // Writes `value` under `key` in the current container: the archive's top container, or the
  // object's own while its encodeWithCoder runs. A later value under the same key replaces the
  // earlier one. Nil writes nothing.
  void encode(std::string_view key, const Value& value);

  // The first failure so far, or null.
  const Ref<Error>& error() const;

  // The archive of everything encoded so far; none (with the error, when asked for) after a
  // failed encode or when the archive would exceed the limits. May be called more than once.
  std::optional<Data> finish(Ref<Error>* error = nullptr) const;

  // An archive holding `root` under kArchiveRootKey.
  static std::optional<Data> archive(const Value& root, Ref<Error>* error = nullptr, ArchiveLimits limits = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
