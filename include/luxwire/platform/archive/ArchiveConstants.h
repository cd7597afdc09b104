#pragma once
// Names, limits and errors shared by the keyed archiver and unarchiver.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <luxwire/Export.h>

namespace platform {

// Class names of the built-in kinds of Value. An unarchiver rebuilds a value of one of these
// kinds only when its allow-list names the kind; archivable objects go by their own className().
inline constexpr std::string_view kArchiveClassNull = "Null";
inline constexpr std::string_view kArchiveClassNumber = "Number";
inline constexpr std::string_view kArchiveClassString = "String";
inline constexpr std::string_view kArchiveClassData = "Data";
inline constexpr std::string_view kArchiveClassUuid = "UUID";
inline constexpr std::string_view kArchiveClassArray = "Array";
inline constexpr std::string_view kArchiveClassDictionary = "Dictionary";
inline constexpr std::string_view kArchiveClassError = "Error";
inline constexpr std::string_view kArchiveClassDate = "Date";  // platform::Date

// True for the names above: no archivable class may take one.
LX_EXPORT bool isBuiltInArchiveClass(std::string_view name);

// The key under which the one-value helpers (KeyedArchiver::archive, KeyedUnarchiver::unarchive)
// store their value.
inline constexpr std::string_view kArchiveRootKey = "root";

// Errors of archiving and unarchiving: this domain, one of these codes, and a message under
// kErrorLocalizedDescriptionKey.
inline constexpr const char* kArchiveErrorDomain = "platform.archive";
enum ArchiveErrorCode : int64_t {
  kArchiveErrorCorrupt = 1,          // the bytes are not an archive of this form (malformed, truncated)
  kArchiveErrorLimit = 2,            // a size, count or nesting limit was exceeded
  kArchiveErrorClassNotAllowed = 3,  // a value's class is not on the allow-list
  kArchiveErrorClassUnknown = 4,     // no registered, secure decoder for an object's class
  kArchiveErrorNotEncodable = 5,     // an object that cannot be archived (or read back)
  kArchiveErrorDecodeFailed = 6,     // an object decoder gave no object where one was required
};

// Bounds applied when reading an archive, and when writing one (an archive that could not be
// read back under the same limits is not written).
struct LX_EXPORT ArchiveLimits {
  size_t maxBytes = 4u << 20;   // size of the archive
  int maxDepth = 64;            // nested arrays, dictionaries, errors and objects (the top counts one)
  size_t maxItems = 1u << 18;   // encoded items: every value, key and marker
};

}  // namespace platform
