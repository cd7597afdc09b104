// The stand-in daemon's session world answering an advertiser by itself: its addresses at
// activation, new ones announced by "AdAC", and its payload as the daemon decoded it.
#include "daemon/world/SessionWorld.h"
#include <luxwire/sessions/LXAdvertiser.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"

using platform::Data;
using platform::Ref;

namespace lxtest {
namespace {

// Lets a SessionWorld answer the advertiser in place of hand-written replies, and compares what
// each side holds. The world works out addresses from the daemon's client ID, so the test waits
// for the connection, takes the ID of the single client and computes the expected values from it.
class AdvertiserWorld : public DiscoveryFixture {};

TEST_F(AdvertiserWorld, AddressesAtActivationAndOnRotation) {
  lxdaemon::SessionWorld::Options options;
  options.churnInterval = std::chrono::milliseconds(0);
  auto world = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
  daemon().setWorld(lxdaemon::kSessionService, world);

  auto events = std::make_shared<Events>();
  auto a = LXAdvertiser::init();
  a->setDispatchQueue(queue_);
  a->setAdvertisingAddressChangedHandler([events] { events->add("address"); });
  // Set before activation, so the world can already hold the payload when the completion runs.
  a->setFidoPayloadData(Data{7});
  a->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add(e ? "error" : "activated"); });
  ASSERT_TRUE(events->waitForCount(1, "activation"));
  ASSERT_TRUE(waitForConnections(1, lxdaemon::kSessionService));
  const auto clients = daemon().clients();
  ASSERT_EQ(clients.size(), 1u);
  const uint64_t client = clients[0].id;
  EXPECT_EQ(a->advertisingAddressDataConnectable(), lxdaemon::SessionWorld::advertisingAddress(client, 0, 1));
  EXPECT_EQ(a->softwareUpdateDataArrayCountMaximumLimit(), 4);
  EXPECT_EQ(a->bluetoothState(), 5);
  EXPECT_EQ(world->advertiser(client)->fidoPayloadData(), Data{7});

  world->rotateAdvertisingAddresses();
  ASSERT_TRUE(events->waitForCount(2, "address change"));
  // The second argument rises from 0 at activation to 1 after one rotation; the third selects the
  // address, 1 for the connectable one and 3 for this one.
  EXPECT_EQ(a->advertisingAddressDataNonConnectableSecondary(), lxdaemon::SessionWorld::advertisingAddress(client, 1, 3));
  // This advertiser was not made through a fixture helper, so teardown does not know it. It has to
  // be invalidated and its queue drained here.
  a->invalidate();
  EXPECT_TRUE(drainQueue(queue_));
}

}  // namespace
}  // namespace lxtest
