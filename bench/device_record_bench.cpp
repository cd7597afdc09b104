// Device-record figures: reading and writing a fully populated LXDevice IPC dictionary (every
// field of the table, a nested controller information record with two audio samples, one tipi
// device and a device-information dictionary), the same from and to the IPC wire bytes, the
// record's dictionary form through a keyed archive, and the description of a realistic found
// accessory beside the encoding of the same record (its baseline) in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/archive/KeyedUnarchiver.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/records/LXAudioLinkQualityInfo.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/tolvane/IpcValueConversion.h>

using namespace platform;

namespace {

IpcValue fullDevice() {
  IpcValue dict = LXDevice::ipcFields().sample();
  dict.set("dsTy", IpcValue::data(Data{0x80, 0, 0x04, 0, 0, 0x20}));
  dict.set("chTy", IpcValue::data(Data{0, 0x40, 0, 0, 0, 0}));

  IpcValue controller = LXControllerInfo::ipcFields().sample();
  const IpcValue audio = LXAudioLinkQualityInfo::ipcFields().sample();
  controller.set("auLQ", IpcValue::makeArray({audio, audio}));
  dict.set("ctrI", controller);

  dict.set("tpDv", IpcValue::makeArray({IpcValue::makeDictionary({{"id", IpcValue::string("right")},
                                                                  {"dsTy", IpcValue::data(Data{0})},
                                                                  {"chTy", IpcValue::data(Data{0})}})}));
  dict.set("dvIn", IpcValue::makeDictionary({
                       {"aLS", IpcValue::uint64(3)},
                       {"dsAP", IpcValue::int64(-20)},
                       {"m", IpcValue::data(Data(16, 0x5A))},
                       {"btV", IpcValue::string("5.3")},
                       {"w", IpcValue::float64(0.25)},
                   }));
  return dict;
}

// The dictionary, or a skipped benchmark when the record does not read it.
bool prepare(benchmark::State& state, IpcValue& dict) {
  dict = fullDevice();
  Ref<Error> error;
  if (!LXDevice::initWithIPCObject(dict, &error)) {
    state.SkipWithError("the sample dictionary does not decode");
    return false;
  }
  return true;
}

std::vector<uint8_t> wireBytes(const IpcValue& v) {
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  IpcWire::encodeValue(v, bytes, fds);
  return bytes;
}

constexpr std::string_view kDeviceArchiveClasses[] = {
    kArchiveClassNumber, kArchiveClassString, LXAudioLinkQualityInfo::kClassName,
    LXControllerInfo::kClassName, kArchiveClassArray, kArchiveClassDictionary,
    kArchiveClassData, kArchiveClassError, kArchiveClassUuid};

void BM_DeviceDecode(benchmark::State& state) {
  IpcValue dict;
  if (!prepare(state, dict)) return;
  for (auto _ : state) {
    Ref<LXDevice> device = LXDevice::initWithIPCObject(dict, nullptr);
    benchmark::DoNotOptimize(device);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["keys"] = static_cast<double>(dict.count());
}
BENCHMARK(BM_DeviceDecode);

void BM_DeviceEncode(benchmark::State& state) {
  IpcValue dict;
  if (!prepare(state, dict)) return;
  Ref<LXDevice> device = LXDevice::initWithIPCObject(dict, nullptr);
  for (auto _ : state) {
    IpcValue out = IpcValue::makeDictionary();
    device->encodeWithIPCObject(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceEncode);

// What a session message costs on receipt: wire bytes to IPC value to record.
void BM_DeviceDecodeFromWire(benchmark::State& state) {
  IpcValue dict;
  if (!prepare(state, dict)) return;
  const std::vector<uint8_t> bytes = wireBytes(dict);
  for (auto _ : state) {
    IpcValue value;
    IpcWire::decodeValue(bytes, {}, value);
    Ref<LXDevice> device = LXDevice::initWithIPCObject(value, nullptr);
    benchmark::DoNotOptimize(device);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["wire_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DeviceDecodeFromWire);

void BM_DeviceEncodeToWire(benchmark::State& state) {
  IpcValue dict;
  if (!prepare(state, dict)) return;
  Ref<LXDevice> device = LXDevice::initWithIPCObject(dict, nullptr);
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  for (auto _ : state) {
    IpcValue out = IpcValue::makeDictionary();
    device->encodeWithIPCObject(out);
    bytes.clear();
    IpcWire::encodeValue(out, bytes, fds);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceEncodeToWire);

// The record's dictionary form (its IPC form as plain values) written into a keyed archive under
// "devi", and read back with the device record's nine allowed classes. The conversion and the
// record's own encode and decode are measured above, so these measure the archive alone.
void BM_DeviceDictionaryArchive(benchmark::State& state) {
  IpcValue dict;
  if (!prepare(state, dict)) return;
  const Value form = tolvane::ipcToValue(dict);
  size_t size = 0;
  for (auto _ : state) {
    KeyedArchiver archiver;
    archiver.encode("devi", form);
    auto bytes = archiver.finish();
    size = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["archive_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DeviceDictionaryArchive);

void BM_DeviceDictionaryUnarchive(benchmark::State& state) {
  IpcValue dict;
  if (!prepare(state, dict)) return;
  const Value form = tolvane::ipcToValue(dict);
  KeyedArchiver archiver;
  archiver.encode("devi", form);
  const Data bytes = *archiver.finish();
  {
    KeyedUnarchiver check(bytes);
    if (!(check.decode("devi", kDeviceArchiveClasses) == form)) {
      state.SkipWithError("the archived dictionary does not read back");
      return;
    }
  }
  for (auto _ : state) {
    KeyedUnarchiver unarchiver(bytes);
    Value back = unarchiver.decode("devi", kDeviceArchiveClasses);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DeviceDictionaryUnarchive);

// A found accessory as the daemon reports it: identity, product, flags and types, radio
// readings, four batteries, and two payload groups (proximity pairing and accessory status).
Ref<LXDevice> foundAccessory() {
  Ref<LXDevice> d = LXDevice::init();
  d->setIdentifier(std::string("6F1A2B3C-4D5E-4F60-8172-8394A5B6C7D8"));
  d->setBtAddressData(Data{0xC0, 0xFF, 0xEE, 0x12, 0x34, 0x56});
  d->setName(std::string("Pebble Pro of Sam"));
  d->setProductID(0x2004);
  d->setVendorID(0x004C);
  d->setVendorIDSource(1);
  d->setDeviceType(20);
  d->setDeviceFlags((1ull << 13) | (1ull << 23) | (1ull << 26));
  d->setDiscoveryFlags((1ull << 7) | (1ull << 15) | (1ull << 21) | (1ull << 33));
  d->setChangeFlags(1ull << 7);
  LXDiscoveryTypesAddType(d->discoveryTypesInternalPtr(), 29);
  d->setBleRSSI(-58);
  d->setBleChannel(38);
  d->setBatteryInfoMain(0x0150);
  d->setBatteryInfoLeft(0x0162);
  d->setBatteryInfoRight(0x0260);
  d->setBatteryInfoCase(0x0145);
  d->setColorInfo(0x0102);
  d->setFirmwareVersion(std::string("6F21"));
  d->setListeningMode(2);
  d->setProximityPairingProductID(0x2004);
  d->setProximityPairingSubType(6);
  d->setProximityPairingPrimaryPlacement(1);
  d->setProximityPairingSecondaryPlacement(1);
  d->setAccessoryStatusFlags(0x2);
  d->setAccessoryStatusLidOpenCount(3);
  d->setAccessoryStatusOBCTime(12.5);
  d->setBleVantorManufacturerData(Data{0x07, 0x19, 0x01, 0x04, 0x20, 0x2B, 0x99, 0x8F, 0x01, 0x00});
  return d;
}

void BM_AccessoryEncode(benchmark::State& state) {
  Ref<LXDevice> device = foundAccessory();
  for (auto _ : state) {
    IpcValue out = IpcValue::makeDictionary();
    device->encodeWithIPCObject(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccessoryEncode);

void BM_AccessoryDescribe(benchmark::State& state) {
  Ref<LXDevice> device = foundAccessory();
  size_t length = 0;
  for (auto _ : state) {
    std::string text = device->descriptionWithLevel(50);
    length = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["chars"] = static_cast<double>(length);
}
BENCHMARK(BM_AccessoryDescribe);

// Both in one loop, each timed on its own: describe_per_encode is the figure to watch
// (target: at most 2).
void BM_AccessoryDescribeVsEncode(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Ref<LXDevice> device = foundAccessory();
  Clock::duration encode{}, describe{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    IpcValue out = IpcValue::makeDictionary();
    device->encodeWithIPCObject(out);
    benchmark::DoNotOptimize(out);
    const auto t1 = Clock::now();
    std::string text = device->descriptionWithLevel(50);
    benchmark::DoNotOptimize(text);
    const auto t2 = Clock::now();
    encode += t1 - t0;
    describe += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double encodeNs = std::chrono::duration<double, std::nano>(encode).count() / n;
  const double describeNs = std::chrono::duration<double, std::nano>(describe).count() / n;
  state.counters["encode_ns"] = encodeNs;
  state.counters["describe_ns"] = describeNs;
  state.counters["describe_per_encode"] = encodeNs > 0 ? describeNs / encodeNs : 0;
}
BENCHMARK(BM_AccessoryDescribeVsEncode);

}  // namespace

BENCHMARK_MAIN();
