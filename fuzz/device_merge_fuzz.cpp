// The device record merge and source removal over records built from the input.
// The body and its oracles are in fuzz/PayloadOracles.h (the unit tests replay the corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/PayloadOracles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lxfuzz::deviceMerge(data, size);
  return 0;
}
