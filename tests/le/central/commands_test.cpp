// The central manager's controller commands over the transport against the stand-in daemon:
// every command's message, send kind and exact arguments as one table, the gate per state,
// the results and completions of the synchronous and replied commands, the asserted
// arguments, the latency names and the option-key rules.
#include <functional>
#include <future>

#include <luxwire/core/LXHelpers.h>
#include <luxwire/core/LXManagerFrame.h>
#include "le/LXCentralManagerInternalKeys.h"
#include <luxwire/le/LXConnectionLatency.h>
#include "platform/assert/Assert.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using Dict = Value::Dictionary;
using ErrorRef = Ref<platform::Error>;

enum class Kind { Gated, Sync, Reply, Debug };

class CommandsTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    manager = start(makeDelegate(kScanParams));
    ASSERT_TRUE(setState(LXManagerStatePoweredOn));
    peripheral = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}});
    ASSERT_TRUE(peripheral);
  }

  // A synchronous request past the gate: every frame sent before it has reached the daemon.
  static constexpr uint16_t kFlushId = 250;
  // The frames the manager sent since the last call, as (id, arguments), up to a flush.
  std::vector<std::pair<uint16_t, Value>> sent() {
    expectRequest(kFlushId);
    manager->sendSyncMsg(kFlushId);
    std::vector<std::pair<uint16_t, Value>> frames;
    for (;;) {
      auto f = nextRequest();
      if (!f || msgIdOf(f) == kFlushId) break;
      frames.emplace_back(msgIdOf(f), argsOf(f));
    }
    return frames;
  }

  Ref<LXCentralManager> manager;
  Ref<LXPeripheral> peripheral;
};

// One command: what the caller does and what the daemon must see.
struct Row {
  const char* name;
  Kind kind;
  uint16_t msgId;
  std::function<void(LXCentralManager&, const Ref<LXPeripheral>&)> call;
  Value args;  // nil: no argument dictionary
};

std::vector<Row> rows() {
  const Value dev(deviceId(1));
  const Dict o{{"o", Value(1)}};
  const Value opts(o);
  const Value none(Dict{});
  auto withDev = [&](Dict d) {
    d.emplace(kLXMsgArgDeviceUUID, dev);
    return Value(std::move(d));
  };
  using M = LXCentralManager&;
  using P = const Ref<LXPeripheral>&;
  const auto noCompletion = [](auto&&...) {};
  return {
      {"setHostState", Kind::Debug, kLXMsgIdDebugSetHostState, [](M m, P) { m.setHostState(true); },
       Value(Dict{{kLXMsgArgState, Value(true)}})},
      {"enablePrivateModeForPeripheral", Kind::Gated, 48, [](M m, P p) { m.enablePrivateModeForPeripheral(p, 30); },
       withDev({{kLXMsgArgPrivateModeTimeout, Value(30)}})},
      {"enablePrivateModeForSession", Kind::Gated, 48,
       [](M m, P) { m.enablePrivateModeForSessionWithIdentifier(Value("session"), 7); },
       Value(Dict{{kLXMsgArgPrivateModeTimeout, Value(7)}, {kLXMsgArgPrivateModeSessionIdentifier, Value("session")}})},
      {"isApplicationConnectedToAnyPeripherals", Kind::Sync, 84,
       [](M m, P) { m.isApplicationConnectedToAnyPeripherals(Value("app")); },
       Value(Dict{{kLXMsgArgAnyConnectedPeripheralsPerApp, Value("app")}})},
      {"createOfflineLEPairing", Kind::Gated, 85, [](M m, P) { m.createOfflineLEPairing(3, true, false); },
       Value(Dict{{kLXMsgArgDevices, Value(3)}, {kLXMsgArgFakeLeDeviceIgnoreMaxLimit, Value(false)},
                  {kLXMsgArgFakeLeDeviceSynced, Value(true)}})},
      {"createOfflineLEDevices", Kind::Gated, 86, [](M m, P) { m.createOfflineLEDevices(2); },
       Value(Dict{{kLXMsgArgDevices, Value(2)}})},
      {"retrieveMaxConnectionForUsecase", Kind::Sync, 87, [](M m, P) { m.retrieveMaxConnectionForUsecase(0x10005); },
       Value(Dict{{kLXMsgArgUseCase, Value(0x10005)}})},
      {"updatePeripheral", Kind::Gated, 88, [o](M m, P p) { m.updatePeripheral(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"updatePeripheral without options", Kind::Gated, 88, [](M m, P p) { m.updatePeripheral(p, nullptr); },
       withDev({{kLXMsgArgOptions, none}})},
      {"readLocalFastLeConnectionCachedControllerInfo", Kind::Reply, 89,
       [noCompletion](M m, P) { m.readLocalFastLeConnectionCachedControllerInfoWithcompletion(noCompletion); }, none},
      {"retrieveBTDeviceCacheInfo", Kind::Reply, 90, [o, noCompletion](M m, P) { m.retrieveBTDeviceCacheInfo(&o, noCompletion); },
       Value(Dict{{kLXMsgArgOptions, opts}})},
      {"registerForConnectionEventsWithOptions", Kind::Gated, 100,
       [o](M m, P) { m.registerForConnectionEventsWithOptions(&o); }, Value(Dict{{kLXMsgArgOptions, opts}})},
      {"setConnectionEventOptions", Kind::Gated, 100, [](M m, P) { m.setConnectionEventOptions(nullptr); },
       Value(Dict{{kLXMsgArgOptions, none}})},
      {"pauseLeConnectionManager", Kind::Gated, 102, [](M m, P) { m.pauseLeConnectionManager(); }, none},
      {"resumeLeConnectionManager", Kind::Gated, 103, [](M m, P) { m.resumeLeConnectionManager(); }, none},
      {"pauseScans", Kind::Gated, 104, [](M m, P) { m.pauseScans(); }, none},
      {"resumeScans", Kind::Gated, 105, [](M m, P) { m.resumeScans(); }, none},
      {"randomizeAFHMapForPeripheral", Kind::Gated, 106, [](M m, P p) { m.randomizeAFHMapForPeripheral(p); }, withDev({})},
      {"setLeAFHMap", Kind::Gated, 107, [](M m, P) { m.setLeAFHMap(Value(Data{0xFF, 0x0F})); },
       Value(Dict{{kLXMsgArgLeAFHMap, Value(Data{0xFF, 0x0F})}})},
      {"wipeDuplicateFilterList", Kind::Gated, 108, [](M m, P) { m.wipeDuplicateFilterList(nullptr); },
       Value(Dict{{kLXMsgArgOptions, none}})},
      {"removeSingleEntryDuplicateFilter", Kind::Gated, 109, [o](M m, P) { m.removeSingleEntryDuplicateFilter(&o); },
       Value(Dict{{kLXMsgArgOptions, opts}})},
      {"removeMultipleEntriesDuplicateFilter", Kind::Gated, 110,
       [o](M m, P) { m.removeMultipleEntriesDuplicateFilter(&o); }, Value(Dict{{kLXMsgArgOptions, opts}})},
      {"clearDuplicateFilterCache", Kind::Gated, 111, [o](M m, P) { m.clearDuplicateFilterCache(&o); },
       Value(Dict{{kLXMsgArgOptions, opts}})},
      {"getTotalSupportedAdvancedMatchingRules", Kind::Sync, 112,
       [](M m, P) { m.getTotalSupportedAdvancedMatchingRules(); }, Value()},
      {"getRemainingAdvancedMatchingRule", Kind::Sync, 112, [](M m, P) { m.getRemainingAdvancedMatchingRule(); }, none},
      {"setEnhancedScanEnable", Kind::Gated, 113, [o](M m, P) { m.setEnhancedScanEnable(&o); },
       Value(Dict{{kLXMsgArgOptions, opts}})},
      {"setEnhancedSetScanParamtersMultiCore", Kind::Gated, 114,
       [](M m, P) { m.setEnhancedSetScanParamtersMultiCore(nullptr); }, Value(Dict{{kLXMsgArgOptions, none}})},
      {"addAdvancedMatchingRule", Kind::Gated, 115, [o](M m, P) { m.addAdvancedMatchingRule(&o); },
       Value(Dict{{kLXMsgArgOptions, opts}})},
      {"removeAdvancedMatchingRule", Kind::Gated, 116, [o](M m, P) { m.removeAdvancedMatchingRule(&o); },
       Value(Dict{{kLXMsgArgOptions, opts}})},
      {"setMatchActionRules", Kind::Gated, 119, [](M m, P) { m.setMatchActionRules(Value(Value::Array{Value(1)})); },
       Value(Dict{{kLXMsgArgRules, Value(Value::Array{Value(1)})}})},
      {"setMatchActionRules without rules", Kind::Gated, 119, [](M m, P) { m.setMatchActionRules(Value()); },
       Value(Dict{{kLXMsgArgRules, none}})},
      {"setDataLengthChange", Kind::Gated, 120, [o](M m, P p) { m.setDataLengthChange(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"csReadLocalSupportedCapabilities", Kind::Sync, 121, [](M m, P) { m.csReadLocalSupportedCapabilities(); }, Value()},
      {"csReadRemoteSupportedCapabilities", Kind::Gated, 122, [](M m, P p) { m.csReadRemoteSupportedCapabilities(p); },
       withDev({})},
      {"csWriteCachedRemoteSupportedCapabilities", Kind::Gated, 123,
       [o](M m, P p) { m.csWriteCachedRemoteSupportedCapabilities(p, &o); }, withDev({{kLXMsgArgOptions, opts}})},
      {"csSecurityEnable", Kind::Gated, 124, [](M m, P p) { m.csSecurityEnable(p); }, withDev({})},
      {"csTest", Kind::Gated, 125, [](M m, P p) { m.csTest(p); }, withDev({})},
      {"csCreateConfig", Kind::Gated, 126, [o](M m, P p) { m.csCreateConfig(p, &o); }, withDev({{kLXMsgArgOptions, opts}})},
      {"csRemoveConfig", Kind::Gated, 127, [](M m, P p) { m.csRemoveConfig(p, nullptr); },
       withDev({{kLXMsgArgOptions, none}})},
      {"csProcedureEnable", Kind::Gated, 128, [o](M m, P p) { m.csProcedureEnable(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"csSetProcedureParams", Kind::Gated, 129, [o](M m, P p) { m.csSetProcedureParams(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"csSetAfh", Kind::Gated, 130, [o](M m, P) { m.csSetAfh(&o); }, Value(Dict{{kLXMsgArgOptions, opts}})},
      {"csSetDefaultSettings", Kind::Gated, 131, [o](M m, P p) { m.csSetDefaultSettings(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"csReadLocalFAETable", Kind::Sync, 132, [](M m, P) { m.csReadLocalFAETable(); }, Value()},
      {"csReadRemoteFAETable", Kind::Gated, 133, [](M m, P p) { m.csReadRemoteFAETable(p); }, withDev({})},
      {"csWriteRemoteFAETable", Kind::Gated, 134, [o](M m, P p) { m.csWriteRemoteFAETable(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"setLESetPhy", Kind::Gated, 135, [o](M m, P p) { m.setLESetPhy(p, &o); }, withDev({{kLXMsgArgOptions, opts}})},
      {"addIRKwithBTAddress", Kind::Gated, 137,
       [](M m, P) { m.addIRKwithBTAddress(Value(Data{1, 2, 3, 4, 5, 6}), Value(Data(16, 0x5C))); },
       Value(Dict{{kLXSetIRKForAddressPublicAddress, Value(Data{1, 2, 3, 4, 5, 6})},
                  {kLXSetIRKForAddressIRK, Value(Data(16, 0x5C))}})},
      {"addIRKwithBTAddress without values", Kind::Gated, 137, [](M m, P) { m.addIRKwithBTAddress(Value(), Value()); },
       Value(Dict{{kLXSetIRKForAddressPublicAddress, Value(Value::Array{})}, {kLXSetIRKForAddressIRK, none}})},
      {"removeIRKwithBTAddress", Kind::Gated, 138, [](M m, P) { m.removeIRKwithBTAddress(Value()); },
       Value(Dict{{kLXSetIRKForAddressPublicAddress, Value(Value::Array{})}})},
      {"sendData", Kind::Gated, 144, [](M m, P p) { m.sendData(Value(Data{7, 7}), p); },
       withDev({{kLXMsgArgObjectDiscoveryData, Value(Data{7, 7})}})},
      {"startConnectionEventCounterForPeripheral", Kind::Sync, 147,
       [](M m, P p) { m.startConnectionEventCounterForPeripheral(p); }, withDev({})},
      {"stopConnectionEventCounterForPeripheral", Kind::Sync, 148,
       [](M m, P p) { m.stopConnectionEventCounterForPeripheral(p); }, withDev({})},
      {"setRSSIStatisticsDetection", Kind::Gated, 149, [o](M m, P p) { m.setRSSIStatisticsDetection(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"setBluetoothUsageNotifications", Kind::Gated, 150, [o](M m, P p) { m.setBluetoothUsageNotifications(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"setBluetoothPhyStatisticsNotifications", Kind::Gated, 151,
       [o](M m, P p) { m.setBluetoothPhyStatisticsNotifications(p, &o); }, withDev({{kLXMsgArgOptions, opts}})},
      {"setDesiredConnectionLatency", Kind::Gated, 170, [](M m, P p) { m.setDesiredConnectionLatency(-2, p); },
       withDev({{kLXMsgArgHasCompletionBlock, Value(false)}, {kLXMsgArgConnectionLatency, Value(-2)}})},
      {"setDesiredConnectionLatency with completion", Kind::Reply, 170,
       [](M m, P p) { m.setDesiredConnectionLatency(1, p, [](const ErrorRef&) {}); },
       withDev({{kLXMsgArgHasCompletionBlock, Value(true)}, {kLXMsgArgConnectionLatency, Value(1)}})},
      {"startTrackingPeripheral", Kind::Gated, 212, [o](M m, P p) { m.startTrackingPeripheral(p, &o); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"stopTrackingPeripheral", Kind::Gated, 213, [](M m, P p) { m.stopTrackingPeripheral(p, nullptr); },
       withDev({{kLXMsgArgOptions, none}})},
      {"retrieveState", Kind::Sync, 214, [](M m, P) { m.retrieveState(); }, Value()},
      {"getLPEMData", Kind::Sync, 218,
       [](M m, P) {
         Data d;
         m.getLPEMData(d);
       },
       none},
      {"setLePowerControl", Kind::Reply, 226, [o, noCompletion](M m, P p) { m.setLePowerControl(p, &o, noCompletion); },
       withDev({{kLXMsgArgOptions, opts}})},
      {"enableMrc", Kind::Gated, 227, [o](M m, P p) { m.enableMrc(p, &o); }, withDev({{kLXMsgArgOptions, opts}})},
  };
}

TEST_F(CommandsTest, EveryCommandSendsItsMessageKindAndExactArguments) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    if (row.kind == Kind::Sync || row.kind == Kind::Reply) expectRequest(row.msgId);
    row.call(*manager, peripheral);
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    if (row.kind == Kind::Debug) {
      EXPECT_EQ(frames[0].first, kLXMsgIdDebug);
      EXPECT_EQ(frames[0].second, Value(LXManagerFrame::wrapped(row.msgId, row.args)));
    } else {
      EXPECT_EQ(frames[0].first, row.msgId);
      EXPECT_EQ(frames[0].second, row.args);
    }
  }
}

TEST_F(CommandsTest, TheGatePassesOnlySyncDebugAndStopTrackingOutsidePoweredOn) {
  for (LXManagerState state : {LXManagerStatePoweredOff, LXManagerStateUnauthorized}) {
    ASSERT_TRUE(setState(state));
    ASSERT_TRUE(peripheral = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}}));
    sent();
    for (const Row& row : rows()) {
      SCOPED_TRACE(std::string(row.name) + " in state " + std::to_string(state));
      const bool passes = row.kind == Kind::Sync || row.kind == Kind::Debug || row.msgId == kLXMsgIdStopTracking;
      if (row.kind == Kind::Sync) expectRequest(row.msgId);
      CaptureSink logs;
      row.call(*manager, peripheral);
      EXPECT_EQ(sent().size(), passes ? 1u : 0u);
      if (!passes) {
        EXPECT_TRUE(logs.contains("can only accept this command while in the powered on state"));
      }
    }
  }
  // Restricted passes like PoweredOn.
  ASSERT_TRUE(setState(LXManagerStateRestricted));
  manager->pauseScans();
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(CommandsTest, SynchronousResultsWithTheReplyPresentAbsentAndFailing) {
  const int64_t failure = 312;
  const int64_t failureCode = LXError::errorWithResult(failure)->code();
  // retrieveMaxConnectionForUsecase keeps the low 16 bits of the count.
  expectRequest(87, Value(Dict{{kLXMsgArgUsecaseCount, Value(65537)}}));
  EXPECT_EQ(manager->retrieveMaxConnectionForUsecase(1), 1);
  expectRequest(87);
  EXPECT_EQ(manager->retrieveMaxConnectionForUsecase(1), 0);
  expectRequest(112, Value(Dict{{kLXScanOptionTotalAdvMatchingRules, Value(16)}}));
  EXPECT_EQ(manager->getTotalSupportedAdvancedMatchingRules(), 16);
  expectRequest(112, Value(Dict{{kLXScanOptionRemainingAdvMatchingRules, Value(0x1000C)}}));
  EXPECT_EQ(manager->getRemainingAdvancedMatchingRule(), 12);
  expectRequest(112);
  EXPECT_EQ(manager->getRemainingAdvancedMatchingRule(), 0);

  const Dict connected{{kLXMsgArgAnyConnectedPeripheralsPerApp, Value(true)}};
  expectRequest(84, Value(connected));
  EXPECT_EQ(manager->isApplicationConnectedToAnyPeripherals(Value("app")), connected);
  expectRequest(84);
  EXPECT_TRUE(manager->isApplicationConnectedToAnyPeripherals(Value("app")).empty());

  for (uint16_t id : {kLXMsgIdStartConnectionEventCounter, kLXMsgIdStopConnectionEventCounter}) {
    SCOPED_TRACE(id);
    auto counter = [&] {
      return id == kLXMsgIdStartConnectionEventCounter ? manager->startConnectionEventCounterForPeripheral(peripheral)
                                                       : manager->stopConnectionEventCounterForPeripheral(peripheral);
    };
    expectRequest(id, Value(Dict{{kLXMsgArgResult, Value(0)}}));
    EXPECT_FALSE(counter());
    expectRequest(id);
    EXPECT_FALSE(counter());
    expectRequest(id, Value(Dict{{kLXMsgArgResult, Value(failure)}}));
    ErrorRef e = counter();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), failureCode);
  }

  expectRequest(214, Value(Dict{{kLXMsgArgs, Value(Dict{{"s", Value(5)}})}}));
  EXPECT_EQ(manager->retrieveState(), Value(Dict{{"s", Value(5)}}));
  expectRequest(214);
  EXPECT_TRUE(manager->retrieveState().isNil());

  Data lpem{9, 9, 9};
  expectRequest(218, Value(Dict{{kLXMsgArgLPEMData, Value(Data{1, 2})}}));
  EXPECT_FALSE(manager->getLPEMData(lpem));
  EXPECT_EQ(lpem, (Data{1, 2}));
  expectRequest(218, Value(Dict{{kLXMsgArgResult, Value(failure)}}));
  ErrorRef lpemError = manager->getLPEMData(lpem);
  EXPECT_TRUE(lpem.empty()) << "replaced by the absent entry's empty form";
  ASSERT_TRUE(lpemError);
  EXPECT_EQ(lpemError->code(), failureCode);
  sent();
}

TEST_F(CommandsTest, RepliedCompletionsWithReplyFailureTransportErrorAndGate) {
  const int64_t failure = 312;
  const int64_t failureCode = LXError::errorWithResult(failure)->code();
  struct Got {
    ErrorRef error;
    Value value;
  };
  auto got = std::make_shared<EventRecorder<Got>>();
  auto fast = [&] {
    manager->readLocalFastLeConnectionCachedControllerInfoWithcompletion(
        [got](const ErrorRef& e, const Data& d) { got->add({e, Value(d)}); });
  };
  auto cache = [&](const Dict* o) {
    manager->retrieveBTDeviceCacheInfo(o, [got](const Dict& r, const ErrorRef& e) { got->add({e, Value(r)}); });
  };
  auto latency = [&] { manager->setDesiredConnectionLatency(0, peripheral, [got](const ErrorRef& e) { got->add({e, {}}); }); };
  auto power = [&] {
    manager->setLePowerControl(peripheral, nullptr, [got](const Dict& r, const ErrorRef& e) { got->add({e, Value(r)}); });
  };
  // Completions may arrive before the test waits for them: count them as requested.
  size_t requested = 0;
  auto next = [&]() -> Got {
    const size_t n = ++requested;
    EXPECT_TRUE(got->waitForCount(n, "the completion"));
    return got->count() >= n ? got->values()[n - 1] : Got{};
  };
  const Dict opts{{"o", Value(1)}};

  // Replies present and failing.
  expectRequest(89, Value(Dict{{kLXFastLeConnectionInfoData, Value(Data{0xFA})}}));
  fast();
  Got g = next();
  EXPECT_FALSE(g.error);
  EXPECT_EQ(g.value, Value(Data{0xFA}));
  expectRequest(89, Value(Dict{{kLXMsgArgResult, Value(failure)}, {kLXFastLeConnectionInfoData, Value(Data{1})}}));
  fast();
  g = next();
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->code(), failureCode);
  EXPECT_EQ(g.value, Value(Data{1}));

  const Dict cacheReply{{LXRetrieveBTDeviceCacheInfoResultDeviceCount, Value(3)}};
  expectRequest(90, Value(cacheReply));
  cache(&opts);
  g = next();
  EXPECT_FALSE(g.error);
  EXPECT_EQ(g.value, Value(cacheReply));

  expectRequest(170, Value(Dict{{kLXMsgArgResult, Value(failure)}}));
  latency();
  g = next();
  ASSERT_TRUE(g.error);
  EXPECT_EQ(g.error->code(), failureCode);
  expectRequest(170);
  latency();
  EXPECT_FALSE(next().error);

  const Dict powerReply{{kLXMsgArgResult, Value(failure)}, {"p", Value(2)}};
  expectRequest(226, Value(powerReply));
  power();
  g = next();
  EXPECT_FALSE(g.error) << "the reply goes to the completion as it came";
  EXPECT_EQ(g.value, Value(powerReply));

  // The gate refuses them outside PoweredOn: no completion ever.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  sent();  // what leaving PoweredOn sends by itself
  const size_t before = got->count();
  fast();
  cache(&opts);
  latency();
  power();
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(barrier());
  EXPECT_EQ(got->count(), before);

  // A transport error: the daemon takes the requests and goes away before answering.
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  for (uint16_t id : {89, 90, 170, 226}) {
    lxdaemon::Expectation e;
    e.description = "request " + std::to_string(id) + ", unanswered";
    e.service = lxdaemon::kLEAttributeService;
    e.matches = [id](const IpcValue& m) { return LXManagerFrame::msgId(m) == id; };
    e.action = [](const lxdaemon::ReceivedFrame&) {};
    daemon().expect(std::move(e));
  }
  fast();
  cache(&opts);
  latency();
  power();
  sent();
  daemon().dropClient(client);
  ASSERT_TRUE(got->waitForCount(before + 4, "four completions with the transport error"));
  const auto all = got->values();
  for (size_t i = before; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].error) << "every completion sees the transport error";
    // The cache info gets an empty dictionary beside it, the fast-connection info empty data.
    if (const Dict* d = all[i].value.dictionary()) {
      EXPECT_TRUE(d->empty());
    }
  }
}

TEST_F(CommandsTest, MissingArgumentsAreAssertionsAndSendNothing) {
  using M = LXCentralManager;
  const Ref<LXPeripheral> nilPeripheral;
  struct Case {
    const char* name;
    std::function<void(M&)> call;
    const char* text;
  };
  const Dict o{{"o", Value(1)}};
  const Case cases[] = {
      {"randomizeAFHMapForPeripheral", [&](M& m) { m.randomizeAFHMapForPeripheral(nilPeripheral); }, "peripheral != nil"},
      {"setLeAFHMap", [](M& m) { m.setLeAFHMap(Value()); }, "map != nil"},
      {"setLESetPhy", [&](M& m) { m.setLESetPhy(nilPeripheral, &o); }, "peripheral != nil"},
      {"csSetDefaultSettings (required)", [&](M& m) { m.csSetDefaultSettings(nilPeripheral, &o); }, "peripheral != nil"},
      {"updatePeripheral (required)", [&](M& m) { m.updatePeripheral(nilPeripheral, &o); }, "peripheral != nil"},
      {"sendData without data", [&](M& m) { m.sendData(Value(), peripheral); }, "!data.isNil()"},
      {"sendData without peripheral", [&](M& m) { m.sendData(Value(Data{1}), nilPeripheral); }, "peripheral != nil"},
      {"removeSingleEntryDuplicateFilter", [](M& m) { m.removeSingleEntryDuplicateFilter(nullptr); }, "opts != nil"},
      {"retrieveBTDeviceCacheInfo", [](M& m) { m.retrieveBTDeviceCacheInfo(nullptr, [](auto&&...) {}); }, "opts != nil"},
      {"enablePrivateModeForSession", [](M& m) { m.enablePrivateModeForSessionWithIdentifier(Value(), 1); },
       "!identifier.isNil()"},
      {"stopTrackingPeripheral", [&](M& m) { m.stopTrackingPeripheral(nilPeripheral, nullptr); }, "peripheral != nil"},
      {"latency with completion", [&](M& m) { m.setDesiredConnectionLatency(0, nilPeripheral, [](const ErrorRef&) {}); },
       "peripheral != nil"},
      {"setLePowerControl", [&](M& m) { m.setLePowerControl(nilPeripheral, &o, [](auto&&...) {}); }, "peripheral != nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);
      EXPECT_THROW(c.call(*manager), platform::AssertionFailure);
    }
    CaptureSink logs;
    c.call(*manager);
    EXPECT_TRUE(logs.contains(std::string("Invalid parameter not satisfying: ") + c.text));
    EXPECT_TRUE(sent().empty());
  }
  // Synchronous commands give their empty form after a failed assertion.
  EXPECT_FALSE(manager->startConnectionEventCounterForPeripheral(nilPeripheral));
  EXPECT_TRUE(manager->isApplicationConnectedToAnyPeripherals(Value()).empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(CommandsTest, TheIdentityKeyNeverPrintsInClear) {
  const Data irk{0x3C, 0x91, 0x7A, 0x05, 0xE2, 0x44, 0x18, 0xB6, 0x0D, 0x63, 0xAF, 0x27, 0xC8, 0x59, 0x9E, 0x71};
  const std::string hex = LXGetHexString(irk.data(), irk.size());
  CaptureSink logs;
  platform::log::setPrivateLogging(true);
  manager->addIRKwithBTAddress(Value(Data{1, 2, 3, 4, 5, 6}), Value(irk));
  manager->addIRKwithBTAddress(Value(Data{1, 2, 3, 4, 5, 6}), Value(Dict{{"k", Value(irk)}}));
  const auto frames = sent();
  platform::log::setPrivateLogging(false);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].second[kLXSetIRKForAddressIRK], Value(irk)) << "the daemon gets the key";
  ASSERT_FALSE(logs.messages().empty());
  for (const std::string& line : logs.messages()) {
    EXPECT_EQ(line.find(hex), std::string::npos) << line;
    EXPECT_EQ(line.find("3c917a05"), std::string::npos) << line;
  }
}

TEST(CentralCommandNames, LatencyNames) {
  const std::pair<int64_t, const char*> cases[] = {
      {-99, "Invalid"}, {-13, "?"},         {-12, "MidiV2"}, {-11, "MagnetSubrating"}, {-10, "VeryHigh"},
      {-9, "Mid-Fixed"}, {-8, "Low-Fixed"}, {-7, "VeryLow"}, {-6, "PowerOptimize"},    {-5, "Dwellnet"},
      {-4, "Seamlink"}, {-3, "MagnetUpgraded"}, {-2, "Magnet"}, {-1, "Midi"}, {0, "Low"}, {1, "Medium"},
      {2, "High"},       {3, "?"},
  };
  for (const auto& [latency, name] : cases) EXPECT_STREQ(LXCentralManagerConnectionLatencyToString(latency), name) << latency;
}

TEST(CentralCommandNames, OptionKeysFollowTheirRules) {
  // "k" followed by the constant's own name.
  const std::pair<const char*, const char*> ownName[] = {
      {LXRSSIStatisticAndDetectionEnable, "LXRSSIStatisticAndDetectionEnable"},
      {LXRSSIStatisticAndDetectionKZ_XOR_Mask, "LXRSSIStatisticAndDetectionKZ_XOR_Mask"},
      {LXGetRssiStatisticsRawData, "LXGetRssiStatisticsRawData"},
      {LXBluetoothUsageDebuggingMode, "LXBluetoothUsageDebuggingMode"},
      {LXPhyStatsConfigFrequencySubrate, "LXPhyStatsConfigFrequencySubrate"},
      {LXOptionUseCaseList, "LXOptionUseCaseList"},
      {LXlePowerControlWait4Result, "LXlePowerControlWait4Result"},
      {LXCSCreateConfigCompanionSignalEnable, "LXCSCreateConfigCompanionSignalEnable"},
      {LXCSWriteRemoteOptionalTxSNRCapability, "LXCSWriteRemoteOptionalTxSNRCapability"},
      {LXCSSNRControlReflector, "LXCSSNRControlReflector"},
      {LXCSCurrentStepIndex, "LXCSCurrentStepIndex"},
      {LXLEAudioArgCisRtnCToP, "LXLEAudioArgCisRtnCToP"},
  };
  for (const auto& [value, name] : ownName) EXPECT_EQ(std::string(value), std::string("k") + name);
  const std::pair<const char*, const char*> exceptions[] = {
      {LXCSSetPreferredPeerAntenna, "kLXCSPreferredPeerAntenna"},
      {LXCentralManagerTrackingOptionType, "kLXTrackingOptionType"},
      {LXCentralManagerTrackingOptionState, "kLXTrackingOptionState"},
      {LXCentralManagerTrackingOptionRssiPrecisionGone, "kLXTrackingOptionRssiPrecisionGone"},
      {LXCentralManagerTrackingOptionSensorTimeoutBetweenIncreaseScan, "kLXTrackingOptionSensorTimeoutBetweenIncreaseScan"},
      {LXConnectionEventMatchingOptionServiceUUIDs, "kLXConnectionEventMatchingOptionServiceUUIDs"},
      {LXSetConnectionEventOptionMatchServicesUUIDs, "kLXConnectionEventMatchingOptionServiceUUIDs"},
      {LXSetConnectionEventOptionMatchPeripheralsUUIDs, "kLXConnectionEventMatchingOptionPeripheralUUIDs"},
      {LXSetConnectionEventOptionMatchAllPeripherals, "kLXConnectionEventMatchingOptionAllPeripherals"},
      {LXCentralManagerMatchActionRuleLocalAddress, "kLXMatchActionRuleLocalToken"},
      {LXLESetPhyPhyOptions, "kLXLeSetPhyRxPhyOptions"},
      {LXLeMRCEnable, "kLXLEMRCActionEnable"},
      {LXRetrieveBTDeviceCacheInfoOptionLastMinutes, "kLXMsgArgLastMinutes"},
  };
  for (const auto& [value, expected] : exceptions) EXPECT_STREQ(value, expected);
  // The tracking state and its target core are the internal ones: same rule, same prefix.
  EXPECT_STREQ(kLXTrackingOptionState, LXCentralManagerTrackingOptionState);
}

}  // namespace
}  // namespace lxtest
