// The central manager against the stand-in daemon: creation and check-in options, state
// reports, delegate capability flags, the peripheral cache, state-change handling, routing of
// daemon messages, the send gate and the release of connected peripherals.
#include "daemon/StandInDaemon.h"
#include "platform/assert/Assert.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;

TEST_F(CentralTest, CheckInCarriesTheCreationOptionsWithPrivacySupport) {
  struct Case {
    const char* name;
    std::function<Ref<LXCentralManager>(const Ref<LXCentralManagerDelegate>&, const Ref<platform::Queue>&)> make;
    IpcValue expectedOptions;
  };
  const IpcValue yes = IpcValue::int64(1);
  const Case cases[] = {
      {"init", [](auto&, auto&) { return LXCentralManager::init(); },
       IpcValue::makeDictionary({{kLXInitOptionShowPowerAlert, yes}, {kLXManagerPrivacySupported, yes}})},
      {"initWithDelegate:queue:", [](auto& d, auto& q) { return LXCentralManager::initWithDelegate(d, q); },
       IpcValue::makeDictionary({{kLXInitOptionShowPowerAlert, yes}, {kLXManagerPrivacySupported, yes}})},
      {"no options", [](auto& d, auto& q) { return LXCentralManager::initWithDelegate(d, q, {}); },
       IpcValue::makeDictionary({{kLXManagerPrivacySupported, yes}})},
      {"caller options pass through",
       [](auto& d, auto& q) {
         return LXCentralManager::initWithDelegate(
             d, q, {{LXCentralManagerOptionReceiveSystemEvents, Value(true)}, {kLXManagerPrivacySupported, Value(false)}});
       },
       IpcValue::makeDictionary({{LXCentralManagerOptionReceiveSystemEvents, yes}, {kLXManagerPrivacySupported, yes}})},
  };
  auto delegate = makeDelegate(kNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = c.make(delegate, queue);
    auto frame = nextFrame(lxdaemon::kLEAttributeService);
    ASSERT_EQ(msgIdOf(frame), kLXMsgIdCheckIn);
    EXPECT_TRUE(ipcEqual(c.expectedOptions, ipcArgsOf(frame)[kLXMsgArgOptions]));
    EXPECT_TRUE(ipcEqual(IpcValue::int64(LXManagerSessionTypeCentral), ipcArgsOf(frame)[kLXMsgArgType]));
    manager.reset();
    EXPECT_EQ(msgIdOf(nextFrame(lxdaemon::kLEAttributeService)), kLXMsgIdCheckOut);
  }
}

TEST_F(CentralTest, RestoreIdentifierAndRestoringDelegateMustComeTogether) {
  {
    CaptureSink logs;
    auto manager = start(makeDelegate(kNone), {{LXCentralManagerOptionRestoreIdentifierKey, Value("r1")}});
    EXPECT_TRUE(logs.contains("has provided a restore identifier but the delegate doesn't implement the "
                              "centralManager:willRestoreState: method"));
  }
  EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdCheckOut);
  {
    auto d = makeDelegate(kNone);
    d->willRestoreState = [](const Ref<LXCentralManager>&, const Value::Dictionary&) {};
    CaptureSink logs;
    auto manager = start(d);
    EXPECT_TRUE(logs.contains("has no restore identifier but the delegate implements the "
                              "centralManager:willRestoreState: method. Restoring will not be supported"));
  }
}

TEST_F(CentralTest, EveryStateReachesTheDelegateOnTheCallerQueue) {
  auto manager = start(makeDelegate(kNone));
  for (LXManagerState s : {LXManagerStatePoweredOn, LXManagerStatePoweredOff, LXManagerStatePoweredOff,
                           LXManagerStateRestricted, LXManagerStateUnauthorized})
    ASSERT_TRUE(setState(s));
  EXPECT_EQ(recorder->states.values(),
            (std::vector<LXManagerState>{5, 4, 4, 10, 3}));
  for (bool onQueue : recorder->statesOnCallerQueue.values()) EXPECT_TRUE(onQueue);
  EXPECT_EQ(manager->state(), LXManagerStateUnauthorized);
}

TEST_F(CentralTest, DelegateFlagsFollowTheMembersSetWhenTheDelegateIsSet) {
  auto manager = start(makeDelegate(kNone));
  EXPECT_EQ(manager->delegateFlags(), 0u);

  struct Case {
    unsigned members;
    uint32_t flags;
  };
  const Case cases[] = {
      {kDiscover, LXCentralManagerDelegateFlagDidDiscoverPeripheral},
      {kBatch, LXCentralManagerDelegateFlagDidDiscoverMultiplePeripherals},
      {kScanFailure | kScanParams,
       LXCentralManagerDelegateFlagDidFailToStartScanWithError | LXCentralManagerDelegateFlagDidUpdateScanParams},
  };
  for (const Case& c : cases) {
    auto d = makeDelegate(c.members);
    manager->setDelegate(d);
    EXPECT_EQ(manager->delegateFlags(), c.flags);
  }
  auto full = std::make_shared<LXCentralManagerDelegate>();
  full->didUpdateTrovaraPeripherals = [](auto&, auto&) {};
  full->willRestoreState = [](auto&, auto&) {};
  manager->setDelegate(full);
  EXPECT_EQ(manager->delegateFlags(),
            LXCentralManagerDelegateFlagDidUpdateTrovaraPeripherals | LXCentralManagerDelegateFlagWillRestoreState);
  manager->setDelegate(nullptr);
  EXPECT_EQ(manager->delegateFlags(), 0u);
}

TEST_F(CentralTest, AMemberAddedAfterTheDelegateWasSetIsNotCalledUntilItIsSetAgain) {
  auto d = makeDelegate(kNone);
  auto manager = start(d);
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  manager->scanForPeripheralsWithServices();
  ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStart);

  auto late = makeDelegate(kDiscover);
  d->didDiscoverPeripheral = late->didDiscoverPeripheral;
  push(kLXMsgIdPeripheralDiscovered, report(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(recorder->discoveries.count(), 0u);

  manager->setDelegate(d);
  push(kLXMsgIdPeripheralDiscovered, report(1));
  EXPECT_TRUE(recorder->discoveries.waitForCount(1, "the report after the delegate was set again"));
}

TEST_F(CentralTest, PeripheralWithInfoCachesWithoutKeepingAlive) {
  auto manager = start(makeDelegate(kNone));
  EXPECT_EQ(manager->peripheralWithInfo({{kLXMsgArgName, Value("no id")}}), nullptr);

  auto first = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}, {kLXMsgArgName, Value("A")}});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->visibleInSettings());
  first->setBDAddress("marker");

  auto again = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))},
                                            {kLXMsgArgName, Value("B")},
                                            {kLXMsgArgVisibleInSettings, Value(false)}});
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->name(), "B");
  EXPECT_FALSE(first->visibleInSettings());
  EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(1)), first);
  EXPECT_EQ(manager->peripherals().size(), 1u);

  platform::Weak<LXPeripheral> weak = first;
  first.reset();
  again.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(1)), nullptr);
  auto fresh = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}});
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->BDAddress());
  EXPECT_EQ(manager->peerWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}}), fresh);
}

TEST_F(CentralTest, LeavingPoweredOnDisconnectsPeripheralsAndAResetOrphansThem) {
  auto manager = start(makeDelegate(kNone));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  manager->scanForPeripheralsWithServices();
  ASSERT_EQ(msgIdOf(nextRequest()), kLXMsgIdScanStart);
  auto a = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}});
  auto b = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(2))}});
  a->handleSuccessfulConnection({{kLXMsgArgATTMTU, Value(185)}});
  a->setServices(std::vector<Ref<LXService>>{});
  ASSERT_TRUE(a->isConnected());

  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  EXPECT_FALSE(manager->isScanning());
  EXPECT_EQ(a->state(), LXPeripheralStateDisconnected);
  EXPECT_EQ(a->mtuLength(), 23u);
  EXPECT_FALSE(a->services());
  EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(1)), a);
  EXPECT_EQ(a->manager(), manager);

  CaptureSink logs;
  ASSERT_TRUE(setState(LXManagerStateResetting));
  EXPECT_TRUE(manager->peripherals().empty());
  EXPECT_EQ(a->manager(), nullptr);
  EXPECT_EQ(b->manager(), nullptr);
  size_t orphaned = 0;
  for (const auto& line : logs.messages()) orphaned += line.rfind("Orphaning ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(orphaned, 2u);
}

TEST_F(CentralTest, RoutingByIdAndPowerState) {
  auto manager = start(makeDelegate(kNone));
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  CaptureSink logs;

  push(999);
  push(kLXMsgIdPeripheralDiscovered, report(1));
  // 65 and 140 are handled in any state.
  push(kLXMsgIdAdvertisingAddressChanged, {{kLXConnectableAdvertisingAddress, Value(Data{1, 2, 3, 4, 5, 6})},
                                           {kLXConnectableAdvertisingAddressType, Value(1)}});
  ASSERT_TRUE(settle(LXManagerStatePoweredOff));
  EXPECT_TRUE(logs.contains("Unhandled IPC message: 999"));
  EXPECT_TRUE(logs.contains(platform::format("%@ is not powered on, ignoring message: 91", manager)));
  EXPECT_TRUE(manager->peripherals().empty());
  EXPECT_EQ(manager->advertisingAddress(), Value(Data{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(manager->advertisingAddressType(), 1);
}

TEST_F(CentralTest, PerDeviceMessagesReachTheCachedPeripheralBehindItsConnectedGate) {
  auto manager = start(makeDelegate(kScanParams));
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  auto peripheral = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}, {kLXMsgArgName, Value("old")}});
  auto names = std::make_shared<EventRecorder<std::string>>();
  auto pd = std::make_shared<LXPeripheralDelegate>();
  pd->peripheralDidUpdateName = [names](const Ref<LXPeripheral>& p) { names->add(p->name().value_or("")); };
  auto timeSyncs = std::make_shared<EventRecorder<Value>>();
  pd->didReceiveTimeSyncWithReferenceTime = [timeSyncs](const Ref<LXPeripheral>&, const Value& reference, const Value&,
                                                        const Value&, const Value&, const Value&,
                                                        const Ref<platform::Error>&) { timeSyncs->add(reference); };
  peripheral->setDelegate(pd);
  const Value id(deviceId(1));

  CaptureSink logs;
  // Not connected: 185 is dropped; 189 (time sync), 192 (visibility) and 171 (MTU, even
  // powered off) still apply.
  push(kLXMsgIdPeripheralNameUpdated, {{kLXMsgArgDeviceUUID, id}, {kLXMsgArgName, Value("new")}});
  push(kLXMsgIdPeripheralTimeSyncResponse, {{kLXMsgArgDeviceUUID, id}, {kLXMsgArgTimeOfDay, Value(1234)}});
  push(kLXMsgIdPeripheralVisibilityChanged, {{kLXMsgArgDeviceUUID, id}, {kLXMsgArgVisibleInSettings, Value(false)}});
  push(kLXMsgIdPeerMTUChanged, {{kLXMsgArgDeviceUUID, id}, {kLXMsgArgATTMTU, Value(100)}});
  // For a device nobody keeps, nothing happens.
  push(kLXMsgIdPeripheralNameUpdated, {{kLXMsgArgDeviceUUID, Value(deviceId(9))}, {kLXMsgArgName, Value("x")}});
  ASSERT_TRUE(barrier());
  EXPECT_EQ(peripheral->name(), "old");
  EXPECT_TRUE(logs.contains(" is not connected, ignoring message: 185"));
  EXPECT_EQ(timeSyncs->values(), std::vector<Value>{Value(1234)});
  EXPECT_FALSE(peripheral->visibleInSettings());
  EXPECT_EQ(peripheral->mtuLength(), 100u);
  EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(9)), nullptr);

  peripheral->setState(LXPeripheralStateConnected);
  push(kLXMsgIdPeripheralNameUpdated, {{kLXMsgArgDeviceUUID, id}, {kLXMsgArgName, Value("new")}});
  ASSERT_TRUE(names->waitForCount(1, "the name update"));
  EXPECT_EQ(names->values()[0], "new");
}

TEST_F(CentralTest, SendGateHooksOfTheCentralRole) {
  auto manager = start(makeDelegate(kNone));
  struct Case {
    uint16_t id;
    bool whenOff;
    bool always;
  };
  const Case cases[] = {{12, true, false}, {16, true, false}, {10, false, true}, {11, false, true}, {213, false, true},
                        {4, false, true},  {37, false, true}, {77, false, false}, {79, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(manager->isMsgAllowedWhenOff(c.id), c.whenOff) << c.id;
    EXPECT_EQ(manager->isMsgAllowedAlways(c.id), c.always) << c.id;
  }
}

TEST_F(CentralTest, ReleasingAPeripheralThatIsNotDisconnectedCancelsItsConnection) {
  auto manager = start(makeDelegate(kNone));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  struct Case {
    LXPeripheralState state;
    const char* log;  // null: no misuse line
    bool cancels;
  };
  const Case cases[] = {
      {LXPeripheralStateConnected, "API MISUSE: Forcing disconnection of unused peripheral", true},
      {LXPeripheralStateConnecting, "API MISUSE: Cancelling connection for unused peripheral", true},
      {LXPeripheralStateDisconnecting, nullptr, true},
      {LXPeripheralStateDisconnected, nullptr, false},
  };
  uint8_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const platform::Uuid id = deviceId(n++);
    CaptureSink logs;
    {
      auto p = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(id)}});
      p->setState(c.state);
    }
    if (c.log) EXPECT_TRUE(logs.contains(c.log));
    else EXPECT_FALSE(logs.contains("API MISUSE"));
    // A debug message sent after the release shows what (if anything) the release sent first.
    manager->sendDebugMsg(1);
    auto frame = nextRequest();
    if (c.cancels) {
      ASSERT_EQ(msgIdOf(frame), kLXMsgIdCancelPeripheralConnection);
      const IpcValue no = IpcValue::int64(0);
      EXPECT_TRUE(ipcEqual(
          IpcValue::makeDictionary(
              {{kLXMsgArgDeviceUUID, IpcValue::uuid(id)},
               {kLXMsgArgOptions, IpcValue::makeDictionary({{LXCancelPeripheralConnectionOptionForce, no},
                                                            {LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices, no}})}}),
          ipcArgsOf(frame)));
      frame = nextRequest();
    }
    EXPECT_EQ(msgIdOf(frame), kLXMsgIdDebug);
  }
}

TEST_F(CentralTest, ReleasingTheManagerOrphansItsPeripherals) {
  auto manager = start(makeDelegate(kNone));
  auto p = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}});
  p->setState(LXPeripheralStateConnected);
  manager.reset();
  EXPECT_EQ(p->manager(), nullptr);
  EXPECT_EQ(p->state(), LXPeripheralStateDisconnected);
  CaptureSink logs;
  p->sendMsgRequiresConnected(kLXMsgIdDiscoverServices, false);
  EXPECT_TRUE(logs.contains(platform::format("WARNING: %@ is not a valid peripheral", p)));
  EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdCheckOut);
}

}  // namespace
}  // namespace lxtest
