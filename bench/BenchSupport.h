#pragma once
// What the transport benchmarks share: the allocation count of the benchmark binary's
// counting allocator (CountingAllocator.cpp, linked into the benchmark binaries only; the
// library never replaces the application's allocator), figures recorded by name during
// the run, and the ratios printed after it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lxbench {

// Every operator new of the process counted so far (while a counter lived).
uint64_t allocationsSoFar();
// Counting on (one more counter alive) or off (one fewer).
void countAllocations(bool on);

// Allocations made while it lives, on every thread. Counting costs each allocation an
// atomic add shared by all threads, so a benchmark counts in a pass of its own after the
// timed one rather than during it.
class AllocationCounter {
 public:
  AllocationCounter() : start_((countAllocations(true), allocationsSoFar())) {}
  ~AllocationCounter() { countAllocations(false); }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  uint64_t count() const { return allocationsSoFar() - start_; }

 private:
  uint64_t start_;
};

struct Figures {
  std::mutex mutex;
  std::map<std::string, double> values;
  static Figures& instance() {
    static Figures f;
    return f;
  }
};

// Keeps the figure of the last run of a benchmark under `name`.
inline void record(const std::string& name, double value) {
  auto& f = Figures::instance();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.values[name] = value;
}

struct Ratio {
  std::string label;
  std::string measured;  // figure names
  std::string baseline;
  std::string target;  // the ratio is measured / baseline, for times and rates alike
};

// Prints one line per ratio whose two figures were measured in this run:
// "ratio <label>: <measured> vs <baseline> = <ratio> (target <target>)".
inline void printRatios(const std::vector<Ratio>& ratios) {
  auto& f = Figures::instance();
  std::lock_guard<std::mutex> lock(f.mutex);
  for (const auto& r : ratios) {
    auto m = f.values.find(r.measured);
    auto b = f.values.find(r.baseline);
    if (m == f.values.end() || b == f.values.end() || m->second <= 0 || b->second <= 0) continue;
    double ratio = m->second / b->second;
    std::printf("ratio %s: %.4g vs %.4g = %.2f (target %s)\n", r.label.c_str(), m->second, b->second, ratio,
                r.target.c_str());
  }
  for (const auto& [name, value] : f.values) {
    if (name.rfind("alloc ", 0) == 0) {
      std::printf("figure %s: %.1f\n", name.c_str(), value);
    } else if (name.rfind("reports ", 0) == 0) {
      std::printf("figure %s per second: %.0f\n", name.c_str(), value);
    }
  }
  std::fflush(stdout);
}

inline int runAndPrint(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios(ratios);
  return 0;
}

}  // namespace lxbench
