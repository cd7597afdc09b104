// Fuzzes the Packora decoder: any input must decode or fail with a status, never crash or
// read outside the input; what decodes must encode, and the encoding must decode to a value
// with the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tolvane/Packora.h"
#include <luxwire/tolvane/TolvaneError.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the flags: none, the callers' 8, or trailing bytes allowed.
  static const uint32_t kFlags[] = {tolvane::kPackoraFlagsNone, tolvane::kPackoraFlagMutableContainers,
                                    tolvane::kPackoraFlagAllowTrailingBytes};
  uint32_t flags = size ? kFlags[data[0] % 3] : 0;
  if (size) {
    ++data;
    --size;
  }
  platform::Value value;
  if (tolvane::packoraDecode(data, size, flags, value) != tolvane::kTolvaneNoErr) return 0;

  platform::Data encoded;
  if (tolvane::packoraEncode(value, encoded) != tolvane::kTolvaneNoErr) std::abort();
  platform::Value again;
  if (tolvane::packoraDecode(encoded.data(), encoded.size(), 0, again) != tolvane::kTolvaneNoErr) std::abort();
  platform::Data reencoded;
  if (tolvane::packoraEncode(again, reencoded) != tolvane::kTolvaneNoErr || reencoded != encoded) std::abort();
  return 0;
}
