// The benchmark binaries' global allocator: malloc and free, counting each allocation while
// an AllocationCounter lives, so that benchmarks can report allocations per operation. With
// no counter alive nothing is counted: the shared counter would otherwise cost every
// allocation of a timed run a contended atomic add (it did, measurably, with 100 threads).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "bench/BenchSupport.h"

// A sanitizer runtime linked statically brings its own global allocator: counting is left
// out there (the figures read 0), the benchmarks still build and run.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define LX_BENCH_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {
std::atomic<uint64_t> gAllocations{0};
std::atomic<int> gCounters{0};  // AllocationCounters alive

#ifndef LX_BENCH_SANITIZER_ALLOCATOR
void* allocate(std::size_t n) {
  if (gCounters.load(std::memory_order_relaxed) != 0) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#endif
}  // namespace

uint64_t lxbench::allocationsSoFar() { return gAllocations.load(std::memory_order_relaxed); }

void lxbench::countAllocations(bool on) {
  if (on) {
    gCounters.fetch_add(1, std::memory_order_seq_cst);
  } else {
    gCounters.fetch_sub(1, std::memory_order_seq_cst);
  }
}

#ifndef LX_BENCH_SANITIZER_ALLOCATOR
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
