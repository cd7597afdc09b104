// The in-process connection against the simulated LE world: the walk through the connect
// machine with and without a channel, the connect options the daemon receives, the latency
// request, every failure of the machine with its code and domain (each followed by the
// invalidation handler while no stream exists), power changes before and after Ready, stray
// channels, and invalidation in the middle of a connect.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/platform/log/Log.h>
#include "platform/prefs/Preferences.h"
#include "records/LXDeviceTime.h"
#include <luxwire/records/LXUseCase.h>
#include <luxwire/services/LXConnection.h>
#include "tests/services/connection/ConnectionTestSupport.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;
using Strings = std::vector<std::string>;
using lxdaemon::LEWorld;

constexpr const char* kHeart = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01";   // connects; channels below
constexpr const char* kThermo = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E02";  // never answers a connect
constexpr const char* kLamp = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E03";    // refuses a connect
// A well-formed UUID that the world has no peripheral for, so the connection fails with "No
// peripheral" and not on parsing its text.
constexpr const char* kUnknown = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4EFF";
// The world's default peripherals offer this PSM already. SetUp adds the two below to the same
// peripheral.
constexpr uint16_t kEchoPSM = 0x80;
constexpr uint16_t kPeerPSM = 0x90;     // the test plays the peer
constexpr uint16_t kRefusedPSM = 0x91;  // opening fails
constexpr uint16_t kAbsentPSM = 0x99;   // not offered

// Holds what the tests share: one serial queue for the connections, the LE world behind the
// daemon, and every connection made, for the teardown. A test calls make, sets further fields,
// then calls activate, and reads the outcome from the texts that the handlers add to its recorder.
class InProcessConnection : public DaemonFixture {
 protected:
  InProcessConnection() : DaemonFixture({lxdaemon::kLEAttributeService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue = platform::Queue::makeSerial("test.connection.inprocess");
    // The list is in the order of the constants above: index 0 is kHeart, 1 is kThermo and 2 is
    // kLamp. It has to be changed before it is moved into the world.
    auto peripherals = LEWorld::defaultPeripherals();
    peripherals[0].l2capServices.push_back({kPeerPSM, lxdaemon::L2CAPBehaviour::Peer, 0});
    // The last field is the result of opening the channel. It is 0 for the PSM above, which opens,
    // and an error here, so this PSM is offered but its opening fails.
    peripherals[0].l2capServices.push_back({kRefusedPSM, lxdaemon::L2CAPBehaviour::Echo, kLXResultL2CAPNoConnection});
    peripherals[1].connectOutcome = lxdaemon::ConnectOutcome::Never;
    peripherals[2].connectOutcome = lxdaemon::ConnectOutcome::Fails;
    world = LEWorld::make(std::move(peripherals), LEWorld::Options{});
    daemon().setWorld(world);
  }
  void TearDown() override {
    // Invalidation queues work on the dispatch queue, so the queues are drained before the
    // connections are released and the daemon goes down. Many tests have invalidated already, and
    // doing it again calls no handler.
    for (auto& c : connections) c->invalidate();
    for (auto& c : connections) EXPECT_TRUE(drainQueue(c->dispatchQueue()));
    connections.clear();
    DaemonFixture::TearDown();
  }

  // The handlers hold the recorder and not the connection, so they do not keep the connection
  // alive. A PSM of 0 asks for a connection without a channel.
  Ref<LXConnection> make(const std::shared_ptr<Events>& events, const std::string& peer, uint16_t psm = 0) {
    auto c = LXConnection::init();
    c->setDispatchQueue(queue);
    auto device = LXDevice::init();
    device->setIdentifier(peer);
    c->setPeerDevice(device);
    c->setBlePSM(psm);
    c->setErrorHandler([events](const Ref<platform::Error>& e) { events->add("error " + codeText(e)); });
    c->setInvalidationHandler([events] { events->add("invalidated"); });
    connections.push_back(c);
    return c;
  }
  // Kept apart from make so that a test can still set flags, time-out or latency, which have to be
  // in place before the connect starts.
  static void activate(const Ref<LXConnection>& c, const std::shared_ptr<Events>& events) {
    c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + codeText(e)); });
  }
  // The whole text has to match, so waiting for "activated 0" is not satisfied by an activation
  // that failed.
  static ::testing::AssertionResult waitFor(const std::shared_ptr<Events>& events, const std::string& text) {
    return events->waitForMatch([text](const std::string& s) { return s == text; }, text);
  }
  // The arguments of every frame `msgId` the LE service received, in order.
  std::vector<Value::Dictionary> framesOf(uint16_t msgId) {
    // The daemon's history runs on until it is cleared, so a test that counts frames calls
    // clearHistory before it activates. Frames without a message id are skipped before their id is
    // read.
    std::vector<Value::Dictionary> out;
    for (const auto& frame : daemon().history())
      if (frame.service == lxdaemon::kLEAttributeService && frame.message.contains(kLXMsgId) &&
          LXManagerFrame::msgId(frame.message) == msgId)
        out.push_back(LXManagerFrame::argsDictionary(frame.message));
    return out;
  }
  // Runs `work` on the connection's queue and waits for it.
  void onQueue(const std::function<void()>& work) {
    // The connection's state is read this way, on the queue it works on. Called from that queue
    // itself, this would wait for a block that the serial queue cannot start.
    platform::Semaphore done(0);
    queue->async([&] {
      work();
      done.signal();
    });
    ASSERT_TRUE(waitForSignal(done, "the queue"));
  }

  platform::Ref<platform::Queue> queue;
  std::shared_ptr<LEWorld> world;
  // Filled by make, so that TearDown also reaches the connections of a test that a failed
  // assertion ended early.
  std::vector<Ref<LXConnection>> connections;
};

// Keeps the messages that begin with "State: " and cuts those 7 characters, so "State: Init ->
// WaitPoweredOn" becomes "Init -> WaitPoweredOn".
Strings stateLines(const platform::log::CaptureSink& sink) {
  Strings out;
  for (const std::string& m : sink.messages())
    if (m.rfind("State: ", 0) == 0) out.push_back(m.substr(7));
  return out;
}

TEST_F(InProcessConnection, WalksTheMachineToReadyWithAndWithoutAChannel) {
  struct Case {
    uint16_t psm;
    Strings states;
  };
  // Both walks pass through OpenChannel. With PSM 0 it leads straight to Ready, 6 transitions in
  // all; with a PSM three more states lie between, which makes 9.
  const Case cases[] = {
      {0,
       {"Init -> WaitPoweredOn", "WaitPoweredOn -> ConnectStart", "ConnectStart -> Connecting",
        "Connecting -> Connected", "Connected -> OpenChannel", "OpenChannel -> Ready"}},
      {kEchoPSM,
       {"Init -> WaitPoweredOn", "WaitPoweredOn -> ConnectStart", "ConnectStart -> Connecting",
        "Connecting -> Connected", "Connected -> OpenChannel", "OpenChannel -> OpeningChannel",
        "OpeningChannel -> OpenedChannel", "OpenedChannel -> SetupChannel", "SetupChannel -> Ready"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.psm);
    // The log capture starts anew in each pass and before activation, so it holds the full walk of
    // this connection and nothing of the one before.
    platform::log::CaptureSink sink;
    daemon().clearHistory();
    auto events = std::make_shared<Events>();
    auto c = make(events, kHeart, k.psm);
    // The system clock's seconds are shifted to the reference date that connectedTime counts from.
    // Taken before activation, this is the lower bound for the time of the connect.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        kLXReferenceDateOffsetSeconds;
    activate(c, events);
    ASSERT_TRUE(waitFor(events, "activated 0"));
    // The lists are compared whole, so a skipped, repeated or reordered transition fails as well
    // as a wrong one.
    EXPECT_EQ(stateLines(sink), k.states);
    EXPECT_GE(c->connectedTime(), before);
    EXPECT_LT(c->connectedTime(), before + 60);
    EXPECT_EQ(c->l2capChannel() != nullptr, k.psm != 0);
    EXPECT_EQ(c->mode(), LXSessionMode::InProcess);
    if (k.psm) {
      // The echo end sends the byte back over the stream.
      auto w = LXWriteRequest::make();
      w->setDataArray({Data{0x5A}});
      c->writeWithLXWriteRequest(w);
      auto r = LXReadRequest::make();
      r->setMinLength(1);
      r->setMaxLength(1);
      // The completion captures a plain pointer, because a counted reference to the request inside
      // its own completion would keep the request alive forever.
      LXReadRequest* raw = r.get();
      r->setCompletion([raw, events] { events->add("read " + codeText(raw->error()) + " " + std::to_string(raw->data()[0])); });
      c->readWithLXReadRequest(r);
      // The 0 is the absent error, and 90 is the byte 0x5A in decimal.
      ASSERT_TRUE(waitFor(events, "read 0 90"));
    }
    // Invalidate cancels the connect (80) and lets the private manager go.
    c->invalidate();
    ASSERT_TRUE(waitFor(events, "invalidated"));
    // The history is read after the manager's connection is gone, so the cancel it sent before
    // leaving has arrived by then.
    EXPECT_TRUE(daemon().waitForConnectionCount(0, kDeadline, lxdaemon::kLEAttributeService));
    auto cancels = framesOf(kLXMsgIdCancelPeripheralConnection);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(LXArg(cancels[0], kLXMsgArgDeviceUUID), Value(*platform::Uuid::parse(kHeart)));
    // The manager asked for the restricted-state operation at check-in.
    auto checkIns = framesOf(kLXMsgIdCheckIn);
    ASSERT_EQ(checkIns.size(), 1u);
    // If the options are missing, an empty dictionary takes their place, so the comparison fails
    // with a message and no null pointer is followed.
    EXPECT_EQ(LXArg(LXArg(checkIns[0], kLXMsgArgOptions).dictionary() ? *LXArg(checkIns[0], kLXMsgArgOptions).dictionary()
                                                                       : Value::Dictionary{},
                    LXManagerNeedsRestrictedStateOperation),
              Value(true));
  }
}

TEST_F(InProcessConnection, ConnectOptionsFollowTheConnectionsFields) {
  // Sixteen equal bytes make the key easy to find: any four of them in a log line would read
  // "a5a5a5a5".
  const Data key(16, 0xA5);
  struct Case {
    const char* name;
    LXConnectionFlags flags;
    uint32_t useCase;
    int64_t clientUseCase;
    bool withKey;
    bool feature;
    Value::Dictionary expected;
  };
  using namespace std::string_literals;
  // This option goes out with every connect here, even when no field is set, so the other
  // expectations are built on top of it.
  const Value::Dictionary plain{{LXConnectPeripheralOptionSetConnectScanDutyCycle, Value(int64_t{0})}};
  auto with = [&](Value::Dictionary extra) {
    Value::Dictionary d = plain;
    for (auto& [k, v] : extra) d.insert_or_assign(k, v);
    return d;
  };
  const uint64_t auth = LXUseCaseControllerAuthorization;
  // A use case of its own wins over the client's: 0x10002 with client use case 7 sends 0x10002.
  // The temporary key needs both the authorization use case and the feature, while that use case
  // turns GATT off whether the feature is on or not.
  const Case cases[] = {
      {"nothing set", 0, 0, 0, false, false, plain},
      {"encryption and GATT flags", LXConnectionFlagsDoNotDisconnectOnEncryptionFailure | LXConnectionFlagsDisableLeGATT,
       0, 0, false, false,
       with({{LXConnectPeripheralOptionDoNotDisconnectOnEncryptionFailure, Value(true)},
             {LXConnectPeripheralOptionDisableLeGATT, Value(true)}})},
      {"client use case alone", 0, 0, 7, false, false, with({{LXConnectPeripheralOptionConnectionUseCase, Value(int64_t{7})}})},
      {"use case replaces the client's", 0, 0x10002, 7, false, false,
       with({{LXConnectPeripheralOptionConnectionUseCase, Value(uint64_t{0x10002})}})},
      {"authorization, feature on: key and no GATT", 0, LXUseCaseControllerAuthorization, 0, true, true,
       with({{LXConnectPeripheralOptionConnectionUseCase, Value(auth)},
             {LXConnectPeripheralOptionUseTempLTK, Value(key)},
             {LXConnectPeripheralOptionDisableLeGATT, Value(true)}})},
      {"authorization, feature off: no key", 0, LXUseCaseControllerAuthorization, 0, true, false,
       with({{LXConnectPeripheralOptionConnectionUseCase, Value(auth)},
             {LXConnectPeripheralOptionDisableLeGATT, Value(true)}})},
      {"feature on, other use case: no key", 0, 0x10002, 0, true, true,
       with({{LXConnectPeripheralOptionConnectionUseCase, Value(uint64_t{0x10002})}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::prefs::Override prefs;
    // Set before activation, since the feature is one of the conditions for sending the temporary
    // key when the connect options are built.
    prefs.set(platform::prefs::kFeaturesDomain, "Duvuruz", Value(k.feature));
    platform::log::CaptureSink sink;
    daemon().clearHistory();
    auto events = std::make_shared<Events>();
    auto c = make(events, kHeart);
    c->setConnectionFlags(k.flags);
    c->setUseCase(k.useCase);
    c->setClientUseCase(k.clientUseCase);
    if (k.withKey) c->setTempLTK(key);
    activate(c, events);
    ASSERT_TRUE(waitFor(events, "activated 0"));
    auto connects = framesOf(kLXMsgIdConnectPeripheral);
    ASSERT_EQ(connects.size(), 1u);
    const Value::Dictionary* options = LXArg(connects[0], kLXMsgArgOptions).dictionary();
    ASSERT_TRUE(options);
    // The whole dictionary is compared, so an option that should have stayed out fails the case
    // just as a missing one does.
    EXPECT_EQ(Value(*options), Value(k.expected));
    for (const std::string& m : sink.messages()) EXPECT_EQ(m.find("a5a5a5a5"), std::string::npos) << m;
    // This line also shows that the capture did receive the connection's messages, so the search
    // for the key above did not pass over an empty log.
    EXPECT_TRUE(sink.contains("Connecting to peer " + std::string(kHeart)));
    c->invalidate();
    ASSERT_TRUE(waitFor(events, "invalidated"));
  }
}

// One pass leaves the latency unset and expects no request, the other sets 1 and expects exactly
// one.
TEST_F(InProcessConnection, LatencyIsAskedForOnlyWhenSet) {
  for (int64_t latency : {kLXConnectionLatencyNotSet, int64_t{1}}) {
    SCOPED_TRACE(latency);
    daemon().clearHistory();
    auto events = std::make_shared<Events>();
    auto c = make(events, kHeart);
    c->setConnectionLatency(latency);
    activate(c, events);
    ASSERT_TRUE(waitFor(events, "activated 0"));
    c->invalidate();
    ASSERT_TRUE(waitFor(events, "invalidated"));
    // Once the manager's connection has ended nothing more can arrive from it, so an empty list
    // means that no request was sent, not that it is still on its way.
    ASSERT_TRUE(daemon().waitForConnectionCount(0, kDeadline, lxdaemon::kLEAttributeService));
    auto requests = framesOf(kLXMsgIdSetDesiredConnectionLatency);
    if (latency == kLXConnectionLatencyNotSet) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      // The request says that no completion waits for an answer, so the connection becomes ready
      // without one.
      EXPECT_EQ(Value(requests[0]), Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(*platform::Uuid::parse(kHeart))},
                                                            {kLXMsgArgConnectionLatency, Value(latency)},
                                                            {kLXMsgArgHasCompletionBlock, Value(false)}}));
    }
  }
}

// Each case ends with exactly two events in this order, the completion with its error and then the
// invalidation handler.
TEST_F(InProcessConnection, FailuresReachTheCompletionAndEndTheConnection) {
  struct Case {
    const char* name;
    const char* peer;
    uint16_t psm;
    double timeout;
    int64_t powerState;  // 0: the world stays powered on
    std::string expected;
  };
  const std::string unknown(kUnknown);
  // The word "status" marks errors of the status-code domain; the time-out and the channel
  // failures carry another one. A PSM that is refused and one that is not offered end with the
  // same code and message.
  const Case cases[] = {
      {"no peripheral", kUnknown, 0, 0, 0, "activated -6727 status No peripheral " + unknown},
      {"connect time-out", kThermo, 0, 0.05, 0, "activated -6722 Connect timeout"},
      {"connect refused", kLamp, 0, 0, 0, ""},  // the central's own error
      {"channel refused", kHeart, kRefusedPSM, 0, 0, "activated -6755 L2CAP open channel failed"},
      {"channel not offered", kHeart, kAbsentPSM, 0, 0, "activated -6755 L2CAP open channel failed"},
      {"powered off while connecting", kThermo, 0, 0, LXManagerStatePoweredOff,
       "activated -71152 status Bluetooth powered off"},
      {"reset while connecting", kThermo, 0, 0, LXManagerStateResetting, "activated -71151 status Bluetooth reset"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::log::CaptureSink sink;
    auto events = std::make_shared<Events>();
    auto c = make(events, k.peer, k.psm);
    c->setConnectTimeoutSeconds(k.timeout);
    activate(c, events);
    if (k.powerState) {
      // The power changes once the connect is under way. Changed sooner, it could meet the machine
      // while it still waits for power, which is a different path.
      ASSERT_TRUE(sink.waitFor("Connecting to peer", kDeadline));
      world->setPowerState(k.powerState);
    }
    ASSERT_TRUE(events->waitForCount(2, "the failure and the end"));
    const Strings seen = events->values();
    // The text of a refused connect comes from the central, so the test fixes just that the
    // completion came first and that it carried an error.
    if (k.expected.empty()) EXPECT_EQ(seen[0].rfind("activated ", 0), 0u) << seen[0];
    else EXPECT_EQ(seen[0], k.expected);
    EXPECT_NE(seen[0], "activated 0");
    // No stream and no daemon connection: the end follows at once, without invalidate, and
    // errorHandler is not told what the completion was.
    EXPECT_EQ(seen[1], "invalidated");
    onQueue([&] { EXPECT_EQ(c->connectionState(), LXConnectionStateFailed); });
    // The cases share one world, and the next connection needs it powered on to get as far as
    // connecting.
    if (k.powerState) world->setPowerState(LXManagerStatePoweredOn);
    c->invalidate();
    // Draining first gives a handler called by the second invalidate the time to be recorded
    // before the events are counted.
    ASSERT_TRUE(drainQueue(queue));
    EXPECT_EQ(events->count(), 2u) << "invalidate after the end calls no handler again";
  }
}

// The completion records the error object itself, since the text made by codeText would lose the
// user info that this test looks into.
TEST_F(InProcessConnection, ChannelFailureKeepsTheUnderlyingError) {
  auto events = std::make_shared<Events>();
  auto c = make(events, kHeart, kRefusedPSM);
  auto errors = std::make_shared<EventRecorder<Ref<platform::Error>>>();
  c->activateWithCompletion([errors](const Ref<platform::Error>& e) { errors->add(e); });
  ASSERT_TRUE(errors->waitForCount(1, "the completion"));
  const Ref<platform::Error> e = errors->values()[0];
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain(), LXErrorDomain);
  auto underlying = e->userInfo().find("NSUnderlyingError");
  ASSERT_NE(underlying, e->userInfo().end());
  // The entry has to hold an error object, so a text describing the cause would not be enough.
  EXPECT_TRUE(underlying->second.object<platform::Error>());
}

// The two passes differ in how the connection ends. Without a channel the power loss ends it by
// itself; with one it reports the error, aborts the pending read and stays until it is
// invalidated.
TEST_F(InProcessConnection, PowerLossAfterReadyGoesToTheErrorHandlerOnce) {
  for (uint16_t psm : {uint16_t{0}, kEchoPSM}) {
    SCOPED_TRACE(psm);
    auto events = std::make_shared<Events>();
    auto c = make(events, kHeart, psm);
    activate(c, events);
    ASSERT_TRUE(waitFor(events, "activated 0"));
    // The read has its own recorder, so that the count of the connection's events further down
    // stays exact.
    auto reads = std::make_shared<Events>();
    if (psm) {
      auto r = LXReadRequest::make();
      r->setMinLength(1);
      r->setMaxLength(1);
      LXReadRequest* raw = r.get();
      r->setCompletion([raw, reads] { reads->add(codeText(raw->error())); });
      c->readWithLXReadRequest(r);
      // Makes sure the read is waiting in the connection when the power goes. Nothing was written,
      // so the echo end has no byte to complete it with.
      ASSERT_TRUE(drainQueue(queue));
    }
    world->setPowerState(LXManagerStatePoweredOff);
    ASSERT_TRUE(waitFor(events, "error -71152 status Bluetooth powered off"));
    if (psm) {
      ASSERT_TRUE(reads->waitForCount(1, "the aborted read"));
      EXPECT_EQ(reads->values()[0], "-71152 status Bluetooth powered off");
      // The stream's sources still exist: the end waits for invalidate.
      ASSERT_TRUE(drainQueue(queue));
      // The two events are "activated 0" and the power error. A third would mean that the
      // connection had ended before invalidate was called.
      EXPECT_EQ(events->count(), 2u);
      c->invalidate();
    }
    ASSERT_TRUE(waitFor(events, "invalidated"));
    size_t errors = 0;
    // Each comparison adds 1 when the text begins with "error ", which counts the calls of the
    // error handler.
    for (const std::string& s : events->values()) errors += s.rfind("error ", 0) == 0;
    EXPECT_EQ(errors, 1u);
    world->setPowerState(LXManagerStatePoweredOn);
  }
}

TEST_F(InProcessConnection, StrayChannelsAreIgnoredAndClosed) {
  auto events = std::make_shared<Events>();
  auto c = make(events, kHeart, kEchoPSM);
  activate(c, events);
  ASSERT_TRUE(waitFor(events, "activated 0"));
  // The reference is held so that the channel can be compared by identity after the strays have
  // arrived.
  Ref<LXL2CAPChannel> kept = c->l2capChannel();
  ASSERT_TRUE(kept);
  platform::log::CaptureSink sink;
  // A second channel on the same PSM, and one on another: both logged, neither kept.
  world->openExtraChannel(*platform::Uuid::parse(kHeart), kEchoPSM);
  // This PSM is not the connection's, yet the log names the channel as already open and not as a
  // wrong PSM, because a connection that has its channel turns away any further one.
  world->openExtraChannel(*platform::Uuid::parse(kHeart), 0x85);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (sink.count("### DidOpenL2CAPChannel already open") < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // The loop above also stops at its deadline, so the count is checked again, and a failure shows
  // how many strays were logged.
  EXPECT_EQ(sink.count("### DidOpenL2CAPChannel already open"), 2u);
  EXPECT_EQ(c->l2capChannel(), kept);
  // The strays' releases closed only their own ends: the kept channel still echoes.
  auto w = LXWriteRequest::make();
  w->setDataArray({Data{7}});
  c->writeWithLXWriteRequest(w);
  auto r = LXReadRequest::make();
  r->setMinLength(1);
  r->setMaxLength(1);
  LXReadRequest* raw = r.get();
  r->setCompletion([raw, events] { events->add("read " + codeText(raw->error()) + " " + std::to_string(raw->data()[0])); });
  c->readWithLXReadRequest(r);
  ASSERT_TRUE(waitFor(events, "read 0 7"));
  // Each stray's release told the world (30), which closed that end only.
  const auto closed = std::chrono::steady_clock::now() + kDeadline;
  while (world->openChannelCount() > 1 && std::chrono::steady_clock::now() < closed) std::this_thread::yield();
  EXPECT_EQ(world->openChannelCount(), 1u);
}

// The test calls the delegate methods itself with a peripheral or channel that does not belong to
// this connection. Each call must be logged and leave the connect pending.
TEST_F(InProcessConnection, DelegateCallsForOtherPeersOrPSMsAreIgnored) {
  // A connect that never completes keeps the machine in Connecting while the test calls in.
  auto events = std::make_shared<Events>();
  auto c = make(events, kThermo, kEchoPSM);
  platform::log::CaptureSink sink;
  activate(c, events);
  ASSERT_TRUE(sink.waitFor("Connecting to peer", kDeadline));
  // Peripherals of the test's own manager, as the connection's would be.
  auto other = LXCentralManager::initWithDelegate(nullptr, queue);
  ASSERT_TRUE(other);
  LXCentralManager::PeripheralList peers;
  // The thread is joined at once, so the list is complete before the next line reads it.
  std::thread([&] { peers = other->retrievePeripheralsWithIdentifiers({*platform::Uuid::parse(kThermo), *platform::Uuid::parse(kHeart)}); }).join();
  ASSERT_EQ(peers.size(), 2u);
  // Looks the peripherals up by identifier, so the order of the returned list does not matter. A
  // missing one gives a null reference, which the assertion below catches.
  auto find = [&](const char* id) {
    for (const auto& p : peers)
      if (p->identifier() == *platform::Uuid::parse(id)) return p;
    return Ref<LXPeripheral>();
  };
  const Ref<LXPeripheral> thermo = find(kThermo);
  const Ref<LXPeripheral> heart = find(kHeart);
  ASSERT_TRUE(thermo && heart);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The channel takes over fds[0] and closes it on release, so the test keeps and closes fds[1]
  // alone.
  auto wrongPSM = LXL2CAPChannel::initWithPeer(thermo, nullptr,
                                               {{kLXMsgArgPSM, Value(0x85)}, {kLXMsgArgSocket, Value(fds[0])}});
  // The calls run on the connection's queue, where its own manager would deliver them. The second
  // is wrong in both peer and PSM and shows the peer check, the third is wrong in its PSM alone.
  onQueue([&] {
    c->centralManagerDidConnectPeripheral(other, heart);
    c->peripheralDidOpenL2CAPChannel(heart, wrongPSM, nullptr);
    c->peripheralDidOpenL2CAPChannel(thermo, wrongPSM, nullptr);
  });
  EXPECT_TRUE(sink.contains("### DidConnectPeripheral wrong peripheral: " + heart->identifier().string()));
  EXPECT_TRUE(sink.contains("### DidOpenL2CAPChannel wrong peer"));
  EXPECT_TRUE(sink.contains("### DidOpenL2CAPChannel wrong PSM: 0x85 (not 0x80)"));
  EXPECT_FALSE(c->l2capChannel());
  // Released, the stray closes its socket.
  wrongPSM.reset();
  uint8_t byte;
  // A read of 0 bytes is the end of the stream, which comes once the other end is closed. This
  // shows that the connection kept no reference to the stray channel.
  EXPECT_EQ(::read(fds[1], &byte, 1), 0);
  ::close(fds[1]);
  // No handler was called, so the wrong reports neither completed nor failed the activation.
  EXPECT_EQ(events->count(), 0u);
}

// A report with neither a result nor an error must not leave the activation hanging. The
// connection makes up an error of its own, with a different code for each of the two reports.
TEST_F(InProcessConnection, DelegateReportsWithoutResultsStillFail) {
  auto other = LXCentralManager::initWithDelegate(nullptr, queue);
  LXCentralManager::PeripheralList peers;
  std::thread([&] { peers = other->retrievePeripheralsWithIdentifiers({*platform::Uuid::parse(kThermo)}); }).join();
  ASSERT_EQ(peers.size(), 1u);
  const Ref<LXPeripheral> thermo = peers[0];
  struct Case {
    const char* name;
    std::function<void(const Ref<LXConnection>&)> report;
    const char* expected;
  };
  // The failed connect is reported with the test's own manager and is still accepted, because the
  // peripheral it names is the connection's peer.
  const Case cases[] = {
      {"open reports neither channel nor error",
       [&](const Ref<LXConnection>& c) { c->peripheralDidOpenL2CAPChannel(thermo, nullptr, nullptr); },
       "activated -6700 status L2CAP open channel null"},
      {"connect fails without an error",
       [&](const Ref<LXConnection>& c) { c->centralManagerDidFailToConnectPeripheral(other, thermo, nullptr); },
       "activated -6753 status Connect failed without error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::log::CaptureSink sink;
    auto events = std::make_shared<Events>();
    auto c = make(events, kThermo, kEchoPSM);
    activate(c, events);
    ASSERT_TRUE(sink.waitFor("Connecting to peer", kDeadline));
    // The peer never answers, so the machine is still in Connecting and this report alone decides
    // how the activation ends.
    onQueue([&] { k.report(c); });
    ASSERT_TRUE(events->waitForCount(2, "the failure and the end"));
    EXPECT_EQ(events->values(), (Strings{k.expected, "invalidated"}));
  }
}

TEST_F(InProcessConnection, InvalidateMidConnectCancelsAndDropsTheManager) {
  platform::log::CaptureSink sink;
  daemon().clearHistory();
  auto events = std::make_shared<Events>();
  auto c = make(events, kThermo, kEchoPSM);
  // A time-out is set so that it is still running when invalidate comes. The completion must then
  // carry the invalidation's code -71148 and not the time-out's -6722.
  c->setConnectTimeoutSeconds(30);
  activate(c, events);
  ASSERT_TRUE(sink.waitFor("Connecting to peer", kDeadline));
  c->invalidate();
  ASSERT_TRUE(events->waitForCount(2, "the completion and the end"));
  EXPECT_EQ(events->values(), (Strings{"activated -71148 status Invalidated (I)", "invalidated"}));
  // Waiting for the manager's connection to end makes sure that its last frames, the cancel and
  // the check-out, are in the history before they are counted.
  ASSERT_TRUE(daemon().waitForConnectionCount(0, kDeadline, lxdaemon::kLEAttributeService));
  EXPECT_EQ(framesOf(kLXMsgIdCancelPeripheralConnection).size(), 1u);
  EXPECT_EQ(framesOf(kLXMsgIdCheckOut).size(), 1u);
}

// These two states do not fail an activation that waits for power, unlike a power-off or a reset
// during a connect. The connection stays in WaitPoweredOn and goes on when the power comes.
TEST_F(InProcessConnection, StateTwoAndThreeKeepTheConnectionWaiting) {
  for (int64_t state : {int64_t{LXManagerStateUnsupported}, int64_t{LXManagerStateUnauthorized}}) {
    SCOPED_TRACE(state);
    // Set before the connection exists, so this is the first state that its manager reports.
    world->setPowerState(state);
    platform::log::CaptureSink sink;
    auto events = std::make_shared<Events>();
    auto c = make(events, kHeart);
    activate(c, events);
    ASSERT_TRUE(sink.waitFor("Bluetooth state changed", kDeadline));
    // The log line may appear while the state is still being handled, so the queue is drained
    // before the connection's state is read.
    ASSERT_TRUE(drainQueue(queue));
    onQueue([&] { EXPECT_EQ(c->connectionState(), LXConnectionStateWaitPoweredOn); });
    // The same activation goes on from here without a second call, and the next pass again starts
    // from a state that it sets itself.
    world->setPowerState(LXManagerStatePoweredOn);
    ASSERT_TRUE(waitFor(events, "activated 0"));
  }
}

}  // namespace
}  // namespace lxtest
