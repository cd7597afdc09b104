#pragma once
// The byte form of a keyed archive. Shared by the archiver and the unarchiver; callers never
// need it (tests do, to build hostile input).
//
// An archive is one CBOR map with exactly three entries:
//   "$format"  text "keyed-archive"
//   "$version" unsigned 1
//   "$top"     the top container
// A container is a CBOR map from key text to an encoded value. An encoded value is
//   null                       the null object
//   false / true               a bool number
//   unsigned integer           an unsigned number
//   negative integer           a signed number (< 0)
//   float (half, single, double) a floating number
//   text string                a string
//   byte string                data
//   [kind, ...]                a CBOR array whose first element is one of the kind codes below:
//     [1, v...]                      array of encoded values
//     [2, {key: v}]                  dictionary
//     [3, n]                         signed number >= 0 (n unsigned, at most INT64_MAX)
//     [4, bytes(16)]                 identifier UUID
//     [5, domain, code, {key: v}]    error (code a CBOR integer in int64 range)
//     [6, class name, container]     archivable object: the entries its encodeWithCoder wrote
//     [7, float]                     date: finite seconds since 1970-01-01 00:00:00 UTC
// Only definite lengths are used; tags, indefinite lengths, simple values other than
// false/true/null, duplicate map keys and trailing bytes make the archive corrupt.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/object/Error.h>

namespace platform::archive_wire {

inline constexpr std::string_view kFormatKey = "$format";
inline constexpr std::string_view kVersionKey = "$version";
inline constexpr std::string_view kTopKey = "$top";
inline constexpr std::string_view kFormatName = "keyed-archive";
inline constexpr uint64_t kVersion = 1;

enum Kind : uint64_t {
  kKindArray = 1,
  kKindDictionary = 2,
  kKindSignedNonNegative = 3,
  kKindUuid = 4,
  kKindError = 5,
  kKindObject = 6,
  kKindDate = 7,
};

// CBOR nesting that a graph of `maxDepth` levels can need: each level takes at most two
// CBOR containers ([kind, {...}]), plus the archive map and the top container.
constexpr int cborNestingFor(int maxDepth) { return 2 * maxDepth + 2; }

// Walks the CBOR items of `bytes` without recursion and checks them against `limits`: size,
// item count, CBOR nesting (cborNestingFor(limits.maxDepth)), definite lengths that fit the
// input, no tags, no simple values but false/true/null, negative integers in int64 range, and
// exactly one top-level item. Returns 0 when the bytes pass, else kArchiveErrorCorrupt or
// kArchiveErrorLimit with `problem` saying what was wrong. It checks structure only: the
// meaning of the items is the unarchiver's.
int64_t scan(std::span<const uint8_t> bytes, const ArchiveLimits& limits, std::string& problem);

// An error of kArchiveErrorDomain with `message` as its description.
Ref<Error> makeError(int64_t code, std::string message);

// A name from the archive as error messages quote it: at most 64 bytes.
std::string quoted(std::string_view name);

}  // namespace platform::archive_wire
