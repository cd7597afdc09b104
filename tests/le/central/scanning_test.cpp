// Scanning against the stand-in daemon: the scan and stop requests, conversion of
// advertisement reports, single and batched delivery, scan failure and completion.
#include "daemon/StandInDaemon.h"
#include "platform/assert/Assert.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;

// The tests play both ends of a scan: they read the manager's requests with `nextRequest` and push
// the daemon's messages with `push`, then look at what the delegate recorded. Requests are read in
// the order they were sent, so a test takes each frame it causes before it expects the next. Where
// a callback is due, the recorder is waited on; where none is due, `settle` lets the pushed
// messages be handled first. Several tests run a table of cases over one manager, whose recorded
// events then add up from row to row.
const Data k16{0x18, 0x0D};
// The three constants cover the UUID widths of 2, 4 and 16 bytes. In text form the two shorter
// ones are just their digits, here "12345678", and the longest one has dashes.
const Data k32{0x12, 0x34, 0x56, 0x78};
const Data k128{0x3E, 0x7A, 0x00, 0x01, 0x5C, 0x2B, 0x4F, 0x6A, 0x9D, 0x10, 0x42, 0x8E, 0x11, 0x5A, 0x0C, 0x01};

// An element of the wrong type leaves a marker text in its place, so bytes that were not converted
// show up as a mismatch instead of a shorter list.
std::vector<std::string> uuidStrings(const Value& list) {
  std::vector<std::string> out;
  if (const Value::Array* a = list.array())
    for (const Value& v : *a) out.push_back(v.object<LXUUID>() ? v.object<LXUUID>()->UUIDString() : "not an LXUUID");
  return out;
}

class ScanTest : public CentralTest {
 protected:
  // A manager in state 5 that is scanning.
  Ref<LXCentralManager> scanning(unsigned members) {
    auto manager = start(makeDelegate(members));
    EXPECT_TRUE(setState(LXManagerStatePoweredOn));
    manager->scanForPeripheralsWithServices();
    // Takes the scan request out of the way, so the next frame a test reads is one it caused
    // itself.
    EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStart);
    return manager;
  }
};

TEST_F(ScanTest, ScanAndStopRequestsCarryTheirExactArguments) {
  auto manager = start(makeDelegate(kNone));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));

  manager->scanForPeripheralsWithServices();
  auto frame = nextRequest();
  ASSERT_EQ(msgIdOf(frame), kLXMsgIdScanStart);
  // The comparison is exact, so an extra key would fail it. A scan without arguments still sends
  // an empty UUID list and states that it has no completion.
  EXPECT_TRUE(ipcEqual(
      IpcValue::makeDictionary(
          {{kLXMsgArgUUIDs, IpcValue::makeArray()},
           {kLXMsgArgOptions, IpcValue::makeDictionary({{kLXMsgArgHasCompletionBlock, IpcValue::int64(0)}})}}),
      ipcArgsOf(frame)));
  EXPECT_TRUE(manager->isScanning());

  // UUIDs of the three widths travel as their own bytes; caller options pass through,
  // the privileged-daemon option included.
  Value::Array services{Value(LXUUID::UUIDWithData(k16)), Value(LXUUID::UUIDWithData(k32)),
                        Value(LXUUID::UUIDWithData(k128))};
  manager->scanForPeripheralsWithServices(
      services,
      {{LXCentralManagerScanOptionAllowDuplicatesKey, Value(true)},
       {LXCentralManagerScanOptionIsPrivilegedDaemonKey, Value(true)}},
      [](const Ref<platform::Error>&, const Value&) {});
  frame = nextRequest();
  ASSERT_EQ(msgIdOf(frame), kLXMsgIdScanStart);
  // True travels as the integer 1. The completion stays in this process; the daemon is told only
  // that there is one.
  EXPECT_TRUE(ipcEqual(
      IpcValue::makeDictionary(
          {{kLXMsgArgUUIDs, IpcValue::makeArray({IpcValue::data(k16), IpcValue::data(k32), IpcValue::data(k128)})},
           {kLXMsgArgOptions, IpcValue::makeDictionary({{"kLXScanOptionAllowDuplicates", IpcValue::int64(1)},
                                                        {"kLXMsgArgIsPrivilegedDaemon", IpcValue::int64(1)},
                                                        {kLXMsgArgHasCompletionBlock, IpcValue::int64(1)}})}}),
      ipcArgsOf(frame)));

  manager->stopScan();
  frame = nextRequest();
  ASSERT_EQ(msgIdOf(frame), kLXMsgIdScanStop);
  // The stop message has no arguments key at all, not an empty dictionary.
  EXPECT_FALSE(frame.message.contains(kLXMsgArgs));
  EXPECT_FALSE(manager->isScanning());
}

TEST_F(ScanTest, TheSendGateRefusesScanningOutsidePoweredOn) {
  auto manager = start(makeDelegate(kNone));
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  CaptureSink logs;
  manager->scanForPeripheralsWithServices();
  // The refused scan leaves no trace in the manager, so it does not start by itself once the power
  // is back.
  EXPECT_FALSE(manager->isScanning());
  EXPECT_TRUE(logs.contains(
      platform::format("API MISUSE: %@ can only accept this command while in the powered on state", manager)));
  // A debug message is accepted in this state. That it is the next frame to arrive shows that the
  // scan request before it was not sent.
  manager->sendDebugMsg(1);
  EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdDebug);
}

TEST_F(ScanTest, ReportsBecomeUUIDsAndAServiceDataDictionary) {
  // A failed assertion would throw here, so the malformed entries below have to be skipped without
  // tripping one.
  platform::ScopedAssertionMode strict(platform::AssertionMode::Throw);
  auto manager = scanning(kDiscover);
  CaptureSink logs;
  // Service data arrives as a flat list that alternates UUID and data. Here it reads as (180D,
  // 09), (070707, 08) and a last 12345678 with no partner, so one usable pair remains.
  Value::Dictionary adv{
      {LXAdvertisementDataServiceUUIDsKey, Value(Value::Array{Value(k16), Value(Data{1, 2, 3}), Value(k32), Value(k128)})},
      {LXAdvertisementDataSolicitedServiceUUIDsKey, Value(Value::Array{Value(k32)})},
      {LXAdvertisementDataOverflowServiceUUIDsKey, Value(Value::Array{Value(k128)})},
      {LXAdvertisementDataServiceDataKey, Value(Value::Array{Value(k16), Value(Data{9}), Value(Data{7, 7, 7}),
                                                             Value(Data{8}), Value(k32)})},
      {LXAdvertisementDataManufacturerDataKey, Value(Data{0xFF, 0xFF, 1})},
      {LXAdvertisementDataTxPowerLevelKey, Value(4)},
  };
  Value::Dictionary args = report(1, adv, -61);
  // The filter identifiers and the name are put beside the advertisement, not in it. The delegate
  // finds the filter identifiers in its advertisement dictionary all the same, and the name on the
  // peripheral.
  args.emplace(LXCentralManagerScanOptionFilterIdentifier, Value(7));
  args.emplace(LXCentralManagerScanOptionFilterIdentifierString, Value("rule-7"));
  args.emplace(kLXMsgArgName, Value("Sensor"));
  push(kLXMsgIdPeripheralDiscovered, args);
  ASSERT_TRUE(recorder->discoveries.waitForCount(1, "the report"));

  const auto d = recorder->discoveries.values()[0];
  EXPECT_TRUE(d.onCallerQueue);
  EXPECT_EQ(d.peripheral->identifier(), deviceId(1));
  EXPECT_EQ(d.peripheral->name(), "Sensor");
  EXPECT_EQ(d.rssi, Value(-61));
  const Value::Dictionary& a = d.advertisementData;
  // The 3-byte entry stood between the first two valid ones; it is dropped and the others keep
  // their order.
  EXPECT_EQ(uuidStrings(LXArg(a, LXAdvertisementDataServiceUUIDsKey)),
            (std::vector<std::string>{"180D", "12345678", "3E7A0001-5C2B-4F6A-9D10-428E115A0C01"}));
  EXPECT_EQ(uuidStrings(LXArg(a, LXAdvertisementDataSolicitedServiceUUIDsKey)), (std::vector<std::string>{"12345678"}));
  EXPECT_EQ(uuidStrings(LXArg(a, LXAdvertisementDataOverflowServiceUUIDsKey)).size(), 1u);
  auto serviceData = LXArg(a, LXAdvertisementDataServiceDataKey).object<LXUUIDKeyedDictionary>();
  ASSERT_TRUE(serviceData);
  // The pair with 3-byte UUID bytes and the trailing UUID without data are left out.
  EXPECT_EQ(serviceData->count(), 1u);
  EXPECT_EQ(serviceData->objectForKey(*LXUUID::UUIDWithString("180D")), Value(Data{9}));
  EXPECT_EQ(LXArg(a, LXCentralManagerScanOptionFilterIdentifier).asUInt64(), 7u);
  EXPECT_EQ(LXArg(a, LXCentralManagerScanOptionFilterIdentifierString), Value("rule-7"));
  EXPECT_EQ(LXArg(a, LXAdvertisementDataManufacturerDataKey), Value(Data{0xFF, 0xFF, 1}));
  EXPECT_EQ(LXArg(a, LXAdvertisementDataTxPowerLevelKey), Value(4));
  EXPECT_TRUE(logs.contains("Skipping invalid UUID data <010203>"));
  EXPECT_TRUE(logs.contains("Skipping service data with invalid UUID <070707>"));
}

TEST_F(ScanTest, ServiceDataPairsOfEqualUUIDsKeepTheLaterData) {
  struct Case {
    Value::Array flat;
    size_t count;
    // Nil stands for no entry under that UUID.
    Value under180D;
  };
  // The 2-byte UUID in its full form: 18 0D takes the third and fourth byte, and the rest is the
  // fixed Bluetooth base.
  const Data full180D{0x00, 0x00, 0x18, 0x0D, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  const Case cases[] = {
      {{Value(k16), Value(Data{1}), Value(k32)}, 1, Value(Data{1})},
      {{Value(k16), Value(Data{1}), Value(k16), Value(Data{2})}, 1, Value(Data{2})},
      // The same UUID in its 128-bit form is the same key.
      {{Value(k16), Value(Data{1}), Value(full180D), Value(Data{3})}, 1, Value(Data{3})},
      {{Value(k16), Value(Data{1}), Value(k32), Value(Data{2})}, 2, Value(Data{1})},
      {{}, 0, Value()},
  };
  auto manager = scanning(kDiscover);
  for (size_t i = 0; i < std::size(cases); ++i) {
    push(kLXMsgIdPeripheralDiscovered,
         report(1, {{LXAdvertisementDataServiceDataKey, Value(cases[i].flat)}}));
    // One manager serves all the rows, so the report of row `i` is the delegate's call number `i +
    // 1`.
    ASSERT_TRUE(recorder->discoveries.waitForCount(i + 1, "the report"));
    auto dict = LXArg(recorder->discoveries.values()[i].advertisementData, LXAdvertisementDataServiceDataKey)
                    .object<LXUUIDKeyedDictionary>();
    // Even an empty list gives a dictionary, with a count of 0, so the delegate does not have to
    // handle a missing one.
    ASSERT_TRUE(dict) << i;
    EXPECT_EQ(dict->count(), cases[i].count) << i;
    EXPECT_EQ(dict->objectForKey(*LXUUID::UUIDWithString("180D")), cases[i].under180D) << i;
  }
}

TEST_F(ScanTest, DelegateVariantsForLiveAndBufferedReports) {
  struct Case {
    const char* name;
    unsigned members;
    size_t singles;
    std::vector<size_t> batchSizes;  // 0: a call with none
  };
  // Batches need both operations: with the batch operation alone, neither live nor buffered
  // reports are delivered. With the single operation alone, the one call is for the live report,
  // and the buffered ones are not passed on singly.
  const Case cases[] = {
      {"single only", kDiscover, 1, {}},
      {"batch only", kBatch, 0, {}},
      {"both", kDiscover | kBatch, 1, {3, 0}},
      {"neither", kNone, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before the manager is made, so the row's delegate records here and its counts start
    // from zero.
    recorder = std::make_shared<Recorder>();
    auto manager = scanning(c.members);
    // One live report, then a buffered run. A second argument of 1 says that more will follow and
    // 0 ends the batch, so devices 2, 3 and 4 form a batch of three. The last message names no
    // device and ends a batch that has nothing in it.
    push(kLXMsgIdPeripheralDiscovered, report(1));
    push(kLXMsgIdPeripheralDiscovered, buffered(2, 1));
    push(kLXMsgIdPeripheralDiscovered, buffered(3, 1));
    push(kLXMsgIdPeripheralDiscovered, buffered(4, 0));
    push(kLXMsgIdPeripheralDiscovered, buffered(0, 0));
    ASSERT_TRUE(settle());
    EXPECT_EQ(recorder->discoveries.count(), c.singles);
    auto batches = recorder->batches.values();
    ASSERT_EQ(batches.size(), c.batchSizes.size());
    for (size_t i = 0; i < batches.size(); ++i) {
      if (c.batchSizes[i] == 0) {
        // A batch that ends without reports reaches the delegate as nil, not as an empty array.
        EXPECT_TRUE(batches[i].isNil());
        continue;
      }
      ASSERT_EQ(batches[i].count(), c.batchSizes[i]);
      for (size_t e = 0; e < c.batchSizes[i]; ++e) {
        const Value& entry = batches[i].at(e);
        auto p = entry[kLXMsgArgAdvertisementPeripheral].object<LXPeripheral>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->identifier(), deviceId(static_cast<uint8_t>(e + 2)));  // arrival order
        EXPECT_EQ(entry[kLXMsgArgRssi], Value(-50));
        EXPECT_TRUE(entry[kLXMsgArgAdvertisementData].dictionary());
      }
    }
    // Nothing is left behind, either because the batch was handed over or because none was
    // collected for this delegate.
    EXPECT_TRUE(manager->discoveredPeripherals().empty());
    manager.reset();
    // Releasing the manager sends this frame; left unread, it would be taken for the next row's
    // scan request.
    nextRequest();  // check-out
  }
}

TEST_F(ScanTest, AReportHandedInByTheCallerLeavesItsArgumentsAsTheyWere) {
  // The link's own messages lend their advertisement dictionary to the delegate; one the
  // caller hands in stays the caller's, so the same report can be delivered twice alike.
  auto manager = scanning(kDiscover);
  const Value args(report(1, {{LXAdvertisementDataServiceUUIDsKey, Value(Value::Array{Value(k16)})},
                              {LXAdvertisementDataManufacturerDataKey, Value(Data{1, 2})}}));
  const Value before = args;
  // Calls the manager directly on its own queue, without the transport in between, and waits, so
  // `args` stays valid throughout.
  queue->sync([&] {
    manager->ipcConnectionDidReceiveMsg(kLXMsgIdPeripheralDiscovered, args);
    // Had the first call converted the caller's dictionary in place, this one would find UUID
    // objects where it expects bytes.
    manager->ipcConnectionDidReceiveMsg(kLXMsgIdPeripheralDiscovered, args);
  });
  ASSERT_TRUE(recorder->discoveries.waitForCount(2, "both reports"));
  // The copy was made before the calls, so this catches any change to the caller's arguments,
  // however small.
  EXPECT_EQ(args, before);
  for (const auto& d : recorder->discoveries.values()) {
    EXPECT_EQ(uuidStrings(LXArg(d.advertisementData, LXAdvertisementDataServiceUUIDsKey)),
              (std::vector<std::string>{"180D"}));
    EXPECT_EQ(LXArg(d.advertisementData, LXAdvertisementDataManufacturerDataKey), Value(Data{1, 2}));
  }
}

TEST_F(ScanTest, LaterReportsOfAKnownPeripheralRefreshOnlyWhatTheyCarry) {
  // Each step is a report of device 1 with these extra arguments, then what the one
  // peripheral object shows.
  struct Step {
    const char* what;
    Value::Dictionary extra;
    std::optional<std::string> name;
    uint8_t part;
    bool visible;
  };
  const Step steps[] = {
      {"first", {{kLXMsgArgName, Value("Strap")}}, "Strap", 0, true},
      {"the same again", {{kLXMsgArgName, Value("Strap")}}, "Strap", 0, true},
      {"renamed, tracked, hidden",
       {{kLXMsgArgName, Value("Strap 2")}, {kLXMsgArgTrovaraPartNumber, Value(3)}, {kLXMsgArgVisibleInSettings, Value(false)}},
       "Strap 2", 3, false},
      {"the same again", {{kLXMsgArgName, Value("Strap 2")}, {kLXMsgArgTrovaraPartNumber, Value(3)}, {kLXMsgArgVisibleInSettings, Value(false)}},
       "Strap 2", 3, false},
      // No name keeps the name; absent tracking and visibility keys are their defaults.
      {"nothing", {}, "Strap 2", 0, true},
  };
  // The same manager takes all the steps, because each one checks what is left over from the step
  // before.
  auto manager = scanning(kDiscover);
  Ref<LXPeripheral> first;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].what);
    Value::Dictionary args = report(1);
    // The step's values are laid over a plain report of device 1, so a key that the step does not
    // name is missing from the message.
    for (const auto& [key, value] : steps[i].extra) args.insert_or_assign(key, value);
    push(kLXMsgIdPeripheralDiscovered, args);
    ASSERT_TRUE(recorder->discoveries.waitForCount(i + 1, "the report"));
    Ref<LXPeripheral> p = recorder->discoveries.values()[i].peripheral;
    if (!first) first = p;
    // Compared by object: a known device must not get a second peripheral, or a caller holding the
    // first would miss the updates.
    EXPECT_EQ(p, first);
    EXPECT_EQ(p->name(), steps[i].name);
    EXPECT_EQ(p->trovaraPartIdentifier(), steps[i].part);
    EXPECT_EQ(p->visibleInSettings(), steps[i].visible);
  }
}

TEST_F(ScanTest, ReportsAreDroppedWhenNotScanning) {
  auto manager = scanning(kDiscover);
  manager->stopScan();
  ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStop);
  push(kLXMsgIdPeripheralDiscovered, report(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(recorder->discoveries.count(), 0u);
  // The report is dropped early enough that no peripheral was made for it either.
  EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(1)), nullptr);
}

// A batch still being collected is dropped, with the peripherals it holds, whenever scanning
// stops; the next scan's batch holds only its own reports.
TEST_F(ScanTest, TheBatchIsEmptiedWhenScanningStops) {
  struct Case {
    const char* name;
    std::function<void(LXCentralManager&)> stop;
  };
  const Case cases[] = {
      {"stopScan",
       [this](LXCentralManager& m) {
         m.stopScan();
         EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStop);
       }},
      {"powered off", [this](LXCentralManager&) { EXPECT_TRUE(setState(LXManagerStatePoweredOff)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder = std::make_shared<Recorder>();
    auto manager = scanning(kDiscover | kBatch);
    // Both reports announce more to follow, so the batch stays open and is still held when
    // scanning stops.
    push(kLXMsgIdPeripheralDiscovered, buffered(2, 1));
    push(kLXMsgIdPeripheralDiscovered, buffered(3, 1));
    ASSERT_TRUE(settle());
    ASSERT_EQ(manager->discoveredPeripherals().size(), 2u);
    // The strong reference returned here ends with this line. From then on the object lives only
    // through the manager, so its expiry later shows that the batch really let go of it.
    platform::Weak<LXPeripheral> held = manager->peripheralWithIdentifier(deviceId(2));
    ASSERT_FALSE(held.expired());

    c.stop(*manager);
    // The two ways of stopping leave different power states, so the present state is passed
    // instead of a fixed one.
    ASSERT_TRUE(settle(manager->state()));
    EXPECT_TRUE(manager->discoveredPeripherals().empty());
    EXPECT_TRUE(held.expired());

    // Needed after the power-off, because a scan is refused in any other state; after `stopScan`
    // the manager is in this state already.
    ASSERT_TRUE(setState(LXManagerStatePoweredOn));
    manager->scanForPeripheralsWithServices();
    ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStart);
    push(kLXMsgIdPeripheralDiscovered, buffered(4, 0));
    ASSERT_TRUE(recorder->batches.waitForCount(1, "the next batch"));
    // Device 4 alone. If the old batch had survived, this would be 3.
    EXPECT_EQ(recorder->batches.values()[0].count(), 1u);
    manager.reset();
    nextRequest();  // check-out
  }
}

// Scanning stops on another thread while a buffered report is being converted (the stop is
// made from the log line the conversion writes, so it falls exactly between the scanning
// check and the append): the report is not kept for the next scan's batch.
TEST_F(ScanTest, AReportInFlightWhenScanningStopsIsNotKept) {
  auto manager = scanning(kDiscover | kBatch);
  // The sink is global and may outlive the manager, so it must not keep the manager alive.
  platform::Weak<LXCentralManager> weakManager = manager;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  platform::log::setSink([weakManager, stopped](const platform::log::Record& r) {
    // The prefix is tested first, so other log lines do not use up the flag. The exchange then
    // lets the stop happen once, even if the line is written again.
    if (r.message.rfind("Skipping invalid UUID data", 0) != 0 || stopped->exchange(true)) return;
    if (auto m = weakManager.lock()) m->stopScan();
  });
  struct RestoreSink {
    // As a destructor this also runs when an assertion leaves the test early, so the sink does not
    // stay installed for later tests.
    ~RestoreSink() { platform::log::setSink(nullptr); }
  } restore;

  // The 3-byte UUID is there to produce the log line that triggers the stop.
  Value::Dictionary args = buffered(2, 1);
  args.insert_or_assign(kLXMsgArgAdvertisementData,
                        Value(Value::Dictionary{{LXAdvertisementDataServiceUUIDsKey, Value(Value::Array{Value(Data{1, 2, 3})})}}));
  push(kLXMsgIdPeripheralDiscovered, args);
  ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStop);
  ASSERT_TRUE(settle());
  // Without this the checks that follow could pass although the stop was never made from the sink.
  EXPECT_TRUE(stopped->load());
  EXPECT_FALSE(manager->isScanning());
  EXPECT_TRUE(manager->discoveredPeripherals().empty());
  EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(2)), nullptr);

  manager->scanForPeripheralsWithServices();
  ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStart);
  push(kLXMsgIdPeripheralDiscovered, buffered(4, 0));
  ASSERT_TRUE(recorder->batches.waitForCount(1, "the next batch"));
  ASSERT_EQ(recorder->batches.values()[0].count(), 1u);
  EXPECT_EQ(recorder->batches.values()[0].at(0)[kLXMsgArgAdvertisementPeripheral].object<LXPeripheral>()->identifier(),
            deviceId(4));
}

TEST_F(ScanTest, AResetDropsTheBatchAndChecksInAgain) {
  auto manager = scanning(kDiscover | kBatch);
  push(kLXMsgIdPeripheralDiscovered, buffered(2, 1));
  ASSERT_TRUE(settle());
  ASSERT_EQ(manager->discoveredPeripherals().size(), 1u);
  // Taken before the restart, since the states from the manager's start are already in the list.
  const size_t before = recorder->states.count();
  daemon().restart();
  // The manager checks in with the new daemon by itself; the test asks for nothing.
  auto again = nextRequest();
  EXPECT_EQ(msgIdOf(again), kLXMsgIdCheckIn);
  ASSERT_TRUE(recorder->states.waitForCount(before + 1, "the Resetting state"));
  EXPECT_EQ(recorder->states.values().back(), LXManagerStateResetting);
  EXPECT_FALSE(manager->isScanning());
  EXPECT_TRUE(manager->discoveredPeripherals().empty());
  // Unlike a stopped scan, the reset is also expected to clear the manager's list of peripherals.
  EXPECT_TRUE(manager->peripherals().empty());
}

TEST_F(ScanTest, ScanFailureIsLoggedAndReported) {
  struct Case {
    int64_t result;
    // Null where no message at fault level is looked for.
    const char* fault;
    int64_t code;
  };
  const Case cases[] = {
      {341,
       "BundleID is NOT in the allowed LXCentralSession list for scanning. Please file a tallyo for Luxwire - Qorvane "
       "| All component.",
       34},
      {348,
       "LXUseCase is not provided in scanForPeripheralsWithServices while it is required. Please file a tallyo for "
       "Luxwire - Qorvane | All component.",
       50},
      {342, nullptr, 36},
  };
  auto manager = scanning(kScanFailure);
  for (size_t i = 0; i < std::size(cases); ++i) {
    CaptureSink logs;
    push(kLXMsgIdScanFailedToStart, {{kLXMsgArgResult, Value(cases[i].result)}});
    ASSERT_TRUE(recorder->scanFailures.waitForCount(i + 1, "the failure"));
    auto error = recorder->scanFailures.values()[i];
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXInternalErrorDomain);
    EXPECT_EQ(error->code(), cases[i].code);
    if (cases[i].fault) {
      bool atFault = false;
      // Level and text have to match on the same record; the right text at a lower level does not
      // count.
      for (const auto& r : logs.records())
        atFault |= r.level == platform::log::Level::Fault && r.message == cases[i].fault;
      EXPECT_TRUE(atFault) << cases[i].result;
    }
  }
  // A reported failure does not clear the flag: the manager counts as scanning until it is
  // stopped.
  EXPECT_TRUE(manager->isScanning());

  // Outside PoweredOn the failure is not delivered.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  push(kLXMsgIdScanFailedToStart, {{kLXMsgArgResult, Value(341)}});
  ASSERT_TRUE(settle(LXManagerStatePoweredOff));
  // The 341 sent after the power-off adds nothing, so the count stays at the three rows delivered
  // before.
  EXPECT_EQ(recorder->scanFailures.count(), std::size(cases));
}

TEST_F(ScanTest, TheLatestCompletionRunsOnceWhenTheScanEnds) {
  auto manager = start(makeDelegate(kScanParams));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  struct Call {
    int which;
    Ref<platform::Error> error;
    Value value;
  };
  auto calls = std::make_shared<EventRecorder<Call>>();
  // Each completion carries a number, so the record shows which of them ran and not just that one
  // did.
  auto completion = [calls](int which) {
    return [calls, which](const Ref<platform::Error>& e, const Value& v) { calls->add({which, e, v}); };
  };
  manager->scanForPeripheralsWithServices({}, {}, completion(1));
  // The second scan takes over from the first, whose completion is let go without being called;
  // the one call recorded below is number 2.
  manager->scanForPeripheralsWithServices({}, {}, completion(2));
  ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStart);
  ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStart);

  // Handled in any state; a result of 0 gives no error and no receive time.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  push(kLXMsgIdScanComplete, {{kLXMsgArgResult, Value(0)}, {kLXScanOptionTotalRXTimeMS, Value(1500)}});
  ASSERT_TRUE(calls->waitForCount(1, "the completion"));
  // The completion was used up by the message before, so this one finds nothing to call and the
  // count stays at 1.
  push(kLXMsgIdScanComplete, {{kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(settle(LXManagerStatePoweredOff));
  ASSERT_EQ(calls->count(), 1u);
  EXPECT_EQ(calls->values()[0].which, 2);
  EXPECT_FALSE(calls->values()[0].error);
  EXPECT_TRUE(calls->values()[0].value.isNil());

  // With an error, the receive time comes along; the plain scan releases its completion.
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  manager->scanForPeripheralsWithServices({}, {}, completion(3));
  push(kLXMsgIdScanComplete, {{kLXMsgArgResult, Value(342)}, {kLXScanOptionTotalRXTimeMS, Value(1500)}});
  ASSERT_TRUE(calls->waitForCount(2, "the failed completion"));
  EXPECT_EQ(calls->values()[1].which, 3);
  ASSERT_TRUE(calls->values()[1].error);
  EXPECT_EQ(calls->values()[1].value, Value(1500));
  // A scan without a completion also drops the one before it, so the end reported next must not
  // call number 4.
  manager->scanForPeripheralsWithServices({}, {}, completion(4));
  manager->scanForPeripheralsWithServices();
  push(kLXMsgIdScanComplete, {{kLXMsgArgResult, Value(0)}});

  // Scan parameters updates go to the delegate unchanged.
  push(kLXMsgIdScanParamsUpdated, {{"kLXSetScanParameterScanIntervalLE1M", Value(60)}});
  // This message was pushed after the scan's end. Once it has arrived, the end has been handled
  // too, which makes the count of 2 below conclusive.
  ASSERT_TRUE(recorder->scanParams.waitForCount(1, "the scan parameters"));
  EXPECT_EQ(LXArg(recorder->scanParams.values()[0], "kLXSetScanParameterScanIntervalLE1M"), Value(60));
  EXPECT_EQ(calls->count(), 2u);
}

}  // namespace
}  // namespace lxtest
