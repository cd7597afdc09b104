// The scalable pipe manager against the stand-in daemon's pipe world: creation, delegate
// flags, endpoint registration and the send gate, unregistration, link requirements,
// statistics, the daemon's endpoint and pipe messages, and the reaction to state changes and
// daemon restarts.
#include <cstring>

#include "platform/assert/Assert.h"
#include <luxwire/platform/queue/Semaphore.h>
#include "tests/support/PipeFixture.h"

namespace lxtest::pipes {
namespace {

using platform::log::CaptureSink;

// The recorder keeps the reported states in order, so 5, 4, 10 stand for PoweredOn, PoweredOff and
// Restricted, and notes for each report whether it ran on the caller's queue. The last part gives
// up the manager and waits for the check-out that follows.
TEST_F(PipeTest, ChecksInOnThePipeServiceWithoutOptionsAndReportsTheStateOnTheCallerQueue) {
  auto manager = start(makeDelegate(kNone));
  auto checkIns = framesWithId(kLXMsgIdCheckIn);
  ASSERT_EQ(checkIns.size(), 1u);
  EXPECT_TRUE(ipcEqual(IpcValue::int64(LXManagerSessionTypeScalablePipe), checkIns[0][kLXMsgArgType]));
  const IpcValue& options = checkIns[0][kLXMsgArgOptions];
  // Without options the check-in may leave the key out or send an empty dictionary, and both are
  // accepted.
  EXPECT_TRUE(options.isNone() || ipcEqual(IpcValue::makeDictionary(), options));
  EXPECT_EQ(recorder->states.values(), std::vector<LXManagerState>{LXManagerStatePoweredOn});
  EXPECT_EQ(manager->state(), LXManagerStatePoweredOn);
  EXPECT_EQ(manager->sharedPairingAgent(), nullptr);

  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  ASSERT_TRUE(setState(LXManagerStateRestricted));
  EXPECT_EQ(recorder->states.values(), (std::vector<LXManagerState>{5, 4, 10}));
  for (bool onQueue : recorder->onCallerQueue.values()) EXPECT_TRUE(onQueue);

  auto checkedOut = std::make_shared<std::promise<void>>();
  auto future = checkedOut->get_future();
  // The expectation must be in place before the manager is released, or the check-out could pass
  // unseen.
  daemon().expect({"check-out", lxdaemon::kLEPipeService,
                   lxdaemon::matchesEntries(IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(kLXMsgIdCheckOut)}})),
                   std::nullopt, {}, [checkedOut](const lxdaemon::ReceivedFrame&) { checkedOut->set_value(); }});
  manager.reset();
  EXPECT_TRUE(waitForFuture(future, "the check-out"));
}

// The same number picks the members to set and is the flags value expected: 5 sets the members of
// bits 0 and 2 and must read back as 5. A null delegate has no members, so it must clear the flags
// left by the last one.
TEST_F(PipeTest, DelegateFlagsFollowTheMembersSetWhenTheDelegateIsSet) {
  auto manager = start(makeDelegate(kNone));
  EXPECT_EQ(manager->delegateFlags(), 0u);
  // The four members are bits 0 to 3 in the order of the flags.
  for (unsigned members = 0; members <= kAll; ++members) {
    SCOPED_TRACE(members);
    manager->setDelegate(makeDelegate(members));
    EXPECT_EQ(manager->delegateFlags(), members);
  }
  manager->setDelegate(nullptr);
  EXPECT_EQ(manager->delegateFlags(), 0u);
  EXPECT_EQ(manager->delegate(), nullptr);
}

// The manager notes which members a delegate has when setDelegate runs, and goes by that note
// later. Code that fills in a member afterwards must call setDelegate again, even with the same
// object. Until then a new pipe is dropped and kept out of the table.
TEST_F(PipeTest, AMemberAddedLaterIsUsedOnlyOnceTheDelegateIsSetAgain) {
  auto d = makeDelegate(kRegister);
  auto manager = start(d);
  ASSERT_TRUE(registerAndWait(manager, "late"));

  d->pipeDidConnect = makeDelegate(kConnect)->pipeDidConnect;
  {
    CaptureSink logs;
    PipeWorld::Connection c;
    c.device = deviceId(1);
    c.endpoint = "late";
    ASSERT_TRUE(world->connectDevice(c));
    // The barrier has to come before the check for no report, since a count read at once could be
    // 0 just because the message had not been handled yet.
    ASSERT_TRUE(barrier(manager));
    EXPECT_EQ(recorder->connected.count(), 0u);
    EXPECT_TRUE(logs.contains("No delegate takes pipes: dropping the pipe to device"));
    EXPECT_TRUE(logs.contains("on endpoint \"late\""));
  }
  EXPECT_TRUE(manager->pipes().empty());

  manager->setDelegate(d);
  EXPECT_TRUE(connect(2, "late"));
}

// Each form must end in the same eight keys, compared as a whole dictionary. Type and priority go
// out unchecked, so 9 and -3 arrive as given, and an unknown option is left out of the message
// without an error.
TEST_F(PipeTest, EveryRegisterFormSendsMessage10WithItsDefaultsAndOverrides) {
  auto manager = start(makeDelegate(kRegister));
  auto expected = [](const char* name, int64_t type, int64_t priority, int64_t transport, int64_t encryption,
                     int64_t disable, int64_t stay, int64_t trace) {
    return IpcValue::makeDictionary({
        {kLXMsgArgName, IpcValue::string(name)},
        {kLXMsgArgType, IpcValue::int64(type)},
        {kLXLePipeMsgArgPriority, IpcValue::int64(priority)},
        {kLXMsgArgOptions, IpcValue::int64(transport)},
        {kLXMsgArgRequiresEncryption, IpcValue::int64(encryption)},
        {LXScalablePipeOptionDisableBluetoothReliability, IpcValue::int64(disable)},
        {LXScalablePipeOptionStayConnectedWhenIdle, IpcValue::int64(stay)},
        {LXScalablePipeOptionTrace, IpcValue::int64(trace)},
    });
  };
  struct Case {
    const char* name;
    std::function<void(LXScalablePipeManager&)> call;
    IpcValue args;
  };
  const Case cases[] = {
      {"defaults", [](auto& m) { m.registerEndpoint("defaults", 1, 2); }, expected("defaults", 1, 2, 0, 1, 0, 0, 0)},
      {"transport", [](auto& m) { m.registerEndpointTransport("transport", 0, 3, 7); },
       expected("transport", 0, 3, 7, 1, 0, 0, 0)},
      {"no encryption", [](auto& m) { m.registerEndpointTransport("no encryption", 2, 0, -1, false); },
       expected("no encryption", 2, 0, -1, 0, 0, 0, 0)},
      {"encryption", [](auto& m) { m.registerEndpointTransport("encryption", 2, 0, 4, true); },
       expected("encryption", 2, 0, 4, 1, 0, 0, 0)},
      {"empty options", [](auto& m) { m.registerEndpoint("empty options", 9, -3, Value::Dictionary{}); },
       expected("empty options", 9, -3, 0, 1, 0, 0, 0)},
      {"every option",
       [](auto& m) {
         // Option values are fitted to their field: 0x100000005 loses the bits above 32 and leaves
         // 5, and 2 counts as true and is sent as 1, while the trace value -9 keeps its number and
         // sign.
         m.registerEndpoint("every option", 1, 1,
                            {{LXScalablePipeOptionTransport, Value::fromSigned(0x100000005)},
                             {LXScalablePipeOptionRequiresEncryption, Value(false)},
                             {LXScalablePipeOptionDisableBluetoothReliability, Value(true)},
                             {LXScalablePipeOptionStayConnectedWhenIdle, Value(2)},
                             {LXScalablePipeOptionTrace, Value(-9)}});
       },
       expected("every option", 1, 1, 5, 0, 1, 1, -9)},
      {"unknown option", [](auto& m) { m.registerEndpoint("unknown option", 1, 1, {{"kLXSomethingElse", Value(1)}}); },
       expected("unknown option", 1, 1, 0, 1, 0, 0, 0)},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*manager);
    // Waiting for this case's report makes sure its frame is in the history, so back() below is
    // the frame of this call and not of the one before.
    ASSERT_TRUE(recorder->registered.waitForCount(++sent, "the endpoint-added report"));
    auto frames = framesWithId(kLXMsgIdPipeRegisterEndpoint);
    ASSERT_EQ(frames.size(), sent);
    EXPECT_TRUE(ipcEqual(c.args, frames.back()));
    EXPECT_TRUE(manager->identifiers().count(c.name));
  }
}

// Tries one registration in each of five states. A refused call leaves no name in the set and
// sends no frame; the warning in the log is the one sign of it.
TEST_F(PipeTest, RegistrationPassesTheGateInPoweredOnRestrictedAndPoweredOffOnly) {
  auto manager = start(makeDelegate(kNone));
  struct Case {
    LXManagerState state;
    bool sent;
  };
  const Case cases[] = {{LXManagerStatePoweredOn, true},
                        {LXManagerStateRestricted, true},
                        {LXManagerStatePoweredOff, true},
                        {LXManagerStateUnsupported, false},
                        {LXManagerStateUnauthorized, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(setState(c.state));
    const std::string name = "gate-" + std::to_string(c.state);
    const size_t before = framesWithId(kLXMsgIdPipeRegisterEndpoint).size();
    CaptureSink logs;
    manager->registerEndpoint(name, LXScalablePipeTypeClient, LXScalablePipePriorityLow);
    // The name is in the set as soon as the call returns, without an answer from the daemon. The
    // frame travels separately, so it is counted after the barrier.
    EXPECT_EQ(manager->identifiers().count(name), c.sent ? 1u : 0u);
    ASSERT_TRUE(barrier(manager));
    EXPECT_EQ(framesWithId(kLXMsgIdPipeRegisterEndpoint).size(), before + (c.sent ? 1 : 0));
    EXPECT_EQ(logs.contains("can only accept this command while in the powered on state"), !c.sent);
  }
}

TEST_F(PipeTest, EmptyNamesAreAssertionFailuresThatSendNothing) {
  auto manager = start(makeDelegate(kNone));
  // In this mode a failed assertion comes out as an exception, which the test can catch before it
  // goes on to the next call.
  platform::ScopedAssertionMode throws(platform::AssertionMode::Throw);
  try {
    manager->registerEndpoint("", LXScalablePipeTypeServer, LXScalablePipePriorityHigh);
    ADD_FAILURE() << "no assertion";
  } catch (const platform::AssertionFailure& failure) {
    EXPECT_EQ(failure.reason(), "Invalid parameter not satisfying: identifier.length");
  }
  EXPECT_THROW(manager->unregisterEndpoint(""), platform::AssertionFailure);
  EXPECT_THROW(manager->setLinkRequirementsForPeer(deviceId(1), "", 1, 2, 3), platform::AssertionFailure);
  // The name is checked before anything is sent or stored, so after the barrier there is no frame,
  // no link requirement and no name in the set.
  ASSERT_TRUE(barrier(manager));
  EXPECT_TRUE(framesWithId(kLXMsgIdPipeRegisterEndpoint).empty());
  EXPECT_TRUE(framesWithId(kLXMsgIdPipeUnregisterEndpoint).empty());
  EXPECT_TRUE(world->linkRequirements(deviceId(1)).empty());
  EXPECT_TRUE(manager->identifiers().empty());
}

// A name leaves the set at the call, together with the message that goes out. When the gate
// refuses the call, as in Unsupported, the name stays, so the set still matches what the daemon
// has registered.
TEST_F(PipeTest, UnregisterForgetsANameOnlyWhenTheGatePassesIt) {
  auto manager = start(makeDelegate(kRegister | kUnregister));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(registerAndWait(manager, name));

  manager->unregisterEndpoint("a");
  EXPECT_EQ(manager->identifiers(), (std::set<std::string>{"b", "c"}));
  ASSERT_TRUE(recorder->unregistered.waitForCount(1, "the endpoint-removed report"));
  EXPECT_EQ(recorder->unregistered.values(), std::vector<std::string>{"a"});

  ASSERT_TRUE(setState(LXManagerStateUnsupported));
  manager->unregisterEndpoint("b");
  EXPECT_EQ(manager->identifiers(), (std::set<std::string>{"b", "c"}));
  ASSERT_TRUE(barrier(manager));
  EXPECT_EQ(framesWithId(kLXMsgIdPipeUnregisterEndpoint).size(), 1u);
}

// Unlike the single form, this one empties the set even when the gate lets nothing out: in
// Unsupported, three names are forgotten and no message is sent.
TEST_F(PipeTest, UnregisterAllSendsOneMessagePerNameAndEmptiesTheSetWhateverTheGateSays) {
  struct Case {
    LXManagerState state;
    size_t sent;
  };
  auto manager = start(makeDelegate(kRegister));
  for (const Case c : {Case{LXManagerStatePoweredOn, 3}, Case{LXManagerStateUnsupported, 0}}) {
    SCOPED_TRACE(c.state);
    // Registering needs a state that the gate passes, so both turns begin in PoweredOn and change
    // state once the three names are in.
    ASSERT_TRUE(setState(LXManagerStatePoweredOn));
    for (const char* name : {"x", "y", "z"}) ASSERT_TRUE(registerAndWait(manager, name));
    ASSERT_TRUE(setState(c.state));
    // Without this the second turn would count the three frames of the first.
    daemon().clearHistory();
    manager->unregisterAllEndpoints();
    EXPECT_TRUE(manager->identifiers().empty());
    ASSERT_TRUE(barrier(manager));
    auto frames = framesWithId(kLXMsgIdPipeUnregisterEndpoint);
    ASSERT_EQ(frames.size(), c.sent);
    // The order of the messages is not checked, so the names go into a set. Three frames with
    // three different names mean one message per name.
    std::set<std::string> names;
    for (const auto& f : frames) names.insert(*f[kLXMsgArgName].asString());
    if (c.sent) {
      EXPECT_EQ(names, (std::set<std::string>{"x", "y", "z"}));
    }
  }
}

// The world keeps a list per device, so device 1 has two entries and device 2 has one. The client
// name is sent when the call gives one. The latency form has its own message id and carries
// milliseconds in place of packets per second. 0xFFFFFFFF must arrive as an unsigned number, not
// as -1.
TEST_F(PipeTest, LinkRequirementsReachTheDaemonPerDevice) {
  auto manager = start(makeDelegate(kNone));
  manager->setLinkRequirementsForPeer(deviceId(1), 100, 2000, 0xFFFFFFFF);
  manager->setLinkRequirementsForPeer(deviceId(1), "com.example.sync", 5, 6, 7);
  manager->setLinkRequirementsForPeerWithLatency(deviceId(2), 15, 800, 900);
  ASSERT_TRUE(barrier(manager));

  using Entry = std::pair<uint16_t, Value::Dictionary>;
  EXPECT_EQ(world->linkRequirements(deviceId(1)),
            (std::vector<Entry>{
                {kLXMsgIdPipeSetLinkRequirements,
                 {{kLXMsgArgDeviceUUID, Value(deviceId(1))},
                  {kLXMsgArgPacketsPerSecond, Value(100)},
                  {kLXMsgArgInputBytesPerSecond, Value(2000)},
                  {kLXMsgArgOutputBytesPerSecond, Value(0xFFFFFFFFu)}}},
                {kLXMsgIdPipeSetLinkRequirements,
                 {{kLXMsgArgDeviceUUID, Value(deviceId(1))},
                  {kLXMsgArgClientName, Value("com.example.sync")},
                  {kLXMsgArgPacketsPerSecond, Value(5)},
                  {kLXMsgArgInputBytesPerSecond, Value(6)},
                  {kLXMsgArgOutputBytesPerSecond, Value(7)}}},
            }));
  EXPECT_EQ(world->linkRequirements(deviceId(2)),
            (std::vector<Entry>{{kLXMsgIdPipeSetLinkRequirementsWithLatency,
                                 {{kLXMsgArgDeviceUUID, Value(deviceId(2))},
                                  {kLXMsgArgLatencyInMs, Value(15)},
                                  {kLXMsgArgInputBytesPerSecond, Value(800)},
                                  {kLXMsgArgOutputBytesPerSecond, Value(900)}}}}));

  // Outside PoweredOn and Restricted the gate refuses them.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  // This gate is narrower than the one for registration, which lets PoweredOff through.
  manager->setLinkRequirementsForPeerWithLatency(deviceId(3), 1, 2, 3);
  ASSERT_TRUE(barrier(manager));
  EXPECT_TRUE(world->linkRequirements(deviceId(3)).empty());
}

// An error answer still runs the callback, with nil in place of the dictionary, so the caller is
// not left waiting. A request that the gate refuses is different: its callback does not run at
// all.
TEST_F(PipeTest, StatisticsArriveAsTheReplyDictionaryOrNil) {
  struct Case {
    const char* name;
    PipeWorld::StatisticsAnswer answer;
    Value expected;
  };
  const Case cases[] = {
      {"dictionary", PipeWorld::StatisticsAnswer::Dictionary, Value(PipeWorld::statistics())},
      {"error", PipeWorld::StatisticsAnswer::Error, Value()},
  };
  auto manager = start(makeDelegate(kNone));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world->setStatisticsAnswer(c.answer);
    auto replies = std::make_shared<EventRecorder<std::pair<Value, bool>>>();
    manager->getStatistics([replies, q = queue](const Value& stats) { replies->add({stats, q->isCurrent()}); });
    ASSERT_TRUE(replies->waitForCount(1, "the statistics"));
    EXPECT_EQ(replies->values()[0].first, c.expected);
    EXPECT_TRUE(replies->values()[0].second);
  }
  // Backs up the comparison above: the sample dictionary really holds a statistics value, so the
  // match was not one between two empty dictionaries.
  EXPECT_FALSE(PipeWorld::statistics()[LXScalablePipeStatisticsTotalTimeSpentUpgraded].isNil());

  // Refused by the gate in PoweredOff: the callback never runs.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  auto called = std::make_shared<std::atomic<bool>>(false);
  manager->getStatistics([called](const Value&) { called->store(true); });
  ASSERT_TRUE(barrier(manager));
  EXPECT_FALSE(called->load());
  // The loop sent two requests, and the refused one adds no third.
  EXPECT_TRUE(framesWithId(kLXMsgIdPipeGetStatistics).size() == 2u);
}

TEST_F(PipeTest, StatisticsWithoutAnAnswerEndInNilWhenTheDaemonGoes) {
  auto manager = start(makeDelegate(kNone));
  world->setStatisticsAnswer(PipeWorld::StatisticsAnswer::NoAnswer);
  auto replies = std::make_shared<EventRecorder<Value>>();
  manager->getStatistics([replies](const Value& stats) { replies->add(stats); });
  // After the barrier the request is with the daemon and the callback is still pending. The
  // restart must finish it with nil, or a caller would wait without end for an answer that cannot
  // come any more.
  ASSERT_TRUE(barrier(manager));
  EXPECT_EQ(replies->count(), 0u);
  world->restart();
  ASSERT_TRUE(replies->waitForCount(1, "the failed statistics request"));
  EXPECT_TRUE(replies->values()[0].isNil());
}

// Pushes messages 15 and 16 by hand and checks two separate effects: whether the name stays and
// whether the delegate is called. Message 15 about a name that was not registered is not passed
// on, while message 16 reaches the delegate even then. An error in 15, or a 16, forgets the name
// also when no member is there to hear of it.
TEST_F(PipeTest, EndpointMessagesUpdateTheNamesAndReachTheDelegateWhenItAnswers) {
  struct Case {
    const char* name;
    unsigned members;
    bool registered;      // the manager registered the name first
    uint16_t msgId;       // 15 or 16
    int64_t result;       // of message 15
    bool delegateCalled;
    bool nameKept;
  };
  const Case cases[] = {
      {"added", kAll, true, kLXMsgIdPipeEndpointAdded, 0, true, true},
      {"added with an error", kAll, true, kLXMsgIdPipeEndpointAdded, 2504, true, false},
      {"added, not ours", kAll, false, kLXMsgIdPipeEndpointAdded, 0, false, false},
      {"added error, no member", kNone, true, kLXMsgIdPipeEndpointAdded, 7, false, false},
      {"removed", kAll, true, kLXMsgIdPipeEndpointRemoved, 0, true, false},
      {"removed, not ours", kAll, false, kLXMsgIdPipeEndpointRemoved, 0, true, false},
      {"removed, no member", kNone, true, kLXMsgIdPipeEndpointRemoved, 0, false, false},
  };
  // Both states must give the same results: endpoint messages, unlike pipe messages, are handled
  // in PoweredOff too.
  for (LXManagerState state : {LXManagerStatePoweredOn, LXManagerStatePoweredOff}) {
    auto manager = start(makeDelegate(kNone));
    ASSERT_TRUE(setState(state));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(state));
      const std::string name = std::string("ep ") + c.name;
      auto d = makeDelegate(c.members);
      // What the manager's names were when the delegate heard of the message.
      auto namesSeen = std::make_shared<EventRecorder<bool>>();
      if (d->didRegisterEndpoint) {
        auto inner = d->didRegisterEndpoint;
        // Wraps the recording handler to look at the set during the call, then passes the call on
        // so that the recorder still counts it.
        d->didRegisterEndpoint = [inner, namesSeen](auto& m, auto& n, auto& e) {
          namesSeen->add(m->identifiers().count(n) == 1);
          inner(m, n, e);
        };
      }
      if (c.registered) {
        // The world's own answer goes to a delegate that does not hear it.
        manager->setDelegate(makeDelegate(kNone));
        manager->registerEndpoint(name, LXScalablePipeTypeServer, LXScalablePipePriorityLow);
        // The barrier lets the daemon's own answer go by while the silent delegate is set.
        // Otherwise it could reach the delegate under test and be counted as a second call.
        ASSERT_TRUE(barrier(manager));
        ASSERT_TRUE(manager->identifiers().count(name));
      }
      manager->setDelegate(d);
      // The recorder is shared by the cases, so calls are counted as a difference from here.
      const size_t registeredBefore = recorder->registered.count();
      const size_t unregisteredBefore = recorder->unregistered.count();
      Value::Dictionary args{{kLXMsgArgName, Value(name)}};
      if (c.msgId == kLXMsgIdPipeEndpointAdded) args.emplace(kLXMsgArgResult, Value(c.result));
      push(c.msgId, args);
      ASSERT_TRUE(barrier(manager));
      const size_t calls = recorder->registered.count() - registeredBefore +
                           recorder->unregistered.count() - unregisteredBefore;
      EXPECT_EQ(calls, c.delegateCalled ? 1u : 0u);
      EXPECT_EQ(manager->identifiers().count(name), c.nameKept ? 1u : 0u);
      if (c.delegateCalled && c.msgId == kLXMsgIdPipeEndpointAdded) {
        auto last = recorder->registered.values().back();
        EXPECT_EQ(last.name, name);
        EXPECT_EQ(static_cast<bool>(last.error), c.result != 0);
        if (last.error) {
          EXPECT_EQ(last.error->code(), 56);  // 2504: "The Pipe connection has failed unexpectedly"
        }
        // An error removes the name before the delegate hears of it.
        EXPECT_EQ(namesSeen->values().back(), c.result == 0);
      }
    }
  }
}

}  // namespace
}  // namespace lxtest::pipes

namespace lxtest::pipes {
namespace {

using platform::log::CaptureSink;

std::string unableToLocate(uint8_t n, const std::string& endpoint) {
  return platform::format("Unable to locate pipe to device %@ on endpoint \"%@\"", deviceId(n), endpoint);
}

// The endpoint is registered once, in PoweredOn, and its name outlasts the state changes. In
// PoweredOn the pipe is followed from its connection through a host state change to its
// disconnection. In the other three states the same three messages are dropped, each with a log
// line.
TEST_F(PipeTest, PipeMessagesAreHandledInPoweredOnOnly) {
  auto manager = start(makeDelegate(kAll));
  ASSERT_TRUE(registerAndWait(manager, "ep"));
  struct Case {
    LXManagerState state;
    bool handled;
  };
  for (const Case c : {Case{LXManagerStatePoweredOn, true}, Case{LXManagerStateRestricted, false},
                       Case{LXManagerStatePoweredOff, false}, Case{LXManagerStateUnauthorized, false}}) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(setState(c.state));
    // Without this the pipe of the PoweredOn turn would spoil the count of 0 expected in the later
    // turns.
    recorder->connected.clear();
    CaptureSink logs;
    PipeWorld::Connection connection;
    connection.device = deviceId(1);
    connection.endpoint = "ep";
    ASSERT_TRUE(world->connectDevice(connection));
    if (c.handled) {
      ASSERT_TRUE(recorder->connected.waitForCount(1, "the pipe"));
      Ref<LXScalablePipe> pipe = recorder->connected.values()[0];
      EXPECT_EQ(manager->pipes(), std::vector<Ref<LXScalablePipe>>{pipe});
      EXPECT_EQ(manager->pipeForName("ep", deviceId(1)), pipe);
      EXPECT_EQ(pipe->manager(), manager);

      ASSERT_TRUE(world->setHostState(deviceId(1), "ep", 2));
      ASSERT_TRUE(barrier(manager));
      // The new host state shows on the pipe handed out at the connection, so the message changes
      // that object and a caller need not fetch the pipe again.
      EXPECT_EQ(pipe->peer()->hostState(), 2);

      ASSERT_TRUE(world->disconnectDevice(deviceId(1), "ep", 2502));
      ASSERT_TRUE(recorder->disconnected.waitForCount(1, "the disconnection"));
      ASSERT_TRUE(drainQueue(queue));  // the report has returned
      auto event = recorder->disconnected.values()[0];
      EXPECT_EQ(event.pipe, pipe);
      ASSERT_TRUE(event.error);
      EXPECT_EQ(event.error->code(), 54);  // 2502: "The specified device has disconnected the pipe"
      EXPECT_TRUE(manager->pipes().empty());
      EXPECT_EQ(pipe->manager(), manager);  // leaving the table is not orphaning
    } else {
      // The world sends these although the manager dropped the connection, so ids 17, 18 and 19
      // each have a log line to find.
      ASSERT_TRUE(world->setHostState(deviceId(1), "ep", 2));
      ASSERT_TRUE(world->disconnectDevice(deviceId(1), "ep", 0));
      ASSERT_TRUE(barrier(manager));
      EXPECT_EQ(recorder->connected.count(), 0u);
      EXPECT_TRUE(manager->pipes().empty());
      for (int id : {17, 18, 19})
        EXPECT_TRUE(logs.contains(platform::format("%@ is not powered on, ignoring message: %u", manager,
                                                   static_cast<unsigned>(id))))
            << id;
    }
  }
}

// A message for an unknown pipe is logged with the device and endpoint it named, where a missing
// device prints as (null), and the delegate hears nothing of it. Message 20 has no handler and is
// logged as unhandled.
TEST_F(PipeTest, PipeMessagesForAPipeNobodyKnowsAreLoggedAndDropped) {
  auto manager = start(makeDelegate(kAll));
  ASSERT_TRUE(registerAndWait(manager, "ep"));
  CaptureSink logs;
  ASSERT_TRUE(world->setHostState(deviceId(9), "ep", 1));
  ASSERT_TRUE(world->disconnectDevice(deviceId(8), "ep", 0));
  push(kLXMsgIdPipeDisconnected, Value::Dictionary{{kLXMsgArgName, Value("ep")}});  // no device
  push(20, Value::Dictionary{});
  ASSERT_TRUE(barrier(manager));
  EXPECT_TRUE(logs.contains(unableToLocate(9, "ep")));
  EXPECT_TRUE(logs.contains(unableToLocate(8, "ep")));
  EXPECT_TRUE(logs.contains("Unable to locate pipe to device (null) on endpoint \"ep\""));
  EXPECT_TRUE(logs.contains("Unhandled IPC message: 20"));
  EXPECT_EQ(recorder->disconnected.count(), 0u);

  // A pipe on another endpoint of the same device is not the one asked for.
  ASSERT_TRUE(registerAndWait(manager, "other"));
  auto pipe = connect(3, "other");
  ASSERT_TRUE(pipe);
  // A lookup needs both parts to match: device 3 is on "other" but not on "ep", and "other" has no
  // pipe to device 4.
  EXPECT_EQ(manager->pipeForName("ep", deviceId(3)), nullptr);
  EXPECT_EQ(manager->pipeForName("other", deviceId(4)), nullptr);
  EXPECT_EQ(manager->pipeForName("other", deviceId(3)), pipe);
}

// Without the disconnect member there is no report to wait for, so the barrier takes its place.
// The table must follow the daemon whether or not anyone listens, or it would go on listing a pipe
// that is gone.
TEST_F(PipeTest, ADisconnectionLeavesTheTableAlsoWithoutTheDelegateMember) {
  auto manager = start(makeDelegate(kRegister | kConnect));
  ASSERT_TRUE(registerAndWait(manager, "ep"));
  auto pipe = connect(1, "ep");
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(world->disconnectDevice(deviceId(1), "ep", 0));
  ASSERT_TRUE(barrier(manager));
  EXPECT_TRUE(manager->pipes().empty());
  EXPECT_EQ(recorder->disconnected.count(), 0u);
}

// Restricted orphans the pipes and empties the table but keeps the names, so device 3 can connect
// to "a" later without a new registration. A daemon restart goes through Resetting and drops the
// names as well, so "a" must be registered again before device 4 can connect.
TEST_F(PipeTest, LeavingPoweredOnOrphansThePipesAndAResetAlsoForgetsTheNames) {
  auto manager = start(makeDelegate(kAll));
  ASSERT_TRUE(registerAndWait(manager, "a"));
  ASSERT_TRUE(registerAndWait(manager, "b"));
  auto p1 = connect(1, "a");
  auto p2 = connect(2, "b");
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(manager->pipes().size(), 2u);

  ASSERT_TRUE(setState(LXManagerStateRestricted));
  EXPECT_EQ(p1->manager(), nullptr);
  EXPECT_EQ(p2->manager(), nullptr);
  EXPECT_TRUE(manager->pipes().empty());
  EXPECT_EQ(manager->identifiers(), (std::set<std::string>{"a", "b"}));
  // An orphaned pipe still answers its properties.
  EXPECT_EQ(p1->name(), "a");
  EXPECT_EQ(p1->peer()->identifier(), deviceId(1));

  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  auto p3 = connect(3, "a");
  ASSERT_TRUE(p3);
  // The recorder already holds earlier reports, so the two that follow the restart are found at
  // this index and the next.
  const size_t statesBefore = recorder->states.count();
  world->restart();
  // Resetting (the link's reset), then the state of the new check-in.
  ASSERT_TRUE(recorder->states.waitForCount(statesBefore + 2, "the reset and the new state"));
  auto states = recorder->states.values();
  EXPECT_EQ(states[statesBefore], LXManagerStateResetting);
  EXPECT_EQ(states[statesBefore + 1], LXManagerStatePoweredOn);
  EXPECT_TRUE(manager->identifiers().empty());
  EXPECT_EQ(p3->manager(), nullptr);
  EXPECT_TRUE(manager->pipes().empty());
  EXPECT_EQ(framesWithId(kLXMsgIdCheckIn).size(), 2u);

  // The new session works as the first did.
  ASSERT_TRUE(registerAndWait(manager, "a"));
  EXPECT_TRUE(connect(4, "a"));
}

// The pipe holds a strong reference to its manager, so a caller left with nothing but a pipe keeps
// the session alive. Orphaning takes that reference away. Here it is the last one, so the manager
// ends and checks out.
TEST_F(PipeTest, APipeKeepsItsManagerUntilItIsOrphaned) {
  auto manager = start(makeDelegate(kAll));
  ASSERT_TRUE(registerAndWait(manager, "ep"));
  auto pipe = connect(1, "ep");
  ASSERT_TRUE(pipe);
  // The recorder holds the pipe as well. Clearing it leaves the local variable as the test's one
  // reference.
  recorder->connected.clear();

  auto checkedOut = std::make_shared<std::promise<void>>();
  auto future = checkedOut->get_future();
  daemon().expect({"check-out", lxdaemon::kLEPipeService,
                   lxdaemon::matchesEntries(IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(kLXMsgIdCheckOut)}})),
                   std::nullopt, {}, [checkedOut](const lxdaemon::ReceivedFrame&) { checkedOut->set_value(); }});
  platform::Weak<LXScalablePipeManager> weak = manager;
  manager.reset();
  ASSERT_TRUE(weak.lock());
  // A wait of zero just asks whether the promise is set, and a timeout means that no check-out has
  // been seen so far.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  world->setPowerState(LXManagerStatePoweredOff);
  // The state change is handled apart from this thread, so the two checks below come after the
  // check-out, which shows that the orphaning is done.
  EXPECT_TRUE(waitForFuture(future, "the check-out of the orphaning manager"));
  EXPECT_EQ(pipe->manager(), nullptr);
  EXPECT_FALSE(weak.lock());
}

}  // namespace
}  // namespace lxtest::pipes

namespace lxtest::pipes {
namespace {

// Runs the world with a device that connects to server endpoints by itself, where the tests above
// ask for connections one at a time.
class PipeEndToEndTest : public PipeTest {
 protected:
  PipeWorld::Options worldOptions() override {
    PipeWorld::Options options;
    options.connectToServerEndpoints = true;
    return options;
  }
};

TEST_F(PipeEndToEndTest, ADeviceConnectsToEveryNewServerEndpoint) {
  auto manager = start(makeDelegate(kAll));
  ASSERT_TRUE(registerAndWait(manager, "client side", LXScalablePipeTypeClient));
  ASSERT_TRUE(registerAndWait(manager, "server side", LXScalablePipeTypeServer));
  ASSERT_TRUE(recorder->connected.waitForCount(1, "the device's pipe"));
  // The client endpoint was registered first and must stay without a pipe. The barrier gives an
  // unwanted second connection the chance to show up before the count is checked.
  ASSERT_TRUE(barrier(manager));
  ASSERT_EQ(recorder->connected.count(), 1u);
  Ref<LXScalablePipe> pipe = recorder->connected.values()[0];
  EXPECT_EQ(pipe->name(), "server side");
  EXPECT_EQ(pipe->type(), LXScalablePipeTypeServer);
  EXPECT_EQ(pipe->priority(), LXScalablePipePriorityHigh);
  EXPECT_EQ(pipe->peer()->identifier(), PipeWorld::Options{}.autoDevice);

  // The device's end echoes.
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  pipe->output()->open();
  pipe->input()->open();
  ASSERT_EQ(pipe->output()->write(hello, sizeof hello), 5);
  ASSERT_TRUE(world->waitForBytesReceived(pipe->peer()->identifier(), "server side", 5, kDeadline));
  auto readable = std::make_shared<platform::Semaphore>();
  // The echo may arrive before the handler is set, so scheduling also has to report bytes that are
  // already waiting. The handler shares ownership of the semaphore because it can stay scheduled
  // after the wait is over.
  pipe->input()->schedule(queue, [readable](platform::StreamEvent e) {
    if (e == platform::StreamEvent::HasBytesAvailable) readable->signal();
  });
  ASSERT_TRUE(waitForSignal(*readable, "the echo"));
  uint8_t back[8];
  // The buffer has room for 8 bytes, so a result of 5 shows that the echo came back whole and with
  // nothing added.
  ASSERT_EQ(pipe->input()->read(back, sizeof back), 5);
  EXPECT_EQ(std::memcmp(back, hello, 5), 0);
}

}  // namespace
}  // namespace lxtest::pipes
