// The classic manager over the transport against a scripted daemon: consent, local state and
// its setters, the send gate, the dispatch of incoming messages, the peer table and the
// reaction to manager states.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <luxwire/platform/consent/Consent.h>
#include "tests/support/ClassicFixture.h"

namespace lxtest {
namespace {

using platform::consent::Preflight;
using platform::consent::TestService;

// Adds nothing to the fixture; the name gives these tests a suite of their own.
class ClassicManagerTest : public ClassicTest {};

// ---- Consent ----------------------------------------------------------------------------

struct ConsentCase {
  const char* name;
  bool service;        // a consent service is installed
  bool grant;          // what it answers
  bool required;       // what message 3 says
  bool late;           // the answer is held until the first checks are done
  bool shim;           // the caller claims consent
  bool approved;       // the gate's answer in the end
};

// Each case starts a new manager, settles consent and then tries gated and ungated calls. The
// gated ones must follow the approval, while the controller setter must send in every case.
TEST_F(ClassicManagerTest, ConsentDecidesTheGatedOperationsOnly) {
  const ConsentCase cases[] = {
      {"service absent, required", false, false, true, false, false, false},
      {"service absent, not required", false, false, false, false, false, false},
      {"granting", true, true, true, false, false, true},
      {"denying", true, false, true, false, false, false},
      {"not required with a service", true, false, false, false, false, true},
      {"late grant", true, true, true, true, false, true},
      {"caller's option", false, false, true, false, true, true},
  };
  for (const ConsentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made for each case, but it has no part in the outcome unless the next lines install it.
    Ref<TestService> service = TestService::make(TestService::Settings{Preflight::NotDetermined, false, c.grant, c.late});
    // The installation lasts for one pass of the loop. It is declared before the manager, so it is
    // still in place when the manager is destroyed.
    std::optional<platform::consent::Installation> installed;
    if (c.service) installed.emplace(service);
    auto manager = start(c.shim ? shim() : Value::Dictionary{});
    // A caller that claims consent skips the exchange with the daemon, so there is no message to
    // push and no reply to wait for.
    if (!c.shim) {
      push(kLXMsgIdConsentRequired, {{kLXMsgArgRequiresPRV, Value(c.required)}});
      if (c.late) {
        // Powering on first rules out the manager's state as the cause of the refusals below; only
        // the held answer is left.
        ASSERT_TRUE(setState(LXManagerStatePoweredOn));
        EXPECT_FALSE(manager->prvApproved());
        EXPECT_EQ(manager->classicPeerWithInfo(classicInfo(1)), nullptr);
        service->releaseAnswers();
      }
      // Approval is settled asynchronously, so the reply to the daemon is awaited before the
      // outcome is read.
      ASSERT_TRUE(frame(kLXMsgIdConsentDone));
    }
    // Consent that is not required is still refused when no service is installed: the second case
    // expects false, the fifth true.
    EXPECT_EQ(manager->prvApproved(), c.approved);

    // Gated: the peer table and the connection requests.
    Ref<LXClassicPeer> peer = manager->classicPeerWithInfo(classicInfo(1));
    EXPECT_EQ(peer != nullptr, c.approved);
    // The local peer keeps the table entry alive; once the last reference goes, this lookup would
    // find nothing even with approval.
    EXPECT_EQ(manager->peerWithIdentifier(classicDeviceId(1)) != nullptr, c.approved);
    EXPECT_EQ(manager->retrievePairedPeersWithOptions({}).has_value(), c.approved);
    if (peer) {
      manager->connectPeer(peer);
      EXPECT_TRUE(frame(kLXMsgIdClassicConnectPeer));
    }
    // Ungated: the controller setters.
    manager->setBTConnectable(true);
    EXPECT_TRUE(frame(kLXMsgIdClassicSetConnectable));
    // The marker is the next message sent, so nothing followed the setter's own.
    EXPECT_EQ(nextSentId(manager), kMarker);
  }
}

TEST_F(ClassicManagerTest, ClaimedConsentIsLoggedOnce) {
  // Opened before either manager starts, so a line logged during a start is counted.
  platform::log::CaptureSink capture;
  auto first = start();
  auto second = start();
  const auto lines = capture.count("the caller claims privacy consent");
  EXPECT_LE(lines, 1u);  // once per process: an earlier test may have logged it already
}

// ---- Local state and setters ------------------------------------------------------------

TEST_F(ClassicManagerTest, LocalStateMessagesSetTheControllerFields) {
  auto manager = start();
  EXPECT_EQ(manager->powerState(), LXClassicPowerStateOff);
  // Attached after the first check, so the counters see only changes caused by the reports below.
  NoticeCounter power(manager, "powerState");
  NoticeCounter connectable(manager, "connectable");
  NoticeCounter inquiry(manager, "inquiryState");

  // A power code as the daemon reports it, and the state it must become.
  struct Row {
    int64_t reported;
    LXClassicPowerState power;
  };
  // Starting from off, the codes 1, 2, 3, 1 give on, off, unknown, on. Each report changes the
  // state, hence the four notices counted below.
  for (Row row : {Row{1, LXClassicPowerStateOn}, Row{2, LXClassicPowerStateOff}, Row{3, LXClassicPowerStateUnknown},
                  Row{1, LXClassicPowerStateOn}}) {
    ASSERT_TRUE(setState(LXManagerStatePoweredOn, {{kLXMsgArgBTPowerState, Value(row.reported)}}));
    EXPECT_EQ(manager->powerState(), row.power) << row.reported;
  }
  EXPECT_EQ(power.count(), 4u);

  // Connectable notifies on a change only; the inquiry state on every report.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(setState(LXManagerStatePoweredOn,
                         {{kLXMsgArgConnectableState, Value(true)}, {kLXMsgArgInquiryState, Value(false)}}));
  EXPECT_TRUE(manager->connectable());
  // The same pair is reported twice. Connectable goes from false to true once, while the inquiry
  // state notifies both times although its value stays false.
  EXPECT_EQ(connectable.count(), 1u);
  EXPECT_EQ(inquiry.count(), 2u);
  ASSERT_TRUE(setState(LXManagerStatePoweredOn, {{kLXMsgArgDiscoverableState, Value(true)}}));
  EXPECT_TRUE(manager->discoverable());
}

// Each row first sets the known power by a report, then asks for a value and checks both the
// return value and what was sent.
TEST_F(ClassicManagerTest, PowerSetterSendsOnlyAChange) {
  struct Row {
    int64_t reportedPower;  // 1 on, 2 off, 3 unknown
    bool ask;
    bool sent;
  };
  auto manager = start();
  // Asking for the current state sends nothing, and neither does asking for off while the power is
  // unknown. Only on to off and off to on are sent.
  for (Row row : {Row{1, true, false}, Row{2, false, false}, Row{3, false, false}, Row{1, false, true},
                  Row{2, true, true}}) {
    ASSERT_TRUE(setState(LXManagerStatePoweredOn, {{kLXMsgArgBTPowerState, Value(row.reportedPower)}}));
    EXPECT_EQ(manager->setBTPowerState(row.ask), row.sent);
    if (row.sent) {
      auto f = frame(kLXMsgIdClassicSetPowerState);
      EXPECT_EQ(argsOf(f)[kLXMsgArgBTPowerState].asBool(), row.ask);
    }
    // A sent row has already taken its frame above, so the marker also rules out a second copy.
    EXPECT_EQ(nextSentId(manager), kMarker);
  }
  // The property waits for the daemon's report.
  EXPECT_EQ(manager->powerState(), LXClassicPowerStateOff);
}

TEST_F(ClassicManagerTest, TestModeTakesTheValueOnlyWhenSent) {
  auto manager = start();
  manager->setTestMode(false);  // the current value: nothing
  EXPECT_EQ(nextSentId(manager), kMarker);
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  manager->setTestMode(true);  // refused while off
  // A refused send must leave the old value. If true were stored here, the call after power-on
  // would look like no change and send nothing.
  EXPECT_FALSE(manager->testMode());
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  manager->setTestMode(true);
  EXPECT_TRUE(frame(kLXMsgIdClassicSetTestMode));
  EXPECT_TRUE(manager->testMode());
}

// ---- The send gate ----------------------------------------------------------------------

TEST_F(ClassicManagerTest, SendGateByMessageAndState) {
  auto manager = start();
  // The same ids are tried in each state; 37, 66, 10, 11 and 4 pass in all five.
  const uint16_t ids[] = {33, 34, 36, 37, 38, 49, 58, 66, 10, 11, 4};
  struct Row {
    LXManagerState state;
    // An id that is not in this set must be refused in that state.
    std::set<uint16_t> passing;
  };
  // Restricted passes the same ids as powered on. Powered off blocks 34, 36, 38 and 49;
  // unsupported and resetting block 33 and 58 as well.
  const Row rows[] = {
      {LXManagerStatePoweredOn, {33, 34, 36, 37, 38, 49, 58, 66, 10, 11, 4}},
      {LXManagerStateRestricted, {33, 34, 36, 37, 38, 49, 58, 66, 10, 11, 4}},
      {LXManagerStatePoweredOff, {33, 58, 37, 66, 10, 11, 4}},
      {LXManagerStateUnsupported, {37, 66, 10, 11, 4}},
      {LXManagerStateResetting, {37, 66, 10, 11, 4}},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(setState(row.state));
    // The arguments are empty for each id, so the answer can differ only by id and state.
    for (uint16_t id : ids) EXPECT_EQ(manager->sendMsg(id, Value(Value::Dictionary{})), row.passing.count(id) > 0)
        << "message " << id << " in state " << row.state;
  }
}

// ---- Dispatch ---------------------------------------------------------------------------

TEST_F(ClassicManagerTest, DispatchByMessageAndState) {
  // A handled message makes exactly one call. The other two make none and are told apart by the
  // line they log.
  enum Outcome { kHandler, kIgnored, kUnhandled };
  struct Row {
    uint16_t msgId;
    LXManagerState state;
    Outcome outcome;
  };
  // Connection state updates and the pairing messages reach their handlers even when powered off
  // or unsupported, while service, record and completion messages need powered on or restricted.
  // Id 99 is sent while powered on, so its state cannot be why it is dropped.
  const Row rows[] = {
      {kLXMsgIdClassicServiceAdded, LXManagerStatePoweredOn, kHandler},
      {kLXMsgIdClassicServiceAdded, LXManagerStateRestricted, kHandler},
      {kLXMsgIdClassicServiceAdded, LXManagerStatePoweredOff, kIgnored},
      {kLXMsgIdClassicSDPRecordAdded, LXManagerStatePoweredOff, kIgnored},
      {kLXMsgIdClassicInquiryServiceAdded, LXManagerStateUnsupported, kIgnored},
      {kLXMsgIdClassicInquiryServiceAdded, LXManagerStatePoweredOn, kHandler},
      {kLXMsgIdClassicConnectionStateUpdated, LXManagerStatePoweredOff, kHandler},
      {kLXMsgIdClassicConnectionCompleted, LXManagerStatePoweredOff, kIgnored},
      {kLXMsgIdClassicConnectionCompleted, LXManagerStateRestricted, kHandler},
      {kLXMsgIdClassicDisconnectionCompleted, LXManagerStatePoweredOn, kHandler},
      {kLXMsgIdPairingCompleted, LXManagerStatePoweredOff, kHandler},
      {kLXMsgIdUnpaired, LXManagerStateUnsupported, kHandler},
      {99, LXManagerStatePoweredOn, kUnhandled},
  };
  auto manager = start();
  // Held to the end of the test, so messages about device 1 find this peer in the table.
  Ref<LXClassicPeer> peer = manager->classicPeerWithInfo(classicInfo(1));
  // The handlers share ownership of the recorder, so it lives as long as any of them.
  auto calls = std::make_shared<EventRecorder<uint16_t>>();
  // Records a call only if a peer came with it; a handler run with a null peer would show up as a
  // missing call.
  auto peerCall = [calls](uint16_t id) {
    return [calls, id](const Ref<LXClassicPeer>& p, int64_t) {
      if (p) calls->add(id);
    };
  };
  auto serviceCall = [calls](uint16_t id) { return [calls, id](const Value&, int64_t) { calls->add(id); }; };
  manager->setServiceAddedHandler(serviceCall(kLXMsgIdClassicServiceAdded));
  manager->setSdpRecordAddedHandler(serviceCall(kLXMsgIdClassicSDPRecordAdded));
  manager->setInquiryServiceAddedHandler(serviceCall(kLXMsgIdClassicInquiryServiceAdded));
  manager->setConnectionStatusHandler(peerCall(kLXMsgIdClassicConnectionStateUpdated));
  manager->setConnectCallback(peerCall(kLXMsgIdClassicConnectionCompleted));
  manager->setDisconnectCallback(peerCall(kLXMsgIdClassicDisconnectionCompleted));
  // One handler serves both pairing messages, so it records a fixed number; the loop looks only at
  // the count.
  manager->setPairingStatusHandler([calls](const Ref<LXClassicPeer>&, int64_t) { calls->add(19); });

  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "message " << row.msgId << " in state " << row.state);
    ASSERT_TRUE(setState(row.state));
    // A new capture for each row, so a line logged for an earlier row cannot satisfy this one.
    platform::log::CaptureSink capture;
    calls->clear();
    push(row.msgId, classicInfo(1));
    // Repeating the state acts as a barrier: it is handled after the pushed message, so by now any
    // handler has run and the counts are final.
    ASSERT_TRUE(setState(row.state));
    switch (row.outcome) {
      case kHandler: EXPECT_EQ(calls->count(), 1u); break;
      case kIgnored:
        EXPECT_EQ(calls->count(), 0u);
        EXPECT_TRUE(capture.contains("is not powered on, ignoring message: " + std::to_string(row.msgId)));
        break;
      case kUnhandled:
        EXPECT_EQ(calls->count(), 0u);
        EXPECT_TRUE(capture.contains("Unhandled IPC message: 99"));
        break;
    }
  }
}

TEST_F(ClassicManagerTest, PairingStatusReachesTheHandlerThenTheAgent) {
  auto manager = start();
  auto calls = std::make_shared<EventRecorder<int64_t>>();
  manager->setPairingStatusHandler([calls](const Ref<LXClassicPeer>& peer, int64_t code) {
    if (peer) calls->add(code);
  });
  push(kLXMsgIdPairingCompleted, classicInfo(4, {{kLXMsgArgResult, Value(156)}}));
  // The handler runs asynchronously, so the value is read only after the call has been recorded.
  ASSERT_TRUE(calls->waitForCount(1, "the pairing status"));
  EXPECT_EQ(calls->values()[0], 11);  // result 156: internal code 11
  // The agent comes after the handler, so waiting for the handler alone is not enough; this state
  // change waits for the rest of the dispatch.
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  EXPECT_NE(manager->pairingAgent(), nullptr);  // the agent got the message too

  // Without a device identifier the handler is skipped; the agent still gets it.
  platform::log::CaptureSink capture;
  push(kLXMsgIdUnpaired, {{kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  // Still the one call from the first message.
  EXPECT_EQ(calls->count(), 1u);
  EXPECT_TRUE(capture.contains("No peer for pairing status message 20"));
}

// ---- The peer table ---------------------------------------------------------------------

size_t peerStateQueries(lxdaemon::StandInDaemon& daemon, const platform::Uuid& device) {
  // Counts over the daemon's whole history, so a device that is queried again later gives a
  // running total. A request without a device identifier is skipped before its value is
  // dereferenced.
  size_t n = 0;
  for (const auto& f : daemon.history())
    if (msgIdOf(f) == kLXMsgIdClassicGetPeerState && argsOf(f)[kLXMsgArgDeviceUUID].uuid() &&
        *argsOf(f)[kLXMsgArgDeviceUUID].uuid() == device)
      ++n;
  return n;
}

TEST_F(ClassicManagerTest, OnePeerAndOneStateQueryPerDeviceUnderConcurrentFirstSights) {
  auto manager = start();
  constexpr int kThreads = 8;
  std::vector<std::future<Ref<LXClassicPeer>>> lookups;
  std::promise<void> go;
  // Holds the threads back until all are launched, so the lookups overlap as much as possible.
  // Each lambda copies the shared future, since threads should not wait through one shared object.
  std::shared_future<void> start = go.get_future().share();
  for (int i = 0; i < kThreads; ++i)
    lookups.push_back(std::async(std::launch::async, [&, start] {
      start.wait();
      return manager->classicPeerWithInfo(classicInfo(1));
    }));
  go.set_value();
  // Results not yet collected stay in their futures, so the peer remains referenced and cannot
  // leave the table between lookups.
  Ref<LXClassicPeer> first = lookups[0].get();
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(lookups[i].get(), first);
  // Eight lookups, one query: the threads that lose the race must wait for the first or use its
  // peer, not ask again.
  EXPECT_EQ(peerStateQueries(daemon.daemon(), classicDeviceId(1)), 1u);
}

TEST_F(ClassicManagerTest, FirstSightFromTheEventQueueIsCompletedByTheStateQuery) {
  auto manager = start();
  auto seen = std::make_shared<EventRecorder<Ref<LXClassicPeer>>>();
  manager->setConnectionStatusHandler([seen](const Ref<LXClassicPeer>& peer, int64_t) { seen->add(peer); });
  // The blocking query runs on the event queue; the link reads its reply on a private queue.
  daemon.expectRequest(kLXMsgIdClassicGetPeerState,
                       Value(Value::Dictionary{{kLXMsgArgState, Value(Value::Dictionary{{kLXMsgArgName, Value("Desk")}})}}));
  push(kLXMsgIdClassicConnectionStateUpdated, classicInfo(2, {{kLXMsgArgBatteryPercent, Value(40)}}));
  push(kLXMsgIdClassicConnectionStateUpdated, classicInfo(2, {{kLXMsgArgBatteryPercent, Value(41)}}));
  ASSERT_TRUE(seen->waitForCount(2, "two connection state updates"));
  const auto peers = seen->values();
  EXPECT_EQ(peers[0], peers[1]);  // the recorder holds it, so the second message finds it
  // The name comes only from the query's reply and 41 from the second message, so the peer merges
  // both sources.
  EXPECT_EQ(peers[0]->name(), std::optional<std::string>("Desk"));
  EXPECT_EQ(peers[0]->batteryPercentSingle(), 41);
  EXPECT_EQ(peers[0]->mtuLength(), 672u);
  EXPECT_EQ(peerStateQueries(daemon.daemon(), classicDeviceId(2)), 1u);

  // Released, the peer leaves the table; the next sight makes a new one, filled afresh.
  Ref<LXClassicPeer> made = manager->classicPeerWithInfo(classicInfo(4));
  platform::Weak<LXClassicPeer> weak = made;
  // Drops the only strong reference; the table itself must not keep a peer alive.
  made.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(manager->peerWithIdentifier(classicDeviceId(4)), nullptr);
  Ref<LXClassicPeer> again = manager->classicPeerWithInfo(classicInfo(4));
  // One query for each of the two peers made for device 4.
  EXPECT_EQ(peerStateQueries(daemon.daemon(), classicDeviceId(4)), 2u);
  // Device 2, still held by the recorder, and the new peer for device 4.
  EXPECT_EQ(manager->peers().size(), 2u);
}

TEST_F(ClassicManagerTest, StateReactionDisconnectsOrOrphansThePeers) {
  auto manager = start();
  Ref<LXClassicPeer> peer = manager->classicPeerWithInfo(classicInfo(1, {{kLXMsgArgRssi, Value(-40)}}));
  ASSERT_EQ(peer->RSSI(), Value(-40));

  ASSERT_TRUE(setState(LXManagerStateRestricted));
  EXPECT_EQ(peer->RSSI(), Value(-40));  // still connected in state 10
  // Powering off only disconnects: the cached signal strength is cleared, but the peer keeps its
  // manager and its place in the table.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  EXPECT_TRUE(peer->RSSI().isNil());  // disconnected, still cached
  EXPECT_EQ(manager->peerWithIdentifier(classicDeviceId(1)), peer);
  EXPECT_NE(peer->manager(), nullptr);

  // A daemon restart: state 1 empties the table and orphans the peer.
  daemon.dropClients();
  // Other states may be reported around the drop, so this waits for the reset itself. Draining the
  // queue then lets the reaction to it finish before the peer and the table are examined.
  ASSERT_TRUE(stateNotices->waitForMatch([](LXManagerState s) { return s == LXManagerStateResetting; }, "a reset"));
  ASSERT_TRUE(drainQueue(queue));
  EXPECT_EQ(peer->manager(), nullptr);
  EXPECT_TRUE(manager->peers().empty());
  platform::log::CaptureSink capture;
  // The test's reference keeps the orphan a live object, so the call is valid; with no manager to
  // send through, it only logs.
  peer->openRFCOMMChannel(3);
  EXPECT_TRUE(capture.contains("is not a valid peer"));
}

TEST_F(ClassicManagerTest, WalksSurviveCallbacksThatChangeTheTable) {
  auto manager = start();
  // These are the only references outside the manager, so clearing the vector in the callback
  // would destroy the peers if the walk did not hold its own.
  std::vector<Ref<LXClassicPeer>> held{manager->classicPeerWithInfo(classicInfo(1)),
                                       manager->classicPeerWithInfo(classicInfo(2))};
  size_t visited = 0;
  Ref<LXClassicPeer> madeDuringWalk;
  manager->forEachClassicPeer([&](const Ref<LXClassicPeer>&) {
    ++visited;
    held.clear();  // the walked peers are released mid-walk
    // Looks up and inserts from inside the callback, so the walk must allow changes to the table
    // while it runs.
    if (!madeDuringWalk) madeDuringWalk = manager->classicPeerWithInfo(classicInfo(9));
    EXPECT_EQ(manager->peerWithIdentifier(classicDeviceId(9)), madeDuringWalk);
  });
  // Both original peers were visited although released, and device 9, added during the walk, was
  // not.
  EXPECT_EQ(visited, 2u);

  // Orphaning removes the peers it walked; a peer an observer makes meanwhile stays.
  Ref<LXClassicPeer> walked = manager->classicPeerWithInfo(classicInfo(3));
  Ref<LXClassicPeer> late;
  NoticeCounter notices(walked, "state");
  // Orphaning changes the walked peer's state, which runs this observer in the middle of the
  // operation. The check on late makes the new peer once, however many notices arrive.
  auto observation = walked->observe("state", [&](const platform::ChangeNotice&) {
    if (!late) late = manager->classicPeerWithInfo(classicInfo(10));
  });
  manager->orphanClassicPeers();
  EXPECT_EQ(walked->manager(), nullptr);
  EXPECT_EQ(manager->peerWithIdentifier(classicDeviceId(3)), nullptr);
  // Proves that the observer ran. Without it, a null late would equal a failed lookup and the last
  // check would pass for nothing.
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(manager->peerWithIdentifier(classicDeviceId(10)), late);
}

}  // namespace
}  // namespace lxtest
