#pragma once
// An object that can be written into a keyed archive. Its className() names it in the archive;
// encodeWithCoder writes its entries into its own keyed container. Reading it back needs a
// decoder registered under the same name (ArchiveRegistry), which is where the class says
// whether it supports secure coding; only such classes are rebuilt by an unarchiver.
#include <string>

#include <luxwire/Export.h>

namespace platform {

class KeyedArchiver;

class LX_EXPORT Archivable {
 public:
  virtual ~Archivable() = default;
  virtual std::string className() const = 0;
  // Writes the object's entries with coder.encode(key, value); the keys are the object's own.
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

}  // namespace platform
