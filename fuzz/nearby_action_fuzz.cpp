// Nearby-action payloads of the three forms: a control byte choosing the form, and the payload.
// The body and its oracles are in fuzz/PayloadOracles.h (the unit tests replay the corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/PayloadOracles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lxfuzz::nearbyAction(data, size);
  return 0;
}
