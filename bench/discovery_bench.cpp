// "DvFo" device-found events delivered per second: the stand-in daemon pushes realistic
// device records (about 300 bytes, cycling 64 identifiers) as fast as it can to one
// activated discovery, which decodes each, updates its device map and calls its found
// handler on its queue. Beside it, in the same run, the raw IPC rate of the very same frames
// to a bare connection that only counts them, and the library's decode-and-deliver share on
// one core. The run ends with the ratio of the delivered rate to the raw rate.
//
// Each iteration sends a batch and waits until all of it has arrived, so the figures are
// delivery rates (items_per_second), not send rates.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/BenchDaemon.h"
#include "daemon/StandInDaemon.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/sessions/LXSessionProtocol.h>

namespace {

using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;

constexpr int kBatch = 4000;
constexpr int kIdentifiers = 64;

std::atomic<double> gRawRate{0};
std::atomic<double> gDeliveredRate{0};

// A device record as a nearby accessory reports it, with its event type.
IpcValue deviceFoundFrame(int index) {
  auto device = LXDevice::init();
  char id[40];
  std::snprintf(id, sizeof id, "6A1F3C2E-0B7D-4E59-A1C2-%012X", index);
  device->setIdentifier(std::string(id));
  device->setName("Kitchen Speaker " + std::to_string(index));
  device->setModel("Speaker3,1");
  device->setProductName("Home Speaker");
  device->setFirmwareVersion("5.2.1");
  device->setSerialNumber("C39XK2LMQ1" + std::to_string(index));
  device->setBtAddressData(platform::Data{0x4C, 0x32, 0x75, 0x10, 0x20, static_cast<uint8_t>(index)});
  device->setBleAddressData(platform::Data{0x7A, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(index)});
  device->setBleAdvertisementData(platform::Data(31, static_cast<uint8_t>(index)));
  device->setBleVantorManufacturerData(platform::Data(24, 0x5A));
  device->setBleRSSI(-40 - index % 40);
  device->setBleChannel(37 + index % 3);
  device->setProductID(0x2014);
  device->setVendorID(0x004C);
  device->setVendorIDSource(1);
  device->setDeviceFlags(0x24);
  device->setDiscoveryFlags(1ull << 7);
  LXDiscoveryTypesAddType(device->discoveryTypesInternalPtr(), 1);
  IpcValue frame = IpcValue::makeDictionary();
  device->encodeWithIPCObject(frame);
  frame.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXDiscoveryMsgDeviceFound)));
  return frame;
}

std::vector<IpcValue> deviceFrames() {
  std::vector<IpcValue> frames;
  for (int i = 0; i < kIdentifiers; ++i) frames.push_back(deviceFoundFrame(i));
  return frames;
}

// The transport alone: a bare connection whose event handler counts each message.
void BM_RawIpcDeviceFoundFrames(benchmark::State& state) {
  lxbench::BenchDaemon d(lxdaemon::kSessionService);
  std::atomic<uint64_t> received{0};
  auto connection = IpcConnection::makeForService(lxdaemon::kSessionService,
                                                  platform::Queue::makeSerial("bench.raw.client"));
  connection->setEventHandler([&received](const IpcValue& event) {
    if (event.isDictionary()) received.fetch_add(1, std::memory_order_release);
  });
  connection->activate();
  connection->send(IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string("DscA")}}));
  auto frame = d.daemon->waitForFrame(std::chrono::seconds(10));
  if (!frame) {
    state.SkipWithError("no client");
    return;
  }
  gRawRate.store(lxbench::pushBatches(state, *d.daemon, frame->clientId, deviceFrames(), kBatch, received));
  connection->cancel();
}
BENCHMARK(BM_RawIpcDeviceFoundFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole road: decode, device map, found handler on the session's queue.
void BM_DeviceFoundEventsDelivered(benchmark::State& state) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  lxbench::BenchDaemon d(lxdaemon::kSessionService);
  std::atomic<uint64_t> delivered{0};
  auto discovery = LXDiscovery::init();
  discovery->setDispatchQueue(platform::Queue::makeSerial("bench.discovery"));
  discovery->setDeviceFoundHandler([&delivered](const Ref<LXDevice>& device) {
    benchmark::DoNotOptimize(device.get());
    delivered.fetch_add(1, std::memory_order_release);
  });
  discovery->activateWithCompletion(nullptr);
  auto activation = d.daemon->waitForFrame(std::chrono::seconds(10));
  if (!activation) {
    state.SkipWithError("no activation");
    return;
  }
  d.daemon->reply(*activation, IpcValue::makeDictionary({{kLXSessionKeyPowerState, IpcValue::int64(5)}}));
  gDeliveredRate.store(lxbench::pushBatches(state, *d.daemon, activation->clientId, deviceFrames(), kBatch, delivered));
  if (discovery->discoveredDevices().size() != kIdentifiers) state.SkipWithError("the device map is wrong");
  discovery->invalidate();
}
BENCHMARK(BM_DeviceFoundEventsDelivered)->UseRealTime()->Unit(benchmark::kMillisecond);

// The library's own share on one core, without the socket and the queue hops: wire decoding,
// the device record's reader, the map and the handler, all on the benchmark's thread.
void BM_DeviceFoundDecodeOneCore(benchmark::State& state) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  uint64_t delivered = 0;
  auto discovery = LXDiscovery::init();
  discovery->setDeviceFoundHandler([&delivered](const Ref<LXDevice>& device) {
    benchmark::DoNotOptimize(device.get());
    ++delivered;
  });
  std::vector<std::vector<uint8_t>> wire;
  size_t bytes = 0;
  for (const auto& frame : deviceFrames()) {
    std::vector<IpcValue> fds;
    wire.emplace_back();
    platform::IpcWire::encodeValue(frame, wire.back(), fds);
    bytes += wire.back().size();
  }
  size_t i = 0;
  for (auto _ : state) {
    IpcValue frame;
    platform::IpcWire::decodeValue(wire[i++ % wire.size()], {}, frame);
    discovery->ipcReceivedMessage(frame);
  }
  if (delivered != static_cast<uint64_t>(state.iterations())) state.SkipWithError("events were lost");
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  state.counters["frame_bytes"] = static_cast<double>(bytes) / static_cast<double>(wire.size());
}
BENCHMARK(BM_DeviceFoundDecodeOneCore);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double raw = gRawRate.load(), delivered = gDeliveredRate.load();
  if (raw > 0 && delivered > 0)
    std::printf("DvFo delivered %.0f/s, raw IPC %.0f/s: %.2f of the raw rate\n", delivered, raw, delivered / raw);
  return 0;
}
