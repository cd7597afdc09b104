// Manufacturer data as an advertisement carries it: the company dispatch, the vendor frame with
// every payload parser, and the Swift Pair beacon.
// The body and its oracles are in fuzz/PayloadOracles.h (the unit tests replay the corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/PayloadOracles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lxfuzz::manufacturerFrame(data, size);
  return 0;
}
