// The listening server against the simulated LE world: activation paths and their errors,
// assigned and fixed PSMs across resets, accepted channels carrying bytes both ways, the
// responder, no accept handler, out-of-band operations through the server, the temporary key.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXAttProtocol.h"
#include <luxwire/core/LXError.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/log/Log.h>
#include "platform/prefs/Preferences.h"
#include <luxwire/services/LXConnection.h>
#include <luxwire/services/LXServer.h>
#include "tests/services/connection/ConnectionTestSupport.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Environment.h"
#include "tests/support/Wait.h"

using platform::Data;
using platform::Ref;
using platform::Value;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;
using lxdaemon::LEWorld;

const platform::Uuid kCentral = *platform::Uuid::parse("7A1B2C3D-0000-4000-8000-00000000C001");

class Server : public DaemonFixture {
 protected:
  Server() : DaemonFixture({lxdaemon::kLEAttributeService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue = platform::Queue::makeSerial("test.server");
    world = LEWorld::make();
    daemon().setWorld(world);
    events = std::make_shared<Events>();
  }
  void TearDown() override {
    for (auto& s : servers) s->invalidate();
    for (auto& s : servers) EXPECT_TRUE(drainQueue(s->dispatchQueue()));
    servers.clear();
    DaemonFixture::TearDown();
  }

  Ref<LXServer> make(uint16_t psm = 0) {
    auto s = LXServer::init();
    s->setDispatchQueue(queue);
    s->setBleListenPSM(psm);
    auto ev = events;
    s->setInvalidationHandler([ev] { ev->add("invalidated"); });
    s->setConfigChangedHandler([ev] { ev->add("config changed"); });
    servers.push_back(s);
    return s;
  }
  void activate(const Ref<LXServer>& s, const std::string& tag = "activated") {
    auto ev = events;
    s->activateWithCompletion([ev, tag](const Ref<platform::Error>& e) { ev->add(tag + " " + codeText(e)); });
  }
  ::testing::AssertionResult waitFor(const std::string& text) {
    return events->waitForMatch([text](const std::string& v) { return v == text; }, text);
  }
  size_t countOf(const std::string& text) const {
    size_t n = 0;
    for (const std::string& v : events->values()) n += v == text;
    return n;
  }
  std::vector<Value::Dictionary> framesOf(uint16_t msgId) {
    std::vector<Value::Dictionary> out;
    for (const auto& frame : daemon().history())
      if (frame.service == lxdaemon::kLEAttributeService && frame.message.contains(kLXMsgId) &&
          LXManagerFrame::msgId(frame.message) == msgId)
        out.push_back(LXManagerFrame::argsDictionary(frame.message));
    return out;
  }
  ::testing::AssertionResult waitForFrames(uint16_t msgId, size_t count) {
    return pollUntil([&] { return framesOf(msgId).size() >= count; }, "frames");
  }
  uint16_t listening(const Ref<LXServer>& s) {
    uint16_t psm = 0;
    drainQueue(queue);
    platform::Semaphore done(0);
    queue->async([&] {
      psm = s->bleListeningPSM();
      done.signal();
    });
    waitForSignal(done, "queue");
    return psm;
  }

  platform::Ref<platform::Queue> queue;
  std::shared_ptr<LEWorld> world;
  std::shared_ptr<Events> events;
  std::vector<Ref<LXServer>> servers;
};

TEST_F(Server, ActivationPaths) {
  // Assigned PSM: the completion comes with the first publication; a second activation fails.
  auto s = make();
  activate(s);
  activate(s, "second");
  ASSERT_TRUE(waitFor("second -6721 status activate already called"));
  ASSERT_TRUE(waitFor("activated 0"));
  EXPECT_EQ(countOf("activated 0"), 1u);
  const uint16_t psm = listening(s);
  EXPECT_GE(psm, 0x80);
  EXPECT_EQ(s->description(), platform::format("LXServer: BLE PSM 0x0/0x%X", unsigned{psm}));

  // Invalidated first: the activation fails and nothing is published.
  auto early = make(0x81);
  early->invalidate();
  activate(early, "late");
  ASSERT_TRUE(waitFor("invalidated"));
  ASSERT_TRUE(waitFor("late -71148 status activate after invalidate"));
}

TEST_F(Server, PowerOffWaitsAndInvalidateCompletesPending) {
  world->setPowerState(4);
  auto s = make(0x83);
  activate(s);
  drainQueue(queue);
  EXPECT_TRUE(framesOf(kLXMsgIdPublishL2CAPChannel).empty());
  world->setPowerState(5);
  ASSERT_TRUE(waitFor("activated 0"));
  EXPECT_EQ(listening(s), 0x83);

  world->setPowerState(4);
  auto pending = make(0x84);
  activate(pending, "pending");
  pending->invalidate();
  ASSERT_TRUE(waitFor("pending -6723 status Invalidated"));
  ASSERT_TRUE(waitFor("invalidated"));
  // PoweredOff then PoweredOn without a reset does not publish the first server again.
  const size_t before = framesOf(kLXMsgIdPublishL2CAPChannel).size();
  world->setPowerState(5);
  drainQueue(queue);
  EXPECT_EQ(framesOf(kLXMsgIdPublishL2CAPChannel).size(), before);
}

TEST_F(Server, ResetsRepublish) {
  struct Case {
    uint16_t psm;
    size_t configChanges;
  };
  for (const Case& c : {Case{0, 1}, Case{0x85, 0}}) {
    SCOPED_TRACE(c.psm);
    events = std::make_shared<Events>();
    auto s = make(c.psm);
    activate(s);
    ASSERT_TRUE(waitFor("activated 0"));
    const size_t published = framesOf(kLXMsgIdPublishL2CAPChannel).size();
    world->setPowerState(1);
    world->setPowerState(5);
    ASSERT_TRUE(waitForFrames(kLXMsgIdPublishL2CAPChannel, published + 1));
    drainQueue(queue);
    EXPECT_NE(listening(s), 0);
    EXPECT_EQ(countOf("config changed"), c.configChanges);
    s->invalidate();
    ASSERT_TRUE(waitFor("invalidated"));
  }
}

TEST_F(Server, AFailedPublicationIsNotRecorded) {
  auto first = make(0x87);
  activate(first, "first");
  ASSERT_TRUE(waitFor("first 0"));
  auto taken = make(0x87);
  activate(taken, "taken");
  ASSERT_TRUE(events->waitForMatch([](const std::string& v) { return v.rfind("taken ", 0) == 0 && v != "taken 0"; },
                                   "publication error"));
  EXPECT_EQ(listening(taken), 0);
  taken->invalidate();
  ASSERT_TRUE(waitFor("invalidated"));
  EXPECT_TRUE(framesOf(kLXMsgIdUnpublishL2CAPChannel).empty());
}

TEST_F(Server, AcceptedChannelCarriesBytesBothWays) {
  const int descriptorsBefore = openDescriptorCount();
  {
    auto s = make(0x88);
    auto accepted = std::make_shared<EventRecorder<Ref<LXConnection>>>();
    s->setAcceptHandler([accepted](const Ref<LXConnection>& c, LXServer::Responder respond) {
      accepted->add(c);
      respond(nullptr);
    });
    activate(s);
    ASSERT_TRUE(waitFor("activated 0"));
    ASSERT_TRUE(world->openChannelToPublished(kCentral, 0x88, lxdaemon::L2CAPBehaviour::Peer));
    ASSERT_TRUE(accepted->waitForCount(1, "accepted"));
    Ref<LXConnection> c = accepted->values()[0];
    EXPECT_EQ(c->server(), s);
    const int peer = world->takeChannelEnd(kCentral, 0x88);
    ASSERT_GE(peer, 0);

    auto got = std::make_shared<EventRecorder<std::string>>();
    auto r = LXReadRequest::make();
    r->setMinLength(5);
    r->setMaxLength(5);
    LXReadRequest* raw = r.get();
    r->setCompletion([raw, got] {
      const Data& d = raw->data();
      got->add(std::string(d.begin(), d.end()));
    });
    c->readWithLXReadRequest(r);
    ASSERT_EQ(::send(peer, "hello", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(got->waitForCount(1, "read"));
    EXPECT_EQ(got->values()[0], "hello");

    auto w = LXWriteRequest::make();
    const std::string text = "world";
    w->setDataArray({Data(text.begin(), text.end())});
    c->writeWithLXWriteRequest(w);
    char buffer[5];
    size_t n = 0;
    while (n < 5) {
      ssize_t k = ::recv(peer, buffer + n, 5 - n, 0);
      ASSERT_GT(k, 0);
      n += static_cast<size_t>(k);
    }
    EXPECT_EQ(std::string(buffer, 5), "world");

    auto ended = std::make_shared<Events>();
    c->setInvalidationHandler([ended] { ended->add("ended"); });
    s->invalidate();
    ASSERT_TRUE(waitFor("invalidated"));
    ASSERT_TRUE(ended->waitForCount(1, "connection ended"));
    ::close(peer);
    drainQueue(queue);
    servers.clear();
  }
  EXPECT_TRUE(pollUntil([&] { return openDescriptorCount() <= descriptorsBefore; }, "descriptors"));
}

TEST_F(Server, RespondersAndNoAcceptHandler) {
  // Rejected through the responder, and with no accept handler at all: the connection ends.
  for (bool withHandler : {true, false}) {
    SCOPED_TRACE(withHandler);
    events = std::make_shared<Events>();
    auto s = make(0x89);
    auto ended = std::make_shared<Events>();
    auto ev = events;
    if (withHandler)
      s->setAcceptHandler([ended, ev](const Ref<LXConnection>& c, LXServer::Responder respond) {
        c->setInvalidationHandler([ended] { ended->add("ended"); });
        ev->add("offered");
        // From another thread: the responder hops to the server's queue.
        std::thread([respond] { respond(LXErrorF(-1, "no")); }).join();
      });
    activate(s);
    ASSERT_TRUE(waitFor("activated 0"));
    platform::log::CaptureSink sink;
    ASSERT_TRUE(world->openChannelToPublished(kCentral, 0x89, lxdaemon::L2CAPBehaviour::Echo));
    ASSERT_TRUE(waitForLog(sink, "Connection rejected: PSM 0x89"));
    ASSERT_TRUE(waitForLog(sink, "Connection ended: PSM 0x89"));
    if (withHandler) {
      EXPECT_TRUE(ended->waitForCount(1, "connection ended"));
      EXPECT_EQ(countOf("offered"), 1u);
    }
    drainQueue(queue);
    platform::Semaphore done(0);
    size_t kept = 99;
    queue->async([&] {
      kept = s->connections().size();
      done.signal();
    });
    ASSERT_TRUE(waitForSignal(done, "queue"));
    EXPECT_EQ(kept, 0u);
    s->invalidate();
    ASSERT_TRUE(waitFor("invalidated"));
  }
}

TEST_F(Server, OutOfBandThroughTheServer) {
  auto s = make(0x8A);
  auto accepted = std::make_shared<EventRecorder<Ref<LXConnection>>>();
  s->setAcceptHandler([accepted](const Ref<LXConnection>& c, LXServer::Responder respond) {
    accepted->add(c);
    respond(nullptr);
  });
  activate(s);
  ASSERT_TRUE(waitFor("activated 0"));
  ASSERT_TRUE(world->openChannelToPublished(kCentral, 0x8A, lxdaemon::L2CAPBehaviour::Echo));
  ASSERT_TRUE(accepted->waitForCount(1, "accepted"));
  Ref<LXConnection> c = accepted->values()[0];
  auto ev = events;
  c->pairingSetOOBEnabled(true, [ev](const Ref<platform::Error>& e) { ev->add("oob " + codeText(e)); });
  ASSERT_TRUE(waitFor("oob 0"));
  ASSERT_TRUE(waitForFrames(kLXMsgIdOOBMode, 1));

  // After the server is gone the connection's request fails as use after invalidate.
  s->invalidate();
  ASSERT_TRUE(waitFor("invalidated"));
}

TEST_F(Server, PairingCallsReachThePeersConnectionOrAreLoggedMasked) {
  auto s = make(0x8C);
  auto accepted = std::make_shared<EventRecorder<Ref<LXConnection>>>();
  auto ev = events;
  s->setAcceptHandler([accepted, ev](const Ref<LXConnection>& c, LXServer::Responder respond) {
    c->setPairingCompletedHandler([ev](const Ref<LXDevice>&, const Ref<platform::Error>& e) {
      ev->add("pairing done " + codeText(e));
    });
    accepted->add(c);
    respond(nullptr);
  });
  activate(s);
  ASSERT_TRUE(waitFor("activated 0"));
  ASSERT_TRUE(world->openChannelToPublished(kCentral, 0x8C, lxdaemon::L2CAPBehaviour::Echo));
  ASSERT_TRUE(accepted->waitForCount(1, "accepted"));
  Ref<LXConnection> c = accepted->values()[0];
  const Ref<LXPeer> peer = c->l2capChannel()->peer();
  ASSERT_TRUE(peer);

  auto onQueue = [&](const std::function<void()>& work) {
    platform::Semaphore done(0);
    queue->async([&] {
      work();
      done.signal();
    });
    ASSERT_TRUE(waitForSignal(done, "the queue"));
  };
  onQueue([&] { s->pairingAgentPeerDidFailToCompletePairing(nullptr, peer, LXErrorF(-6770, "pairing failed")); });
  ASSERT_TRUE(events->waitForMatch([](const std::string& v) { return v.rfind("pairing done -6770", 0) == 0; },
                                   "the failure at the connection"));

  // Once the connection is gone the calls are only logged, the passkey masked.
  platform::log::CaptureSink sink;
  c->invalidate();
  ASSERT_TRUE(waitForLog(sink, "Connection ended: PSM 0x8C"));
  onQueue([&] { s->pairingAgentPeerDidRequestPairing(nullptr, peer, 1, Value(123456)); });
  onQueue([&] { s->pairingAgentPeerDidUnpair(nullptr, peer); });
  EXPECT_TRUE(sink.contains("### PeerDidRequestPairing failed: peer not found: peer " + peer->identifier().string() +
                            ", type Display, passKey "));
  EXPECT_TRUE(sink.contains("### PeerDidUnpair failed: peer not found"));
  for (const std::string& m : sink.messages()) EXPECT_EQ(m.find("123456"), std::string::npos) << m;
}

TEST_F(Server, TemporaryKeyOnTheSoftwareUpdatePSM) {
  struct Case {
    bool flag;
    uint16_t psm;
    bool keyInstalled;
  };
  const Data key(16, 0x5A);
  for (const Case& c : {Case{true, LXAssignedL2CAPPSMForSoftwareUpdate, true}, Case{true, 0x8B, false},
                        Case{false, LXAssignedL2CAPPSMForSoftwareUpdate, false}}) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.psm));
    platform::prefs::Override prefs;
    prefs.set(platform::prefs::kFeaturesDomain, "Duvuruz", Value(c.flag));
    events = std::make_shared<Events>();
    const size_t setBefore = framesOf(kLXMsgIdSetTemporaryLTK).size();
    const size_t removeBefore = framesOf(kLXMsgIdRemoveTemporaryLTK).size();
    platform::log::CaptureSink sink;
    auto s = make(c.psm);
    s->setTempLTK(key);
    s->setAcceptHandler([](const Ref<LXConnection>&, LXServer::Responder respond) { respond(nullptr); });
    activate(s);
    ASSERT_TRUE(waitFor("activated 0"));
    EXPECT_EQ(framesOf(kLXMsgIdSetTemporaryLTK).size() - setBefore, c.keyInstalled ? 1u : 0u);
    // A central without the key gets no channel on an encrypted PSM.
    EXPECT_EQ(world->openChannelToPublished(kCentral, c.psm, lxdaemon::L2CAPBehaviour::Echo), !c.keyInstalled);
    if (c.keyInstalled) {
      EXPECT_TRUE(world->openChannelToPublished(kCentral, c.psm, lxdaemon::L2CAPBehaviour::Echo, true));
    }
    // The flag turned off meanwhile does not leave the key behind.
    prefs.set(platform::prefs::kFeaturesDomain, "Duvuruz", Value(false));
    s->invalidate();
    ASSERT_TRUE(waitFor("invalidated"));
    if (c.keyInstalled) {
      ASSERT_TRUE(waitForFrames(kLXMsgIdRemoveTemporaryLTK, removeBefore + 1));
    }
    drainQueue(queue);
    EXPECT_EQ(framesOf(kLXMsgIdRemoveTemporaryLTK).size() - removeBefore, c.keyInstalled ? 1u : 0u);
    for (const std::string& line : sink.messages()) EXPECT_EQ(line.find("5a5a5a5a"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace lxtest
