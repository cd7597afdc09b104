// Advertisement payload figures: manufacturer-data payloads parsed per second on one core (a
// mix of real-looking frames, into 64 records in turn) beside a bare walk of the same frames
// with the byte reader (the baseline, timed in the same loop), with heap allocations per
// payload; and merges per second of an LE report whose manufacturer data changed or did not.
// Target: at least 1,000,000 manufacturer-data payloads parsed per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/BenchSupport.h"
#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadAccess.h"
#include "records/LXDevicePayloadBits.h"
#include "tolvane/ByteReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Earbuds, a phone with an action and nearby info, a tracker, a home accessory, a Swift Pair mouse.
const std::vector<Bytes>& mix() {
  static const std::vector<Bytes> frames = {
      {0x4C, 0x00, 0x07, 0x0A, 0x07, 0x0F, 0x20, 0x0B, 0xE4, 0x55, 0x5A, 0x0D, 0x05},
      {0x4C, 0x00, 0x0F, 0x05, 0x80, 0x0C, 0xA1, 0xA2, 0xA3, 0x10, 0x02, 0x4A, 0x11},
      {0x4C, 0x00, 0x16, 0x0A, 0x04, 0x99, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33, 0xAB, 0xCD},
      {0x4C, 0x00, 0x12, 0x02, 0xD0, 0x02, 0x07, 0x06, 0x08, 0x0F, 0x20, 0x07, 0x80, 1, 2, 3},
      {0x4C, 0x00, 0x06, 0x11, 0x01, 1, 2, 3, 4, 5, 6, 0x34, 0x12, 0x78, 0x56, 9, 10, 0xDD, 0xCC, 0xBB, 0xAA},
      {0x06, 0x00, 0x03, 0x00, 0x80, 'M', 'o', 'u', 's', 'e'},
  };
  return frames;
}

std::vector<platform::Ref<LXDevice>> records() {
  std::vector<platform::Ref<LXDevice>> out;
  for (int i = 0; i < 64; ++i) {
    auto d = LXDevice::init();
    d->setBtAddressData(platform::Data{0xC0, 1, 2, 3, 4, static_cast<uint8_t>(i)});
    out.push_back(d);
  }
  return out;
}

// The baseline: every item of a frame visited with the byte reader, nothing stored.
size_t walk(const Bytes& frame) {
  tolvane::ByteReader reader(frame);
  reader.skip(2);
  size_t items = 0;
  while (reader.remaining() >= 2) {
    reader.u8();
    const uint8_t length = *reader.u8() & 0x1F;
    if (!reader.skip(length)) break;
    ++items;
  }
  return items;
}

void BM_ManufacturerDataParse(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto devices = records();
  const auto& frames = mix();
  Clock::duration parse{}, bare{};
  size_t i = 0;
  uint64_t allocations = 0;
  const lxbench::AllocationCounter counting;  // one thread: counting costs it little
  for (auto _ : state) {
    const Bytes& frame = frames[i % frames.size()];
    LXDevice& d = *devices[i % devices.size()];
    ++i;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(walk(frame));
    const auto t1 = Clock::now();
    const uint64_t before = lxbench::allocationsSoFar();
    LXDevicePayloadAccess::parseManufacturer(d, frame);
    allocations += lxbench::allocationsSoFar() - before;
    const auto t2 = Clock::now();
    bare += t1 - t0;
    parse += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double parseNs = std::chrono::duration<double, std::nano>(parse).count() / n;
  const double bareNs = std::chrono::duration<double, std::nano>(bare).count() / n;
  state.counters["parse_ns"] = parseNs;
  state.counters["bare_walk_ns"] = bareNs;
  state.counters["parse_per_bare_walk"] = bareNs > 0 ? parseNs / bareNs : 0;
  state.counters["payloads_per_s"] = parseNs > 0 ? 1e9 / parseNs : 0;
  state.counters["allocations_per_payload"] = static_cast<double>(allocations) / n;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManufacturerDataParse);

// One LE report merged into a kept record: arg 1 alternates two manufacturer-data frames (a
// new advertisement every time, so the data are parsed again), arg 0 sends the same one.
void BM_MergeLEReport(benchmark::State& state) {
  const bool changed = state.range(0) != 0;
  auto kept = LXDevice::init();
  kept->setName(std::string("Earbuds"));
  std::vector<platform::Ref<LXDevice>> reports;
  for (size_t k = 0; k < 2; ++k) {
    auto r = LXDevice::init();
    r->setInternalFlags(lxbits::kInternalBLEScannerPresent);
    r->setBleRSSI(-50);
    Bytes frame = mix()[0];
    frame[9] = static_cast<uint8_t>(0x50 + k);  // the left battery
    r->setBleVantorManufacturerData(frame);
    reports.push_back(r);
  }
  size_t i = 0;
  for (auto _ : state) {
    const LXDevice& report = *reports[changed ? (i++ & 1) : 0];
    benchmark::DoNotOptimize(kept->updateWithLXDevice(report));
    kept->changedTypesRemoveAll();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeLEReport)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
