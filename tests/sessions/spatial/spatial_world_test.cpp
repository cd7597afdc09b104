// The stand-in daemon's session world ranging with a session by itself: its token and
// address at activation, peers found by token or relationship, coming and going, the other
// events, refusals, and the tokens re-sent after a restart.
#include <algorithm>

#include "daemon/world/SessionWorld.h"
#include <luxwire/sessions/LXSpatialInteractionSession.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"
#include "tolvane/Packora.h"

using platform::Data;
using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

// The world answers the session's frames by itself, so these tests wait for events and never read
// or reply to a frame. It holds two peers: "peer-a", reachable only through its token, and
// "peer-b", which has no token and is seen through its relationship bit.
class SpatialWorld : public DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    lxdaemon::SessionWorld::Options options;
    options.churnInterval = std::chrono::milliseconds(0);
    world_ = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
    // The world must be installed before a session activates, since start() blocks until the
    // activation has been answered.
    daemon().setWorld(lxdaemon::kSessionService, world_);
    Data token;
    platform::Value::Dictionary dict{{"3", platform::Value::fromUnsigned(6)}, {"p", platform::Value(std::string("a"))}};
    ASSERT_EQ(tolvane::packoraEncode(platform::Value(dict), token), 0);
    tokenA_ = token;
    world_->addSpatialPeer({"peer-a", tokenA_, 0});
    world_->addSpatialPeer({"peer-b", Data{}, 1u << 11});  // SystemPaired
  }
  // The session is null if a test stopped before start(). Draining after invalidate lets handler
  // calls still queued finish before the base class is torn down.
  void TearDown() override {
    if (session_) {
      session_->invalidate();
      EXPECT_TRUE(drainQueue(queue_));
    }
    DiscoveryFixture::TearDown();
  }

  // Returns only after the completion has been recorded, so the token, address and initial devices
  // can be read at once and "activated" is the first event. The control flags go in before
  // activation and decide whether a peer without a token is seen.
  Ref<LXSpatialInteractionSession> start(const std::shared_ptr<Events>& events, uint32_t controlFlags) {
    session_ = LXSpatialInteractionSession::init();
    session_->setDispatchQueue(queue_);
    session_->setControlFlags(controlFlags);
    session_->setDeviceFoundHandler([events](const Ref<LXDevice>& d) {
      events->add("found " + d->identifier().value_or("?") + (d->spatialInteractionTokenData() ? " token" : ""));
    });
    session_->setDeviceLostHandler([events](const Ref<LXDevice>& d) { events->add("lost " + d->identifier().value_or("?")); });
    session_->setTokenChangedHandler([events] { events->add("token changed"); });
    session_->setAdvertisingAddressChangedHandler([events] { events->add("address"); });
    session_->setIdlecoreDataHandler([events](const Data& d) { events->add("idlecore " + std::to_string(d.size())); });
    session_->setSystemOverrideHandler([events] { events->add("override"); });
    session_->activateWithCompletion([events](const Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
    EXPECT_TRUE(events->waitForCount(1, "activation"));
    return session_;
  }

  // Does not wait. When the peer is present a successful add yields two events, the completion and
  // the found device, so callers wait for both.
  void add(const Ref<LXSpatialInteractionSession>& s, const std::shared_ptr<Events>& events, const std::string& tag) {
    s->addPeerToken(tokenA_, [events, tag](const Ref<platform::Error>& e) {
      events->add(tag + " " + std::to_string(e ? e->code() : 0));
    });
  }

  std::shared_ptr<lxdaemon::SessionWorld> world_;
  Ref<LXSpatialInteractionSession> session_;
  Data tokenA_;
};

// Each step waits for a running total before the next begins: 1 after activation, 3 after the add,
// 5 after leaving and returning, 7 after the removal and 10 after the last three events. This
// keeps every unordered pair at a known place in the list.
TEST_F(SpatialWorld, PeersByTokenAndRelationship) {
  auto events = std::make_shared<Events>();
  auto s = start(events, kLXSpatialControlPaired);
  ASSERT_TRUE(waitForConnections(1, lxdaemon::kSessionService));
  // The expected token and address are derived from the daemon's ID for this client, so the test
  // needs no fixed bytes.
  const uint64_t client = daemon().clients()[0].id;
  EXPECT_EQ(s->tokenData(), lxdaemon::SessionWorld::spatialTokenFor(client));
  EXPECT_EQ(s->advertisingAddressData(), lxdaemon::SessionWorld::advertisingAddress(client, 0, 2));
  ASSERT_EQ(s->discoveredDevices().size(), 1u);  // the paired peer, not reported as found
  EXPECT_EQ(*s->discoveredDevices()[0]->identifier(), "peer-b");

  add(s, events, "add");
  ASSERT_TRUE(events->waitForCount(3, "add and found"));
  world_->setSpatialPeerPresent("peer-a", false);
  // The token is not added again: the session still holds it, so the returning peer is found with
  // its token.
  world_->setSpatialPeerPresent("peer-a", true);
  ASSERT_TRUE(events->waitForCount(5, "away and back"));
  s->removePeerToken(tokenA_, [events](const Ref<platform::Error>& e) { events->add("remove " + std::to_string(e ? e->code() : 0)); });
  ASSERT_TRUE(events->waitForCount(7, "removal"));
  world_->rotateSpatialAddresses();
  world_->sendIdlecoreData(Data{1, 2, 3});
  world_->sendSpatialSystemOverride(60, 1);
  ASSERT_TRUE(events->waitForCount(10, "other events"));
  ASSERT_TRUE(drainQueue(queue_));
  Strings seen = events->values();
  // The reply and the found event of one "SpAT" may arrive in either order.
  std::sort(seen.begin() + 1, seen.begin() + 3);
  std::sort(seen.begin() + 5, seen.begin() + 7);
  EXPECT_EQ(seen, (Strings{"activated 0", "add 0", "found peer-a token", "lost peer-a", "found peer-a token",
                           "lost peer-a", "remove 0", "address", "idlecore 3", "override"}));
  // The second argument was 0 at activation and is 1 after one rotation.
  EXPECT_EQ(s->advertisingAddressData(), lxdaemon::SessionWorld::advertisingAddress(client, 1, 2));
  EXPECT_EQ(s->scanRateOverride(), 60);
}

// A refused token must not come back after a restart, while an accepted one is sent again without
// the caller's help.
TEST_F(SpatialWorld, RefusalsAndTokensReSentAfterARestart) {
  auto events = std::make_shared<Events>();
  auto s = start(events, 0);
  EXPECT_TRUE(s->discoveredDevices().empty());  // no relationship bit: peer-b stays unseen
  world_->setSpatialRefusal(LXErrorF(-6705, "busy"));
  add(s, events, "refused");
  ASSERT_TRUE(events->waitForCount(2, "refusal"));
  EXPECT_EQ(events->values()[1], "refused -6705");
  // The refusal stays in force until it is cleared, so this has to come before the second add.
  world_->setSpatialRefusal(nullptr);
  add(s, events, "add");
  ASSERT_TRUE(events->waitForCount(4, "add and found"));

  daemon().restart();
  ASSERT_TRUE(events->waitForCount(7, "re-activation, token changed and found again"));
  ASSERT_TRUE(drainQueue(queue_));
  const auto frames = world_->spatialTokenFrames();
  ASSERT_EQ(frames.size(), 3u);  // refused, added, re-sent
  // The re-sent token keeps the peer ID of the accepted add, while the client ID differs because
  // the session has connected anew.
  EXPECT_EQ(frames[2].peerID, frames[1].peerID);
  EXPECT_EQ(frames[2].token, tokenA_);
  EXPECT_NE(frames[2].clientId, frames[1].clientId);
  Strings seen = events->values();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "token changed"), seen.end());
  // Exactly two: once for the add and once after the restart.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "found peer-a token"), 2);
}

}  // namespace
}  // namespace lxtest
