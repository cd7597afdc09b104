#pragma once
// Packora, the utility library's object encoding (peer tokens travel in it).
//
// Byte form: one CBOR data item. Plain values map as follows:
//   null -> null; bool -> true / false; signed number -> an integer (non-negative ones as
//   unsigned, so they come back unsigned, equal by value); unsigned -> unsigned integer;
//   floating -> float; string -> text string; data -> byte string; UUID -> a byte string of
//   its 16 bytes (it comes back as data); array -> array; dictionary -> map with text keys.
//   A nil inside a container is written as null; a nil at the top and reference objects
//   cannot be encoded (kTolvaneUnsupportedErr).
// Decoding takes what the encoder writes, in any of CBOR's integer, length and float
// widths, indefinite lengths included (the chunks of an indefinite string must be definite
// strings of its own type, as CBOR says). It refuses tags, simple values other than
// false / true / null, map keys that are not text, duplicate map keys, negative integers
// below the signed 64-bit range and bytes after the value (unless allowed by a flag).
// Dictionaries whose keys are numbers elsewhere use the decimal text of the number as key.
//
// Limits: input of at most maxBytes, containers nested at most maxDepth deep (the top
// container counts as one) and at most maxItems values in all; decoding never recurses
// deeper than maxDepth (for no input, nested indefinite strings included) and never reads
// outside the input.
//
// Status codes (0 on success): kTolvaneParamErr (null input with a length, unknown flags),
// kTolvaneSizeErr (input over maxBytes), kTolvaneUnderrunErr (input ends inside the value,
// empty input included), kTolvaneMalformedErr (not the form above, trailing bytes),
// kTolvaneRangeErr (an integer out of range), kTolvaneLimitErr (depth or item count),
// kTolvaneUnsupportedErr (encoding a value with no Packora form).
#include <cstddef>
#include <cstdint>
#include <optional>

#include <luxwire/platform/object/Value.h>

namespace tolvane {

enum PackoraFlags : uint32_t {
  kPackoraFlagsNone = 0,
  // Bytes after the first value are ignored instead of failing the decode.
  kPackoraFlagAllowTrailingBytes = 1u << 0,
  // The caller wants containers it may change. Decoded values are the caller's own and
  // copied on change, so this changes nothing; it is accepted for the callers that pass it.
  kPackoraFlagMutableContainers = 1u << 3,
};

struct PackoraLimits {
  size_t maxBytes = 1u << 20;
  uint32_t maxDepth = 32;
  size_t maxItems = 1u << 16;
};

// Encodes `value` into `out` (replacing its content); returns the status.
int32_t packoraEncode(const platform::Value& value, platform::Data& out);

// Decodes one value; returns the status, `out` set only on success.
int32_t packoraDecode(const void* bytes, size_t length, uint32_t flags, platform::Value& out,
                      const PackoraLimits& limits = PackoraLimits());
// The same for a data value: the decoded value, or nil with *status set.
platform::Value packoraDecodeData(const platform::Data& data, uint32_t flags, int32_t* status = nullptr);

}  // namespace tolvane
