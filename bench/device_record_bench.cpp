// Device-record figures: reading and writing a fully populated LXDevice IPC dictionary (every
// field of the table, a nested controller information record with two audio samples, one tipi
// device and a device-information dictionary), the same from and to the IPC wire bytes, and
// the record's dictionary form through a keyed archive.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/archive/ArchiveConstants.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/ipc/IpcValue.h"
#include "platform/ipc/IpcWire.h"
#include "records/LXAudioLinkQualityInfo.h"
#include "records/LXControllerInfo.h"
#include "records/LXDevice.h"
#include "tolvane/IpcValueConversion.h"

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

}  // namespace

BENCHMARK_MAIN();
