// Proximity service data, and three safety-alert segments with their join.
// The body and its oracles are in fuzz/PayloadOracles.h (the unit tests replay the corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/PayloadOracles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lxfuzz::serviceData(data, size);
  return 0;
}
