// Pairing of a connection: the pairing agent's requests answered by the flags or through the
// prompt handler (with the pin's padding), the caller's actions over LE and as "CnPC" to the
// daemon, out-of-band data kept until pairing ends, and the daemon's "PrCm" / "PrPm" events.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXPairingAgent.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/records/LXPairingInfo.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tests/services/connection/ConnectionTestSupport.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/IpcCodec.h>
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

// Both identifiers have to belong to the world's default peripherals. SetUp silences the second
// entry of that list, which is how a connection to this one stays pending for a whole test.
constexpr const char* kThermo = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E02";  // never answers a connect
constexpr const char* kHeart = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01";

// Flattens a prompt into one comparable line. A missing pin shows as "-", so a request without a
// passkey ("prompt 0 - <id>") can be told from one padded to "0000", and a prompt without a device
// simply ends after the pin.
std::string promptText(const Ref<LXPairingInfo>& info) {
  return "prompt " + std::to_string(info->pairingType()) + " " + info->pin().value_or("-") +
         (info->device() ? " " + info->device()->identifier().value_or("") : "");
}

// Two daemon services are registered, and they are served differently: LEWorld answers the LE
// attribute service by itself, while session frames wait until a test takes them with nextFrame()
// and replies. Tests that only use the session side can skip startAgent().
class ConnectionPairing : public DaemonFixture {
 protected:
  ConnectionPairing() : DaemonFixture({lxdaemon::kLEAttributeService, lxdaemon::kSessionService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue = platform::Queue::makeSerial("test.connection.pairing");
    auto peripherals = LEWorld::defaultPeripherals();
    // With no outcome for the connect, the connection stays in its connecting state, so pairing
    // requests arrive while the peer is known but the activation has not completed.
    peripherals[1].connectOutcome = lxdaemon::ConnectOutcome::Never;
    world = LEWorld::make(std::move(peripherals), LEWorld::Options{});
    daemon().setWorld(lxdaemon::kLEAttributeService, world);
  }
  // Every connection is invalidated before any queue is drained, so callbacks already queued run
  // while the connections still exist. Only then are the references dropped, and the base class
  // takes the daemon down last, after its clients are gone.
  void TearDown() override {
    for (auto& c : connections) c->invalidate();
    for (auto& c : connections) EXPECT_TRUE(drainQueue(c->dispatchQueue()));
    connections.clear();
    agentManager.reset();
    DaemonFixture::TearDown();
  }

  // Builds a connection that is configured but not activated, and records it for TearDown. All
  // connections share the fixture's serial queue, so draining or blocking that queue orders a test
  // against every one of them.
  Ref<LXConnection> make(const char* peer, LXConnectionFlags flags = 0) {
    auto c = LXConnection::init();
    c->setDispatchQueue(queue);
    auto device = LXDevice::init();
    device->setIdentifier(peer);
    c->setPeerDevice(device);
    c->setConnectionFlags(flags);
    // The local copy lets the handlers capture the shared recorder instead of the fixture, so a
    // late callback still writes to a live object.
    auto events = this->events;
    c->setPairingPromptHandler([events](const Ref<LXPairingInfo>& info) { events->add(promptText(info)); });
    c->setPairingCompletedHandler([events](const Ref<LXDevice>& d, const Ref<platform::Error>& e) {
      events->add("completed " + d->identifier().value_or("") + " " + codeText(e));
    });
    connections.push_back(c);
    return c;
  }
  // An outgoing in-process connection to the thermometer, left connecting.
  Ref<LXConnection> connecting(LXConnectionFlags flags = 0) {
    // The sink has to exist before the activation, or the awaited log line could be written before
    // anyone listens. The activation's completion cannot serve as the signal here because the peer
    // never answers.
    platform::log::CaptureSink sink;
    auto c = make(kThermo, flags);
    c->activateWithCompletion([](const Ref<platform::Error>&) {});
    EXPECT_TRUE(sink.waitFor("Connecting to peer", kDeadline));
    return c;
  }
  // A pairing agent of the test's own manager on the connection's queue, and its peers; the
  // connection answers on the agent that asked.
  void startAgent() {
    // The semaphore is shared with the delegate's handler because the delegate is a member and
    // outlives this call. A later power change, such as the test that switches Bluetooth off and
    // on again, signals it once more.
    auto powered = std::make_shared<platform::Semaphore>(0);
    agentDelegate = std::make_shared<LXCentralManagerDelegate>();
    // Set before the manager is created, so that its first state update finds the handler in
    // place.
    agentDelegate->centralManagerDidUpdateState = [powered](const Ref<LXCentralManager>& m) {
      if (m->state() == LXManagerStatePoweredOn) powered->signal();
    };
    agentManager = LXCentralManager::initWithDelegate(agentDelegate, queue);
    ASSERT_TRUE(waitForSignal(*powered, "the agent's manager"));
    // The peripherals are told apart by identifier, so the order in which the manager returns them
    // does not matter.
    for (const auto& p : agentManager->retrievePeripheralsWithIdentifiers(
             {*platform::Uuid::parse(kThermo), *platform::Uuid::parse(kHeart)}))
      (p->identifier() == *platform::Uuid::parse(kThermo) ? thermo : heart) = p;
    ASSERT_TRUE(thermo && heart);
    agent = agentManager->sharedPairingAgent();
  }
  // Runs the work on the connections' serial queue and waits for it, which puts the test in the
  // place of an agent calling its delegate there. Tests read the recorder right after it returns,
  // so they also require the prompt handler to have run by the end of the request call. Calling
  // this from the queue itself would block the work it waits for.
  void onQueue(const std::function<void()>& work) {
    platform::Semaphore done(0);
    queue->async([&] {
      work();
      done.signal();
    });
    ASSERT_TRUE(waitForSignal(done, "the queue"));
  }
  // The arguments of the LE service's frames `msgId` from the agent's manager, in order.
  std::vector<Value::Dictionary> framesOf(uint16_t msgId) {
    std::vector<Value::Dictionary> out;
    for (const auto& frame : daemon().history())
      if (frame.service == lxdaemon::kLEAttributeService && frame.message.contains(kLXMsgId) &&
          LXManagerFrame::msgId(frame.message) == msgId)
        out.push_back(LXManagerFrame::argsDictionary(frame.message));
    return out;
  }
  // The pairing responses (14) as "type accept [passkey|data]": at least `expected` of them
  // (the connection's own manager sends on its own link), and all the test's agent sent (a
  // synchronous query of an identifier nobody knows follows them on its link).
  Strings responses(size_t expected = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (framesOf(kLXMsgIdPairingResponse).size() < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    agentManager->retrievePeripheralsWithIdentifiers({*platform::Uuid::parse("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4EFF")});
    Strings out;
    for (const auto& args : framesOf(kLXMsgIdPairingResponse)) {
      // A response without a type reads as -1 and one without an accept flag as "no", so an
      // incomplete frame shows up in the comparison. An accepted entry with passkey 4321 becomes
      // "2 yes passkey 4321".
      std::string s = std::to_string(LXArg(args, kLXMsgArgPairingType).asInt64().value_or(-1)) + " " +
                      (LXArg(args, kLXMsgArgPairingAccept).asBool().value_or(false) ? "yes" : "no");
      if (auto p = LXArg(args, LXPairingAgentPairingDataPasskeyKey).asInt64()) s += " passkey " + std::to_string(*p);
      if (const Data* d = LXArg(args, LXPairingAgentPairingDataOOBTKKey).data()) s += " data " + std::to_string(d->size());
      out.push_back(s);
    }
    return out;
  }

  platform::Ref<platform::Queue> queue;
  std::shared_ptr<LEWorld> world;
  // Holds each connection from make() until TearDown, even if the test has already invalidated it.
  std::vector<Ref<LXConnection>> connections;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  Ref<LXCentralManagerDelegate> agentDelegate;
  Ref<LXCentralManager> agentManager;
  Ref<LXPairingAgent> agent;
  // The peripherals as the agent's manager knows them, null until startAgent() has run.
  Ref<LXPeripheral> thermo, heart;
};

TEST_F(ConnectionPairing, RequestsAreAnsweredByTheFlagsOrPromptTheCaller) {
  // One request and all it may cause. Empty `prompts` or `answers` are expectations too: the
  // caller was not asked, or nothing was sent to the daemon.
  struct Case {
    const char* name;
    LXConnectionFlags flags;
    int64_t type;
    Value passkey;
    Strings prompts;
    Strings answers;
    const char* failure;  // logged, nothing else
  };
  const std::string t(kThermo);
  // The pin is padded to four digits up to 9999 and to six from there: 123 becomes "0123" and
  // 10000 becomes "010000". A comparison without a passkey is shown as "0000", a passkey that
  // comes as text is kept as it is, and a just-works prompt has no pin. The display case both
  // prompts and answers, and its answer carries the plain number 123, not the padded text.
  const Case cases[] = {
      {"just works, auto", LXConnectionFlagsAutoAcceptJustWorks, 0, Value(), {}, {"0 yes"}, nullptr},
      {"just works, prompt", 0, 0, Value(), {"prompt 0 - " + t}, {}, nullptr},
      {"display, auto after the prompt", LXConnectionFlagsAutoAcceptPasskeyDisplay, 1, Value(123),
       {"prompt 1 0123 " + t}, {"1 yes passkey 123"}, nullptr},
      {"entry: six digits from ten thousand", 0, 2, Value(10000), {"prompt 2 010000 " + t}, {}, nullptr},
      {"comparison without passkey", 0, 4, Value(), {"prompt 4 0000 " + t}, {}, nullptr},
      {"comparison, text passkey", 0, 4, Value(std::string("987654")), {"prompt 4 987654 " + t}, {}, nullptr},
      {"out of band without data", 0, 5, Value(), {}, {}, "No OOB data"},
      {"type 3", 0, 3, Value(), {}, {}, "Unsupported pairing type"},
  };
  startAgent();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The agent and its link serve all cases, so the frames and events of the previous one must go
    // before the next request.
    daemon().clearHistory();
    events->clear();
    platform::log::CaptureSink sink;
    auto c = connecting(k.flags);
    onQueue([&] { c->pairingAgentPeerDidRequestPairing(agent, thermo, k.type, k.passkey); });
    EXPECT_EQ(events->values(), k.prompts);
    EXPECT_EQ(responses(), k.answers);
    if (k.failure) {
      EXPECT_TRUE(sink.contains("### PeerDidRequestPairing failed"));
      EXPECT_TRUE(sink.contains(k.failure));
    }
    // Passkeys are never logged in the clear.
    for (const std::string& m : sink.messages()) EXPECT_EQ(m.find("passKey 123"), std::string::npos) << m;
    // Ends this case's connection before the next one is made for the same peer. TearDown
    // invalidates it a second time, so invalidate() has to tolerate a repeated call.
    c->invalidate();
  }
}

TEST_F(ConnectionPairing, RequestsAndEndsForAnotherPeerAreIgnored) {
  startAgent();
  platform::log::CaptureSink sink;
  // The flag matters: a type 0 request from the right peer would be accepted at once without a
  // prompt, so the absence of both answer and prompt below comes from the peer check alone.
  auto c = connecting(LXConnectionFlagsAutoAcceptJustWorks);
  onQueue([&] {
    c->pairingAgentPeerDidRequestPairing(agent, heart, 0, Value());
    c->pairingAgentPeerDidCompletePairing(agent, heart);
    c->pairingAgentPeerDidFailToCompletePairing(agent, heart, nullptr);
    c->pairingAgentPeerDidUnpair(agent, heart);
  });
  EXPECT_TRUE(responses().empty());
  EXPECT_TRUE(events->values().empty());
  EXPECT_TRUE(sink.contains("peer not found"));
  EXPECT_TRUE(sink.contains("### PeerDidCompletePairing: peer not found: " + heart->identifier().string()));
  EXPECT_TRUE(sink.contains("### PeerDidUnpair: peer not found"));
}

// Action 1 accepts and 2 refuses, each answering with the type of the latest request. The passkey
// sent is the one the caller passes (4321), not the 42 that came with the request, and an unknown
// action fails through its completion without adding a fourth response.
TEST_F(ConnectionPairing, ActionsAnswerTheLastRequestOverLE) {
  startAgent();
  auto c = connecting();
  auto done = std::make_shared<Events>();
  auto record = [done](const Ref<platform::Error>& e) { done->add(codeText(e)); };
  c->pairingPerformAction(2, record);  // no request yet: type 0
  onQueue([&] { c->pairingAgentPeerDidRequestPairing(agent, thermo, 2, Value(42)); });
  c->pairingPerformAction(2, record);
  c->pairingPerformAction(1, Value::Dictionary{{LXPairingAgentPairingDataPasskeyKey, Value(std::string("4321"))}}, record);
  c->pairingPerformAction(4, record);
  ASSERT_TRUE(done->waitForCount(4, "four actions"));
  EXPECT_EQ(done->values(), (Strings{"0", "0", "0", "-6705 Bad pairing action"}));
  // Waits for three because the first action ran before any agent had asked, so its answer need
  // not be on the link that the closing query flushes.
  EXPECT_EQ(responses(3), (Strings{"0 no", "2 no", "2 yes passkey 4321"}));
}

TEST_F(ConnectionPairing, LEAnswersRefusedByTheGateOrWithABadPasskeyFail) {
  startAgent();
  auto c = connecting();
  auto done = std::make_shared<Events>();
  auto record = [done](const Ref<platform::Error>& e) { done->add(codeText(e)); };
  // A passkey with a letter in it is turned down before anything is sent, as the empty list of
  // responses at the end confirms.
  c->pairingPerformAction(1, Value::Dictionary{{LXPairingAgentPairingDataPasskeyKey, Value(std::string("12a4"))}}, record);
  ASSERT_TRUE(done->waitForCount(1, "the bad passkey"));
  EXPECT_EQ(done->values()[0], "-6705 Bad passkey");
  // Powered off, the manager's gate refuses the answer: the caller hears of it.
  platform::log::CaptureSink sink;
  world->setPowerState(LXManagerStatePoweredOff);
  // The action must not start until the power change has been noticed, or it could still pass the
  // gate and be sent.
  ASSERT_TRUE(sink.waitFor("Bluetooth state changed: PoweredOff", kDeadline));
  c->pairingPerformAction(1, record);
  ASSERT_TRUE(done->waitForCount(2, "the refused answer"));
  EXPECT_EQ(done->values()[1], "-71152 status Bluetooth powered off");
  // Power returns before responses() puts its own query through a manager.
  world->setPowerState(LXManagerStatePoweredOn);
  EXPECT_TRUE(responses().empty());
}

TEST_F(ConnectionPairing, AnIncomingConnectionAnswersThroughTheAgentThatAsked) {
  startAgent();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // One end of a socket pair plays the channel's socket. It goes to the channel, and the test
  // closes only the other end itself.
  auto channel = LXL2CAPChannel::initWithPeer(thermo, nullptr, {{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgSocket, Value(fds[0])}});
  ASSERT_TRUE(channel);
  auto c = make(kThermo);
  // Having a channel makes the connection an incoming one: its activation completes although this
  // peer never answers a connect.
  c->setL2capChannel(channel);
  auto done = std::make_shared<Events>();
  c->activateWithCompletion([done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(1, "the activation"));
  onQueue([&] { c->pairingAgentPeerDidRequestPairing(agent, thermo, 2, Value(77)); });
  EXPECT_EQ(events->values(), (Strings{"prompt 2 0077 " + std::string(kThermo)}));
  c->pairingPerformAction(1, Value::Dictionary{{LXPairingAgentPairingDataPasskeyKey, Value(77)}},
                          [done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(2, "the action"));
  EXPECT_EQ(done->values()[1], "0");
  // The type 2 comes from the request the connection remembered, since the action itself passes
  // only the passkey.
  EXPECT_EQ(responses(1), (Strings{"2 yes passkey 77"}));
  ::close(fds[1]);
}

TEST_F(ConnectionPairing, OutOfBandDataAnswersOneRequestUntilPairingEnds) {
  startAgent();
  auto c = connecting();
  platform::log::CaptureSink sink;
  // A repeated byte makes a leak easy to find: any four neighbouring bytes printed as hex give
  // "3c3c3c3c", in either letter case, which the log check at the end looks for.
  const Data oob(16, 0x3C);
  c->pairWithOOBData(oob);
  // The data is stored by work on the dispatch queue, so the queue is drained before the request
  // that needs it.
  ASSERT_TRUE(drainQueue(queue));
  onQueue([&] { c->pairingAgentPeerDidRequestPairing(agent, thermo, 5, Value()); });
  onQueue([&] { c->pairingAgentPeerDidCompletePairing(agent, thermo); });
  // The completion in between dropped the stored data, so this second request finds none and goes
  // unanswered. That is why exactly one response is expected.
  onQueue([&] { c->pairingAgentPeerDidRequestPairing(agent, thermo, 5, Value()); });
  EXPECT_EQ(responses(), (Strings{"5 yes data 16"}));
  EXPECT_EQ(events->values(), (Strings{"completed " + std::string(kThermo) + " 0"}));
  // The connection's own manager asked the daemon to pair the peer (on its own link).
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (framesOf(kLXMsgIdPairPeer).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(framesOf(kLXMsgIdPairPeer).size(), 1u);
  EXPECT_TRUE(sink.contains("PairWithOOBData: peer"));
  for (const std::string& m : sink.messages()) {
    EXPECT_EQ(m.find("3c3c3c3c"), std::string::npos) << m;
    EXPECT_EQ(m.find("3C3C3C3C"), std::string::npos) << m;
  }
}

TEST_F(ConnectionPairing, OutOfBandOperationsOverTheConnectionsOwnAgent) {
  startAgent();
  // Clears what startAgent() caused, so that the exact frame counts below belong to this
  // connection's operations.
  daemon().clearHistory();
  auto c = connecting();
  auto done = std::make_shared<Events>();
  // The synchronous 17 goes out from the dispatch queue and comes back: the world has no data.
  c->pairingGenerateOOBDataWithCompletionHandler(
      [done](const std::optional<Data>& d, const Ref<platform::Error>& e) { done->add((d ? "data " : "") + codeText(e)); });
  // Queued behind the failing generation on purpose: the failure is reported to its own caller and
  // does not stop the next operation.
  c->pairingSetOOBEnabled(true, [done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(2, "both operations"));
  EXPECT_EQ(done->values(), (Strings{"-6700 Generate OOB data failed", "0"}));
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (framesOf(kLXMsgIdOOBMode).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Success may be reported before the daemon has recorded the frame, hence the polling above. The
  // out-of-band data request needs none, because its failure was the daemon's reply.
  auto enabled = framesOf(kLXMsgIdOOBMode);
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_EQ(LXArg(enabled[0], kLXMsgArgUseOOBPairing), Value(true));
  EXPECT_EQ(LXArg(enabled[0], kLXMsgArgDeviceUUID), Value(*platform::Uuid::parse(kThermo)));
  EXPECT_EQ(framesOf(kLXMsgIdOOBData).size(), 1u);
}

TEST_F(ConnectionPairing, OperationsWithoutWhatTheyNeedFail) {
  auto done = std::make_shared<Events>();
  // Through the daemon: no peer for out-of-band work.
  auto daemonMode = make(kHeart);
  // With these service flags the connection works through the daemon. The peer device given in
  // make() is not enough for out-of-band work, so both operations below report "No peer".
  daemonMode->setServiceFlags(4);
  daemonMode->pairingGenerateOOBDataWithCompletionHandler(
      [done](const std::optional<Data>& d, const Ref<platform::Error>& e) { done->add((d ? "data " : "") + codeText(e)); });
  daemonMode->pairingSetOOBEnabled(true, [done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  daemonMode->invalidate();
  // An action after invalidation still calls its completion, with an error, so a caller is not
  // left waiting.
  daemonMode->pairingPerformAction(1, [done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(3, "three operations"));
  EXPECT_EQ(done->values(), (Strings{"-6705 No peer", "-6705 No peer", "-71148 Use after invalidate"}));
}

TEST_F(ConnectionPairing, ClassicActionsGoToTheDaemonAsPairingRecords) {
  struct Case {
    int32_t action;
    const char* carried;  // the error inside the record, or none
  };
  // Accepting sends a record without an error, while refusing and cancelling are told apart only
  // by the error inside the record.
  const Case cases[] = {{1, nullptr}, {2, "-71146 User rejected pairing"}, {3, "-6723 User canceled pairing"}};
  auto c = make(kHeart);
  c->setServiceFlags(4);
  auto done = std::make_shared<Events>();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.action);
    c->pairingPerformAction(k.action, Value::Dictionary{{LXPairingAgentPairingDataPasskeyKey, Value(7)}},
                            [done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
    auto frame = nextFrame(lxdaemon::kSessionService);
    ASSERT_TRUE(frame);
    ASSERT_EQ(*frame.message[kLXSessionKeyMessageType].asString(), "CnPC");
    EXPECT_FALSE(frame.message.contains("cid"));  // the connection's own keys stay out
    Ref<platform::Error> error;
    auto info = LXPairingInfo::initWithIPCObject(frame.message["prIn"], &error);
    ASSERT_TRUE(info) << codeText(error);
    EXPECT_EQ(info->device()->identifier().value_or(""), kHeart);
    // The pin in a record is the caller's number as plain text, "7", without the padding that
    // prompts get.
    EXPECT_EQ(info->pin().value_or(""), "7");
    EXPECT_EQ(info->error() ? codeText(info->error()) : std::string(), k.carried ? k.carried : "");
    // An empty reply counts as success, so the completion gets 0 even for a rejection: it reports
    // that the daemon took the message, not how pairing ended.
    daemon().reply(frame, IpcValue::makeDictionary());
  }
  ASSERT_TRUE(done->waitForCount(3, "three actions"));
  c->pairingPerformAction(0, [done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(4, "four actions"));
  EXPECT_EQ(done->values(), (Strings{"0", "0", "0", "-6705 Bad pairing action"}));
  // The completion alone does not rule out a frame still on its way from the queue, so the queue
  // is drained before the pending frames are counted.
  ASSERT_TRUE(drainQueue(queue));
  EXPECT_EQ(daemon().pendingFrameCount(), 0u) << "a bad action sends nothing";
}

TEST_F(ConnectionPairing, DaemonPairingEventsReachTheHandlers) {
  auto c = make(kHeart);
  c->setServiceFlags(4);
  c->activateWithCompletion([](const Ref<platform::Error>&) {});
  // The activation's frame is needed for its client id, which addresses the pushes below to this
  // connection. The empty reply completes the activation.
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(frame);
  daemon().reply(frame, IpcValue::makeDictionary());
  auto device = LXDevice::init();
  device->setIdentifier(kHeart);
  IpcValue encodedDevice = IpcValue::makeDictionary();
  device->encodeWithIPCObject(encodedDevice);
  auto info = LXPairingInfo::init();
  info->setDevice(device);
  info->setPairingType(1);
  info->setPin(std::string("123456"));
  IpcValue encodedInfo = IpcValue::makeDictionary();
  info->encodeWithIPCObject(encodedInfo);

  IpcValue completed = IpcValue::makeDictionary();
  completed.set(kLXSessionKeyMessageType, IpcValue::string("PrCm"));
  completed.set("devi", encodedDevice);
  // The error is encoded into the event itself, next to the device, and reaches the completion
  // handler as "-6723 cancelled".
  tolvane::encodeError(completed, LXErrorF(-6723, "cancelled"));
  IpcValue undecodable = IpcValue::makeDictionary();
  undecodable.set(kLXSessionKeyMessageType, IpcValue::string("PrCm"));
  // A string where a device record belongs makes the decoding fail. The event should be logged and
  // dropped without calling the handler.
  undecodable.set("devi", IpcValue::string("no record"));
  IpcValue prompt = IpcValue::makeDictionary();
  prompt.set(kLXSessionKeyMessageType, IpcValue::string("PrPm"));
  prompt.set("prIn", encodedInfo);
  platform::log::CaptureSink sink;
  // The broken event goes first, so the two valid ones arriving after it also show that it did not
  // upset the connection. Pushing in this order fixes the order of the recorded events.
  daemon().push(frame.clientId, undecodable);
  daemon().push(frame.clientId, completed);
  daemon().push(frame.clientId, prompt);
  ASSERT_TRUE(events->waitForCount(2, "both handlers"));
  EXPECT_EQ(events->values(), (Strings{"completed " + std::string(kHeart) + " -6723 cancelled",
                                       "prompt 1 123456 " + std::string(kHeart)}));
  EXPECT_TRUE(sink.contains("### IPC PairingCompleted device decode error"));
  // The prompt handler receives the full pin, but no log message may contain it.
  for (const std::string& m : sink.messages()) EXPECT_EQ(m.find("123456"), std::string::npos) << m;
}

}  // namespace
}  // namespace lxtest
