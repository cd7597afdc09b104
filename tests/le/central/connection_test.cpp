// Connecting, cancelling and retrieving, and the central-manager events, over the transport
// against the stand-in daemon: the frames the manager sends, the peripheral states they
// change, the auto-reconnect rule, the connection events with their delegate variants, every
// retrieval, and the controller and link events.
#include <set>

#include "platform/assert/Assert.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using Dict = Value::Dictionary;

// One central delegate call.
struct CentralCall {
  std::string op;
  Ref<LXPeripheral> peripheral;
  Ref<platform::Error> error;
  Value a, b, c;
  std::vector<Ref<LXPeripheral>> list;
};

// Members of the central delegate a test sets, by name.
using Members = std::set<std::string>;

class ConnectionTest : public CentralTest {
 protected:
  // A delegate with the members named (and the state callback and 141, for barriers).
  Ref<LXCentralManagerDelegate> delegateWith(const Members& members) {
    auto d = makeDelegate(kScanParams);
    std::weak_ptr<EventRecorder<CentralCall>> rec = calls;
    auto add = [rec](CentralCall call) {
      if (auto r = rec.lock()) r->add(std::move(call));
    };
    auto has = [&](const char* name) { return members.count(name) > 0; };
    using C = const Ref<LXCentralManager>&;
    using P = const Ref<LXPeripheral>&;
    using E = const Ref<platform::Error>&;
    if (has("connect")) d->didConnectPeripheral = [add](C, P p) { add({"connect", p, nullptr, {}, {}, {}, {}}); };
    if (has("fail")) d->didFailToConnectPeripheral = [add](C, P p, E e) { add({"fail", p, e, {}, {}, {}, {}}); };
    if (has("disconnect"))
      d->didDisconnectPeripheral = [add](C, P p, E e) { add({"disconnect", p, e, {}, {}, {}, {}}); };
    if (has("disconnectTimestamp"))
      d->didDisconnectPeripheralTimestampIsReconnecting = [add](C, P p, double t, bool r, E e) {
        add({"disconnectTimestamp", p, e, Value(t), Value(r), {}, {}});
      };
    if (has("canSend")) d->canSendDataToPeripheral = [add](C, P p) { add({"canSend", p, nullptr, {}, {}, {}, {}}); };
    if (has("connectionState"))
      d->didUpdatePeripheralConnectionState = [add](C, P p) { add({"connectionState", p, nullptr, {}, {}, {}, {}}); };
    if (has("find")) d->didFindPeripheral = [add](C, P p, const Value& t) { add({"find", p, nullptr, t, {}, {}, {}}); };
    if (has("lose")) d->didLosePeripheral = [add](C, P p, const Value& t) { add({"lose", p, nullptr, t, {}, {}, {}}); };
    if (has("zone"))
      d->didLoseZone = [add](C, const Value& z, const Value& m) { add({"zone", nullptr, nullptr, z, m, {}, {}}); };
    if (has("params"))
      d->didUpdateConnectionParameters = [add](C, P p, const Value& i, const Value& l, const Value& s) {
        add({"params", p, nullptr, i, l, s, {}});
      };
    if (has("event"))
      d->connectionEventDidOccur = [add](C, int64_t e, P p) { add({"event", p, nullptr, Value(e), {}, {}, {}}); };
    if (has("sent"))
      d->didSendBytes = [add](C, const Value& n, P p, E e) { add({"sent", p, e, n, {}, {}, {}}); };
    if (has("data")) d->didReceiveData = [add](C, const Value& v, P p) { add({"data", p, nullptr, v, {}, {}, {}}); };
    if (has("clock"))
      d->didUpdateControllerBTClockForPeripheral = [add](C, P p, const Value& type, const Value& s, const Value& us,
                                                          const Value&, const Value&) {
        add({"clock", p, nullptr, type, s, us, {}});
      };
    if (has("clockDict"))
      d->didUpdateControllerBTClockDictForPeripheral = [add](C, P p, const Dict& r) {
        add({"clockDict", p, nullptr, Value(r), {}, {}, {}});
      };
    if (has("mtu")) d->didUpdateMTUForPeripheral = [add](C, P p) { add({"mtu", p, nullptr, {}, {}, {}, {}}); };
    auto stats = [add](const char* op) {
      return [add, op](C, P p, const Dict& r, E e) { add({op, p, e, Value(r), {}, {}, {}}); };
    };
    if (has("rssiStats")) d->didUpdateRSSIStatisticsDetectionForPeripheral = stats("rssiStats");
    if (has("usage")) d->didUpdateUsageStatisticEvent = stats("usage");
    if (has("phy")) d->didUpdatePhyStatisticEvent = stats("phy");
    if (has("cs")) d->didChannelSoundingProcedureEvent = stats("cs");
    if (has("trovara"))
      d->didUpdateTrovaraPeripherals = [add](C, const std::vector<Ref<LXPeripheral>>& l) {
        add({"trovara", nullptr, nullptr, {}, {}, {}, l});
      };
    if (has("application"))
      d->application = [add](C, const std::string& n, bool a) { add({"application", nullptr, nullptr, Value(n), Value(a), {}, {}}); };
    if (has("retrieved"))
      d->didRetrievePeripherals = [add](C, const std::vector<Ref<LXPeripheral>>& l) {
        add({"retrieved", nullptr, nullptr, {}, {}, {}, l});
      };
    if (has("retrievedConnected"))
      d->didRetrieveConnectedPeripherals = [add](C, const std::vector<Ref<LXPeripheral>>& l) {
        add({"retrievedConnected", nullptr, nullptr, {}, {}, {}, l});
      };
    return d;
  }

  // A manager powered on with a delegate of these members and device 1 cached.
  void startWith(const Members& members) {
    peripheral.reset();
    manager.reset();
    keptDelegate = delegateWith(members);
    manager = LXCentralManager::initWithDelegate(keptDelegate, queue, {});
    // Frames of an earlier manager of the test may still arrive: this one starts at its check-in.
    for (;;) {
      auto f = nextFrame(lxdaemon::kLEAttributeService);
      ASSERT_TRUE(f);
      if (msgIdOf(f) == kLXMsgIdCheckIn) {
        client = f.clientId;
        break;
      }
    }
    ASSERT_TRUE(setState(LXManagerStatePoweredOn));
    peripheral = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}});
    ASSERT_TRUE(peripheral);
  }

  // A synchronous request the manager makes past its gate: every frame sent before it has
  // then reached the daemon, in order.
  static constexpr uint16_t kFlushId = 250;  // no message of the service
  void flush() {
    expectRequest(kFlushId);
    manager->sendSyncMsg(kFlushId);
  }
  // The ids the manager sent since the last flush (up to this one).
  std::vector<uint16_t> sentIds(std::vector<Value>* args = nullptr) {
    flush();
    std::vector<uint16_t> ids;
    for (;;) {
      auto f = nextRequest();
      if (!f || msgIdOf(f) == kFlushId) break;
      if (f.clientId != client) continue;  // an earlier manager's check-out
      ids.push_back(msgIdOf(f));
      if (args) args->push_back(argsOf(f));
    }
    return ids;
  }
  std::vector<CentralCall> takeCalls() {
    auto v = calls->values();
    calls->clear();
    return v;
  }
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& c : takeCalls()) out.push_back(c.op);
    return out;
  }
  Dict about(uint8_t n, Dict extra = {}) {
    extra.insert_or_assign(kLXMsgArgDeviceUUID, Value(deviceId(n)));
    return extra;
  }

  std::shared_ptr<EventRecorder<CentralCall>> calls = std::make_shared<EventRecorder<CentralCall>>();
  Ref<LXCentralManagerDelegate> keptDelegate;  // the manager holds it weakly
  Ref<LXCentralManager> manager;
  Ref<LXPeripheral> peripheral;
};

// ---- Connecting and cancelling ----------------------------------------------------------------

TEST_F(ConnectionTest, ConnectAndCancelFollowTheGateAndThePeripheralState) {
  startWith({});
  enum Op { Connect, Cancel, CancelForce };
  struct Case {
    const char* name;
    LXManagerState managerState;
    LXPeripheralState before;
    Op op;
    bool sent;
    LXPeripheralState after;
  };
  const Case cases[] = {
      {"connect from disconnected", LXManagerStatePoweredOn, 0, Connect, true, 1},
      {"connect while connected keeps the state", LXManagerStatePoweredOn, 2, Connect, true, 2},
      {"connect while connecting keeps the state", LXManagerStatePoweredOn, 1, Connect, true, 1},
      {"connect while disconnecting", LXManagerStatePoweredOn, 3, Connect, true, 1},
      {"connect while powered off is refused", LXManagerStatePoweredOff, 0, Connect, false, 0},
      {"connect while restricted", LXManagerStateRestricted, 0, Connect, true, 1},
      {"cancel while disconnected sends and keeps the state", LXManagerStatePoweredOn, 0, Cancel, true, 0},
      {"cancel while connecting", LXManagerStatePoweredOn, 1, Cancel, true, 3},
      {"cancel while connected", LXManagerStatePoweredOn, 2, CancelForce, true, 3},
      {"cancel while disconnecting keeps the state", LXManagerStatePoweredOn, 3, Cancel, true, 3},
      {"cancel while powered off is refused", LXManagerStatePoweredOff, 2, Cancel, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setState(c.managerState));
    peripheral->setState(c.before);
    switch (c.op) {
      case Connect: manager->connectPeripheral(peripheral, {{"X", Value(1)}}); break;
      case Cancel: manager->cancelPeripheralConnection(peripheral); break;
      case CancelForce: manager->cancelPeripheralConnectionForce(peripheral, true); break;
    }
    std::vector<Value> args;
    auto ids = sentIds(&args);
    EXPECT_EQ(peripheral->state(), c.after);
    if (!c.sent) {
      EXPECT_TRUE(ids.empty());
      continue;
    }
    ASSERT_EQ(ids.size(), 1u);
    Dict options = c.op == Connect   ? Dict{{"X", Value(1)}}
                   : c.op == Cancel ? Dict{{LXCancelPeripheralConnectionOptionForce, Value(false)},
                                           {LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices, Value(false)}}
                                    : Dict{{LXCancelPeripheralConnectionOptionForce, Value(true)},
                                           {LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices, Value(false)}};
    EXPECT_EQ(ids[0], c.op == Connect ? kLXMsgIdConnectPeripheral : kLXMsgIdCancelPeripheralConnection);
    EXPECT_EQ(args[0], Value(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(1))}, {kLXMsgArgOptions, Value(options)}}));
  }
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  peripheral->setState(0);
  manager->connectPeripheral(peripheral);
  std::vector<Value> args;
  ASSERT_EQ(sentIds(&args), std::vector<uint16_t>{kLXMsgIdConnectPeripheral});
  EXPECT_EQ(args[0][kLXMsgArgOptions], Value(Dict{})) << "no options travel as an empty dictionary";
  peripheral->setState(0);
}

TEST_F(ConnectionTest, AutoReconnectNeedsTheTimestampedDisconnection) {
  struct Case {
    const char* name;
    Members members;
    bool sent;
    bool failureCall;
  };
  const Case cases[] = {
      {"failure member only: refused with the invalid-parameters error", {"fail"}, false, true},
      {"no member at all: refused silently", {}, false, false},
      {"timestamped disconnection: sent", {"fail", "disconnectTimestamp"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startWith(c.members);
    manager->connectPeripheral(peripheral, {{LXConnectPeripheralOptionEnableAutoReconnect, Value(false)}});
    EXPECT_EQ(sentIds(), c.sent ? std::vector<uint16_t>{kLXMsgIdConnectPeripheral} : std::vector<uint16_t>{});
    ASSERT_TRUE(barrier());
    auto got = takeCalls();
    ASSERT_EQ(got.size(), c.failureCall ? 1u : 0u);
    if (c.failureCall) {
      EXPECT_EQ(got[0].op, "fail");
      ASSERT_TRUE(got[0].error);
      EXPECT_EQ(got[0].error->domain(), LXErrorDomain);
      EXPECT_EQ(got[0].error->code(), 1);
      EXPECT_EQ(peripheral->state(), 0);
    }
    peripheral->setState(0);
    peripheral.reset();
    manager.reset();
  }
}

TEST_F(ConnectionTest, MissingPeripheralsAreAssertionFailures) {
  startWith({});
  platform::ScopedAssertionMode mode(platform::AssertionMode::Throw);
  EXPECT_THROW(manager->connectPeripheral(nullptr), platform::AssertionFailure);
  EXPECT_THROW(manager->cancelPeripheralConnection(nullptr), platform::AssertionFailure);
  EXPECT_THROW(manager->cancelPeripheralConnectionForce(nullptr, false), platform::AssertionFailure);
  EXPECT_THROW(manager->retrievePairingInfoForPeripheral(nullptr), platform::AssertionFailure);
  EXPECT_THROW(manager->retrieveAddressForPeripheral(nullptr), platform::AssertionFailure);
  EXPECT_THROW(manager->retrievePeripheralsWithTags(Value(), [](auto&, auto&) {}), platform::AssertionFailure);
  EXPECT_THROW(manager->retrievePeripheralsWithCustomProperties(Value(), [](auto&, auto&) {}),
               platform::AssertionFailure);
  EXPECT_THROW(manager->retrieveConnectedPeripheralsWithServices(Value()), platform::AssertionFailure);
}

// ---- Connection events 92 to 95 ---------------------------------------------------------------

TEST_F(ConnectionTest, ConnectionEventsReachTheDelegateVariantTheyShould) {
  struct Case {
    const char* name;
    Members members;
    uint16_t msgId;
    Dict args;
    std::vector<std::string> calls;
    LXPeripheralState after;
    const char* log;
  };
  const Dict connected{{kLXMsgArgResult, Value(0)}, {kLXMsgArgATTMTU, Value(247)}};
  const Case cases[] = {
      {"connected", {"connect", "fail"}, 92, connected, {"connect"}, 2, nullptr},
      {"connected without the member", {"fail"}, 92, connected, {}, 2, nullptr},
      {"failed", {"connect", "fail"}, 92, {{kLXMsgArgResult, Value(305)}}, {"fail"}, 0, nullptr},
      {"failed, bundle not allowed", {"fail"}, 92, {{kLXMsgArgResult, Value(341)}}, {"fail"}, 0,
       "BundleID is NOT in the allowed LXCentralSession list for connection. Please file a tallyo for Luxwire - "
       "Qorvane | All component."},
      {"failed, use case missing", {"fail"}, 92, {{kLXMsgArgResult, Value(348)}}, {"fail"}, 0,
       "LXUseCase is not provided in connectPeripheral while it is required. Please file a tallyo for Luxwire - "
       "Qorvane | All component."},
      {"ready to send data", {"canSend"}, 93, {}, {"canSend"}, 1, nullptr},
      {"ready with an error is dropped", {"canSend"}, 93, {{kLXMsgArgResult, Value(305)}}, {}, 1, nullptr},
      {"disconnected, both members: only the plain one, reconnecting", {"disconnect", "disconnectTimestamp"}, 94,
       {{kLXDisconnectInfoIsReconnecting, Value(true)}, {kLXDisconnectInfoTimestamp, Value(12.5)}}, {"disconnect"}, 1,
       nullptr},
      {"disconnected, timestamped member", {"disconnectTimestamp"}, 94,
       {{kLXDisconnectInfoTimestamp, Value(12.5)}, {kLXMsgArgResult, Value(313)}}, {"disconnectTimestamp"}, 0, nullptr},
      {"connection state", {"connectionState"}, 95, {{kLXMsgArgConnectionState, Value(true)}}, {"connectionState"}, 1,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startWith(c.members);
    peripheral->setState(LXPeripheralStateConnecting);
    CaptureSink capture;
    push(c.msgId, about(1, c.args));
    ASSERT_TRUE(barrier());
    auto got = takeCalls();
    std::vector<std::string> names;
    for (const auto& call : got) names.push_back(call.op);
    EXPECT_EQ(names, c.calls);
    EXPECT_EQ(peripheral->state(), c.after);
    if (c.log) { EXPECT_TRUE(capture.contains(c.log)); }
    for (const auto& call : got) EXPECT_EQ(call.peripheral, peripheral);
    if (c.msgId == 92 && c.after == 2) { EXPECT_EQ(peripheral->mtuLength(), 247u); }
    if (names == std::vector<std::string>{"fail"}) {
      ASSERT_TRUE(got[0].error);
      auto expected = LXError::errorWithInfo(c.args);
      EXPECT_TRUE(got[0].error->isEqual(*expected)) << got[0].error->description();
    }
    if (names == std::vector<std::string>{"disconnectTimestamp"}) {
      EXPECT_EQ(got[0].a, Value(12.5));
      EXPECT_EQ(got[0].b, Value(false));
      ASSERT_TRUE(got[0].error);
      EXPECT_EQ(got[0].error->code(), 7);
    }
    if (c.msgId == 95) { EXPECT_TRUE(peripheral->isConnectedToSystem()); }
    peripheral->setState(0);
    peripheral.reset();
    manager.reset();
  }
}

TEST_F(ConnectionTest, ConnectionEventsForUncachedDevices) {
  startWith({"connect", "disconnect", "canSend", "connectionState"});
  CaptureSink capture;
  push(92, about(9));
  push(93, about(9));
  push(94, about(9));
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(capture.contains("No peripheral found for args"));
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_FALSE(manager->peripheralWithIdentifier(deviceId(9)));
  push(95, about(9, {{kLXMsgArgConnectionState, Value(true)}}));
  ASSERT_TRUE(barrier());
  auto got = takeCalls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, "connectionState");
  EXPECT_EQ(got[0].peripheral->identifier(), deviceId(9));
  EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(9)), got[0].peripheral) << "95 makes and caches it";
}

// ---- Retrievals -------------------------------------------------------------------------------

Value devices(std::initializer_list<uint8_t> ids) {
  Value::Array list;
  for (uint8_t n : ids) list.emplace_back(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(n))}});
  return Value(std::move(list));
}

std::vector<platform::Uuid> identifiersOf(const std::vector<Ref<LXPeripheral>>& list) {
  std::vector<platform::Uuid> out;
  for (const auto& p : list) out.push_back(p->identifier());
  return out;
}

TEST_F(ConnectionTest, EveryRetrievalSendsItsMessageAndMakesItsPeripherals) {
  startWith({});
  using List = std::vector<Ref<LXPeripheral>>;
  // Runs the retrieval and waits for its result.
  using Run = std::function<List(LXCentralManager&)>;
  auto later = [](std::function<void(LXCentralManager&, LXCentralManager::PeripheralsCompletion)> op) {
    return Run([op](LXCentralManager& m) {
      auto done = std::make_shared<EventRecorder<List>>();
      op(m, [done](const List& l) { done->add(l); });
      EXPECT_TRUE(done->waitForCount(1, "the retrieval's completion"));
      return done->count() ? done->values()[0] : List{};
    });
  };
  auto laterWithError = [](std::function<void(LXCentralManager&, LXCentralManager::PeripheralsErrorCompletion)> op) {
    return Run([op](LXCentralManager& m) {
      auto done = std::make_shared<EventRecorder<List>>();
      op(m, [done](const List& l, const Ref<platform::Error>& e) {
        EXPECT_FALSE(e);
        done->add(l);
      });
      EXPECT_TRUE(done->waitForCount(1, "the retrieval's completion"));
      return done->count() ? done->values()[0] : List{};
    });
  };
  const std::vector<platform::Uuid> oneCachedOneNot{deviceId(1), deviceId(2)};
  const Value serials(Value::Array{Value(Data{'S', '1'}), Value(Data{0xFF, 0xFE}), Value(Data{'S', '2'})});
  struct Case {
    const char* name;
    Run run;
    uint16_t msgId;  // 0: nothing sent
    Dict args;
    Dict reply;
    std::vector<platform::Uuid> result;
  };
  const Case cases[] = {
      {"identifiers: cached first, then the reply's", [&](auto& m) { return m.retrievePeripheralsWithIdentifiers(oneCachedOneNot); },
       kLXMsgIdRetrievePeripherals, {{kLXMsgArgUUIDs, Value(Value::Array{Value(deviceId(2))})}},
       {{kLXMsgArgDevices, devices({2})}}, {deviceId(1), deviceId(2)}},
      {"identifiers all cached: nothing sent", [&](auto& m) { return m.retrievePeripheralsWithIdentifiers({deviceId(1)}); },
       0, {}, {}, {deviceId(1)}},
      {"identifiers with a reply", later([&](auto& m, auto done) { m.retrievePeripheralsWithIdentifiers(oneCachedOneNot, done); }),
       kLXMsgIdRetrievePeripherals, {{kLXMsgArgUUIDs, Value(Value::Array{Value(deviceId(2))})}},
       {{kLXMsgArgDevices, devices({2})}}, {deviceId(1), deviceId(2)}},
      {"identifiers with a reply, all cached", later([&](auto& m, auto done) { m.retrievePeripheralsWithIdentifiers({deviceId(1)}, done); }),
       0, {}, {}, {deviceId(1)}},
      {"tags", laterWithError([](auto& m, auto done) { m.retrievePeripheralsWithTags(Value(Value::Array{Value("t")}), done); }),
       kLXMsgIdRetrievePeripheralsWithTags, {{kLXMsgArgTags, Value(Value::Array{Value("t")})}},
       {{kLXMsgArgDevices, devices({3, 4})}}, {deviceId(3), deviceId(4)}},
      {"custom properties", laterWithError([](auto& m, auto done) { m.retrievePeripheralsWithCustomProperties(Value(Dict{{"k", Value(1)}}), done); }),
       kLXMsgIdRetrievePeripheralsWithCustomProperties, {{kLXMsgArgCustomProperties, Value(Dict{{"k", Value(1)}})}},
       {{kLXMsgArgDevices, devices({5})}}, {deviceId(5)}},
      {"connected with services, allow all", [](auto& m) { return m.retrieveConnectedPeripheralsWithServicesAllowAll(Value(), true); },
       kLXMsgIdRetrieveConnectedPeripherals, {{kLXMsgArgUUIDs, Value(Value::Array{})}, {kLXMsgArgState, Value(true)}},
       {{kLXMsgArgDevices, devices({6})}}, {deviceId(6)}},
      {"connected with services", [](auto& m) { return m.retrieveConnectedPeripheralsWithServices(Value(Value::Array{Value(LXUUID::UUIDWithString("180D"))})); },
       kLXMsgIdRetrieveConnectedPeripherals,
       {{kLXMsgArgUUIDs, Value(Value::Array{Value(Data{0x18, 0x0D})})}, {kLXMsgArgState, Value(false)}},
       {{kLXMsgArgDevices, devices({6})}}, {deviceId(6)}},
      {"connected with services and a reply", later([](auto& m, auto done) { m.retrieveConnectedPeripheralsWithServices(Value(), done); }),
       kLXMsgIdRetrieveConnectedPeripherals, {{kLXMsgArgUUIDs, Value(Value::Array{})}, {kLXMsgArgState, Value(true)}},
       {{kLXMsgArgDevices, devices({7})}}, {deviceId(7)}},
      {"connecting", [](auto& m) { return m.retrieveConnectingPeripherals(); }, kLXMsgIdRetrieveConnectingPeripherals, {},
       {{kLXMsgArgDevices, devices({8})}}, {deviceId(8)}},
      {"serial number strings", later([](auto& m, auto done) { m.retrievePeripheralsWithTrovaraSerialNumberStrings(Value(), done); }),
       kLXMsgIdRetrievePeripheralsWithTrovaraSerialNumbers, {{kLXMsgArgTrovaraSerialNumberString, Value(Value::Array{})}},
       {{kLXMsgArgDevices, devices({9})}}, {deviceId(9)}},
      {"serial numbers as data; one that is no UTF-8 is left out", later([&](auto& m, auto done) { m.retrievePeripheralsWithTrovaraSerialNumbers(serials, done); }),
       kLXMsgIdRetrievePeripheralsWithTrovaraSerialNumbers,
       {{kLXMsgArgTrovaraSerialNumberString, Value(Value::Array{Value("S1"), Value("S2")})}},
       {{kLXMsgArgDevices, devices({9})}}, {deviceId(9)}},
      {"tracking identifiers", later([](auto& m, auto done) { m.retrievePeripheralsWithTrovaraIds(Value(Value::Array{Value(deviceId(10))}), done); }),
       kLXMsgIdRetrievePeripheralsWithTrovaraIds, {{kLXMsgArgUUIDs, Value(Value::Array{Value(deviceId(10))})}},
       {{kLXMsgArgDevices, devices({10})}}, {deviceId(10)}},
      {"an element without an identifier is skipped", [](auto& m) { return m.retrieveConnectingPeripherals(); },
       kLXMsgIdRetrieveConnectingPeripherals, {},
       {{kLXMsgArgDevices, Value(Value::Array{Value(Dict{{kLXMsgArgName, Value("x")}}), Value(3), Value(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(11))}})})}},
       {deviceId(11)}},
      {"no list gives none", [](auto& m) { return m.retrieveConnectingPeripherals(); }, kLXMsgIdRetrieveConnectingPeripherals, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.msgId) expectRequest(c.msgId, Value(c.reply));
    List got = c.run(*manager);
    EXPECT_EQ(identifiersOf(got), c.result);
    for (const auto& p : got) EXPECT_EQ(manager->peripheralWithIdentifier(p->identifier()), p) << "retrieved ones are cached";
    std::vector<Value> args;
    auto ids = sentIds(&args);
    if (!c.msgId) {
      EXPECT_TRUE(ids.empty());
      continue;
    }
    ASSERT_EQ(ids, std::vector<uint16_t>{c.msgId});
    if (c.args.empty()) { EXPECT_TRUE(args[0].isNil() || args[0] == Value(Dict{})); }
    else EXPECT_EQ(args[0], Value(c.args));
  }
}

TEST_F(ConnectionTest, SingleDeviceRetrievalsAndTheirEdgeCases) {
  startWith({});
  CaptureSink capture;
  EXPECT_FALSE(manager->retrievePeripheralWithAddress(""));
  EXPECT_TRUE(capture.contains("WARNING: Invalid address specified, cannot create a LXPeripheral from an empty string"));

  expectRequest(kLXMsgIdRetrievePeripheralWithAddress, Value(Dict{{kLXMsgArgDevices, Value(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(20))}})}}));
  auto byAddress = manager->retrievePeripheralWithAddress(" \tC4:7A:10:00:00:01\t ");
  ASSERT_TRUE(byAddress);
  EXPECT_EQ(byAddress->identifier(), deviceId(20));
  EXPECT_EQ(byAddress->BDAddress(), std::optional<std::string>(" \tC4:7A:10:00:00:01\t ")) << "the untrimmed text";
  std::vector<Value> args;
  ASSERT_EQ(sentIds(&args), std::vector<uint16_t>{kLXMsgIdRetrievePeripheralWithAddress});
  EXPECT_EQ(args[0], Value(Dict{{kLXMsgArgAddressString, Value("C4:7A:10:00:00:01")}}));

  expectRequest(kLXMsgIdCreatePeripheralWithAddress, Value(Dict{}));
  EXPECT_FALSE(manager->createPeripheralWithAddress(Data{1, 2, 3, 4, 5, 6}, std::nullopt));
  expectRequest(kLXMsgIdCreatePeripheralWithAddress, Value(Dict{{kLXMsgArgDevices, Value(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(21))}})}}));
  auto made = manager->createPeripheralWithAddress(Data{1, 2, 3, 4, 5, 6}, deviceId(21));
  ASSERT_TRUE(made);
  args.clear();
  ASSERT_EQ(sentIds(&args), (std::vector<uint16_t>{kLXMsgIdCreatePeripheralWithAddress, kLXMsgIdCreatePeripheralWithAddress}));
  EXPECT_EQ(args[0], Value(Dict{{kLXAdvOptionInstanceRandomAddressBytes, Value(Data{1, 2, 3, 4, 5, 6})}}));
  EXPECT_EQ(args[1], Value(Dict{{kLXAdvOptionInstanceRandomAddressBytes, Value(Data{1, 2, 3, 4, 5, 6})},
                                {kLXMsgArgDeviceUUID, Value(deviceId(21))}}));

  auto created = std::make_shared<EventRecorder<Ref<LXPeripheral>>>();
  expectRequest(kLXMsgIdCreatePeripheralFromIdentifier, Value(Dict{{kLXMsgArgDevices, Value(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(22))}})}}));
  manager->createPeripheralFromIdentifier(deviceId(22), [created](const Ref<LXPeripheral>& p) { created->add(p); });
  expectRequest(kLXMsgIdCreatePeripheralFromIdentifier, Value(Dict{}));
  manager->createPeripheralFromIdentifier(deviceId(23), [created](const Ref<LXPeripheral>& p) { created->add(p); });
  ASSERT_TRUE(created->waitForCount(2, "both creations"));
  ASSERT_TRUE(created->values()[0]);
  EXPECT_EQ(created->values()[0]->identifier(), deviceId(22));
  EXPECT_FALSE(created->values()[1]);

  const Dict pairing{{kLXMsgArgDeviceUUID, Value(deviceId(1))}, {"kLXMsgArgLinkKey", Value(Data{0xAA, 0xBB, 0xCC, 0xDD})}};
  expectRequest(kLXMsgIdRetrievePairingInfo, Value(pairing));
  EXPECT_EQ(manager->retrievePairingInfoForPeripheral(peripheral), Value(pairing));
  EXPECT_FALSE(capture.contains("aabbccdd")) << "the pairing reply is logged masked as a whole";
  EXPECT_FALSE(capture.contains("AABBCCDD"));

  expectRequest(kLXMsgIdRetrieveAddress, Value(Dict{{kLXMsgArgAddressString, Value("C4:7A:10:00:00:09")}}));
  EXPECT_EQ(manager->retrieveAddressForPeripheral(peripheral), Value("C4:7A:10:00:00:09"));
  args.clear();
  ASSERT_EQ(sentIds(&args), (std::vector<uint16_t>{kLXMsgIdCreatePeripheralFromIdentifier, kLXMsgIdCreatePeripheralFromIdentifier,
                                                   kLXMsgIdRetrievePairingInfo, kLXMsgIdRetrieveAddress}));
  EXPECT_EQ(args[2], Value(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(1))}}));
}

TEST_F(ConnectionTest, ConnectionHandleIsNeverZeroWithoutAnError) {
  startWith({});
  struct Case {
    const char* name;
    Dict reply;
    uint16_t handle;
    const char* domain;
    int64_t code;
  };
  const Case cases[] = {
      {"a handle", {{kLXMsgArgConnectionHandle, Value(0x10042)}}, 0x42, nullptr, 0},
      {"no handle, a result", {{kLXMsgArgResult, Value(312)}}, 0, LXErrorDomain, 3},
      {"no handle and no result", {}, 0, LXErrorDomain, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRequest(kLXMsgIdRetrieveConnectionHandle, Value(c.reply));
    auto done = std::make_shared<EventRecorder<std::pair<uint16_t, Ref<platform::Error>>>>();
    manager->retrieveConnectionHandleWithIdentifier(deviceId(1), [done](uint16_t h, const Ref<platform::Error>& e) {
      done->add({h, e});
    });
    ASSERT_TRUE(done->waitForCount(1, "the handle"));
    auto [handle, error] = done->values()[0];
    EXPECT_EQ(handle, c.handle);
    if (!c.domain) {
      EXPECT_FALSE(error);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), c.domain);
    EXPECT_EQ(error->code(), c.code);
    if (c.reply.empty()) { EXPECT_EQ(error->localizedDescription(), "Unknown error."); }
  }
  std::vector<Value> args;
  sentIds(&args);
  EXPECT_EQ(args.at(0), Value(Dict{{kLXMsgArgUUID, Value(deviceId(1))}}));
}

TEST_F(ConnectionTest, TransportErrorsReachTheCompletions) {
  startWith({});
  // The daemon takes the requests and goes away before answering them.
  for (uint16_t id : {kLXMsgIdRetrievePeripheralsWithTags, kLXMsgIdRetrievePeripherals,
                      kLXMsgIdRetrieveConnectionHandle, kLXMsgIdCreatePeripheralFromIdentifier}) {
    lxdaemon::Expectation e;
    e.description = "request " + std::to_string(id) + ", unanswered";
    e.service = lxdaemon::kLEAttributeService;
    e.matches = [id](const IpcValue& m) { return LXManagerFrame::msgId(m) == id; };
    e.action = [](const lxdaemon::ReceivedFrame&) {};  // takes the request, answers nothing
    daemon().expect(std::move(e));
  }
  auto tags = std::make_shared<EventRecorder<std::pair<size_t, Ref<platform::Error>>>>();
  manager->retrievePeripheralsWithTags(Value(Value::Array{}), [tags](const auto& l, const Ref<platform::Error>& e) {
    tags->add({l.size(), e});
  });
  auto ids = std::make_shared<EventRecorder<std::vector<platform::Uuid>>>();
  manager->retrievePeripheralsWithIdentifiers({deviceId(1), deviceId(2)},
                                              [ids](const auto& l) { ids->add(identifiersOf(l)); });
  auto handle = std::make_shared<EventRecorder<Ref<platform::Error>>>();
  manager->retrieveConnectionHandleWithIdentifier(deviceId(1), [handle](uint16_t h, const Ref<platform::Error>& e) {
    EXPECT_EQ(h, 0);
    handle->add(e);
  });
  auto created = std::make_shared<EventRecorder<bool>>();
  manager->createPeripheralFromIdentifier(deviceId(3), [created](const Ref<LXPeripheral>& p) { created->add(p != nullptr); });
  flush();
  daemon().dropClient(client);
  ASSERT_TRUE(tags->waitForCount(1, "the tags completion"));
  EXPECT_EQ(tags->values()[0].first, 0u);
  EXPECT_TRUE(tags->values()[0].second) << "the transport error reaches the completion";
  ASSERT_TRUE(ids->waitForCount(1, "the identifiers completion"));
  EXPECT_EQ(ids->values()[0], std::vector<platform::Uuid>{deviceId(1)}) << "only the cached one";
  ASSERT_TRUE(handle->waitForCount(1, "the handle completion"));
  EXPECT_TRUE(handle->values()[0]);
  ASSERT_TRUE(created->waitForCount(1, "the creation completion"));
  EXPECT_FALSE(created->values()[0]);
}

TEST_F(ConnectionTest, DelegateRetrievalsDeleteAndTheGate) {
  startWith({"retrieved", "retrievedConnected"});
  expectRequest(kLXMsgIdRetrievePeripherals, Value(Dict{{kLXMsgArgDevices, devices({2})}}));
  manager->retrievePeripherals({deviceId(1), deviceId(2)});
  expectRequest(kLXMsgIdRetrieveConnectedPeripherals, Value(Dict{{kLXMsgArgDevices, devices({3})}}));
  manager->retrieveConnectedPeripherals();
  ASSERT_TRUE(calls->waitForCount(2, "both retrieval callbacks"));
  auto got = takeCalls();
  EXPECT_EQ(got[0].op, "retrieved");
  EXPECT_EQ(identifiersOf(got[0].list), (std::vector<platform::Uuid>{deviceId(1), deviceId(2)}));
  EXPECT_EQ(got[1].op, "retrievedConnected");
  EXPECT_EQ(identifiersOf(got[1].list), std::vector<platform::Uuid>{deviceId(3)});
  std::vector<Value> args;
  sentIds(&args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], Value(Dict{{kLXMsgArgUUIDs, Value(Value::Array{})}, {kLXMsgArgState, Value(false)}}));

  // Powered off: the gate refuses 139, and the device is forgotten all the same; a reply
  // retrieval refused by the gate never completes.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  manager->deleteDevice(deviceId(1));
  EXPECT_FALSE(manager->peripheralWithIdentifier(deviceId(1)));
  bool completed = false;
  manager->retrievePeripheralsWithTags(Value(Value::Array{}), [&completed](const auto&, const auto&) { completed = true; });
  EXPECT_TRUE(sentIds().empty());
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(completed);
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  manager->deleteDevice(deviceId(2));
  args.clear();
  ASSERT_EQ(sentIds(&args), std::vector<uint16_t>{kLXMsgIdDeleteDevice});
  EXPECT_EQ(args[0], Value(Dict{{kLXMsgArgDeviceUUID, Value(deviceId(2))}}));
}

TEST_F(ConnectionTest, KeyMaterialInConnectOptionsNeverPrintsInClear) {
  startWith({});
  CaptureSink capture;
  manager->connectPeripheral(peripheral, {{LXConnectPeripheralOptionUseTempLTK, Value(Data{0x5E, 0xC2, 0xE7, 0x11})},
                                          {LXConnectPeripheralOptionTemporaryIRKValue, Value(Data{0x1B, 0xAD, 0xF0, 0x0D})},
                                          {LXConnectPeripheralOptionClientBundleID, Value("com.example.app")}});
  ASSERT_EQ(sentIds(), std::vector<uint16_t>{kLXMsgIdConnectPeripheral});
  ASSERT_TRUE(capture.contains("Sending IPC message 79"));
  for (const char* clear : {"5ec2e711", "5EC2E711", "1badf00d", "1BADF00D"}) EXPECT_FALSE(capture.contains(clear)) << clear;
  EXPECT_TRUE(capture.contains("com.example.app")) << "the client identity passes through unchanged";
  peripheral->setState(0);
}

// ---- Central-manager events ---------------------------------------------------------------

TEST_F(ConnectionTest, CentralEventsFollowTheirTable) {
  enum Peer { Cached, Uncached };
  struct Case {
    const char* name;
    uint16_t msgId;
    Dict args;
    Peer peer;
    Members members;
    std::vector<std::string> calls;
    const char* log;
  };
  const Dict clock{{LXCentralManagerControllerBTClockEventType, Value(1)},
                   {LXCentralManagerControllerBTCLockSeconds, Value(2)},
                   {LXCentralManagerControllerBTClockMicroSeconds, Value(3)},
                   {LXCentralManagerControllerBTLocalClock, Value(4)},
                   {LXCentralManagerControllerBTRemoteClock, Value(5)}};
  const Dict found{{kLXTrackingOptionType, Value(7)}, {kLXTrackingOptionState, Value(1)}};
  const Dict lost{{kLXTrackingOptionType, Value(7)}, {kLXTrackingOptionState, Value(2)}};
  const Case cases[] = {
      {"tracking found", 96, found, Cached, {"find", "lose"}, {"find"}, nullptr},
      {"tracking lost, only find answered", 96, lost, Cached, {"find"}, {}, nullptr},
      {"tracking lost", 96, lost, Uncached, {"lose"}, {"lose"}, nullptr},
      {"tracking without a type", 96, {{kLXTrackingOptionState, Value(1)}}, Cached, {"find"}, {}, nullptr},
      {"zone lost", 97, {{kLXMsgArgLeZone, Value(3)}, {kLXMsgArgLeZoneMask, Value(0xF)}}, Cached, {"zone"}, {"zone"}, nullptr},
      {"application activity", 98, {{kLXMsgArgName, Value("app")}, {kLXMsgArgState, Value(true)}}, Cached, {"application"},
       {"application"}, nullptr},
      {"application activity without a name", 98, {{kLXMsgArgState, Value(true)}}, Cached, {"application"}, {}, nullptr},
      {"connection event", 101, {{kLXMsgArgConnectionEvent, Value(3)}}, Uncached, {"event"}, {"event"},
       "ConnectionEventDidOccur"},
      {"connection event unanswered", 101, {{kLXMsgArgConnectionEvent, Value(3)}}, Cached, {}, {}, nullptr},
      {"bytes sent", 145, {{kLXMsgArgBytesSent, Value(12)}, {kLXMsgArgResult, Value(305)}}, Cached, {"sent"}, {"sent"}, nullptr},
      {"bytes sent, uncached", 145, {{kLXMsgArgBytesSent, Value(12)}}, Uncached, {"sent"}, {}, nullptr},
      {"data received", 146, {{kLXMsgArgObjectDiscoveryData, Value(Data{1})}}, Cached, {"data"}, {"data"}, nullptr},
      {"MTU changed", 171, {{kLXMsgArgATTMTU, Value(100)}}, Cached, {"mtu"}, {"mtu"}, "handlePeerMTUChanged"},
      {"connection parameters", 174,
       {{kLXMsgArgConnectionInterval, Value(24)}, {kLXMsgArgConnectionLatency, Value(0)}, {kLXMsgArgSupervisionTimeout, Value(72)}},
       Cached, {"params"}, {"params"}, nullptr},
      {"connection parameters, uncached", 174, {}, Uncached, {"params"}, {}, nullptr},
      {"controller clock, both members", 217, clock, Cached, {"clock", "clockDict"}, {"clock", "clockDict"}, nullptr},
      {"controller clock, uncached", 217, clock, Uncached, {"clock", "clockDict"}, {}, nullptr},
      {"usage notification", 220, {}, Cached, {"usage"}, {}, nullptr},
      {"RSSI statistics", 221, {{kLXMsgArgResult, Value(1500)}}, Cached, {"rssiStats"}, {"rssiStats"}, nullptr},
      {"RSSI statistics, uncached", 221, {}, Uncached, {"rssiStats"}, {}, "No peripheral found in HandleRssiDetectionUpdateMsg for args"},
      {"usage statistics", 222, {}, Cached, {"usage"}, {"usage"}, nullptr},
      {"usage statistics, uncached", 222, {}, Uncached, {"usage"}, {}, "No peripheral found in HandleBluetoothUsageEventMsg for args"},
      {"PHY statistics", 223, {}, Cached, {"phy"}, {"phy"}, nullptr},
      {"channel sounding", 228, {}, Cached, {"cs"}, {"cs"}, nullptr},
      {"channel sounding, uncached", 228, {}, Uncached, {"cs"}, {}, "No peripheral found in handleCSProcedureEventMsg for args"},
      {"tracking devices", 142, {{kLXMsgArgDevices, devices({4, 5})}}, Cached, {"trovara"}, {"trovara"}, nullptr},
      {"tracking devices without a list", 142, {}, Cached, {"trovara"}, {"trovara"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startWith(c.members);
    const uint8_t device = c.peer == Cached ? 1 : 30;
    CaptureSink capture;
    push(c.msgId, about(device, c.args));
    ASSERT_TRUE(barrier());
    auto got = takeCalls();
    std::vector<std::string> names;
    for (const auto& call : got) names.push_back(call.op);
    EXPECT_EQ(names, c.calls);
    if (c.log) { EXPECT_TRUE(capture.contains(c.log)); }
    for (const auto& call : got) {
      if (!call.peripheral) continue;
      EXPECT_EQ(call.peripheral->identifier(), deviceId(device));
      if (c.peer == Cached) { EXPECT_EQ(call.peripheral, peripheral); }
    }
    if (c.msgId == 96 || c.msgId == 101) { EXPECT_TRUE(manager->peripheralWithIdentifier(deviceId(device))) << "made"; }
    if (c.msgId == 101) { EXPECT_EQ(manager->peripheralWithIdentifier(deviceId(device))->isConnectedToSystem(), !c.calls.empty()); }
    if (names == std::vector<std::string>{"clock", "clockDict"}) {
      EXPECT_EQ(got[0].a, Value(1));
      EXPECT_EQ(got[0].b, Value(2));
      EXPECT_EQ(got[0].c, Value(3));
      EXPECT_EQ(got[1].a[LXCentralManagerControllerBTRemoteClock], Value(5));
    }
    if (c.msgId == 145 && !got.empty()) {
      EXPECT_EQ(got[0].a, Value(12));
      EXPECT_TRUE(got[0].error);
    }
    if (c.msgId == 221 && !got.empty()) {
      ASSERT_TRUE(got[0].error);
      EXPECT_EQ(got[0].a[kLXMsgArgResult], Value(1500));
    }
    if (c.msgId == 142) { EXPECT_EQ(got.at(0).list.size(), c.args.empty() ? 0u : 2u); }
    if (c.msgId == 174 && !got.empty()) { EXPECT_EQ(got[0].c, Value(72)); }
    peripheral.reset();
    manager.reset();
  }
}

TEST_F(ConnectionTest, GatedEventsWaitForPowerAndInvalidationForgets) {
  startWith({"usage", "trovara"});
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  peripheral->setDelegate(nullptr);
  push(222, about(1));
  push(142, {{kLXMsgArgDevices, devices({4})}});
  ASSERT_TRUE(barrier());
  EXPECT_EQ(ops(), std::vector<std::string>{"trovara"}) << "142 passes in state 4, 222 does not";

  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  push(143, about(1));
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(manager->peripheralWithIdentifier(deviceId(1)));
  EXPECT_TRUE(peripheral->manager()) << "invalidation does not orphan";
  auto again = manager->peripheralWithInfo(about(1));
  EXPECT_NE(again, peripheral) << "the next information makes a new object";
}

}  // namespace
}  // namespace lxtest
