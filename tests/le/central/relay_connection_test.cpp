// The central manager's relay connections against the LE world's route table, with a fake
// relay connection: the route a connect takes, what the delegate is told when the relay fails
// or ends, and retrieving a relayed peripheral.
#include <luxwire/platform/queue/Semaphore.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "tests/support/CentralFixture.h"
#include "tests/support/FakeRelayConnection.h"

namespace lxtest {
namespace {

using lxdaemon::LEWorld;
using platform::Uuid;
using Dict = Value::Dictionary;
using Route = LEWorld::WhbRoute;

// Each test runs a real manager against a scripted world and reads the result in three places: the
// delegate calls collected in `told`, the frames the world received from this client, and the
// relay connections `factory` made. `startManager` comes first, because it creates the recorder,
// the manager and the peripheral that the other helpers use. A test then sets the peripheral's
// stable or remote controller identifier before `connectThroughRelay`, since those two decide the
// route. Checks that something did not happen follow `worldBarrier` and a drain of the caller's
// queue, so that a late event would already have shown.
struct Told {
  std::string op;
  Ref<LXPeripheral> peripheral;
  Ref<platform::Error> error;
  LXPeripheralState stateThen;
};

class RelayConnectionTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    world = LEWorld::make();
    daemon().setWorld(world);
  }
  void TearDown() override {
    // The manager goes first, while its world is still installed in the daemon. The daemon then
    // lets go of the world before the fixture drops its own reference.
    manager.reset();
    daemon().setWorld(nullptr);
    world.reset();
    CentralTest::TearDown();
  }
  // Single bits, so a test can combine them: `kFail | kDisconnect` is 3, and 0 gives a delegate
  // with none of the three operations.
  enum Members : unsigned { kFail = 1, kDisconnect = 2, kTimestampedDisconnect = 4 };
  // A powered-on manager whose delegate has `members`, and the world's heart-rate sensor as its
  // peripheral; the manager's client id in `client`.
  void startManager(unsigned members) {
    // A new recorder for each manager, so a test that starts several managers counts the calls of
    // each from zero.
    told = std::make_shared<EventRecorder<Told>>();
    auto d = makeDelegate(kNone);
    // Held weakly: once `told` is replaced, a late call from an earlier manager's delegate finds
    // no recorder and is dropped instead of being counted for the current manager.
    std::weak_ptr<EventRecorder<Told>> rec = told;
    auto note = [rec](const char* op, const Ref<LXPeripheral>& p, const Ref<platform::Error>& e) {
      // The state is read inside the callback. A check made later could not tell whether the
      // peripheral changed before or after the delegate was called.
      if (auto r = rec.lock()) r->add({op, p, e, p->state()});
    };
    using C = const Ref<LXCentralManager>&;
    using P = const Ref<LXPeripheral>&;
    using E = const Ref<platform::Error>&;
    // An operation that was not asked for stays an empty function, which is how a delegate without
    // that operation looks to the manager.
    if (members & kFail) d->didFailToConnectPeripheral = [note](C, P p, E e) { note("failed", p, e); };
    if (members & kDisconnect) d->didDisconnectPeripheral = [note](C, P p, E e) { note("disconnected", p, e); };
    if (members & kTimestampedDisconnect)
      d->didDisconnectPeripheralTimestampIsReconnecting = [note](C, P p, double, bool, E e) {
        note("disconnected (timestamp)", p, e);
      };
    // The fixture keeps its own reference, so the delegate outlives this function whatever the
    // manager holds.
    centralDelegate = d;
    // `recorder` lives through the whole test and its count grows with each manager. Waiting for a
    // fixed count of 1 would succeed at once for the second manager, before its state had arrived.
    const size_t statesBefore = recorder->states.count();
    manager = LXCentralManager::initWithDelegate(centralDelegate, queue, {});
    ASSERT_TRUE(recorder->states.waitForCount(statesBefore + 1, "the world's state message"));
    client = 0;
    // The highest id is taken as the newest client, which matters when a test has started earlier
    // managers. This relies on the daemon handing out growing ids.
    for (const auto& info : daemon().clients(lxdaemon::kLEAttributeService)) client = std::max(client, info.id);
    auto found = manager->retrievePeripheralsWithIdentifiers({world->peripherals().at(0).identifier});
    ASSERT_EQ(found.size(), 1u);
    peripheral = found[0];
  }
  // The option is the same for all tests here; what varies the route is what was set on the
  // peripheral beforehand.
  void connectThroughRelay() {
    manager->connectPeripheral(peripheral, {{LXConnectPeripheralOptionUseWHB, Value(true)}});
  }
  // Everything the manager sent so far has been handled by the world.
  void worldBarrier() { manager->retrieveConnectingPeripherals(); }
  // Counted for the current client id, so frames from an earlier manager in the same test do not
  // add up with these.
  size_t connectsSent() const { return world->receivedArgs(client, kLXMsgIdConnectPeripheral).size(); }
  size_t routeRequestsSent() const { return world->receivedArgs(client, kLXMsgIdWhbRouteRequest).size(); }
  // Waits for the relay connection number `n` (from 1) to be activated.
  std::shared_ptr<FakeRelayConnection> activatedRelay(size_t n = 1) {
    // The size is tested first because it guards the index. Being made and being activated are
    // separate steps, so a relay that is already in the list may still have to be waited for.
    EXPECT_TRUE(pollUntil([&] { return factory.made().size() >= n && factory.made()[n - 1]->activations() > 0; },
                          "the relay connection to be activated"));
    // Null when the relay was never made, so callers assert on the result before using it.
    return factory.made().size() >= n ? factory.made()[n - 1] : nullptr;
  }
  // The assertion inside returns from this helper alone; the calling test carries on with its next
  // line.
  static void expectError(const Ref<platform::Error>& error, int64_t code) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXInternalErrorDomain);
    EXPECT_EQ(error->code(), code);
  }

  // Declared first, so it is destroyed after the other members. Its list of made relays grows over
  // all managers of a test, which is why tests with several managers count from a remembered size.
  FakeRelayFactory factory;
  std::shared_ptr<LEWorld> world;
  Ref<LXCentralManagerDelegate> centralDelegate;
  Ref<LXCentralManager> manager;
  Ref<LXPeripheral> peripheral;
  std::shared_ptr<EventRecorder<Told>> told;
};

// Each row gets its own manager and sets both identifiers anew, including to none. The rows show
// the order of precedence: a remote controller set by the caller wins over the route table, then
// comes the world's answer for the stable identifier, and with neither the connect fails locally.
TEST_F(RelayConnectionTest, TheRouteAConnectTakes) {
  const std::string farDevice = Uuid::random().string();
  // `Local` is a connect message to this host's daemon, `Relay` an activated relay connection,
  // `Failed` a call to the failure operation, and `Nothing` a failure that the delegate has no
  // operation for.
  enum class Outcome { Local, Relay, Failed, Nothing };
  struct Case {
    const char* what;
    std::optional<std::string> stable;
    std::optional<std::string> remoteController;
    std::optional<Route> route;  // the world's answer for the stable identifier
    unsigned members;
    Outcome outcome;
    std::optional<std::string> relayController;  // of the relay connection
    // False means the relay is addressed by the peripheral's own identifier, the fallback when the
    // route names a controller but no device.
    bool relayPeerIsFarDevice = false;
    int64_t errorCode = 0;  // of the failure
  };
  // clang-format off
  const Case cases[] = {
      {"neither identifier", std::nullopt, std::nullopt, std::nullopt, kFail, Outcome::Failed, {}, false, 33},
      {"neither identifier, no failure member", std::nullopt, std::nullopt, std::nullopt, 0, Outcome::Nothing, {}, false, 0},
      {"caller-set remote controller", "stable-1", "host-9", Route::local(), kFail, Outcome::Relay, "host-9", false, 0},
      {"local route", "stable-1", std::nullopt, Route::local(), kFail, Outcome::Local, {}, false, 0},
      {"remote route with the far device", "stable-1", std::nullopt, Route::remote("host-2", farDevice), kFail,
       Outcome::Relay, "host-2", true, 0},
      {"remote route without the far device", "stable-1", std::nullopt, Route::remote("host-2"), kFail,
       Outcome::Relay, "host-2", false, 0},
      {"failing route", "stable-1", std::nullopt, Route::failing(1702), kFail, Outcome::Failed, {}, false, 49},
      {"unknown stable identifier", "stable-unknown", std::nullopt, std::nullopt, kFail, Outcome::Failed, {}, false, 48},
      {"reply without controller or result", "stable-1", std::nullopt, Route{}, kFail, Outcome::Failed, {}, false, 33},
      {"failing route, no failure member", "stable-1", std::nullopt, Route::failing(1702), 0, Outcome::Nothing, {}, false, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The route is set for "stable-1" whatever the row's own identifier is, replacing the previous
    // row's answer. The row with "stable-unknown" therefore asks for an identifier the table has
    // no entry for.
    world->setWhbRoute("stable-1", c.route);
    // A failed assertion inside `startManager` ends that function alone; this wrapper makes it end
    // the test too, before a null manager is used.
    ASSERT_NO_FATAL_FAILURE(startManager(c.members));
    peripheral->setStableIdentifier(c.stable);
    peripheral->setRemoteControllerId(c.remoteController);
    // Relays from earlier rows stay in the factory's list, so this row's relay is number
    // `relaysBefore + 1`, and an unchanged size means that none was made.
    const size_t relaysBefore = factory.made().size();
    platform::log::CaptureSink log;
    connectThroughRelay();
    switch (c.outcome) {
      case Outcome::Local:
        ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdConnectPeripheral, 1, kDeadline));
        EXPECT_EQ(factory.made().size(), relaysBefore);
        break;
      case Outcome::Relay: {
        auto relay = activatedRelay(relaysBefore + 1);
        ASSERT_TRUE(relay);
        EXPECT_EQ(relay->remoteDeviceIdentifier(), c.relayController);
        EXPECT_EQ(relay->peerDeviceIdentifier(),
                  c.relayPeerIsFarDevice ? farDevice : peripheral->identifier().string());
        // The manager files the relay under the local identifier and maps the far side's
        // identifier back to it. With the far device in the route, looking up `farDevice` gives
        // the peripheral's own identifier; without it, the identifier maps to itself.
        EXPECT_EQ(manager->getCnxInstanceForIdentifier(peripheral->identifier()), relay);
        EXPECT_EQ(manager->getWhbLocalIdForRemoteId(*relay->peerDeviceIdentifier()), peripheral->identifier());
        // The row with "host-9" also has a stable identifier with a local route, yet sends no
        // request: the caller's controller is used without asking.
        EXPECT_EQ(routeRequestsSent(), c.remoteController ? 0u : 1u);
        break;
      }
      case Outcome::Failed: {
        ASSERT_TRUE(told->waitForCount(1, "the failure"));
        const Told t = told->values()[0];
        EXPECT_EQ(t.op, "failed");
        EXPECT_EQ(t.peripheral, peripheral);
        expectError(t.error, c.errorCode);
        EXPECT_EQ(factory.made().size(), relaysBefore);
        break;
      }
      case Outcome::Nothing:
        // First the world handles what was sent, then the callbacks already queued for the caller
        // run. Only after both does an empty recorder mean that the delegate was not told.
        worldBarrier();
        ASSERT_TRUE(drainQueue(queue));
        EXPECT_EQ(told->count(), 0u);
        EXPECT_EQ(factory.made().size(), relaysBefore);
        break;
    }
    // Repeated for the outcomes that did not wait on the world, so a stray connect message would
    // have been counted by now.
    worldBarrier();
    if (c.outcome != Outcome::Local) {
      EXPECT_EQ(connectsSent(), 0u);
    }
    // With no identifier there is nothing to ask about, so the failure is decided without a
    // request. The log line is expected in both such rows, also where the delegate has no failure
    // operation.
    if (!c.stable && !c.remoteController) {
      EXPECT_EQ(routeRequestsSent(), 0u);
      EXPECT_TRUE(log.contains("No remoteId/stableId for this WHB peripheral"));
    }
    manager.reset();
  }
}

// The failing reply reaches a manager whose delegate has since gained a failure operation, and
// still nothing is told: what counts is what the delegate could do when the request began.
TEST_F(RelayConnectionTest, TheRouteReplyReportsByTheDelegateFlagsOfTheRequestsStart) {
  world->setWhbRoute("stable-1", Route::failing(1702));
  ASSERT_NO_FATAL_FAILURE(startManager(0));
  peripheral->setStableIdentifier("stable-1");
  // The caller's queue is held until the delegate has changed, so the reply comes after it.
  auto hold = std::make_shared<platform::Semaphore>();
  // The wait is bounded, so an assertion that fails before the signal does not block the queue for
  // good.
  queue->async([hold] { hold->waitFor(kDeadline); });
  connectThroughRelay();
  // Shows that the request left under the first delegate. Replacing the delegate earlier would
  // test an ordinary failure instead.
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdWhbRouteRequest, 1, kDeadline));
  auto keep = told;
  // Held until the test ends, so its silence cannot come from its having been released.
  Ref<LXCentralManagerDelegate> failing = makeDelegate(kNone);
  failing->didFailToConnectPeripheral = [keep](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& p,
                                               const Ref<platform::Error>& e) {
    keep->add({"failed", p, e, p->state()});
  };
  manager->setDelegate(failing);
  hold->signal();
  worldBarrier();
  ASSERT_TRUE(drainQueue(queue));
  EXPECT_EQ(told->count(), 0u);
}

TEST_F(RelayConnectionTest, ARouteRequestLostToTheTransportReportsTheTransportsError) {
  ASSERT_NO_FATAL_FAILURE(startManager(kFail));
  peripheral->setStableIdentifier("stable-1");
  auto taken = std::make_shared<platform::Semaphore>();
  lxdaemon::Expectation never;
  never.description = "the route request, never answered";
  never.service = lxdaemon::kLEAttributeService;
  never.matches = [](const IpcValue& m) { return LXManagerFrame::msgId(m) == kLXMsgIdWhbRouteRequest; };
  never.action = [taken](const lxdaemon::ReceivedFrame& frame) {
    // Leaves the request pending, so that the restart below is what ends it.
    frame.withholdReply();
    taken->signal();
  };
  daemon().expect(never);
  connectThroughRelay();
  ASSERT_TRUE(waitForSignal(*taken, "the route request"));
  daemon().restart();  // the daemon goes away with the request unanswered
  ASSERT_TRUE(told->waitForCount(1, "the failure"));
  const Told t = told->values()[0];
  EXPECT_EQ(t.op, "failed");
  ASSERT_TRUE(t.error);
  // An answer without a route gives an error in the internal domain, as code 33 does in the route
  // table's rows. A different domain shows that the transport's own error was passed on.
  EXPECT_NE(t.error->domain(), LXInternalErrorDomain);  // not the made-up "no route"
}

TEST_F(RelayConnectionTest, ARouteRequestTheGateRefusesIsDroppedSilently) {
  world->setWhbRoute("stable-1", Route::failing(1702));
  ASSERT_NO_FATAL_FAILURE(startManager(kFail));
  world->setPowerState(LXManagerStatePoweredOff);
  // The manager has to know it is powered off before the connect, or the request could still pass.
  ASSERT_TRUE(recorder->states.waitForMatch([](LXManagerState s) { return s == LXManagerStatePoweredOff; }, "off"));
  peripheral->setStableIdentifier("stable-1");
  connectThroughRelay();
  worldBarrier();
  ASSERT_TRUE(drainQueue(queue));
  // The route is set to fail and the delegate has the failure operation, so a request that got
  // through would show up both here and in `told`.
  EXPECT_EQ(routeRequestsSent(), 0u);
  EXPECT_EQ(told->count(), 0u);
}

TEST_F(RelayConnectionTest, AFailedActivationEndsTheRelayAndReportsTheConnectionsError) {
  // Set before the connect, because the relay is made and activated in the course of it.
  factory.setActivationError(platform::Error::make("test.relay", 7));
  // With both operations present, `op` shows which one the manager chose: an activation that fails
  // counts as a failed connect, not as a disconnection.
  ASSERT_NO_FATAL_FAILURE(startManager(kFail | kDisconnect));
  peripheral->setRemoteControllerId("host-2");
  connectThroughRelay();
  ASSERT_TRUE(told->waitForCount(1, "the failure"));
  const Told t = told->values()[0];
  EXPECT_EQ(t.op, "failed");
  ASSERT_TRUE(t.error);
  EXPECT_EQ(t.error->domain(), "test.relay");
  EXPECT_EQ(t.error->code(), 7);
  auto relay = factory.last();
  EXPECT_TRUE(relay->invalidated());
  // Both lookups are emptied, by local and by remote identifier, so nothing leads to the ended
  // relay any more.
  EXPECT_FALSE(manager->getCnxInstanceForIdentifier(peripheral->identifier()));
  EXPECT_FALSE(manager->getWhbLocalIdForRemoteId(*relay->peerDeviceIdentifier()));
}

TEST_F(RelayConnectionTest, AnInterruptionDisconnectsThePeripheralBeforeTheDelegateHears) {
  for (unsigned members : {kDisconnect, kTimestampedDisconnect}) {
    SCOPED_TRACE(members == kDisconnect ? "didDisconnectPeripheral" : "only the timestamped operation");
    ASSERT_NO_FATAL_FAILURE(startManager(kFail | members));
    peripheral->setRemoteControllerId("host-2");
    connectThroughRelay();
    // The factory's list spans both passes, so its size is the number of the newest relay: 1 in
    // the first pass and 2 in the second.
    auto relay = activatedRelay(factory.made().size());
    ASSERT_TRUE(relay);
    // The peripheral is connected through the relay.
    relay->answer(
        LXManagerFrame::make(74, Value(Dict{{kLXMsgArgDeviceUUID, Value(*relay->peerDeviceIdentifier())}})));  // 92
    // Without this wait the peripheral might not have been connected yet, and finding it
    // disconnected at the end would prove nothing.
    ASSERT_TRUE(pollUntil([&] { return peripheral->state() == LXPeripheralStateConnected; }, "connected"));
    relay->interrupt();
    ASSERT_TRUE(pollUntil([&] { return relay->invalidated(); }, "the relay to end"));
    // The relay can end before the delegate call has run on the caller's queue; draining lets that
    // call land before the count is read.
    ASSERT_TRUE(drainQueue(queue));
    EXPECT_FALSE(manager->getCnxInstanceForIdentifier(peripheral->identifier()));
    EXPECT_FALSE(manager->getWhbLocalIdForRemoteId(*relay->peerDeviceIdentifier()));
    EXPECT_EQ(peripheral->state(), LXPeripheralStateDisconnected);
    if (members == kDisconnect) {
      ASSERT_EQ(told->count(), 1u);
      const Told t = told->values()[0];
      EXPECT_EQ(t.op, "disconnected");
      // The state as the callback saw it, which is what proves the order of the two steps.
      EXPECT_EQ(t.stateThen, LXPeripheralStateDisconnected);
      expectError(t.error, 51);
    } else {
      EXPECT_EQ(told->count(), 0u);  // bit 4 is clear
    }
    manager.reset();
  }
}

TEST_F(RelayConnectionTest, DisconnectionThroughTheRelayEndsItAndTheNextConnectStartsOver) {
  ASSERT_NO_FATAL_FAILURE(startManager(kFail | kDisconnect));
  peripheral->setRemoteControllerId("host-2");
  connectThroughRelay();
  auto relay = activatedRelay();
  ASSERT_TRUE(relay);
  // Copied while the relay is in use, for the lookup after it has ended.
  const std::string remote = *relay->peerDeviceIdentifier();
  relay->answer(LXManagerFrame::make(76, Value(Dict{{kLXMsgArgDeviceUUID, Value(remote)}})));  // 94
  ASSERT_TRUE(told->waitForCount(1, "the disconnection"));
  EXPECT_EQ(told->values()[0].op, "disconnected");
  EXPECT_TRUE(relay->invalidated());
  EXPECT_FALSE(manager->getCnxInstanceForIdentifier(peripheral->identifier()));
  EXPECT_FALSE(manager->getWhbLocalIdForRemoteId(remote));
  // The relay is gone: messages about the peripheral go to this host's daemon again, and a
  // new connect makes a new relay connection.
  peripheral->setRemoteControllerId("host-2");
  connectThroughRelay();
  // The first relay stays in the factory's list after it has ended, so the new one is number 2.
  auto second = activatedRelay(2);
  ASSERT_TRUE(second);
  EXPECT_NE(second, relay);
  // Still just the disconnection: the second connect reported no failure.
  EXPECT_EQ(told->count(), 1u);
}

TEST_F(RelayConnectionTest, RetrievingARelayedPeripheral) {
  ASSERT_NO_FATAL_FAILURE(startManager(kFail));
  const Uuid far = Uuid::random();
  const Uuid uncached = Uuid::random();
  world->setWhbLocalDevice("stable-cached", peripheral->identifier());
  world->setWhbLocalDevice("stable-uncached", uncached);
  // A null `stable` leaves the key out altogether, which is the last case below. The device and
  // the remote controller are the same in all four.
  auto info = [&](const char* stable) {
    Dict d{{kLXMsgArgDeviceUUID, Value(far)}, {kLXMsgArgWhbRemoteControllerId, Value("host-2")}};
    if (stable) d.emplace(kLXMsgArgWhbStableIdentifier, Value(stable));
    return d;
  };
  // Known here and cached: that peripheral.
  EXPECT_EQ(manager->retrieveWhbLXPeripheralWithInfo(info("stable-cached")), peripheral);
  // The cached object is reused and takes on the stable identifier from the info.
  EXPECT_EQ(peripheral->stableIdentifier(), "stable-cached");
  // Known here, not cached: a local peripheral without the remote controller.
  auto local = manager->retrieveWhbLXPeripheralWithInfo(info("stable-uncached"));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->identifier(), uncached);
  EXPECT_EQ(local->stableIdentifier(), "stable-uncached");
  // The info named "host-2", but a device known to this host is reached directly, so the
  // controller is left out.
  EXPECT_EQ(local->remoteControllerId(), std::nullopt);
  // Not known here: the info's own device, with its remote controller.
  auto remote = manager->retrieveWhbLXPeripheralWithInfo(info("stable-far"));
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->identifier(), far);
  EXPECT_EQ(remote->stableIdentifier(), "stable-far");
  EXPECT_EQ(remote->remoteControllerId(), "host-2");
  // No stable identifier: none, and nothing asked.
  EXPECT_FALSE(manager->retrieveWhbLXPeripheralWithInfo(info(nullptr)));
  // Four calls but three requests, as the one without a stable identifier ends before asking.
  EXPECT_EQ(world->receivedArgs(client, kLXMsgIdWhbRetrievePeripheral).size(), 3u);
}

TEST_F(RelayConnectionTest, WithoutARelayConnectionTheConnectFailsWithDeviceNotFound) {
  // Made after the fixture's factory and with false, it leaves the manager without a relay
  // connection to use. It has to exist before the connect and stays until the test ends.
  FakeRelayFactory none(false);
  ASSERT_NO_FATAL_FAILURE(startManager(kFail));
  peripheral->setRemoteControllerId("host-2");
  platform::log::CaptureSink log;
  connectThroughRelay();
  ASSERT_TRUE(told->waitForCount(1, "the failure"));
  // The same code that the route table's rows expect for an unknown stable identifier, here
  // reached without any route request.
  expectError(told->values()[0].error, 48);
  EXPECT_TRUE(log.contains("No WHB cnx can be made for peripheral"));
}

}  // namespace
}  // namespace lxtest
