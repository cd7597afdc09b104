// The peripheral manager itself against the stand-in daemon and its LE world: creation and
// check-in, delegate capability flags, state changes, the central cache, the small events it
// handles itself, usage statistics and the timestamp helper.
#include "daemon/StandInDaemon.h"
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;

// The check-in frame the manager sent (the world took it, so it is read from the history).
IpcValue checkInFrame(lxdaemon::StandInDaemon& daemon, uint64_t client) {
  for (const auto& frame : daemon.history())
    if (frame.clientId == client && frame.message[kLXMsgId].integerAsInt64() == kLXMsgIdCheckIn) return frame.message;
  return {};
}

TEST_F(PeripheralManagerTest, CheckInCarriesSessionTypeOneAndTheOptionsWithPrivacySupport) {
  struct Case {
    const char* name;
    std::function<Ref<LXPeripheralManager>(const Ref<LXPeripheralManagerDelegate>&, const Ref<platform::Queue>&)> make;
    IpcValue expectedOptions;
  };
  const IpcValue yes = IpcValue::int64(1);
  const Case cases[] = {
      {"init", [](auto&, auto&) { return LXPeripheralManager::init(); },
       IpcValue::makeDictionary({{kLXInitOptionShowPowerAlert, yes}, {kLXManagerPrivacySupported, yes}})},
      {"initWithDelegate:queue:", [](auto& d, auto& q) { return LXPeripheralManager::initWithDelegate(d, q); },
       IpcValue::makeDictionary({{kLXInitOptionShowPowerAlert, yes}, {kLXManagerPrivacySupported, yes}})},
      {"no options", [](auto& d, auto& q) { return LXPeripheralManager::initWithDelegate(d, q, {}); },
       IpcValue::makeDictionary({{kLXManagerPrivacySupported, yes}})},
      {"restore identifier travels",
       [](auto&, auto& q) {
         auto d = std::make_shared<LXPeripheralManagerDelegate>();
         d->willRestoreState = [](auto&, auto&) {};
         static Ref<LXPeripheralManagerDelegate> kept;
         kept = d;
         return LXPeripheralManager::initWithDelegate(
             d, q, {{LXPeripheralManagerOptionRestoreIdentifierKey, Value("r1")}, {kLXManagerPrivacySupported, Value(false)}});
       },
       IpcValue::makeDictionary({{LXPeripheralManagerOptionRestoreIdentifierKey, IpcValue::string("r1")},
                                 {kLXManagerPrivacySupported, yes}})},
  };
  auto d = makeDelegate();
  uint64_t previous = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = c.make(d, queue);
    auto id = world->waitForPeripheralClient(kDeadline, previous);
    ASSERT_TRUE(id);
    previous = *id;
    const IpcValue frame = checkInFrame(daemon(), *id);
    EXPECT_TRUE(ipcEqual(c.expectedOptions, frame[kLXMsgArgs][kLXMsgArgOptions]));
    EXPECT_TRUE(ipcEqual(IpcValue::int64(LXManagerSessionTypePeripheral), frame[kLXMsgArgs][kLXMsgArgType]));
  }
}

TEST_F(PeripheralManagerTest, RestoreIdentifierAndRestoringDelegateMustComeTogether) {
  {
    CaptureSink logs;
    auto manager = start(makeDelegate(), {{LXPeripheralManagerOptionRestoreIdentifierKey, Value("r1")}});
    EXPECT_TRUE(logs.contains("has provided a restore identifier but the delegate doesn't implement the "
                              "peripheralManager:willRestoreState: method"));
  }
  recorder->states.clear();
  auto d = makeDelegate();
  d->willRestoreState = [](auto&, auto&) {};
  CaptureSink logs;
  auto manager = start(d);
  EXPECT_TRUE(logs.contains("WARNING: <LXPeripheralManager: "));
  EXPECT_TRUE(logs.contains("has no restore identifier but the delegate implements the "
                            "peripheralManager:willRestoreState: method. Restoring will not be supported"));
  EXPECT_EQ(manager->state(), LXManagerStatePoweredOn);
}

TEST_F(PeripheralManagerTest, EachDelegateMemberSetsItsOwnCapabilityBit) {
  using D = LXPeripheralManagerDelegate;
  // In bit order.
  const std::vector<std::function<void(D&)>> members = {
      [](D& d) { d.willRestoreState = [](auto&, auto&) {}; },
      [](D& d) { d.didAddService = [](auto&, auto&, auto&) {}; },
      [](D& d) { d.didReceiveReadRequest = [](auto&, auto&) {}; },
      [](D& d) { d.didReceiveWriteRequests = [](auto&, auto&) {}; },
      [](D& d) { d.centralDidSubscribeToCharacteristic = [](auto&, auto&, auto&) {}; },
      [](D& d) { d.centralDidUnsubscribeFromCharacteristic = [](auto&, auto&, auto&) {}; },
      [](D& d) { d.peripheralManagerDidStartAdvertising = [](auto&, auto&) {}; },
      [](D& d) { d.didStartPeriodicAdvertising = [](auto&, auto&) {}; },
      [](D& d) { d.didStopPeriodicAdvertising = [](auto&, auto&) {}; },
      [](D& d) { d.peripheralManagerIsReadyToUpdateSubscribers = [](auto&) {}; },
      [](D& d) { d.centralDidConnectWithServiceUUIDs = [](auto&, auto&, auto&) {}; },
      [](D& d) { d.didUpdateConnectionParameters = [](auto&, auto&, auto&, auto&, auto&) {}; },
      [](D& d) { d.didPublishL2CAPChannel = [](auto&, auto, auto&) {}; },
      [](D& d) { d.didUnpublishL2CAPChannel = [](auto&, auto, auto&) {}; },
      [](D& d) { d.didOpenL2CAPChannel = [](auto&, auto&, auto&) {}; },
      [](D& d) { d.didStopAdvertisingWithError = [](auto&, auto&) {}; },
      [](D& d) { d.centralDidUpdateTidingsAuthorization = [](auto&, auto&, auto) {}; },
      [](D& d) { d.didUpdateControllerBTClock = [](auto&, auto&, auto&, auto&, auto&, auto&) {}; },
      [](D& d) { d.didUpdateControllerBTClockDict = [](auto&, auto&) {}; },
      [](D& d) { d.offlineAdvPayloadRequestedWithReason = [](auto&, auto) {}; },
      [](D& d) { d.didChannelSoundingProcedureEvent = [](auto&, auto&, auto&, auto&) {}; },
      [](D& d) { d.didCloseL2CAPChannel = [](auto&, auto&) {}; },
      [](D& d) { d.l2CapChannel = [](auto&, auto&, auto&) {}; },
  };
  ASSERT_EQ(members.size(), 23u);
  auto manager = start();
  auto bare = std::make_shared<D>();
  bare->peripheralManagerDidUpdateState = [](auto&) {};
  manager->setDelegate(bare);
  EXPECT_EQ(manager->delegateFlags(), 0u) << "the state report has no bit";
  for (size_t bit = 0; bit < members.size(); ++bit) {
    auto d = std::make_shared<D>();
    d->peripheralManagerDidUpdateState = [](auto&) {};
    members[bit](*d);
    manager->setDelegate(d);
    EXPECT_EQ(manager->delegateFlags(), 1u << bit) << "bit " << bit;
  }
  EXPECT_EQ(LXPeripheralManagerDelegateFlagDidReceiveL2CAPData, 1u << 22);
  manager->setDelegate(nullptr);
  EXPECT_EQ(manager->delegateFlags(), 0u);
}

TEST_F(PeripheralManagerTest, LeavingPowerOnDropsSubscriptionsAndCentralsAndAResetForgetsTheServices) {
  auto manager = start();
  auto service = publishSimpleService(manager);
  const SimulatedCentral c = central(1, 247);
  world->connectCentral(client, c, {});
  world->subscribe(client, c, *level->ID());
  ASSERT_TRUE(recorder->subscribed.waitForCount(1, "the subscription"));
  Ref<LXCentral> kept = manager->centralWithIdentifier(c.identifier);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->mtuLength(), 247u);
  EXPECT_TRUE(manager->updateValue(Value(Data{1}), level));
  EXPECT_FALSE(manager->updateValue(Value(Data{2}), level)) << "the token is taken by the first update";

  // State 4: subscriptions emptied, MTU 23, cache emptied, services kept.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  EXPECT_TRUE(level->subscribedCentrals().empty());
  EXPECT_EQ(kept->mtuLength(), 23u);
  EXPECT_EQ(manager->centralWithIdentifier(c.identifier), nullptr);
  EXPECT_FALSE(manager->isAdvertising());
  EXPECT_EQ(manager->services().size(), 1u);
  EXPECT_EQ(manager->characteristicIDs().size(), 2u);
  EXPECT_FALSE(manager->readyForUpdates()) << "only entering 5 or 10 restores the token";

  // State 5 restores the token without a delegate call.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOn));
  EXPECT_TRUE(manager->readyForUpdates());
  EXPECT_FALSE(manager->waitingForReady());
  EXPECT_EQ(recorder->ready.count(), 0u);

  // State 1 also forgets the published database.
  ASSERT_TRUE(setPower(LXManagerStateResetting));
  EXPECT_TRUE(manager->services().empty());
  EXPECT_TRUE(manager->characteristicIDs().empty());
  EXPECT_TRUE(world->database(client).empty()) << "the daemon forgets it too";

  for (bool onQueue : recorder->onCallerQueue.values()) EXPECT_TRUE(onQueue);
}

TEST_F(PeripheralManagerTest, TheCentralCacheKeepsIdentityWhileACentralIsHeldAndFollowsTheMTU) {
  auto manager = start();
  const Value::Dictionary info{{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgATTMTU, Value(100)}};
  Ref<LXCentral> first = manager->centralWithInfo(info);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mtuLength(), 100u);
  EXPECT_EQ(manager->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(1))}}), first);
  EXPECT_EQ(manager->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgATTMTU, Value(50)}}), first);
  EXPECT_EQ(first->mtuLength(), 50u);
  EXPECT_EQ(manager->peerWithInfo(info), first);
  EXPECT_EQ(manager->centralWithInfo({}), nullptr);

  size_t visited = 0;
  manager->forEachCentral([&](const Ref<LXCentral>& c) { visited += c == first; });
  EXPECT_EQ(visited, 1u);

  first.reset();
  EXPECT_EQ(manager->centralWithIdentifier(centralId(1)), nullptr) << "the cache does not keep centrals alive";
  Ref<LXCentral> again = manager->centralWithInfo(info);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->mtuLength(), 100u);

  // 171 to 173 reach a cached central only and create none.
  push(kLXMsgIdPeerMTUChanged, {{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgATTMTU, Value(517)}});
  push(kLXMsgIdPeerLinkEncryptionChanged, {{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgState, Value(true)}});
  push(kLXMsgIdPeerHostStateUpdated, {{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgState, Value(2)}});
  push(kLXMsgIdPeerMTUChanged, {{kLXMsgArgDeviceUUID, Value(centralId(2))}, {kLXMsgArgATTMTU, Value(517)}});
  ASSERT_TRUE(barrier());
  EXPECT_EQ(again->mtuLength(), 517u);
  EXPECT_TRUE(again->isLinkEncrypted());
  EXPECT_EQ(again->hostState(), 2);
  EXPECT_EQ(manager->centralWithIdentifier(centralId(2)), nullptr);
}

TEST_F(PeripheralManagerTest, MaximumUpdateValueLengthSubtractsUnsignedAndCapsAt512) {
  auto manager = start();
  struct Case {
    uint64_t mtu;
    uint64_t expected;
  };
  for (const Case& c : {Case{23, 20}, Case{185, 182}, Case{515, 512}, Case{600, 512}, Case{3, 0}, Case{2, 512},
                        Case{0, 512}}) {
    auto central = manager->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgATTMTU, Value(c.mtu)}});
    EXPECT_EQ(central->maximumUpdateValueLength(), c.expected) << "MTU " << c.mtu;
  }
  auto central = manager->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgATTMTU, Value(23)}});
  EXPECT_NE(central->description().find("identifier = " + centralId(1).string() + ", MTU = 20>"), std::string::npos)
      << central->description();
}

TEST_F(PeripheralManagerTest, SmallEventsReachTheirDelegateOperations) {
  struct Calls {
    EventRecorder<std::string> lines;
  };
  auto calls = std::make_shared<Calls>();
  auto d = makeDelegate();
  d->centralDidConnectWithServiceUUIDs = [calls](auto&, const Ref<LXCentral>& c, const Value& uuids) {
    calls->lines.add("connect " + c->identifier().string() + " " + std::to_string(uuids.count()));
  };
  d->centralDidUpdateTidingsAuthorization = [calls](auto&, const Ref<LXCentral>& c, bool authorized) {
    calls->lines.add(std::string("tidings ") + (c ? "central " : "none ") + (authorized ? "YES" : "NO"));
  };
  d->didUpdateConnectionParameters = [calls](auto&, const Ref<LXCentral>&, const Value& i, const Value& l,
                                             const Value& t) {
    calls->lines.add("params " + i.description() + " " + l.description() + " " + t.description());
  };
  d->didUpdateControllerBTClock = [calls](auto&, const Value& type, const Value& s, const Value& us, const Value& lc,
                                          const Value& rc) {
    calls->lines.add("clock " + type.description() + " " + s.description() + " " + us.description() + " " +
                     lc.description() + " " + rc.description());
  };
  d->didChannelSoundingProcedureEvent = [calls](auto&, const Ref<LXCentral>&, const Value::Dictionary& results,
                                                const Ref<platform::Error>& error) {
    calls->lines.add("cs " + std::to_string(results.size()) + (error ? " error" : " ok"));
  };
  auto manager = start(d);
  manager->setIncomingConnectionRequestCompletion(
      [calls](const Value& cig, const Value& cis) { calls->lines.add("cis " + cig.description() + " " + cis.description()); });
  Ref<LXCentral> cached = manager->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(9))}});

  const Value device1(centralId(1));
  const Value device9(centralId(9));
  struct Case {
    uint16_t msgId;
    Value::Dictionary args;
    std::string expected;  // empty: no call
  };
  const Case cases[] = {
      {kLXMsgIdCentralConnectedWithServices,
       {{kLXMsgArgDeviceUUID, device1}, {kLXMsgArgUUIDs, Value(Value::Array{Value(Data{0x18, 0x0F})})}},
       "connect " + centralId(1).string() + " 1"},
      {kLXMsgIdTidingsAuthorizationChanged, {{kLXMsgArgDeviceUUID, device9}, {kLXMsgArgTidingsAuthorization, Value(true)}},
       "tidings central YES"},
      {kLXMsgIdIncomingCISRequest, {{kLXLEAudioArgCigId, Value(3)}, {kLXLEAudioArgCisId, Value(4)}}, "cis 3 4"},
      {kLXMsgIdConnectionParametersUpdated,
       {{kLXMsgArgDeviceUUID, device9}, {kLXMsgArgConnectionInterval, Value(24)}, {kLXMsgArgConnectionLatency, Value(0)},
        {kLXMsgArgSupervisionTimeout, Value(500)}},
       "params 24 0 500"},
      {kLXMsgIdConnectionParametersUpdated, {{kLXMsgArgConnectionInterval, Value(24)}}, ""},
      {kLXMsgIdControllerBTClockUpdated,
       {{kLXGetControllerBTClockEventType, Value(1)}, {kLXGetControllerBTClockSeconds, Value(2)},
        {kLXGetControllerBTClockMicroSeconds, Value(3)}, {kLXGetControllerBTLocalClock, Value(4)},
        {kLXGetControllerBTRemoteClock, Value(5)}},
       "clock 1 2 3 4 5"},
      {kLXMsgIdCSProcedureEvent, {{kLXMsgArgDeviceUUID, device9}, {kLXMsgArgResult, Value(0)}}, "cs 2 ok"},
      {kLXMsgIdCSProcedureEvent, {{kLXMsgArgDeviceUUID, device9}, {kLXMsgArgResult, Value(3)}}, "cs 2 error"},
      {kLXMsgIdCSProcedureEvent, {{kLXMsgArgDeviceUUID, Value(centralId(7))}}, ""},
      {kLXMsgIdSupportedFeatures, {{kLXMsgArgState, Value(1)}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgId);
    calls->lines.clear();
    push(c.msgId, c.args);
    ASSERT_TRUE(barrier());
    auto lines = calls->lines.values();
    std::erase(lines, "clock (null) (null) (null) (null) (null)");  // the barrier
    if (c.expected.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines.front(), c.expected);
    }
  }
  EXPECT_EQ(manager->centralWithIdentifier(centralId(7)), nullptr) << "228 makes no central";
}

TEST_F(PeripheralManagerTest, TidingsForAnUncachedCentralLogTheArgumentsAsPrivateAndMakeTheCentral) {
  struct Seen {
    EventRecorder<Ref<LXCentral>> centrals;
  };
  auto seen = std::make_shared<Seen>();
  auto d = makeDelegate();
  d->centralDidUpdateTidingsAuthorization = [seen](auto&, const Ref<LXCentral>& c, bool) { seen->centrals.add(c); };
  auto manager = start(d);
  CaptureSink logs;
  push(kLXMsgIdTidingsAuthorizationChanged, {{kLXMsgArgDeviceUUID, Value(centralId(4))}});
  ASSERT_TRUE(seen->centrals.waitForCount(1, "the tidings report"));
  ASSERT_TRUE(seen->centrals.values().front());
  EXPECT_EQ(seen->centrals.values().front()->identifier(), centralId(4));
  EXPECT_TRUE(logs.contains("Unexpectedly could not find a central given args <private> delegateImplemented 1"));
  EXPECT_FALSE(logs.contains(centralId(4).string()));
}

TEST_F(PeripheralManagerTest, UnknownMessagesAreLoggedAndDroppedInEveryState) {
  auto manager = start();
  CaptureSink logs;
  push(250);
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(logs.contains("Unhandled IPC message: 250"));
  logs.clear();
  // Messages of later support are routed and dropped.
  for (uint16_t id : {25, 26, 27, 28, 32, 53, 54, 55, 56, 63, 65, 68}) push(id, {{kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(logs.contains("Unhandled IPC message: 5"));
  EXPECT_FALSE(logs.contains("Unhandled IPC message: 2"));
}

TEST_F(PeripheralManagerTest, SendGateHooksFollowTheRole) {
  auto manager = start();
  for (uint16_t id : {12, 16, 38, 39, 42, 43, 44, 49}) EXPECT_TRUE(manager->isMsgAllowedWhenOff(id)) << id;
  for (uint16_t id : {45, 46, 10, 47}) EXPECT_FALSE(manager->isMsgAllowedWhenOff(id)) << id;
  for (uint16_t id : {10, 11, 47, 4, 37}) EXPECT_TRUE(manager->isMsgAllowedAlways(id)) << id;
  for (uint16_t id : {42, 45, 46, 225}) EXPECT_FALSE(manager->isMsgAllowedAlways(id)) << id;
  EXPECT_TRUE(LXPeripheralManager::supportsFeatures(0));
  EXPECT_FALSE(LXPeripheralManager::supportsFeatures(1));
  EXPECT_FALSE(LXPeripheralManager::supportsFeatures(1ull << 63));
  CaptureSink logs;
  EXPECT_EQ(LXPeripheralManager::authorizationStatus(), 3);
  EXPECT_TRUE(logs.contains("WARNING: Use of deprecated method. Please use LXManagerAuthorization instead."));
}

TEST_F(PeripheralManagerTest, UsageStatisticsKeepOnlyTheFourKeys) {
  auto manager = start();
  std::promise<std::pair<Value::Dictionary, Ref<platform::Error>>> answered;
  auto future = answered.get_future();
  manager->retrieveBluetoothUsageStatistics(Value(), [&answered](const Value::Dictionary& stats, const Ref<platform::Error>& e) {
    answered.set_value({stats, e});
  });
  ASSERT_TRUE(waitForFuture(future, "the statistics"));
  auto [stats, error] = future.get();
  EXPECT_FALSE(error);
  EXPECT_EQ(stats, (Value::Dictionary{{kLXUsageStatsLePercent, Value(12)},
                                      {kLXUsageStatsClPercent, Value(3)},
                                      {kLXUsageStatsIsAudioStreaming, Value(false)},
                                      {kLXUsageStatsTimeStampNsMonotonic, Value(123456789)}}));
  for (const auto& frame : daemon().history()) {
    if (frame.message[kLXMsgId].integerAsInt64() == kLXMsgIdUsageStatistics) {
      EXPECT_TRUE(ipcEqual(IpcValue::makeDictionary({{kLXMsgArgState, IpcValue::int64(1)}}),
                                   frame.message[kLXMsgArgs]));
    }
  }

  // Refused by the gate: the completion never runs.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  bool called = false;
  manager->retrieveBluetoothUsageStatistics(Value(), [&called](auto&, auto&) { called = true; });
  ASSERT_TRUE(drainQueue(queue));
  EXPECT_FALSE(called);
}

TEST_F(PeripheralManagerTest, IPCDelayTimingAddsTheBootClockInMillisecondsForUseCase22Only) {
  auto manager = start();
  LXPeripheralManager::setBootClock([] { return int64_t{5'123'999'999}; });
  const Value::Dictionary tracking{{"earlier", Value(7)}};
  struct Case {
    const char* name;
    Value args;
    Value label;
    Value expected;
  };
  const Value tracked = Value::Dictionary{{kLXOptionUseCase, Value(22)}, {kLXMsgArgTimeIpcTimestampsTracking, Value(tracking)}};
  const Case cases[] = {
      {"labelled", tracked, Value("sent"),
       Value::Dictionary{{kLXOptionUseCase, Value(22)},
                         {kLXMsgArgTimeIpcTimestampsTracking, Value::Dictionary{{"earlier", Value(7)}, {"sent", Value(5123)}}}}},
      {"no label", tracked, Value(),
       Value::Dictionary{{kLXOptionUseCase, Value(22)},
                         {kLXMsgArgTimeIpcTimestampsTracking,
                          Value::Dictionary{{"earlier", Value(7)}, {"Unknown Timestamp", Value(5123)}}}}},
      {"other use case", Value::Dictionary{{kLXOptionUseCase, Value(21)}, {kLXMsgArgTimeIpcTimestampsTracking, Value(tracking)}},
       Value("sent"), Value::Dictionary{{kLXOptionUseCase, Value(21)}, {kLXMsgArgTimeIpcTimestampsTracking, Value(tracking)}}},
      {"no tracking", Value::Dictionary{{kLXOptionUseCase, Value(22)}}, Value("sent"),
       Value::Dictionary{{kLXOptionUseCase, Value(22)}}},
      {"no arguments", Value(), Value("sent"), Value()},
  };
  for (const Case& c : cases) EXPECT_EQ(manager->addIPCDelayTiming(c.args, c.label), c.expected) << c.name;
  LXPeripheralManager::setBootClock(nullptr);
  const Value real = manager->addIPCDelayTiming(tracked, Value("now"));
  EXPECT_GT(real[kLXMsgArgTimeIpcTimestampsTracking]["now"].asInt64().value_or(0), 0);
}

}  // namespace
}  // namespace lxtest
