// Nearby-info payloads and the decryption of the second form, with a sealed round trip.
// The body and its oracles are in fuzz/PayloadOracles.h (the unit tests replay the corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/PayloadOracles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lxfuzz::nearbyInfo(data, size);
  return 0;
}
