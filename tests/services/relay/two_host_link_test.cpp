// The two-host stand-in: a connection whose remote device names the far host is carried over
// the host link, activated there in forwarding mode against the far host's LE world, and its
// result is the "CnxA" reply; "CnxD" and the client leaving end the far connection; a cut
// link or a killed far host drops the carried client (an interruption to it). The library's own relay is not used
// here: a plain LXConnection through the daemon plays the initiating side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/HostLink.h"
#include <luxwire/platform/object/Error.h>
#include <luxwire/services/LXConnection.h>
#include "tests/services/connection/ConnectionTestSupport.h"
#include "tests/support/TwoHostFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;

std::string farPeer() { return lxdaemon::FarHost::farPeripheral().identifier.string(); }

class TwoHostLink : public TwoHostFixture {
 protected:
  void SetUp() override {
    TwoHostFixture::SetUp();
    queue_ = platform::Queue::makeSerial("test.relay");
  }
  void TearDown() override {
    for (auto& c : connections_) c->invalidate();
    for (auto& c : connections_) EXPECT_TRUE(drainQueue(c->dispatchQueue()));
    connections_.clear();
    TwoHostFixture::TearDown();
  }

  // A connection through this host's daemon to `peer` by way of the host `remote`.
  Ref<LXConnection> make(const std::shared_ptr<Events>& events, const std::string& peer, const std::string& remote) {
    auto c = LXConnection::init();
    c->setDispatchQueue(queue_);
    auto device = LXDevice::init();
    device->setIdentifier(peer);
    c->setPeerDevice(device);
    auto host = LXDevice::init();
    host->setIdentifier(remote);
    c->setRemoteDevice(host);
    c->setInterruptionHandler([events] { events->add("interrupted"); });
    c->setInvalidationHandler([events] { events->add("invalidated"); });
    connections_.push_back(c);
    return c;
  }
  Ref<LXConnection> activated(const std::shared_ptr<Events>& events) {
    auto c = make(events, farPeer(), kFarHostId);
    c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + codeText(e)); });
    if (!events->waitForCount(1, "activation")) return nullptr;
    EXPECT_EQ(events->values()[0], "activated 0");
    return c;
  }
  // The daemon client id of the one connection carried now.
  uint64_t carriedClient() {
    auto carried = relay().carriedClients(kFarHostId);
    EXPECT_EQ(carried.size(), 1u);
    return carried.empty() ? 0 : carried.front();
  }

  platform::Ref<platform::Queue> queue_;
  std::vector<Ref<LXConnection>> connections_;
};

TEST_F(TwoHostLink, TheActivationReplyIsTheFarHostsResult) {
  struct Case {
    const char* name;
    std::string peer;
    std::string remote;
    bool refuse;
    std::string outcome;
    size_t carried;
  };
  const std::string unknown = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4EFF";
  const Case cases[] = {
      {"a peripheral only the far host has", farPeer(), kFarHostId, false, "activated 0", 1},
      {"a peer the far host does not know", unknown, kFarHostId, false,
       "activated -6727 status No peripheral " + unknown, 0},
      {"a host that is not linked", farPeer(), "5F3A0C1E-0000-4000-8000-00000000F0FF", false,
       "activated -6727 No linked host 5F3A0C1E-0000-4000-8000-00000000F0FF", 0},
      {"an activation the test refuses", farPeer(), kFarHostId, true, "activated -6773 Refused by the test", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    relay().setActivationRefusal(k.refuse ? tolvane::errorF(tolvane::kTolvaneNotPermittedErr, "Refused by the test")
                                          : nullptr);
    auto events = std::make_shared<Events>();
    auto c = make(events, k.peer, k.remote);
    c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + codeText(e)); });
    ASSERT_TRUE(events->waitForCount(1, "activation"));
    EXPECT_EQ(events->values()[0], k.outcome);
    EXPECT_EQ(relay().carriedClients().size(), k.carried);
    c->invalidate();
    ASSERT_TRUE(events->waitForMatch([](const std::string& s) { return s == "invalidated"; }, "invalidation"));
    ASSERT_TRUE(waitForConnections(0, lxdaemon::kSessionService));
  }
}

TEST_F(TwoHostLink, ForwardedMessagesReachOnlyTheClientsTheLinkCarries) {
  auto events = std::make_shared<Events>();
  auto received = std::make_shared<EventRecorder<IpcValue>>();
  auto c = make(events, farPeer(), kFarHostId);
  c->setIpcForwardMessageReceiveHandler([received](const IpcValue& inner) { received->add(inner); });
  c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + codeText(e)); });
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  ASSERT_EQ(events->values()[0], "activated 0");
  // The far connection's private manager connected the peer: its daemon's answer comes back in
  // relay form (74), naming the peer as text.
  ASSERT_TRUE(received->waitForMatch([](const IpcValue& m) { return m["kLXMsgId"].integerAsInt64() == 74; },
                                     "the relayed connection completion"));
  for (const IpcValue& m : received->values()) {
    if (m["kLXMsgId"].integerAsInt64() != 74) continue;
    EXPECT_EQ(*m["kLXMsgArgs"]["kLXMsgArgDeviceUUID"].asString(), farPeer());
  }

  // A crafted one reaches the carried client only.
  IpcValue inner = IpcValue::makeDictionary({{"kLXMsgId", IpcValue::int64(999)}});
  const uint64_t client = carriedClient();
  EXPECT_TRUE(relay().pushForwarded(client, inner));
  ASSERT_TRUE(received->waitForMatch([&](const IpcValue& m) { return ipcEqual(m, inner); }, "the crafted message"));
  EXPECT_FALSE(relay().pushForwarded(client + 1000, inner)) << "a client the link does not carry";
}

TEST_F(TwoHostLink, DisconnectAndTheClientLeavingEndTheFarConnection) {
  auto events = std::make_shared<Events>();
  auto first = activated(events);
  ASSERT_TRUE(first);
  const uint64_t firstClient = carriedClient();
  auto done = std::make_shared<Events>();
  first->disconnectWithCompletion([done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(1, "disconnect"));
  EXPECT_EQ(done->values()[0], "0");
  EXPECT_TRUE(relay().waitForFarEnd(firstClient, kDeadline));
  EXPECT_TRUE(relay().carriedClients().empty());

  auto moreEvents = std::make_shared<Events>();
  auto second = activated(moreEvents);
  ASSERT_TRUE(second);
  const uint64_t secondClient = carriedClient();
  second->invalidate();
  EXPECT_TRUE(relay().waitForFarEnd(secondClient, kDeadline));
}

TEST_F(TwoHostLink, ACutLinkOrAGoneFarHostDropsTheCarriedClient) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "far host killed" : "link cut");
    auto events = std::make_shared<Events>();
    auto c = activated(events);
    ASSERT_TRUE(c);
    if (kill)
      killFarHost();
    else
      cutLink();
    // The client connection is dropped: an interruption to the connection.
    ASSERT_TRUE(events->waitForMatch([](const std::string& s) { return s == "interrupted"; }, "the interruption"));
    EXPECT_TRUE(relay().carriedClients().empty());
    EXPECT_FALSE(relay().isLinked(kFarHostId));
    if (!kill) {
      ASSERT_TRUE(link()) << "a cut link can be made again";
    }
  }
  // No host, no relay: the far host is gone for good.
  auto events = std::make_shared<Events>();
  auto c = make(events, farPeer(), kFarHostId);
  c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + codeText(e)); });
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  EXPECT_EQ(events->values()[0], std::string("activated -6727 No linked host ") + kFarHostId);
}

}  // namespace
}  // namespace lxtest
