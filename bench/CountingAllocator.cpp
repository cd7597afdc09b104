// The benchmark binaries' global allocator: malloc and free, counting each allocation so
// that benchmarks can report allocations per operation.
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

#ifndef LX_BENCH_SANITIZER_ALLOCATOR
void* allocate(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#endif
}  // namespace

uint64_t lxbench::allocationsSoFar() { return gAllocations.load(std::memory_order_relaxed); }

#ifndef LX_BENCH_SANITIZER_ALLOCATOR
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
