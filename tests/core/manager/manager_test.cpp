// The base manager over the real transport: check-in per session type, consent, state
// messages, the send gate, each send kind, reset and invalidation, release.
#include <errno.h>

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "platform/assert/Assert.h"
#include <luxwire/platform/consent/Consent.h>
#include <luxwire/platform/object/Exception.h>
#include "daemon/StandInDaemon.h"
#include "tests/support/ManagerFixture.h"

using lxtest::argsOf;
using lxtest::hasArgs;
using lxtest::kDeadline;
using lxtest::ManagerDaemon;
using lxtest::msgIdOf;
using lxtest::StateRecorder;
using lxtest::TestManager;
using lxtest::waitForLog;
using platform::log::CaptureSink;
using platform::IpcValue;
using platform::Ref;
using platform::Value;
using Dict = platform::Value::Dictionary;

namespace {

std::string processName() { return program_invocation_short_name; }

// A manager of session type 0 on the LE attribute service, past its check-in.
struct Started {
  explicit Started(LXManagerSessionType type = LXManagerSessionTypeCentral, Dict options = {},
                   std::set<uint16_t> whenOff = {}, std::set<uint16_t> always = {})
      : service(LXIpcConnection::serviceNameForSessionType(type)),
        manager(TestManager::make(type, options, nullptr, std::move(whenOff), std::move(always))) {
    EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  }
  // Sets the manager state as the daemon does, and waits until it took effect.
  void setState(LXManagerState state) {
    StateRecorder recorder(manager);
    service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(state)}});
    ASSERT_TRUE(recorder.waitFor(state)) << "state " << state << " never arrived";
  }
  // Every frame sent before this call has reached the service once it returns.
  void flush() {
    service.expectRequest(250, Value(Dict{}));
    manager->sendSyncMsg(250);
  }
  // Ids of the frames received so far (after a flush), without the flush marker.
  std::vector<uint16_t> drainIds() {
    flush();
    std::vector<uint16_t> ids;
    for (;;) {
      auto f = service.nextFrame();
      if (msgIdOf(f) == 250 || f.message.isNone()) break;
      ids.push_back(msgIdOf(f));
    }
    return ids;
  }
  ManagerDaemon service;
  Ref<TestManager> manager;
};

TEST(ManagerCheckIn, FramesPerSessionTypeOpenTheirService) {
  struct Case {
    LXManagerSessionType type;
    const char* service;
  };
  const Case cases[] = {
      {0, "com.vantor.server.bluetooth.le.att.ipc"},  {1, "com.vantor.server.bluetooth.le.att.ipc"},
      {2, "com.vantor.server.bluetooth.le.pipe.ipc"}, {3, "com.vantor.server.bluetooth.classic.ipc"},
      {7, "com.vantor.server.bluetooth.le.att.ipc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ManagerDaemon service(c.service);
    Dict options{{kLXInitOptionShowPowerAlert, Value(true)}, {"kLXInitOptionRestoreIdentifier", Value("r1")}};
    auto manager = TestManager::make(c.type, options);
    auto checkIn = service.nextFrame();
    EXPECT_FALSE(checkIn.wantsReply);
    EXPECT_EQ(checkIn.message[kLXMsgId].kind(), IpcValue::Kind::Int64);
    EXPECT_EQ(msgIdOf(checkIn), kLXMsgIdCheckIn);
    const IpcValue& args = checkIn.message[kLXMsgArgs];
    EXPECT_EQ(args.count(), 4u);
    EXPECT_EQ(args[kLXMsgArgType], IpcValue::int64(c.type));
    EXPECT_EQ(args[kLXMsgArgVersion], IpcValue::int64(20161219));
    EXPECT_EQ(args[kLXMsgArgName], IpcValue::string(processName()));
    EXPECT_EQ(args[kLXMsgArgOptions], IpcValue::makeDictionary({{kLXInitOptionShowPowerAlert, IpcValue::int64(1)},
                                                                {"kLXInitOptionRestoreIdentifier", IpcValue::string("r1")}}));
    if (c.type == LXManagerSessionTypeClassic) {
      // The classic manager asks for the local state synchronously, with no arguments.
      auto query = service.nextFrame();
      EXPECT_EQ(msgIdOf(query), kLXMsgIdLocalStateQuery);
      EXPECT_TRUE(query.wantsReply);
      EXPECT_FALSE(hasArgs(query));
    }
    // The kept options lose the power alert after the first check-in.
    EXPECT_EQ(manager->connection()->options(), (Dict{{"kLXInitOptionRestoreIdentifier", Value("r1")}}));
    // A second connect sends nothing.
    manager->connection()->connect();
    manager.reset();
    auto checkOut = service.nextFrame();
    EXPECT_EQ(msgIdOf(checkOut), kLXMsgIdCheckOut);
    EXPECT_FALSE(hasArgs(checkOut));
  }
}

TEST(ManagerCheckIn, ClassicStateQueryReplyIsHandledLikeMessage6) {
  ManagerDaemon service(kLXClassicServiceName);
  service.expectRequest(kLXMsgIdLocalStateQuery,
                   Value(Dict{{kLXMsgArgState, Value(4)}, {kLXMsgArgName, Value("desk")},
                              {kLXMsgArgAddressString, Value("00:11:22:33:44:55")}}));
  auto manager = TestManager::make(LXManagerSessionTypeClassic);
  EXPECT_EQ(manager->state(), LXManagerStatePoweredOff);
  EXPECT_EQ(manager->localName(), "desk");
  EXPECT_EQ(manager->localAddressString(), "00:11:22:33:44:55");
  ASSERT_EQ(manager->stateUpdates().size(), 1u);

  // A reply without the keys leaves the fields as they were.
  service.expectRequest(kLXMsgIdLocalStateQuery, Value(Dict{}));
  auto second = TestManager::make(LXManagerSessionTypeClassic);
  EXPECT_EQ(second->state(), LXManagerStateUnknown);
  EXPECT_EQ(second->localName(), "");
  EXPECT_EQ(second->stateUpdates().size(), 1u);
}

TEST(ManagerState, Message6SetsStateAddressAndNameWithNotices) {
  Started s;
  std::vector<bool> nameNotices;
  std::mutex m;
  auto observation = s.manager->observe(
      "localName",
      [&](const platform::ChangeNotice& n) {
        std::lock_guard lock(m);
        nameNotices.push_back(n.prior);
      },
      platform::Object::kObservePrior);
  StateRecorder states(s.manager);

  s.service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(5)},
                                            {kLXMsgArgAddressString, Value("AA:BB:CC:DD:EE:FF")},
                                            {kLXMsgArgName, Value("Box")}});
  ASSERT_TRUE(s.manager->waitForStateUpdates(1));
  EXPECT_EQ(s.manager->state(), LXManagerStatePoweredOn);
  EXPECT_EQ(s.manager->localAddressString(), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(s.manager->localName(), "Box");

  // Only a name: the name changes, the state stays, the role still hears of it.
  s.service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgName, Value("Box 2")}});
  ASSERT_TRUE(s.manager->waitForStateUpdates(2));
  EXPECT_EQ(s.manager->state(), LXManagerStatePoweredOn);
  EXPECT_EQ(s.manager->localName(), "Box 2");
  EXPECT_EQ(states.states(), (std::vector<LXManagerState>{5}));
  std::lock_guard lock(m);
  EXPECT_EQ(nameNotices, (std::vector<bool>{true, false, true, false}));
  // Messages 3 and 6 never reach the role's own handler.
  EXPECT_TRUE(s.manager->received().empty());
}

TEST(ManagerState, UnnamedDaemonStatesAreStoredAsTheyCome) {
  Started s;
  s.setState(42);
  EXPECT_EQ(s.manager->state(), 42);
  EXPECT_STREQ(LXManagerStateToString(42), "?");
  EXPECT_STREQ(LXManagerStateToString(10), "Restricted");
}

struct ConsentCase {
  const char* name;
  bool serviceAbsent;
  Value requiresPRV;  // nil: key absent
  bool grant;
  bool expectRequest;
  bool expectApproved;
};

TEST(ManagerConsent, Message3SettlesConsentAndAnswers4) {
  const ConsentCase cases[] = {
      {"service absent, required", true, Value(true), true, false, false},
      {"not required", false, Value(false), true, false, true},
      {"flag absent reads as not required", false, Value(), true, false, true},
      {"required and granted", false, Value(true), true, true, true},
      {"required and denied", false, Value(true), false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto consent = platform::consent::TestService::make({.grant = c.grant});
    std::optional<platform::consent::Installation> installed;
    if (!c.serviceAbsent) installed.emplace(consent);
    Started s;
    Dict args;
    if (!c.requiresPRV.isNil()) args[kLXMsgArgRequiresPRV] = c.requiresPRV;
    s.service.push(kLXMsgIdConsentRequired, args);
    auto done = s.service.nextFrame();
    EXPECT_EQ(msgIdOf(done), kLXMsgIdConsentDone);
    EXPECT_TRUE(hasArgs(done));
    EXPECT_EQ(done.message[kLXMsgArgs].count(), 0u);
    EXPECT_EQ(consent->requestCount(), c.expectRequest ? 1u : 0u);
    EXPECT_TRUE(s.manager->prvComplete());
    EXPECT_EQ(s.manager->prvApproved(), c.expectApproved);
    EXPECT_EQ(s.manager->prvRequired(), c.requiresPRV.asBool().value_or(false));
    if (c.expectRequest) {
      EXPECT_EQ(consent->requestedKeys(), (std::vector<std::string>{std::string(platform::consent::kServiceBluetooth)}));
      // Consent already settled: message 3 again answers at once, asking nothing.
      s.service.push(kLXMsgIdConsentRequired, args);
      EXPECT_EQ(msgIdOf(s.service.nextFrame()), kLXMsgIdConsentDone);
      EXPECT_EQ(consent->requestCount(), 1u);
    }
  }
}

TEST(ManagerConsent, AnswerAfterReleaseDoesNothing) {
  auto consent = platform::consent::TestService::make({.grant = true, .holdAnswers = true});
  platform::consent::Installation installed(consent);
  {
    Started s;
    s.service.push(kLXMsgIdConsentRequired, Dict{{kLXMsgArgRequiresPRV, Value(true)}});
    ASSERT_TRUE(consent->waitForRequests(1, kDeadline));
    s.manager.reset();
    EXPECT_EQ(msgIdOf(s.service.nextFrame()), kLXMsgIdCheckOut);
    consent->releaseAnswers();
    ASSERT_TRUE(consent->waitForAnswers(1, kDeadline));
  }
}

TEST(ManagerConsent, AuthorizationFromPreflightAndRestriction) {
  using platform::consent::Preflight;
  EXPECT_EQ(LXManager::authorization(), LXManagerAuthorizationNotDetermined);
  EXPECT_FALSE(LXManager::prvAvailable());
  struct Case {
    Preflight preflight;
    bool restricted;
    LXManagerAuthorization expected;
  };
  const Case cases[] = {
      {Preflight::Granted, false, LXManagerAuthorizationAllowedAlways},
      {Preflight::Granted, true, LXManagerAuthorizationAllowedAlways},
      {Preflight::Denied, false, LXManagerAuthorizationDenied},
      {Preflight::Denied, true, LXManagerAuthorizationRestricted},
      {Preflight::NotDetermined, false, LXManagerAuthorizationNotDetermined},
      {Preflight::NotDetermined, true, LXManagerAuthorizationRestricted},
  };
  for (const auto& c : cases) {
    auto consent = platform::consent::TestService::make({.preflight = c.preflight, .restricted = c.restricted});
    platform::consent::Installation installed(consent);
    EXPECT_TRUE(LXManager::prvAvailable());
    EXPECT_EQ(LXManager::preflightCheckForPRV(), c.preflight);
    EXPECT_EQ(LXManager::authorization(), c.expected) << static_cast<int>(c.preflight) << " " << c.restricted;
  }
}

// Role lists for the gate table: 16 allowed while off, 213 allowed always.
constexpr uint16_t kOffOnly = 16;
constexpr uint16_t kRoleAlways = 213;

TEST(ManagerSendGate, PassesByStateAndRoleLists) {
  const uint16_t ids[] = {30, 34, kOffOnly, kRoleAlways, 4, 8, 9, 37};
  struct Row {
    LXManagerState state;
    std::set<uint16_t> passing;
  };
  const std::set<uint16_t> always = {kRoleAlways, 4, 8, 9, 37};
  std::set<uint16_t> offPassing = always;
  offPassing.insert(kOffOnly);
  const std::set<uint16_t> all(std::begin(ids), std::end(ids));
  const Row rows[] = {
      {0, always}, {1, always}, {2, always}, {3, always}, {4, offPassing}, {5, all}, {10, all}, {7, always},
  };
  Started s(LXManagerSessionTypeCentral, {}, {kOffOnly}, {kRoleAlways});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    if (row.state != 0) s.setState(row.state);
    CaptureSink log;
    std::vector<uint16_t> expected;
    for (uint16_t id : ids) {
      const bool pass = row.passing.count(id) > 0;
      EXPECT_EQ(s.manager->sendMsg(id, Value(Dict{})), pass) << "id " << id;
      if (pass) expected.push_back(id);
    }
    // With reply: the same gate; a refused reply block never runs.
    // The reply of a passing send may come after this iteration (or be answered with the
    // interruption when the manager goes), so the flag outlives the loop body.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    const bool withReplyPasses = s.manager->sendMsg(34, Value(Dict{}), [replied](const Dict&, const Ref<platform::Error>&) {
      *replied = true;
    });
    EXPECT_EQ(withReplyPasses, row.passing.count(34) > 0);
    if (withReplyPasses) expected.push_back(34);
    EXPECT_EQ(s.drainIds(), expected);
    const size_t refused = std::size(ids) + 1 - expected.size();
    EXPECT_EQ(log.count("API MISUSE: <TestManager: 0x"), refused);
    EXPECT_EQ(log.count("> can only accept this command while in the powered on state"), refused);
    if (!withReplyPasses) {
      EXPECT_FALSE(replied->load());
    }
    // Synchronous and debug sends never consult the gate.
    EXPECT_TRUE(s.manager->sendDebugMsg(40));
    EXPECT_EQ(s.drainIds(), (std::vector<uint16_t>{kLXMsgIdDebug}));
  }
}

TEST(ManagerSend, FrameArgumentsAsGiven) {
  Started s;
  s.setState(5);
  s.manager->sendMsg(60);
  auto none = s.service.nextFrame();
  EXPECT_EQ(msgIdOf(none), 60);
  EXPECT_FALSE(hasArgs(none));
  EXPECT_EQ(none.message.count(), 1u);

  s.manager->sendMsg(61, Value(Dict{}));
  auto empty = s.service.nextFrame();
  EXPECT_TRUE(hasArgs(empty));
  EXPECT_EQ(empty.message[kLXMsgArgs].count(), 0u);

  // Debug wrapper: inner id as a number, inner arguments an empty dictionary when none.
  s.manager->sendDebugMsg(62);
  auto debug = s.service.nextFrame();
  EXPECT_EQ(msgIdOf(debug), kLXMsgIdDebug);
  EXPECT_EQ(debug.message[kLXMsgArgs],
            IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(62)}, {kLXMsgArgs, IpcValue::makeDictionary()}}));

  // Arguments that cannot be converted leave the send with "Invalid Object"; nothing is sent.
  Dict bad{{"x", Value(platform::Error::make("D", 1))}};
  EXPECT_THROW(s.manager->sendMsg(63, Value(bad)), platform::Exception);
  EXPECT_FALSE(s.manager->sendRawCommand(64, platform::Data{1}, [](const Value&, const Ref<platform::Error>&) {
    ADD_FAILURE() << "raw command completion ran";
  }));
  EXPECT_EQ(s.drainIds(), std::vector<uint16_t>{});
}

TEST(ManagerSend, SynchronousRepliesAndFailure) {
  Started s;
  s.service.expectRequest(90, Value(Dict{{"answer", Value(42)}}));
  Value reply = s.manager->sendSyncMsg(90, Value(Dict{{"q", Value(1)}}));
  EXPECT_EQ(reply, Value(Dict{{"answer", Value(42)}}));
  auto frame = s.service.nextFrame();
  EXPECT_TRUE(frame.wantsReply);
  EXPECT_EQ(argsOf(frame), Value(Dict{{"q", Value(1)}}));

  s.service.expectRequest(kLXMsgIdDebug, Value(Dict{{"inner", Value(7)}}));
  EXPECT_EQ(s.manager->sendDebugSyncMsg(91), Value(Dict{{"inner", Value(7)}}));
  EXPECT_EQ(msgIdOf(s.service.nextFrame()), kLXMsgIdDebug);

  // A daemon that never answers: the send gives up after the setting, with nil.
  lxtest::ScopedIpcSettings quick([](auto& settings) { settings.syncReplyTimeout = std::chrono::milliseconds(50); });
  CaptureSink log;
  s.service.daemon().expect({"swallow 92", "", lxdaemon::matchesEntries(IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(92)}})),
                             std::nullopt, {}, [](const lxdaemon::ReceivedFrame&) {}, false});
  EXPECT_TRUE(s.manager->sendSyncMsg(92).isNil());
  EXPECT_TRUE(waitForLog(log, "No reply to synchronous IPC message 92 within 50 ms"));

  // No daemon at all (it is away and the link waits for it): nil as well.
  StateRecorder states(s.manager);
  s.service.stop();
  ASSERT_TRUE(states.waitFor(LXManagerStateResetting));
  EXPECT_TRUE(s.manager->sendSyncMsg(90).isNil());
}

TEST(ManagerSend, ReplyRunsOnTheEventQueueWithTheReplyError) {
  Started s;
  s.setState(5);
  s.service.expectRequest(95, Value(Dict{{"k", Value("v")}}));
  std::promise<std::tuple<Dict, Ref<platform::Error>, bool>> done;
  auto eventQueue = s.manager->connection()->getEventQueue();
  EXPECT_TRUE(s.manager->sendMsg(95, Value(Dict{}), [&](const Dict& reply, const Ref<platform::Error>& error) {
    done.set_value({reply, error, eventQueue->isCurrent()});
  }));
  auto fut = done.get_future();
  ASSERT_TRUE(lxtest::waitForFuture(fut, "the reply on the event queue"));
  auto [reply, error, onEventQueue] = fut.get();
  EXPECT_EQ(reply, (Dict{{"k", Value("v")}}));
  EXPECT_FALSE(error);
  EXPECT_TRUE(onEventQueue);
}

TEST(ManagerQueries, MessagesAndReplies) {
  Started s;
  s.setState(5);
  const auto peer = *platform::Uuid::parse("11111111-2222-3333-4444-555555555555");
  s.manager->closeL2CAPChannelForPeerUUID(peer, 0x81);
  auto close = s.service.nextFrame();
  EXPECT_EQ(msgIdOf(close), kLXMsgIdL2CAPClose);
  EXPECT_EQ(argsOf(close), Value(Dict{{kLXMsgArgPSM, Value(0x81)}, {kLXMsgArgDeviceUUID, Value(peer)}}));

  s.manager->triggerBTErrorReport(-3);
  auto report = s.service.nextFrame();
  EXPECT_EQ(msgIdOf(report), kLXMsgIdErrorReport);
  EXPECT_EQ(argsOf(report), Value(Dict{{kLXMsgArgReasonEnum, Value(-3)}}));

  // Supported resources: the sub-key defaults to "", the counts come back as given.
  s.service.expectRequest(kLXMsgIdSupportedResources, Value(Dict{{kLXMsgArgResourceTotalCount, Value(8)}}));
  std::promise<std::pair<Value, Value>> counts;
  s.manager->retrieveSupportedResources(Value("adv"), Value(), [&](const Value& total, const Value& remaining,
                                                                   const Ref<platform::Error>& error) {
    EXPECT_FALSE(error);
    counts.set_value({total, remaining});
  });
  auto countsF = counts.get_future();
  ASSERT_TRUE(lxtest::waitForFuture(countsF, "the resource counts"));
  auto [total, remaining] = countsF.get();
  EXPECT_EQ(total, Value(8));
  EXPECT_TRUE(remaining.isNil());
  EXPECT_EQ(argsOf(s.service.nextFrame()),
            Value(Dict{{kLXMsgArgResourceKey, Value("adv")}, {kLXMsgArgResourceSubKey, Value("")}}));

  // A failed reply reaches the completion as its error, beside the counts it carried.
  s.service.expectRequest(kLXMsgIdSupportedResources,
                          Value(Dict{{kLXMsgArgResourceRemainingCount, Value(2)}, {"errC", Value(5)}}));
  std::promise<std::pair<Value, Ref<platform::Error>>> failedReply;
  s.manager->retrieveSupportedResources(Value("adv"), Value("scan"),
                                        [&](const Value&, const Value& left, const Ref<platform::Error>& error) {
                                          failedReply.set_value({left, error});
                                        });
  auto failedF = failedReply.get_future();
  ASSERT_TRUE(lxtest::waitForFuture(failedF, "the failed resource reply"));
  auto [left, replyError] = failedF.get();
  EXPECT_EQ(left, Value(2));
  ASSERT_TRUE(replyError) << "a failure must not reach the caller as success";
  EXPECT_EQ(replyError->code(), 5);
  EXPECT_EQ(argsOf(s.service.nextFrame()),
            Value(Dict{{kLXMsgArgResourceKey, Value("adv")}, {kLXMsgArgResourceSubKey, Value("scan")}}));

  // Bluetooth status: the options, an empty dictionary when none; the reply copied whole.
  s.service.expectRequest(kLXMsgIdBluetoothStatus, Value(Dict{{"a", Value(1)}, {"b", Value("x")}}));
  std::promise<Dict> status;
  s.manager->queryBluetoothStatus(Value(), [&](const Dict& d, const Ref<platform::Error>&) { status.set_value(d); });
  auto statusF = status.get_future();
  ASSERT_TRUE(lxtest::waitForFuture(statusF, "the Bluetooth status"));
  EXPECT_EQ(statusF.get(), (Dict{{"a", Value(1)}, {"b", Value("x")}}));
  EXPECT_EQ(argsOf(s.service.nextFrame()), Value(Dict{{kLXMsgArgOptions, Value(Dict{})}}));
}

TEST(ManagerQueries, BundleSessionCountKeepsLow16BitsAndZeroOnError) {
  Started s;  // state 0: message 37 passes in every state
  struct Case {
    Value reply;
    uint16_t expected;
  };
  const Case cases[] = {
      {Value(Dict{{kLXMsgArgCount, Value(3)}}), 3},
      {Value(Dict{{kLXMsgArgCount, Value(65537)}}), 1},
      {Value(Dict{}), 0},
      {Value(Dict{{kLXMsgArgCount, Value(9)}, {"errC", Value(5)}}), 0},
  };
  CaptureSink log;
  for (const auto& c : cases) {
    s.service.expectRequest(kLXMsgIdBundleSessionCount, c.reply);
    std::promise<uint16_t> count;
    s.manager->retrieveBundle(Value("com.example.app"), [&](uint16_t n) { count.set_value(n); });
    auto f = count.get_future();
    ASSERT_TRUE(lxtest::waitForFuture(f, "the session count"));
    EXPECT_EQ(f.get(), c.expected) << c.reply.description();
    EXPECT_EQ(argsOf(s.service.nextFrame()), Value(Dict{{kLXMsgArgApplicationID, Value("com.example.app")}}));
  }
  EXPECT_EQ(log.count("retrieveBundle:LXSessionCountWithCompletion failed "), 1u);
}

TEST(ManagerQueries, FailedPreconditionsSendNothing) {
  Started s;
  s.setState(5);
  CaptureSink log;
  // With a completion: it runs with the invalid-parameters error.
  std::promise<Ref<platform::Error>> failed;
  s.manager->retrieveSupportedResources(Value(""), Value("sub"),
                                        [&](const Value& total, const Value& remaining, const Ref<platform::Error>& e) {
                                          EXPECT_TRUE(total.isNil());
                                          EXPECT_TRUE(remaining.isNil());
                                          failed.set_value(e);
                                        });
  auto f = failed.get_future();
  ASSERT_TRUE(lxtest::waitForFuture(f, "the failed completion"));
  Ref<platform::Error> error = f.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), LXErrorDomain);
  EXPECT_EQ(error->code(), 1);
  EXPECT_EQ(log.count("Invalid parameter not satisfying: [key length] > 0"), 1u);

  // Without a completion: the assertions, nothing else.
  s.manager->retrieveSupportedResources(Value(), Value(), nullptr);
  EXPECT_EQ(log.count("Invalid parameter not satisfying: key != nil"), 1u);
  s.manager->retrieveBundle(Value("app"), nullptr);
  s.manager->queryBluetoothStatus(Value(), nullptr);
  EXPECT_EQ(log.count("Invalid parameter not satisfying: completion != nil"), 3u);
  EXPECT_EQ(s.drainIds(), std::vector<uint16_t>{});

  // In throwing mode the first failed condition stops the call.
  platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);
  EXPECT_THROW(s.manager->retrieveBundle(Value("app"), nullptr), platform::AssertionFailure);
}

TEST(ManagerReset, RestartLeadsToResettingCheckInAndRestoredState) {
  Started s(LXManagerSessionTypeCentral, Dict{{kLXInitOptionShowPowerAlert, Value(true)}, {"o", Value(1)}}, {},
            {kLXMsgIdPairingRegister});
  s.setState(5);
  // The agent registers when it is made: message 10, then the paired peers (12).
  auto agent = s.manager->sharedPairingAgent();
  EXPECT_EQ(agent, s.manager->sharedPairingAgent());
  EXPECT_EQ(s.drainIds(), (std::vector<uint16_t>{kLXMsgIdPairingRegister, kLXMsgIdPairedPeers}));

  StateRecorder states(s.manager);
  s.service.dropClients();
  ASSERT_TRUE(states.waitFor(LXManagerStateResetting));
  auto checkIn = s.service.nextFrame();
  ASSERT_EQ(msgIdOf(checkIn), kLXMsgIdCheckIn);
  EXPECT_EQ(checkIn.message[kLXMsgArgs][kLXMsgArgOptions], IpcValue::makeDictionary({{"o", IpcValue::int64(1)}}));
  auto again = s.service.nextFrame();
  EXPECT_EQ(msgIdOf(again), kLXMsgIdPairingRegister);
  EXPECT_EQ(again.message[kLXMsgArgs].count(), 0u);
  EXPECT_EQ(s.service.acceptedCount(), 2u);

  // Resetting refuses ordinary commands until the daemon's next state message.
  EXPECT_FALSE(s.manager->sendMsg(30, Value(Dict{})));
  s.setState(5);
  EXPECT_TRUE(s.manager->sendMsg(30, Value(Dict{})));
  EXPECT_EQ(s.drainIds(), (std::vector<uint16_t>{30}));
  EXPECT_EQ(states.states(), (std::vector<LXManagerState>{1, 5}));
}

// A daemon that is away for a while (its socket gone) is waited for: the manager stays
// Resetting, checks in when the service is back and takes the state the daemon reports.
TEST(ManagerReset, ServiceAwayKeepsResettingUntilItComesBack) {
  lxtest::ScopedIpcSettings fast([](auto& settings) {
    settings.reconnectInitialDelay = std::chrono::milliseconds(1);
    settings.reconnectMaxDelay = std::chrono::milliseconds(10);
  });
  Started s;
  s.setState(5);
  StateRecorder states(s.manager);
  CaptureSink log;
  s.service.stop();
  ASSERT_TRUE(states.waitFor(LXManagerStateResetting));
  EXPECT_TRUE(waitForLog(log, "IPC connection interrupted, resetting"));
  EXPECT_TRUE(waitForLog(log, "still unavailable")) << "the link waits for the service";
  // Only ungated and always-allowed messages are handed to the link; they wait for it.
  EXPECT_FALSE(s.manager->sendMsg(30));
  EXPECT_TRUE(s.manager->sendMsg(4, Value(Dict{})));

  std::string error;
  ASSERT_TRUE(s.service.daemon().listenAgain(&error)) << error;
  EXPECT_EQ(msgIdOf(s.service.nextFrame()), kLXMsgIdCheckIn);
  EXPECT_EQ(msgIdOf(s.service.nextFrame()), 4);
  s.setState(5);
  EXPECT_EQ(states.states(), (std::vector<LXManagerState>{1, 5}));
  EXPECT_EQ(log.count("IPC connection invalid"), 0u);
}

// Only an integer is a state.
TEST(ManagerState, StatesThatAreNoIntegerAreIgnored) {
  Started s;
  s.setState(4);
  for (const IpcValue& notAState : {IpcValue::float64(5.0), IpcValue::boolean(true), IpcValue::string("5")}) {
    SCOPED_TRACE(notAState.description());
    const size_t before = s.manager->stateUpdates().size();
    s.service.pushRaw(IpcValue::makeDictionary(
        {{kLXMsgId, IpcValue::int64(kLXMsgIdStateUpdated)},
         {kLXMsgArgs, IpcValue::makeDictionary({{kLXMsgArgState, notAState}})}}));
    ASSERT_TRUE(s.manager->waitForStateUpdates(before + 1));
    EXPECT_EQ(s.manager->state(), LXManagerStatePoweredOff);
  }
  StateRecorder recorder(s.manager);
  s.service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(uint64_t{5})}});
  EXPECT_TRUE(recorder.waitFor(LXManagerStatePoweredOn)) << "an unsigned integer is a state";
}

TEST(ManagerFinalize, Message5CancelsTheLinkAndIsNotDelivered) {
  struct Case {
    const char* name;
    int64_t rawId;
  };
  const Case cases[] = {{"id 5", 5}, {"low 16 bits are 5", 65541}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    StateRecorder states(s.manager);
    CaptureSink log;
    IpcValue frame = IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(c.rawId)}});
    s.service.pushRaw(frame);
    // The cancelled connection's final event makes the link invalid.
    ASSERT_TRUE(states.waitFor(LXManagerStateUnsupported));
    EXPECT_TRUE(waitForLog(log, "IPC connection finalized"));
    EXPECT_TRUE(s.manager->received().empty());
    // A cancelled link sends nothing more and does not connect again.
    s.manager->sendMsg(4, Value(Dict{}));
    EXPECT_TRUE(s.manager->sendSyncMsg(7).isNil());
    EXPECT_EQ(s.service.acceptedCount(), 1u);
  }
}

TEST(ManagerRouting, OtherMessagesReachTheRoleInOrder) {
  Started s;
  s.service.push(120, Dict{{"a", Value(1)}});
  s.service.pushRaw(IpcValue::makeDictionary({{"noId", IpcValue::int64(1)}}));
  s.service.push(121);
  ASSERT_TRUE(s.manager->waitForReceived(3));
  auto got = s.manager->received();
  EXPECT_EQ(got[0].msgId, 120);
  EXPECT_EQ(got[0].args, (Dict{{"a", Value(1)}}));
  EXPECT_EQ(got[1].msgId, 0);  // a message without an id reads as 0
  EXPECT_EQ(got[2].msgId, 121);
  EXPECT_TRUE(got[2].args.empty());
}

TEST(ManagerRouting, RelayReplyHandlerSeesEachDeliveredMessageAfterTheRoleInRelayForm) {
  Started s;
  struct Seen {
    int64_t relayId;
    Value device;
    bool hasArgs;
    bool roleHadIt;
  };
  std::mutex m;
  std::vector<Seen> seen;
  std::promise<void> second;
  TestManager* role = s.manager.get();
  const platform::Uuid peer = platform::Uuid::random();
  s.manager->setWHBMsgReplyHandler(
      [&](const IpcValue& message) {
        std::lock_guard lock(m);
        const uint16_t id = LXManagerFrame::msgId(message);
        bool roleHadIt = false;
        for (const auto& r : role->received()) roleHadIt = roleHadIt || r.msgId == 79;
        seen.push_back({id, LXManagerFrame::argsDictionary(message)[kLXMsgArgDeviceUUID],
                        LXManagerFrame::ipcArgs(message) != nullptr, roleHadIt});
        if (seen.size() == 2) second.set_value();
      },
      peer);
  // The id is read from its low 16 bits; the state message is this host's own and is not relayed;
  // a message without arguments is relayed without them.
  s.service.pushRaw(IpcValue::makeDictionary(
      {{kLXMsgId, IpcValue::int64(65536 + 79)},
       {kLXMsgArgs, IpcValue::makeDictionary({{kLXMsgArgDeviceUUID, IpcValue::uuid(peer)}})}}));
  s.service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(5)}});
  s.service.pushRaw(IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(65)}}));
  ASSERT_TRUE(lxtest::waitForFuture(second.get_future(), "the second relayed message"));
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].relayId, 65);
  EXPECT_EQ(seen[0].device, Value(peer.string()));
  EXPECT_TRUE(seen[0].roleHadIt);
  EXPECT_EQ(seen[1].relayId, 54);
  EXPECT_FALSE(seen[1].hasArgs);
}

TEST(ManagerSend, ReplyOfAFailedConnectionCarriesItsError) {
  Started s;
  StateRecorder states(s.manager);
  s.service.push(kLXMsgIdFinalized);
  ASSERT_TRUE(states.waitFor(LXManagerStateUnsupported));
  // Message 37 passes the gate in every state; with the link gone the reply is the failure.
  std::promise<std::pair<Dict, Ref<platform::Error>>> done;
  std::atomic<int> calls{0};
  EXPECT_TRUE(s.manager->sendMsg(kLXMsgIdBundleSessionCount, Value(Dict{}),
                                 [&](const Dict& reply, const Ref<platform::Error>& error) {
                                   if (calls.fetch_add(1) == 0) done.set_value({reply, error});
                                 }));
  auto f = done.get_future();
  ASSERT_TRUE(lxtest::waitForFuture(f, "the reply of the failed connection"));
  auto [reply, error] = f.get();
  EXPECT_TRUE(reply.empty());
  EXPECT_TRUE(error) << "a send whose connection failed must not complete as a success";
  // And the session-count query reads that failure as 0.
  std::promise<uint16_t> count;
  s.manager->retrieveBundle(Value("app"), [&](uint16_t n) { count.set_value(n); });
  auto c = count.get_future();
  ASSERT_TRUE(lxtest::waitForFuture(c, "the session count after the failure"));
  EXPECT_EQ(c.get(), 0);
  s.manager->sendSyncMsg(7);  // a later round trip: no second call of the first callback
  EXPECT_EQ(calls.load(), 1);
}

TEST(ManagerRelease, ChecksOutAndALaterInterruptionCancelsWithoutCheckIn) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  service.daemon().setAnswersCheckOut(false);  // the interruption, not message 5, ends the link
  const uint16_t before = LXManager::retrieveCurrentProcessSessionCount();
  auto first = TestManager::make(LXManagerSessionTypeCentral);
  auto second = TestManager::make(LXManagerSessionTypeCentral);
  EXPECT_EQ(LXManager::retrieveCurrentProcessSessionCount(), before + 2);
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  ASSERT_TRUE(service.waitForAccepted(2));

  CaptureSink log;
  first.reset();
  EXPECT_EQ(LXManager::retrieveCurrentProcessSessionCount(), before + 1);
  auto checkOut = service.nextFrame();
  EXPECT_EQ(msgIdOf(checkOut), kLXMsgIdCheckOut);
  EXPECT_FALSE(hasArgs(checkOut));

  // The released manager's link is cancelled by the interruption; the live one checks in again.
  StateRecorder states(second);
  service.dropClients();
  ASSERT_TRUE(waitForLog(log, "IPC connection finalized"));
  ASSERT_TRUE(states.waitFor(LXManagerStateResetting));
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  second->sendSyncMsg(250);
  EXPECT_EQ(msgIdOf(service.nextFrame()), 250);
  EXPECT_EQ(service.acceptedCount(), 3u);
  EXPECT_EQ(service.pendingCount(), 0u);
}

// A released manager closes its socket: when the daemon finalises it (message 5), or by
// itself after the grace period when the daemon ignores the check-out. Many cycles leave no
// descriptor behind either way.
TEST(ManagerRelease, ManyCreateReleaseCyclesLeaveNoDescriptorOpen) {
  struct Case {
    const char* name;
    bool daemonFinalises;
    std::chrono::milliseconds grace;  // long enough not to matter when the daemon finalises
    int cycles;
  };
  const Case cases[] = {{"the daemon finalises", true, std::chrono::hours(1), 500},
                        {"the daemon ignores the check-out", false, std::chrono::milliseconds(20), 200}};
  const auto grace = LXIpcConnection::checkOutGracePeriod();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LXIpcConnection::setCheckOutGracePeriod(c.grace);
    ManagerDaemon service(kLXLEAttributeServiceName);
    service.daemon().setAnswersCheckOut(c.daemonFinalises);
    const int before = lxtest::openDescriptorCount();
    for (int i = 0; i < c.cycles; ++i) TestManager::make(LXManagerSessionTypeCentral).reset();
    ASSERT_TRUE(service.waitForAccepted(static_cast<size_t>(c.cycles)));
    // The daemon sees a client go only once its end is closed.
    EXPECT_TRUE(service.waitForConnections(0));
    // Both ends close on library threads just after the daemon has counted the client gone; and
    // `before` may include a descriptor another thread was about to close, so the count only
    // must not grow (a leak would add one per cycle).
    EXPECT_TRUE(lxtest::pollUntil([&] { return lxtest::openDescriptorCount() <= before; }, "descriptors closed"))
        << lxtest::openDescriptorCount() << " open, " << before << " before";
  }
  LXIpcConnection::setCheckOutGracePeriod(grace);
}

TEST(ManagerAdvertising, AddressChangeReplacesAllSixFields) {
  Started s;
  std::vector<bool> notices;
  auto observation = s.manager->observe(
      "advertisingAddress", [&](const platform::ChangeNotice& n) { notices.push_back(n.prior); },
      platform::Object::kObservePrior);
  // Six distinct values, so that a field read from another's key shows.
  const platform::Data a{1, 2, 3, 4, 5, 6}, b{6, 5, 4, 3, 2, 1}, c{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
  s.manager->_handleAdvertisingAddressChanged(Dict{{kLXConnectableAdvertisingAddress, Value(a)},
                                                   {kLXConnectableAdvertisingAddressType, Value(1)},
                                                   {kLXNonConnectableAdvertisingAddress, Value(b)},
                                                   {kLXNonConnectableAdvertisingAddressType, Value(2)},
                                                   {kLXNonConnectableSecondaryAdvertisingAddress, Value(c)},
                                                   {kLXNonConnectableSecondaryAdvertisingAddressType, Value(3)}});
  EXPECT_EQ(s.manager->advertisingAddress(), Value(a));
  EXPECT_EQ(s.manager->advertisingAddressType(), 1);
  EXPECT_EQ(s.manager->nonConnectableAdvertisingAddress(), Value(b));
  EXPECT_EQ(s.manager->nonConnectableAdvertisingAddressType(), 2);
  EXPECT_EQ(s.manager->nonConnectableSecondaryAdvertisingAddress(), Value(c));
  EXPECT_EQ(s.manager->nonConnectableSecondaryAdvertisingAddressType(), 3);
  // A change without a field clears it: every field is replaced.
  s.manager->_handleAdvertisingAddressChanged(Dict{});
  EXPECT_TRUE(s.manager->advertisingAddress().isNil());
  EXPECT_EQ(s.manager->advertisingAddressType(), 0);
  EXPECT_TRUE(s.manager->nonConnectableAdvertisingAddress().isNil());
  EXPECT_EQ(s.manager->nonConnectableAdvertisingAddressType(), 0);
  EXPECT_TRUE(s.manager->nonConnectableSecondaryAdvertisingAddress().isNil());
  EXPECT_EQ(s.manager->nonConnectableSecondaryAdvertisingAddressType(), 0);
  EXPECT_EQ(notices, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
