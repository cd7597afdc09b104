// The connection through the daemon, over the transport: "CnxA" and its reply, the mode
// choice, second activation and activation after invalidate, interruption, the lost
// connection ending the connection, and "CnxD" before activation and after invalidation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/world/SessionWorld.h"
#include <luxwire/platform/object/Error.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;
using Events = EventRecorder<std::string>;

// Drives an LXConnection against a daemon the test controls and checks what its handlers report.
// Handlers and completions append strings to a shared recorder, so one list shows both the
// outcomes and their order. The usual path is to make a connection, activate it, take the daemon's
// next frame, reply to it, and wait for a count before reading the values. The wait is needed
// because a completion need not have run when the call returns. One test installs a SessionWorld
// instead, which answers without a reply from the test.
constexpr const char* kPeer = "6F2A1C7E-3B4D-4E8F-9A0B-1C2D3E4F5A6B";

// When asString gives null the result is an empty string, so a comparison with "CnxA" fails as an
// ordinary mismatch.
std::string typeOf(const lxdaemon::ReceivedFrame& frame) {
  const std::string* type = frame.message[kLXSessionKeyMessageType].asString();
  return type ? *type : std::string();
}

// Null means success and reads "0". Otherwise the code comes first, then " status" for the
// status-code domain only, then the message, as in "-6721 status activate already called". One
// expected string therefore checks code, domain and message together.
std::string codeText(const Ref<platform::Error>& e) {
  if (!e) return "0";
  return std::to_string(e->code()) + (e->domain() == platform::kStatusCodeErrorDomain ? " status" : "") + " " +
         tolvane::errorMessage(e);
}

class ConnectionSession : public DaemonFixture {
 protected:
  ConnectionSession() : DaemonFixture({lxdaemon::kSessionService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue_ = platform::Queue::makeSerial("test.connection");
  }
  void TearDown() override {
    // Invalidate first, then drain, so that handlers already queued have run before the
    // connections are released. The state handler holds a raw pointer to its connection and must
    // not run after that.
    for (auto& c : connections_) c->invalidate();
    for (auto& c : connections_) EXPECT_TRUE(drainQueue(c->dispatchQueue()));
    connections_.clear();
    DaemonFixture::TearDown();
  }

  // A daemon-mode connection (service flags set) whose handlers record into `events`.
  Ref<LXConnection> make(const std::shared_ptr<Events>& events, const std::string& peer = kPeer) {
    auto c = LXConnection::init();
    c->setDispatchQueue(queue_);
    auto device = LXDevice::init();
    device->setIdentifier(peer);
    c->setPeerDevice(device);
    // Non-zero service flags choose the daemon as long as ForceBLE is not set. Tests that want
    // in-process mode overwrite this value after make returns.
    c->setServiceFlags(0x4);
    // A raw pointer, because the connection owns the handler below and a captured Ref would make
    // the connection keep itself alive.
    LXConnection* raw = c.get();
    c->setBluetoothStateChangedHandler([events, raw] { events->add("state " + std::to_string(raw->bluetoothState())); });
    c->setInterruptionHandler([events] { events->add("interrupted"); });
    c->setInvalidationHandler([events] { events->add("invalidated"); });
    c->setServerInvalidationHandler([events] { events->add("server invalidated"); });
    c->setErrorHandler([events](const Ref<platform::Error>& e) { events->add("error " + codeText(e)); });
    // Kept here so that TearDown can invalidate it even when a failed assertion ends the test
    // early.
    connections_.push_back(c);
    return c;
  }
  static void activate(const Ref<LXConnection>& c, const std::shared_ptr<Events>& events, const char* tag = "activated") {
    // The tag tells two activations apart in one recorder. It is captured as a bare pointer, so it
    // must outlive the completion, as string literals do.
    c->activateWithCompletion([events, tag](const Ref<platform::Error>& e) { events->add(std::string(tag) + " " + codeText(e)); });
  }

  platform::Ref<platform::Queue> queue_;
  std::vector<Ref<LXConnection>> connections_;
};

TEST_F(ConnectionSession, ActivationSendsTheWholeStateAndReportsTheReply) {
  auto events = std::make_shared<Events>();
  auto c = make(events);
  c->setConnectionFlags(LXConnectionFlagsUserInitiated);
  // An empty handler is enough: its presence alone must show in the internal flags checked below.
  c->setPairingPromptHandler([](const IpcValue&) {});
  activate(c, events);
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(frame);
  EXPECT_EQ(typeOf(frame), "CnxA");
  Ref<platform::Error> error;
  // The message is decoded into a second LXConnection, so the comparisons below cover encoding and
  // decoding together.
  auto received = LXConnection::initWithIPCObject(frame.message, &error);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->clientID(), c->clientID());
  EXPECT_EQ(received->connectionFlags(), LXConnectionFlagsUserInitiated);
  EXPECT_EQ(received->internalFlags(), 0x101u);  // state handler and pairing handler
  EXPECT_EQ(received->peerDevice()->identifier(), std::optional<std::string>(kPeer));
  // The empty dictionary carries no error and no Bluetooth state, so the activation succeeds and
  // the state stays 0.
  daemon().reply(frame, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  EXPECT_EQ(c->mode(), LXSessionMode::IPC);
  EXPECT_EQ(c->bluetoothState(), 0);

  // A second activation fails alone, in the status-code domain; the first one is untouched.
  activate(c, events, "second");
  ASSERT_TRUE(events->waitForCount(2, "second activation"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "second -6721 status activate already called"}));
}

TEST_F(ConnectionSession, ModeChoiceSendsToTheDaemonOnlyWhenItMust) {
  struct Case {
    const char* name;
    bool remote;
    uint32_t serviceFlags;
    LXConnectionFlags flags;
    bool daemon;
  };
  const Case cases[] = {
      {"nothing: in-process", false, 0, 0, false},
      {"service flags: daemon", false, 4, 0, true},
      {"service flags and ForceBLE: in-process", false, 4, LXConnectionFlagsForceBLE, false},
      {"remote device: daemon", true, 0, LXConnectionFlagsForceBLE, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto events = std::make_shared<Events>();
    auto c = make(events);
    c->setServiceFlags(k.serviceFlags);
    c->setConnectionFlags(k.flags);
    // This device has no identifier. Its presence alone must choose the daemon, even with ForceBLE
    // set and the service flags at 0.
    if (k.remote) c->setRemoteDevice(LXDevice::init());
    // Cleared just before the activation, so that the history checked below belongs to this case
    // and not to an earlier one.
    daemon().clearHistory();
    activate(c, events);
    if (k.daemon) {
      auto frame = nextFrame(lxdaemon::kSessionService);
      ASSERT_TRUE(frame);
      EXPECT_EQ(typeOf(frame), "CnxA");
      daemon().reply(frame, IpcValue::makeDictionary());
    }
    ASSERT_TRUE(events->waitForCount(1, "activation"));
    EXPECT_EQ(c->mode(), k.daemon ? LXSessionMode::IPC : LXSessionMode::InProcess);
    if (!k.daemon) {
      EXPECT_TRUE(daemon().history().empty());  // in-process mode opens no connection
      // kPeer is well formed, so this error is not one of the -6705 peer checks. Only the start of
      // the text is compared: rfind with position 0 can match nowhere else.
      EXPECT_EQ(events->values()[0].rfind("activated -6735 status", 0), 0u) << events->values()[0];
    }
  }
}

TEST_F(ConnectionSession, InProcessActivationChecksThePeerFirst) {
  struct Case {
    const char* name;
    // Two levels keep three cases apart: no device, a device without an identifier, and a device
    // with the given one.
    std::optional<std::optional<std::string>> identifier;  // outer absent: no peer device
    const char* expected;
  };
  const Case cases[] = {
      {"no device", std::nullopt, "activated -6705 status No peer device"},
      {"no identifier", std::optional<std::string>(), "activated -6705 status No peer ID"},
      {"bad identifier", std::optional<std::string>("zz"), "activated -6705 status Bad peer ID: zz"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto events = std::make_shared<Events>();
    auto c = make(events);
    // Takes back the flags set by make, which would send the activation to the daemon instead of
    // running the peer checks here.
    c->setServiceFlags(0);
    Ref<LXDevice> device;
    if (k.identifier) {
      device = LXDevice::init();
      if (*k.identifier) device->setIdentifier(**k.identifier);
    }
    // Replaces the device set by make. In the first case the Ref is null, which leaves the
    // connection with no peer.
    c->setPeerDevice(device);
    activate(c, events);
    ASSERT_TRUE(events->waitForCount(1, "activation"));
    EXPECT_EQ(events->values()[0], k.expected);
  }
}

TEST_F(ConnectionSession, RefusedAndUnknownPeersGetTheDaemonsError) {
  auto world = lxdaemon::SessionWorld::make();
  // From here the world answers the activations, so this test takes no frames and sends no
  // replies.
  daemon().setWorld(lxdaemon::kSessionService, world);
  const std::string known = lxdaemon::LEWorld::defaultPeripherals().at(0).identifier.string();

  auto events = std::make_shared<Events>();
  auto ok = make(events, known);
  activate(ok, events);
  ASSERT_TRUE(events->waitForCount(1, "known peer"));
  EXPECT_EQ(events->values()[0], "activated 0");
  ASSERT_EQ(world->linkedPeers().size(), 1u);
  EXPECT_EQ(world->linkedPeers().begin()->second, known);

  auto unknown = make(events);
  activate(unknown, events);
  ASSERT_TRUE(events->waitForCount(2, "unknown peer"));
  // Any failure will do here: the exact code and text for an unknown peer are left open.
  EXPECT_NE(events->values()[1], "activated 0");

  // Set after the first connection has linked, so that one stays up. The third connection uses the
  // same known peer, which shows that its failure comes from the refusal and not from the
  // identifier.
  world->setConnectionRefusal(tolvane::makeError(tolvane::kTolvaneNotPreparedErr, "refused"));
  auto refused = make(events, known);
  activate(refused, events);
  ASSERT_TRUE(events->waitForCount(3, "refused peer"));
  EXPECT_EQ(events->values()[2].rfind("activated -6745", 0), 0u) << events->values()[2];

  // "CnxD" unlinks the peer and its completion gets no error.
  ok->disconnectWithCompletion([events](const Ref<platform::Error>& e) { events->add("disconnected " + codeText(e)); });
  ASSERT_TRUE(events->waitForCount(4, "disconnect"));
  EXPECT_EQ(events->values()[3], "disconnected 0");
  EXPECT_TRUE(world->linkedPeers().empty());
}

TEST_F(ConnectionSession, InterruptionCallsTheHandlersAndNeverActivatesAgain) {
  auto events = std::make_shared<Events>();
  auto c = make(events);
  activate(c, events);
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(frame);
  daemon().reply(frame, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  // The restart breaks the connection under an activated session. Two records must follow in this
  // order: the interruption handler, then the state handler, with the state going from 0 to 1.
  daemon().restart();
  ASSERT_TRUE(events->waitForCount(3, "interruption"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "interrupted", "state 1"}));
  EXPECT_EQ(c->bluetoothState(), 1);
  // A later request on the new connection comes first: nothing activated again before it.
  c->disconnectWithCompletion([events](const Ref<platform::Error>& e) { events->add("disconnected " + codeText(e)); });
  // Had the connection activated again after the restart, its "CnxA" would be the frame taken here
  // and the type check would fail.
  auto next = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(next);
  EXPECT_EQ(typeOf(next), "CnxD");
  daemon().reply(next, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(4, "disconnect"));
}

TEST_F(ConnectionSession, AnUnexpectedInvalidEventEndsTheConnection) {
  auto events = std::make_shared<Events>();
  auto c = make(events);
  activate(c, events);
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(frame);
  daemon().reply(frame, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(1, "activation"));

  // Delivered directly: the final step runs without invalidate, once.
  queue_->sync([&] { c->ipcReceivedMessage(IpcValue::connectionInvalid()); });
  ASSERT_TRUE(events->waitForCount(3, "the end"));
  EXPECT_EQ(events->values(), (Strings{"activated 0", "invalidated", "server invalidated"}));
  // The end has already run, so this call must add nothing. Draining gives a repeated handler the
  // chance to record before the count is read.
  c->invalidate();
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->count(), 3u);
}

TEST_F(ConnectionSession, ActivationAfterInvalidateAndDisconnectAroundIt) {
  auto events = std::make_shared<Events>();
  auto c = make(events);
  // Before activation "CnxD" opens the connection it needs.
  c->disconnectWithCompletion([events](const Ref<platform::Error>& e) { events->add("disconnected " + codeText(e)); });
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(frame);
  EXPECT_EQ(typeOf(frame), "CnxD");
  daemon().reply(frame, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(1, "disconnect"));

  // Called only after the disconnect has completed, which fixes the order of the records compared
  // below.
  c->invalidate();
  ASSERT_TRUE(events->waitForCount(3, "invalidation"));
  // The completion still runs, with an error, so a caller that activates too late is told about
  // it.
  activate(c, events);
  ASSERT_TRUE(events->waitForCount(4, "activation after invalidate"));
  EXPECT_EQ(events->values(), (Strings{"disconnected 0", "invalidated", "server invalidated",
                                       "activated -71148 status activate after invalidate"}));

  // After invalidation "CnxD" goes on a one-shot connection.
  auto done = std::make_shared<Events>();
  c->disconnectWithCompletion([done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  auto late = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(late);
  EXPECT_EQ(typeOf(late), "CnxD");
  daemon().reply(late, IpcValue::makeDictionary());
  ASSERT_TRUE(done->waitForCount(1, "late disconnect"));
  EXPECT_EQ(done->values(), Strings{"0"});
}

}  // namespace
}  // namespace lxtest
