/*
 * Checks the CBOR structure of an archive before anything is built from it, and makes the errors
 * and quoted names that both coders report. scan reads item headers in one forward pass, keeping a
 * stack of how many items each open container still expects, so deep input costs heap entries and
 * not call stack. Each failure leaves through fail with an offset.
 */
#include "platform/archive/ArchiveWire.h"

#include <limits>
#include <vector>

namespace platform::archive_wire {

namespace {

constexpr uint8_t kMajorUnsigned = 0;
constexpr uint8_t kMajorNegative = 1;
constexpr uint8_t kMajorBytes = 2;
constexpr uint8_t kMajorText = 3;
constexpr uint8_t kMajorArray = 4;
constexpr uint8_t kMajorMap = 5;
constexpr uint8_t kMajorTag = 6;
constexpr uint8_t kMajorSimple = 7;

int64_t fail(std::string& problem, int64_t code, const char* what, size_t offset) {
  problem = std::string(what) + " at offset " + std::to_string(offset);
  return code;
}

}  // namespace

int64_t scan(std::span<const uint8_t> bytes, const ArchiveLimits& limits, std::string& problem) {
  if (bytes.size() > limits.maxBytes) {
    problem = "archive of " + std::to_string(bytes.size()) + " bytes exceeds " + std::to_string(limits.maxBytes);
    return kArchiveErrorLimit;
  }
  const size_t size = bytes.size();
  // A maxDepth of 3 allows 2 * 3 + 2 = 8 nested CBOR containers.
  const size_t maxNesting = static_cast<size_t>(cborNestingFor(limits.maxDepth));
  size_t pos = 0;
  size_t items = 0;
  // Items still expected by each open container; the first entry stands for the one top-level item.
  std::vector<uint64_t> expected{1};

  // Each pass first closes the containers that have all their items, then reads one item header.
  // For the bytes 82 01 02 the array pushes 2, two passes bring that to 0, and the next pass pops
  // both the array and the top-level entry and ends the walk.
  for (;;) {
    while (!expected.empty() && expected.back() == 0) expected.pop_back();
    if (expected.empty()) break;
    --expected.back();

    const size_t start = pos;
    if (pos >= size) return fail(problem, kArchiveErrorCorrupt, "truncated", start);
    if (++items > limits.maxItems) return fail(problem, kArchiveErrorLimit, "too many items", start);
    const uint8_t initial = bytes[pos++];
    // The top three bits are the major type and the low five the additional information: 0x82
    // gives 4 and 2, an array of two.
    const uint8_t major = initial >> 5;
    const uint8_t info = initial & 0x1F;

    // The argument: the value itself, a length or a count (or a float's bits).
    uint64_t arg = 0;
    if (info < 24) {
      arg = info;
    } else if (info <= 27) {
      // Values 24 to 27 mean 1, 2, 4 or 8 argument bytes, most significant first: 25 followed by
      // 01 00 gives 256.
      const size_t n = size_t{1} << (info - 24);
      if (size - pos < n) return fail(problem, kArchiveErrorCorrupt, "truncated", start);
      for (size_t i = 0; i < n; ++i) arg = (arg << 8) | bytes[pos++];
    } else if (info == 31) {
      return fail(problem, kArchiveErrorCorrupt, "indefinite length", start);
    } else {
      return fail(problem, kArchiveErrorCorrupt, "reserved additional information", start);
    }

    switch (major) {
      case kMajorUnsigned: break;
      case kMajorNegative:
        // CBOR stores a negative integer as -1 - arg, so an arg of INT64_MAX is INT64_MIN and a
        // larger one would not fit.
        if (arg > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          return fail(problem, kArchiveErrorCorrupt, "negative integer out of range", start);
        break;
      case kMajorBytes:
      case kMajorText:
        // Compared with the bytes left, since pos + arg could wrap around for a huge length.
        if (arg > size - pos) return fail(problem, kArchiveErrorCorrupt, "truncated string", start);
        pos += static_cast<size_t>(arg);
        break;
      case kMajorArray:
      case kMajorMap: {
        // Every element takes at least one byte, so a count past the remaining input is false.
        const uint64_t remaining = size - pos;
        // A map entry needs two items, so with 5 bytes left a map may claim at most 2 entries.
        // Dividing the remainder also keeps arg * 2 below from overflowing.
        if (arg > remaining || (major == kMajorMap && arg > remaining / 2))
          return fail(problem, kArchiveErrorCorrupt, "count exceeds the input", start);
        // The stack has one entry more than there are open containers, so this lets in exactly
        // maxNesting of them, the new one included.
        if (expected.size() > maxNesting) return fail(problem, kArchiveErrorLimit, "nested too deep", start);
        expected.push_back(major == kMajorMap ? arg * 2 : arg);
        break;
      }
      case kMajorTag: return fail(problem, kArchiveErrorCorrupt, "tag", start);
      case kMajorSimple:
        // false, true, null; half, single and double floats.
        if (info == 20 || info == 21 || info == 22 || info == 25 || info == 26 || info == 27) break;
        return fail(problem, kArchiveErrorCorrupt, "simple value", start);
    }
  }
  if (pos != size) return fail(problem, kArchiveErrorCorrupt, "trailing bytes", pos);
  return 0;
}

Ref<Error> makeError(int64_t code, std::string message) {
  return Error::make(kArchiveErrorDomain, code, {{kErrorLocalizedDescriptionKey, Value(std::move(message))}});
}

std::string quoted(std::string_view name) {
  constexpr size_t kMax = 64;
  std::string out = "\"";
  out += name.substr(0, kMax);
  if (name.size() > kMax) out += "...";
  out += '"';
  return out;
}

}  // namespace platform::archive_wire
