// The discovery session in direct mode (inside the daemon, through the server object), in
// mock mode, and with a test listener endpoint.
#include <future>

#include <luxwire/core/LXError.h>
#include "daemon/StandInDaemonServer.h"
#include <luxwire/records/LXUseCase.h>
#include <luxwire/platform/log/Log.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"
#include "tests/support/DaemonFixture.h"

using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

// Drives discovery sessions that skip the usual IPC activation and checks which parts still reach
// the daemon. While an LXDaemonServerScope is in place, an activating session talks to server_ and
// reads its device map; a mock ID keeps activation in process; a test endpoint forces IPC even
// inside the scope. Handlers append strings to a shared Events list, and the tests wait for a
// count, then usually drain the queue so that a surplus event would show in the comparison. The
// fixture's daemon runs alongside, so connection and frame counts show what crossed the transport.
class DiscoveryModes : public DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    // One criterion is enough for a match: "wanted" carries flag 0x10 but not type 9, "typed"
    // carries type 9 but not the flag, and "other" has neither and must stay unreported.
    LXDaemonServer::DeviceMap map;
    auto wanted = makeDevice("wanted");
    wanted->setDiscoveryFlags(0x10);
    auto typed = makeDevice("typed");
    LXDiscoveryTypesAddType(typed->discoveryTypesInternalPtr(), 9);
    map["wanted"] = wanted;
    map["typed"] = typed;
    map["other"] = makeDevice("other");
    server_.setDeviceMap(map);
  }

  // A direct session wanting flag 0x10 and type 9.
  Ref<LXDiscovery> makeDirect(const std::shared_ptr<Events>& events) {
    auto d = makeDiscovery(events);
    d->setDiscoveryFlags(0x10);
    d->addDiscoveryType(9);
    return d;
  }

  // Unlike activate(), this expects no frame to answer. Success is recorded as "activated 0" and
  // failure as "activated" with the error's code, so the completion can be compared in one list
  // with the device events.
  void activateRecorded(const Ref<LXDiscovery>& d, const std::shared_ptr<Events>& events) {
    d->activateWithCompletion([events](const Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
  }

  // As a fixture member it outlives the scope objects in the test bodies, which are handed its
  // address.
  lxdaemon::StandInDaemonServer server_;
};

TEST_F(DiscoveryModes, DirectActivationReportsTheMatchingDevicesOfTheServer) {
  LXDaemonServerScope scope(&server_);
  server_.setCompletionDelay(std::chrono::milliseconds(5));  // completions come from the server's thread
  auto events = std::make_shared<Events>();
  auto d = makeDirect(events);
  activateRecorded(d, events);
  ASSERT_TRUE(events->waitForCount(3, "completion and two devices"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "found typed", "found wanted"}));
  EXPECT_EQ(d->mode(), LXSessionMode::Direct);
  EXPECT_EQ(d->bluetoothState(), 0);  // the direct path sets no state
  // The exact list also fixes the order: the session is announced to the server first, and the map
  // is read after that.
  EXPECT_EQ(server_.calls(), (Strings{platform::format("activateLXDiscovery CID 0x%X", d->clientID()), "deviceMap"}));
  EXPECT_EQ(daemon().connectionCount(), 0u);

  // No update while direct; the finish still travels over IPC.
  d->setDiscoveryFlags(0x20);
  d->finish();
  // Had the flag change above sent an update, that frame would come out first and the type check
  // would fail.
  auto frame = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(frame), "DscF");
  daemon().reply(frame, IpcValue::makeDictionary());
  // Three events from the activation plus the finish and the invalidation make five. The empty
  // reply holds no summary, hence "none" with code 0.
  ASSERT_TRUE(events->waitForCount(5, "finish and invalidation"));
  EXPECT_EQ(events->values()[3], "finish none 0");
  EXPECT_EQ(events->values()[4], "invalidated");
  EXPECT_EQ(server_.calls().back(), platform::format("invalidateLXDiscovery CID 0x%X", d->clientID()));
}

TEST_F(DiscoveryModes, DirectActivationFailureAndNoMatch) {
  LXDaemonServerScope scope(&server_);
  server_.setActivateError(LXErrorF(-6735, "busy"));
  auto events = std::make_shared<Events>();
  auto d = makeDirect(events);
  activateRecorded(d, events);
  ASSERT_TRUE(events->waitForCount(1, "completion"));
  // Without the drain, a device reported after the completion could arrive too late for the
  // comparison below.
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(), Strings{"activated -6735"});

  server_.setActivateError(nullptr);
  auto quiet = std::make_shared<Events>();
  // This session sets neither flags nor types, so it matches none of the three devices: empty
  // criteria mean nothing is found, not everything.
  auto none = makeDiscovery(quiet);
  activateRecorded(none, quiet);
  ASSERT_TRUE(quiet->waitForCount(1, "completion"));
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(quiet->values(), Strings{"activated 0"});
  EXPECT_TRUE(none->discoveredDevices().empty());
}

TEST_F(DiscoveryModes, DirectCompletionAfterInvalidateReportsActivateAfterInvalidate) {
  LXDaemonServerScope scope(&server_);
  server_.holdActivations(true);
  auto events = std::make_shared<Events>();
  auto d = makeDirect(events);
  activateRecorded(d, events);
  // The activation has to be held inside the server before the invalidation starts. The two waits
  // and the release below pin the order activate, invalidate, complete.
  ASSERT_TRUE(server_.waitForCallCount(1, kDeadline));
  d->invalidate();
  ASSERT_TRUE(server_.waitForCallCount(2, kDeadline));  // the invalidation reached the server
  server_.releaseActivations();
  ASSERT_TRUE(events->waitForCount(2, "completion and invalidation"));
  ASSERT_TRUE(drainQueue(queue_));
  const auto values = events->values();
  // The events are counted instead of compared as a list, so either order of completion and
  // invalidation passes.
  EXPECT_EQ(std::count(values.begin(), values.end(), "activated -71148"), 1);
  EXPECT_EQ(std::count(values.begin(), values.end(), "invalidated"), 1);
  EXPECT_EQ(values.size(), 2u);  // no devices reported
}

TEST_F(DiscoveryModes, DirectClearRequestGoesToTheServer) {
  LXDaemonServerScope scope(&server_);
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  // Type 19 and the micro-location use case are both needed, or the clear request is not sent at
  // all.
  d->addDiscoveryType(19);
  d->setUseCase(LXUseCaseMicroLocation);
  activateRecorded(d, events);
  ASSERT_TRUE(events->waitForCount(1, "completion"));
  d->clearDuplicateFilterCache();
  // The first two calls are the activation and the map read, so the clear request is the third.
  // Type 19 matches no device of the map, which is why the completion was the sole event.
  ASSERT_TRUE(server_.waitForCallCount(3, kDeadline));
  EXPECT_EQ(server_.calls().back(), platform::format("clearDuplicateFilterCache CID 0x%X", d->clientID()));
}

TEST_F(DiscoveryModes, DirectFinishCutByARestartEndsTheSessionWithoutReactivating) {
  LXDaemonServerScope scope(&server_);
  auto events = std::make_shared<Events>();
  auto d = makeDirect(events);
  activateRecorded(d, events);
  ASSERT_TRUE(events->waitForCount(3, "activation"));
  d->finish();  // opens the side connection
  auto finish = nextFrame(lxdaemon::kSessionService);
  ASSERT_EQ(typeOf(finish), "DscF");
  daemon().restart();
  ASSERT_TRUE(events->waitForCount(5, "the finish and the invalidation"));
  ASSERT_TRUE(drainQueue(queue_));
  // The list holds no "interrupted" and no "state 1", which an IPC session reports after a
  // restart; here the cut finish gets the interruption error and the session ends.
  EXPECT_EQ(events->values(),
            (Strings{"activated 0", "found typed", "found wanted",
                     "finish none " + std::to_string(tolvane::kTolvaneConnectionInterruptedErr), "invalidated"}));
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);  // no "DscA"
}

TEST_F(DiscoveryModes, TestEndpointIsUsedEvenInsideTheDaemon) {
  LXDaemonServerScope scope(&server_);
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  d->setTestListenerEndpoint(daemon().listenerEndpoint(lxdaemon::kSessionService));
  auto frame = activate(d, events);
  ASSERT_TRUE(frame);
  EXPECT_EQ(d->mode(), LXSessionMode::IPC);
  daemon().reply(frame, activationReply(5, Strings{"E"}));
  ASSERT_TRUE(events->waitForCount(2, "activation over the endpoint"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "found E"}));
  EXPECT_TRUE(server_.calls().empty());

  // The query blocks until it is answered, so it needs a thread of its own while this one plays
  // the daemon. With a deferred launch it would not start before get(), and nextFrame below would
  // find nothing.
  auto result = std::async(std::launch::async, [endpoint = d->testListenerEndpoint()] {
    Ref<platform::Error> error;
    return LXDiscovery::devicesWithDiscoveryFlagsEndpoint(3, endpoint, &error);
  });
  auto query = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(query), "DsGD");
  daemon().reply(query, IpcValue::makeDictionary({{"devA", devicesArray({"Q"})}}));
  ASSERT_TRUE(waitForFuture(result, "the query over the endpoint"));
  auto devices = result.get();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ(*(*devices)[0]->identifier(), "Q");
}

TEST_F(DiscoveryModes, MockSessionStaysInProcess) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  d->setMockID("mock-1");
  activateRecorded(d, events);
  ASSERT_TRUE(events->waitForCount(1, "completion"));
  EXPECT_EQ(d->mode(), LXSessionMode::Mock);
  d->reportMockDeviceFound(makeDevice("M"));
  d->reportMockDeviceLost(makeDevice("M"));
  ASSERT_TRUE(events->waitForCount(3, "mock reports"));
  EXPECT_TRUE(d->discoveredDevices().empty());  // mock devices stay out of the map
  EXPECT_EQ(daemon().connectionCount(), 0u);

  // A mock session is not exempt from updates: it opens the connection to send one.
  d->setDiscoveryFlags(1);
  auto update = nextUpdate();
  EXPECT_EQ(update.message["dsFl"], IpcValue::uint64(1));

  // Its side connection going away runs the interruption steps, without "DscA".
  daemon().restart();
  // The three earlier events plus "interrupted" and "state 1" make five.
  ASSERT_TRUE(events->waitForCount(5, "interruption"));
  d->invalidate();
  // A report made after invalidate() is dropped: the sixth event is the invalidation, and "late"
  // appears nowhere in the list.
  d->reportMockDeviceFound(makeDevice("late"));
  ASSERT_TRUE(events->waitForCount(6, "invalidation"));
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(),
            (Strings{"activated 0", "found M", "lost M", "interrupted", "state 1", "invalidated"}));
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);
}

TEST_F(DiscoveryModes, MockActivationAfterInvalidateSucceeds) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  d->setMockID("mock-2");
  d->invalidate();
  // There is no connection to wait for, so the invalidation is reported without any activation
  // before it.
  ASSERT_TRUE(events->waitForCount(1, "invalidation at once"));
  activateRecorded(d, events);
  ASSERT_TRUE(events->waitForCount(2, "completion"));
  // An IPC session activated after its invalidation completes with -71148; a mock session
  // completes with 0.
  EXPECT_EQ(events->values(), (Strings{"invalidated", "activated 0"}));
}

}  // namespace
}  // namespace lxtest
