/*
 * Runs LXUserController against a user agent served by the daemon fixture and checks what the
 * agent received, what came back and which handlers ran. A test builds a client with make(),
 * starts an operation with a completion from into(), and waits in single() for the recorded
 * Answer. The agent's side is a shared UserAgentWorld: setStore() gives it data, script() changes
 * how it replies to one operation, and served() lists the calls it received in order. Completions
 * run on the fixture's serial queue, so a test that expects no call drains that queue before it
 * looks. The handlers of the clients from make() write into one common list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "daemon/world/UserAgentWorld.h"
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/object/Date.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/services/LXUserController.h>
#include <luxwire/services/LXUserControllerInterface.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/Environment.h"
#include "tests/support/FakeTree.h"

namespace {

using lxdaemon::UserAgentWorld;
using platform::Ref;
using platform::Value;
using ErrorRef = Ref<platform::Error>;
namespace op = LXUserOp;

// What a completion delivered: its value (as text or Value) and its error.
struct Answer {
  // Stays nil for a completion that delivers only an error.
  Value value;
  ErrorRef error;
  // Whether the completion ran on the client's dispatch queue. Only into() fills it in; the
  // activation lambdas leave it false, so it says nothing there.
  bool onQueue = false;
};

// Serves the user agent from a world that the test keeps a pointer to, and gives the clients an
// identity that is not root.
class UserControllerTest : public lxtest::DaemonFixture {
 protected:
  UserControllerTest() : DaemonFixture({lxdaemon::kUserAgentService}) {}
  void SetUp() override {
    DaemonFixture::SetUp();
    // The agent and the test share this object, so scripts and store changes made later in a test
    // still reach the agent.
    daemon().setWorld(lxdaemon::kUserAgentService, world);
  }

  // Builds a client that is neither activated nor connected. The handlers capture the recorder by
  // shared pointer and not the fixture, so a late call does not depend on the fixture's lifetime.
  Ref<LXUserController> make() {
    auto c = LXUserController::init();
    c->setDispatchQueue(queue);
    auto h = handlers;
    c->setInterruptionHandler([h] { h->add("interrupted"); });
    c->setInvalidationHandler([h] { h->add("invalidated"); });
    c->setErrorHandler([h](const ErrorRef& e) { h->add("error " + std::to_string(e->code())); });
    return c;
  }
  // A completion that records into `answers`.
  template <class... A>
  auto into(std::shared_ptr<lxtest::EventRecorder<Answer>> answers) {
    // The returned completion holds its own references to the queue and the recorder. Callers name
    // the completion's parameter types, as in into<bool, ErrorRef>(r), and these select the make()
    // overload that builds the Answer.
    auto q = queue;
    return [answers, q](const A&... a) { answers->add(make(q, a...)); };
  }
  static Answer make(const Ref<platform::Queue>& q, const ErrorRef& e) { return {Value(), e, q->isCurrent()}; }
  // For a value and an error. A null LXControllerInfo becomes a nil Value, so a reply that carries
  // only an error can be recorded too.
  template <class T>
  static Answer make(const Ref<platform::Queue>& q, const T& v, const ErrorRef& e) {
    if constexpr (std::is_same_v<T, std::string>) return {Value(v), e, q->isCurrent()};
    else if constexpr (std::is_same_v<T, Ref<LXControllerInfo>>) return {v ? Value(v) : Value(), e, q->isCurrent()};
    else if constexpr (std::is_same_v<T, Value>) return {v, e, q->isCurrent()};
    else return {Value(v), e, q->isCurrent()};
  }
  // Blocks until the completion has run and expects exactly one call by then. On a timeout the
  // expectation fails and an empty Answer comes back, whose null error looks like success, so the
  // failed wait is the message to read first.
  static Answer single(const std::shared_ptr<lxtest::EventRecorder<Answer>>& r) {
    EXPECT_TRUE(r->waitForCount(1, "the completion"));
    auto v = r->values();
    EXPECT_EQ(v.size(), 1u);
    return v.empty() ? Answer{} : v[0];
  }
  static std::shared_ptr<lxtest::EventRecorder<Answer>> recorder() {
    return std::make_shared<lxtest::EventRecorder<Answer>>();
  }

  // Serves as the root under which the console user is looked up: ConsoleUserOfARootProcess writes
  // run/systemd/seats/seat0 below it. Declared before identity, which takes its path.
  lxtest::TemporaryDirectory seat{"lx-seat"};
  // Not root, unless a test says so: the console-user branch runs only for root.
  std::optional<LXUserController::ScopedIdentity> identity{std::in_place, 1000, seat.path()};
  std::shared_ptr<UserAgentWorld> world = std::make_shared<UserAgentWorld>();
  // Being serial, it delivers completions one after the other, and draining it shows that nothing
  // is still on its way.
  Ref<platform::Queue> queue = platform::Queue::makeSerial("user-test");
  std::shared_ptr<lxtest::EventRecorder<std::string>> handlers = std::make_shared<lxtest::EventRecorder<std::string>>();
};

// A new object at each call, so two devices with the same id are equal only by identifier.
Ref<LXDevice> device(const char* id) {
  auto d = LXDevice::init();
  d->setIdentifier(id);
  return d;
}

// Devices compare by identifier (the record has no content equality); the rest by value.
bool sameArguments(const Value::Array& got, const Value::Array& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    auto a = got[i].object<LXDevice>(), b = want[i].object<LXDevice>();
    // A device on one side only is a mismatch; it must not fall through to the comparison by
    // value.
    if (a || b) {
      if (!a || !b || a->identifier() != b->identifier()) return false;
    } else if (got[i] != want[i]) {
      return false;
    }
  }
  return true;
}

// Sends the twelve operations of the table through one client and compares, for each, the
// arguments the agent saw and the reply. After the loop it checks the effect of the writes on the
// store and the two events that have no reply.
TEST_F(UserControllerTest, EveryOperationCarriesItsArgumentsAndReply) {
  UserAgentWorld::Store s;
  s.loggingStatus = 7;
  s.limitedLogging = true;
  s.givenName = "Grace";
  s.cloudPairedDevices = {Value(device("cloud-1")), Value(device("cloud-2"))};
  // A quarter of a second is exact in binary, so the date can be compared for equality after the
  // trip through the agent, and a lost fraction would show.
  const Value when(platform::Date::withSecondsSince1970(1798558676.25));
  s.prefs = {{"k1", Value(1)}, {"k2", Value("two")}, {"when", when}};
  world->setStore(s);
  auto c = make();
  auto info = LXControllerInfo::init();
  // The value by which the getControllerInfo row recognises this record when it comes back.
  info->setLmpVersion(12);

  struct Row {
    std::string_view op;
    std::function<void(std::shared_ptr<lxtest::EventRecorder<Answer>>)> call;
    Value::Array args;      // as the agent received them
    std::function<void(const Answer&)> check;
  };
  // The order matters, because the rows share one store: getControllerInfo expects the record that
  // the storeControllerInfo row has put there, and the delete comes after both.
  Row rows[] = {
      {op::getDistributedLoggingStatus,
       [&](auto r) { c->getDistributedLoggingStatusWithCompletion(into<uint32_t, ErrorRef>(r)); },
       {},
       [](const Answer& a) { EXPECT_EQ(a.value.asInt64(), 7); }},
      {op::setDistributedLoggingStatus,
       [&](auto r) { c->setDistributedLoggingStatus(0xFFFFFFFF, into<ErrorRef>(r)); },
       {Value(0xFFFFFFFFu)},
       [](const Answer&) {}},
      {op::limitedLogging,
       [&](auto r) { c->vantorAudioAccessoryLimitedLoggingWithCompletion(into<bool, ErrorRef>(r)); },
       {},
       [](const Answer& a) { EXPECT_EQ(a.value, Value(true)); }},
      {op::setLimitedLogging,
       [&](auto r) { c->setVantorAudioAccessoryLimitedLogging(false, into<ErrorRef>(r)); },
       {Value(false)},
       [](const Answer&) {}},
      {op::getCurrentUserGivenName,
       [&](auto r) { c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(r)); },
       {},
       [](const Answer& a) { EXPECT_EQ(a.value, Value("Grace")); }},
      {op::storeControllerInfo,
       [&](auto r) { c->storeControllerInfo(info, into<ErrorRef>(r)); },
       {Value(info)},
       [](const Answer&) {}},
      {op::getControllerInfo,
       [&](auto r) { c->getControllerInfoForDevice(device("dev"), into<Ref<LXControllerInfo>, ErrorRef>(r)); },
       {Value(device("dev"))},
       [&](const Answer& a) {
         auto got = a.value.object<LXControllerInfo>();
         // A failed ASSERT leaves only this lambda, so the loop still goes on to the next row.
         ASSERT_TRUE(got);
         EXPECT_EQ(got->lmpVersion(), 12);
       }},
      {op::deleteControllerInfo,
       [&](auto r) { c->deleteControllerInfoForDevice(device("dev"), into<ErrorRef>(r)); },
       {Value(device("dev"))},
       [](const Answer&) {}},
      {op::getCloudPairedDevices,
       [&](auto r) { c->getCloudPairedDevicesWithCompletionHandler(into<Value, ErrorRef>(r)); },
       {},
       [](const Answer& a) {
         ASSERT_TRUE(a.value.array());
         ASSERT_EQ(a.value.array()->size(), 2u);
         EXPECT_EQ((*a.value.array())[1].object<LXDevice>()->identifier(), "cloud-2");
       }},
      {op::diagnosticShow,
       [&](auto r) {
         c->diagnosticShow({{"verbose", Value(true)}}, into<Value, ErrorRef>(r));
       },
       {Value(Value::Dictionary{{"verbose", Value(true)}})},
       [](const Answer& a) {
         EXPECT_EQ(a.value["agent"], Value("stand-in"));
         // The start time differs from run to run, so only its type is checked.
         EXPECT_TRUE(a.value["started"].object<platform::Date>()) << a.value.description();
       }},
      {op::readPrefKeys,
       [&](auto r) {
         c->readPrefKeys({Value("k2"), Value("when"), Value("absent")}, 3, into<Value, ErrorRef>(r));
       },
       {Value(Value::Array{Value("k2"), Value("when"), Value("absent")}), Value(3u)},
       [&](const Answer& a) {
         // The key "absent" is left out of the reply; it gives neither an error nor a nil entry.
         // The date must come back as a date.
         EXPECT_EQ(a.value, Value(Value::Dictionary{{"k2", Value("two")}, {"when", when}}));
       }},
      {op::writePrefKey,
       [&](auto r) { c->writePrefKey("k3", Value(Value::Array{Value(1)}), 4, into<ErrorRef>(r)); },
       {Value("k3"), Value(Value::Array{Value(1)}), Value(4u)},
       [](const Answer&) {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.op));
    auto r = recorder();
    row.call(r);
    Answer a = single(r);
    // The message is evaluated only when the expectation fails, that is when there is an error, so
    // the null pointer of a good reply is not dereferenced.
    EXPECT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(a.onQueue);
    row.check(a);
    auto served = world->served();
    ASSERT_FALSE(served.empty());
    // The loop waits for the reply before the next row starts, so the last served call belongs to
    // this row.
    EXPECT_EQ(served.back().op, row.op);
    EXPECT_TRUE(sameArguments(served.back().arguments, row.args))
        << Value(served.back().arguments).description() << " vs " << Value(row.args).description();
  }
  // The largest 32-bit value arrives unsigned and whole; a signed conversion on the way would show
  // here.
  EXPECT_EQ(world->store().loggingStatus, 0xFFFFFFFFu);
  EXPECT_EQ(world->store().prefs.at("k3"), Value(Value::Array{Value(1)}));

  // The one-way events go out and wait for nothing.
  c->recordEventWithDeviceIdentifier("dev-9", true, false, 0xB0001);
  c->recordEventWithStarting(true, 5);
  auto r = recorder();
  c->getDistributedLoggingStatusWithCompletion(into<uint32_t, ErrorRef>(r));  // after the events, in order
  // The events have no completion to wait for. The reply to a later call on the same connection
  // shows that the agent has already taken them.
  single(r);
  auto served = world->served();
  ASSERT_GE(served.size(), 3u);
  // Counted from the end: the device event, the plain event, then the status query that served as
  // the barrier.
  EXPECT_EQ(served[served.size() - 3].op, op::recordDeviceEvent);
  EXPECT_EQ(Value(served[served.size() - 3].arguments),
            Value(Value::Array{Value("dev-9"), Value(true), Value(false), Value(0xB0001u)}));
  EXPECT_EQ(served[served.size() - 2].op, op::recordEvent);
  c->invalidate();
}

// The interface lists the classes that may cross the connection. The test breaks that list in the
// reply, in an argument before sending, and in a received call.
TEST_F(UserControllerTest, ClassesOutsideTheSetAreRefusedBothWays) {
  auto c = make();
  world->script(op::getControllerInfo, UserAgentWorld::Script::ForeignClass);
  auto r = recorder();
  c->getControllerInfoForDevice(device("d"), into<Ref<LXControllerInfo>, ErrorRef>(r));
  Answer a = single(r);
  ASSERT_TRUE(a.error);
  // The error is the proxy's own, not the agent's: the reply arrived but could not be decoded.
  EXPECT_EQ(a.error->domain(), platform::objproxy::kObjectProxyErrorDomain);
  EXPECT_EQ(a.error->code(), platform::objproxy::kObjectProxyUndecodable);

  // An argument of another class never leaves: the call is not encodable.
  auto iface = LXUserControllerIPCInterface();
  EXPECT_FALSE(iface->encodeCall(op::storeControllerInfo, {Value("not a record"), Value(1)}));
  // A receiver refuses a call whose nested value is of another class.
  auto call = iface->encodeCall(op::diagnosticShow,
                                {Value(Value::Dictionary{{"n", Value(Value::Dictionary{{"d", Value(platform::Data{1})}})}})});
  ASSERT_TRUE(call);
  // The full interface accepts the Data value two dictionaries deep, so the refusal below is due
  // to the shorter class list alone.
  EXPECT_TRUE(iface->decodeCall(*call));
  // Same operations, but only dictionaries and numbers are allowed. Data is refused even though
  // both dictionaries around it are permitted.
  auto narrow = platform::objproxy::Interface::make(iface->operations(), {"Dictionary", "Number"});
  std::string reason;
  EXPECT_FALSE(narrow->decodeCall(*call, &reason));
  EXPECT_NE(reason.find("archive refused"), std::string::npos) << reason;
  // Two descriptions are two objects with one content.
  EXPECT_NE(LXUserControllerIPCInterface().get(), iface.get());
  EXPECT_TRUE(LXUserControllerIPCInterface()->isEqual(*iface));
  c->invalidate();
}

// Activation is optional: an operation on a client that was not activated opens the connection
// itself, and activating afterwards still succeeds.
TEST_F(UserControllerTest, ActivationBeforeAndAfterAnOperation) {
  {
    auto c = make();
    auto first = recorder(), second = recorder();
    c->activateWithCompletion([first](const ErrorRef& e) { first->add({Value(), e}); });
    c->activateWithCompletion([second](const ErrorRef& e) { second->add({Value(), e}); });
    EXPECT_FALSE(single(first).error);
    // Gives a wrongly delivered second completion the time to arrive before the count is read.
    ASSERT_TRUE(lxtest::drainQueue(queue));
    EXPECT_EQ(second->count(), 0u);  // a second activation is ignored
    EXPECT_TRUE(world->served().empty());  // nothing is sent at activation
    c->invalidate();
  }
  {
    auto c = make();
    auto r = recorder();
    c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(r));  // opens the connection itself
    // The name in the world's default store, since this test sets none.
    EXPECT_EQ(single(r).value, Value("Ada"));
    auto activation = recorder();
    c->activateWithCompletion([activation](const ErrorRef& e) { activation->add({Value(), e}); });
    EXPECT_FALSE(single(activation).error);  // completes at once on the connection in place
    c->invalidate();
  }
}

// A root client has no agent of its own and looks for the user at the console. The three parts
// cover no user there, a user whose agent answers, and a user whose agent this is not.
TEST_F(UserControllerTest, ConsoleUserOfARootProcess) {
  identity.reset();
  // Makes the client act as root whatever user runs the test. The seat directory is still empty,
  // so no console user is found.
  identity.emplace(0, seat.path());
  {
    platform::log::CaptureSink sink;
    auto c = make();
    auto activation = recorder();
    c->activateWithCompletion([activation](const ErrorRef& e) { activation->add({Value(), e}); });
    Answer a = single(activation);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), -71148);
    EXPECT_EQ(a.error->userInfo().at("tsErrorMsg"), Value("Unable to create IPC, no console user found"));
    EXPECT_TRUE(sink.contains("### LXUserController TargetUserSession, no console user found"));
    auto r = recorder();
    c->setDistributedLoggingStatus(1, into<ErrorRef>(r));
    Answer op = single(r);
    ASSERT_TRUE(op.error);
    // The operation reports a different code from the activation: -6753 against -71148.
    EXPECT_EQ(op.error->code(), -6753);
    // Two calls have failed, but the error handler has run only once, for the activation.
    EXPECT_EQ(handlers->values(), std::vector<std::string>{"error -71148"});
    EXPECT_TRUE(world->served().empty());
  }
  // Somebody at the console: the client goes to that user's agent, which that user or root
  // serves (the stand-in runs as this process's user: root, or the console user named here).
  const uid_t console = ::geteuid() == 0 ? 1000 : ::geteuid();
  // Writes the seat file in the form the login manager uses. Opening it truncates it, so a later
  // call replaces the earlier user.
  auto seatAt = [&](uid_t uid) {
    std::filesystem::create_directories(std::filesystem::path(seat.path()) / "run/systemd/seats");
    std::ofstream(std::filesystem::path(seat.path()) / "run/systemd/seats/seat0")
        << "ACTIVE=c2\nACTIVE_UID=" << uid << "\n";
  };
  seatAt(console);
  {
    platform::log::CaptureSink sink;
    auto c = make();
    auto r = recorder();
    c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(r));
    EXPECT_FALSE(single(r).error);
    // The log names the uid taken from the seat file, which shows that the lookup and not the
    // client's own identity chose the agent.
    EXPECT_TRUE(sink.contains("LXUserController TargetUserSession " + std::to_string(console)));
    c->invalidate();
  }
  // A console user who is not the stand-in's: its agent must be that user's, so ours is refused
  // (root always qualifies, so only a process that is not root can see this here).
  if (::geteuid() != 0) {
    // Any uid other than this process's would do: the agent's process then belongs to neither that
    // user nor root.
    seatAt(::geteuid() + 4242);
    auto c = make();
    auto r = recorder();
    c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(r));
    Answer refused = single(r);
    ASSERT_TRUE(refused.error);
    // The caller sees the connection as invalid; there is no separate code for an agent of the
    // wrong user.
    EXPECT_EQ(refused.error->code(), platform::objproxy::kObjectProxyInvalid);
    c->invalidate();
  }
}

// The agent's socket is in its user's runtime directory, unless LUXWIRE_IPC_DIR names another.
TEST(UserAgentLocation, RuntimeDirectoryOfTheUserUnlessTheVariableNamesOne) {
  {
    lxtest::ScopedEnvironment unset(platform::IpcConnection::kSocketDirectoryVariable, nullptr);
    // The path is built from the uid passed in, not from the user running the test.
    EXPECT_EQ(LXUserController::agentSocketDirectory(1000), "/run/user/1000/luxwire");
    EXPECT_EQ(LXUserController::agentSocketDirectory(0), "/run/user/0/luxwire");
  }
  {
    lxtest::ScopedEnvironment empty(platform::IpcConnection::kSocketDirectoryVariable, "");
    EXPECT_EQ(LXUserController::agentSocketDirectory(1000), "/run/user/1000/luxwire");
  }
  lxtest::ScopedEnvironment set(platform::IpcConnection::kSocketDirectoryVariable, "/tmp/lx-agent");
  // With the variable set, the directory is used as it stands: neither the uid nor the luxwire
  // part is added.
  EXPECT_EQ(LXUserController::agentSocketDirectory(1000), "/tmp/lx-agent");
}

// Takes one client through three failures in turn: a call without a completion, an agent that
// drops the call, and an error returned by the agent itself.
TEST_F(UserControllerTest, FailuresReachTheCompletion) {
  auto c = make();
  // No completion: nothing is sent.
  platform::log::CaptureSink sink;
  c->getCurrentUserGivenNameWithCompletion(nullptr);
  // The log line is waited for because the call may return before it is written. Only after that
  // does draining the queue show that nothing went out.
  ASSERT_TRUE(lxtest::waitForLog(sink, "### No completion provided"));
  ASSERT_TRUE(lxtest::drainQueue(queue));
  EXPECT_TRUE(world->served().empty());

  // The agent goes away mid-call: the proxy's interruption error, then the next call goes out.
  world->script(op::getCloudPairedDevices, UserAgentWorld::Script::Drop);
  auto r = recorder();
  c->getCloudPairedDevicesWithCompletionHandler(into<Value, ErrorRef>(r));
  Answer a = single(r);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->code(), platform::objproxy::kObjectProxyInterrupted);
  // The interruption reaches the completion and the handler separately, so the handler needs its
  // own wait.
  ASSERT_TRUE(handlers->waitForCount(1, "the interruption"));
  EXPECT_EQ(handlers->values()[0], "interrupted");
  auto again = recorder();
  // The Drop script was set for getCloudPairedDevices only, so this operation gets a normal reply,
  // and the client needs no new activation first.
  c->getDistributedLoggingStatusWithCompletion(into<uint32_t, ErrorRef>(again));
  EXPECT_FALSE(single(again).error);

  // The agent's own error comes through unchanged.
  world->script(op::writePrefKey, UserAgentWorld::Script::Values,
                {Value(platform::Error::make("AgentDomain", 42, {}))});
  auto w = recorder();
  c->writePrefKey("k", Value(1), 0, into<ErrorRef>(w));
  Answer wa = single(w);
  ASSERT_TRUE(wa.error);
  // Domain and code are those the agent chose; the client does not wrap them in an error of its
  // own.
  EXPECT_EQ(wa.error->domain(), "AgentDomain");
  EXPECT_EQ(wa.error->code(), 42);
  c->invalidate();
}

// An interruption calls its handler once and re-activates on the connection in place: nothing
// is sent, and the next operation goes out on the same connection.
TEST_F(UserControllerTest, InterruptionKeepsTheConnection) {
  auto c = make();
  auto activation = recorder();
  c->activateWithCompletion([activation](const ErrorRef& e) { activation->add({Value(), e}); });
  EXPECT_FALSE(single(activation).error);
  // The daemon may count the connection a little after the client's activation has completed.
  ASSERT_TRUE(waitForConnections(1, lxdaemon::kUserAgentService));
  platform::log::CaptureSink sink;
  world->script(op::getCurrentUserGivenName, UserAgentWorld::Script::Drop);
  auto r = recorder();
  c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(r));
  Answer dropped = single(r);
  ASSERT_TRUE(dropped.error);
  EXPECT_EQ(dropped.error->code(), platform::objproxy::kObjectProxyInterrupted);
  ASSERT_TRUE(lxtest::waitForLog(sink, "Re-activate: LXUserController, CID 0x"));
  EXPECT_TRUE(sink.contains("### Interrupted"));
  EXPECT_EQ(handlers->values(), std::vector<std::string>{"interrupted"});
  // The baseline includes the dropped call, so the retry below must add exactly one.
  const size_t served = world->served().size();
  // Puts the operation back to answering from the store; until then it is scripted to drop the
  // call.
  world->script(op::getCurrentUserGivenName, UserAgentWorld::Script::Store);
  auto again = recorder();
  c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(again));
  EXPECT_EQ(single(again).value, Value("Ada"));
  EXPECT_EQ(world->served().size(), served + 1) << "the re-activation sent nothing";
  // The re-activation does not run the completion of the first activation again.
  EXPECT_EQ(activation->count(), 1u);
  c->invalidate();
  // Two entries in all: the interruption before and the invalidation now.
  ASSERT_TRUE(handlers->waitForCount(2, "the invalidation"));
  EXPECT_TRUE(sink.contains("Invalidating"));
}

// With no agent to connect to, the operation fails, the log calls the invalidation unexpected, and
// the handler runs once.
TEST_F(UserControllerTest, NoAgentAndUnexpectedInvalidation) {
  // From here on the clients meet a daemon that serves another service, although the fixture's own
  // agent still exists.
  lxtest::DaemonScope other(std::vector<std::string>{lxdaemon::kHarkboxService});  // no agent here
  platform::log::CaptureSink sink;
  auto c = make();
  auto r = recorder();
  c->readPrefKeys({Value("k")}, 0, into<Value, ErrorRef>(r));
  Answer a = single(r);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->code(), platform::objproxy::kObjectProxyInvalid);
  EXPECT_TRUE(sink.contains("### Error reading keys ("));
  ASSERT_TRUE(handlers->waitForCount(1, "the invalidation"));
  EXPECT_EQ(handlers->values()[0], "invalidated");
  EXPECT_TRUE(lxtest::waitForLog(sink, "### IPC connection unexpectedly invalidated"));
  c->invalidate();  // calls no handler again
  // Lets a second handler call, if there were one, arrive before the count is read.
  ASSERT_TRUE(lxtest::drainQueue(queue));
  EXPECT_EQ(handlers->count(), 1u);

  // The class forms: the proxy's error in the out error.
  ErrorRef error;
  // The class forms take no completion: the result is the return value, nil or false on failure,
  // and the reason goes to the out error.
  EXPECT_TRUE(LXUserController::readPrefKeysError({Value("k")}, 0, &error).isNil());
  ASSERT_TRUE(error);
  EXPECT_FALSE(LXUserController::writePrefKeyError("k", Value(1), 0, &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(sink.contains("### Error writing key: k, "));
}

// Four threads each write a key of their own and read a common one through the blocking class
// forms.
TEST_F(UserControllerTest, ClassFormsFromManyThreads) {
  UserAgentWorld::Store s;
  s.prefs = {{"k", Value("v")}};
  world->setStore(s);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The error variable is local to the thread.
    threads.emplace_back([&wrong, t] {
      ErrorRef error;
      // Success needs both signs: a true result and an out error that is still null.
      if (!LXUserController::writePrefKeyError("t" + std::to_string(t), Value(t), 1, &error) || error) ++wrong;
      Value got = LXUserController::readPrefKeysError({Value("k")}, 1, &error);
      // Only "k" is asked for, so the keys the other threads are writing cannot show up in the
      // reply.
      if (got != Value(Value::Dictionary{{"k", Value("v")}}) || error) ++wrong;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The original "k" and t0 to t3: 1 + 4 = 5, so no write was lost.
  EXPECT_EQ(world->store().prefs.size(), 5u);
  // A reply error: NO, and the reply's error in the out error.
  world->script(op::writePrefKey, UserAgentWorld::Script::Values, {Value(platform::Error::make("AgentDomain", 7, {}))});
  ErrorRef error;
  EXPECT_FALSE(LXUserController::writePrefKeyError("x", Value(1), 1, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 7);
}

// Follows one client through use, a double invalidation, a late activation, a new connection and
// release. The handler list is compared only at the end, so it covers the whole sequence.
TEST_F(UserControllerTest, InvalidationAndRelease) {
  auto c = make();
  auto r = recorder();
  c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(r));
  single(r);
  ASSERT_TRUE(waitForConnections(1, lxdaemon::kUserAgentService));
  c->invalidate();
  c->invalidate();
  ASSERT_TRUE(handlers->waitForCount(1, "the invalidation"));
  // Seen from the daemon: the invalidated client has really closed its connection.
  ASSERT_TRUE(waitForConnections(0, lxdaemon::kUserAgentService));
  // Activation after invalidate fails (the object was never activated before).
  auto late = recorder();
  c->activateWithCompletion([late](const ErrorRef& e) { late->add({Value(), e}); });
  Answer lateAnswer = single(late);
  ASSERT_TRUE(lateAnswer.error);
  // The same code as for a root client without a console user; the domain is checked as well.
  EXPECT_EQ(lateAnswer.error->code(), -71148);
  EXPECT_EQ(lateAnswer.error->domain(), "LXErrorDomain");
  // An operation after invalidate connects again; the handler is not called again.
  auto after = recorder();
  c->getCurrentUserGivenNameWithCompletion(into<std::string, ErrorRef>(after));
  EXPECT_FALSE(single(after).error);
  ASSERT_TRUE(waitForConnections(1, lxdaemon::kUserAgentService));
  // Drops the test's reference. The completions hold only the queue and a recorder, so they do not
  // keep the client alive.
  c.reset();  // release cancels the connection in place
  ASSERT_TRUE(lxtest::drainQueue(queue));
  ASSERT_TRUE(waitForConnections(0, lxdaemon::kUserAgentService));
  // One entry after two calls to invalidate(), a reconnection and the release.
  EXPECT_EQ(handlers->values(), std::vector<std::string>{"invalidated"});

  // A released object never invalidated calls its invalidation handler.
  auto h = std::make_shared<lxtest::EventRecorder<std::string>>();
  platform::log::CaptureSink sink;
  uint32_t id = 0;
  {
    auto d = LXUserController::init();
    // Read while the object exists; the log line checked below is written when it is released.
    id = d->clientID();
    d->setInvalidationHandler([h] { h->add("released"); });
  }
  // No wait is needed: this client was given no dispatch queue, and its handler must have run by
  // the end of the scope.
  EXPECT_EQ(h->values(), std::vector<std::string>{"released"});
  EXPECT_TRUE(sink.contains(platform::format("Invalidate CID 0x%X", id)));
}

// The agent checks who is calling. It is told that its owner is another uid, which makes this
// process a stranger to it.
TEST_F(UserControllerTest, WritesFromOtherUsersAreRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any agent";
  world->setOwnerUid(::geteuid() + 1);
  auto c = make();
  auto r = recorder();
  c->setDistributedLoggingStatus(3, into<ErrorRef>(r));
  Answer a = single(r);
  ASSERT_TRUE(a.error);
  // The agent's refusal arrives as a plain errno value in the reply; the connection itself is
  // accepted.
  EXPECT_EQ(a.error->code(), EPERM);
  // The 3 was not stored: the refusal comes before any change to the store.
  EXPECT_EQ(world->store().loggingStatus, 0u);
  c->invalidate();
}

}  // namespace
