// The stand-in daemon's advertising scene: reports merged into kept records, decryption only
// for the resolved identity, removal, the joined alert; and a discovery against the session
// world that sees parsed fields and is told when the earbuds' batteries change.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "daemon/world/AdvertisingScene.h"
#include "daemon/world/SessionWorld.h"
#include <luxwire/platform/queue/Queue.h>
#include "records/LXDevicePayloadBits.h"
#include <luxwire/sessions/LXDiscovery.h>
#include "tests/support/DaemonFixture.h"

using platform::Ref;

namespace lxtest {
namespace {

bool hasType(const LXDevice& d, uint32_t type) { return d.discoveryTypesContainType(static_cast<int32_t>(type)); }

// The scene after `ticks` ticks, with each device's last state by name and what was lost.
struct SceneRun {
  std::map<std::string, Ref<LXDevice>> devices;
  std::vector<std::string> lost;
  std::map<std::string, uint64_t> changes;  // the last change mask seen per device
};
SceneRun runScene(lxdaemon::AdvertisingScene& scene, int ticks) {
  SceneRun run;
  for (int t = 0; t < ticks; ++t)
    scene.advance([&](const LXDevice& d, bool, bool lost) {
      const std::string name = d.name().value_or("?");
      if (lost) run.lost.push_back(name);
      run.changes[name] = d.changeFlags();
    });
  for (const auto& d : scene.presentDevices()) run.devices[d->name().value_or("?")] = d;
  return run;
}

TEST(AdvertisingScene, ReportsBecomeParsedRecords) {
  lxdaemon::AdvertisingScene scene;
  SceneRun run = runScene(scene, 4);
  const auto& earbuds = run.devices.at("Earlet Pro");
  EXPECT_EQ(earbuds->proximityPairingProductID(), 0x200Fu);
  EXPECT_EQ(earbuds->proximityPairingPrimaryPlacement(), 1);
  EXPECT_EQ(earbuds->proximityPairingSecondaryPlacement(), 3);
  EXPECT_EQ(earbuds->batteryInfoLeft(), 0x200 | 97);
  EXPECT_EQ(earbuds->batteryInfoCase(), 0x100 | 60);
  EXPECT_NE(earbuds->discoveryFlags() & lxbits::kJqSetup, 0u);

  EXPECT_EQ(run.devices.at("Arc Mouse")->mspDisplayName(), "Arc Mouse");
  EXPECT_NE(run.devices.at("Porch Light")->discoveryFlags() & lxbits::kDwellnetV1, 0u);
  EXPECT_NE(run.devices.at("Wall Bridge")->discoveryFlags() & lxbits::kDwellnetSetup, 0u);
  const auto& tracker = run.devices.at("Key Finder");
  EXPECT_EQ(tracker->objectDiscoveryMode(), 1);
  EXPECT_TRUE(hasType(*tracker, lxbits::kTypeTrovaraAccessory));
  // Three segments heard: the alert is joined.
  const auto& alert = run.devices.at("Safety Beacon");
  EXPECT_TRUE(hasType(*alert, lxbits::kTypeSafetyAlerts));
  ASSERT_TRUE(alert->safetyAlertsSignature());
  EXPECT_EQ(alert->safetyAlertsSignature()->size(), 56u);
}

TEST(AdvertisingScene, DecryptsOnlyTheResolvedIdentity) {
  lxdaemon::AdvertisingScene scene;
  SceneRun run = runScene(scene, 2);
  const auto& phone = run.devices.at("Pocket Phone");
  EXPECT_EQ(phone->nearbyInfoV2DecryptedFlags(), 0x05);
  EXPECT_TRUE(hasType(*phone, lxbits::kTypeNearbyInfoV2Invitation));
  EXPECT_TRUE(hasType(*phone, lxbits::kTypeMiLo));
  EXPECT_EQ(phone->nearbyInfoV2InvitationCounter(), 3);
  EXPECT_EQ(phone->nearbyActionType(), 8);
  const auto& stranger = run.devices.at("Stranger Phone");
  EXPECT_TRUE(hasType(*stranger, lxbits::kTypeNearbyInfoV2));
  EXPECT_FALSE(hasType(*stranger, lxbits::kTypeADPD));
  EXPECT_FALSE(hasType(*stranger, lxbits::kTypeMiLo));
  EXPECT_EQ(stranger->nearbyInfoV2DecryptedFlags(), 0);
}

TEST(AdvertisingScene, ADeviceThatStopsAdvertisingIsRemovedAndComesBack) {
  lxdaemon::AdvertisingScene scene;
  SceneRun first = runScene(scene, 6);
  EXPECT_EQ(first.lost, std::vector<std::string>{"Arc Mouse"});
  EXPECT_FALSE(first.devices.contains("Arc Mouse"));
  SceneRun later = runScene(scene, 3);
  EXPECT_TRUE(later.devices.contains("Arc Mouse"));
}

TEST(AdvertisingScene, AnUnchangedDeviceIsNotVisitedAgain) {
  lxdaemon::AdvertisingScene scene;
  runScene(scene, 3);
  // The home accessory's state number changes every ten ticks only; its RSSI every tick.
  SceneRun run = runScene(scene, 1);
  EXPECT_EQ(run.changes.at("Porch Light") & ~lxbits::kRSSI, 0u);
}

class SceneDiscovery : public DaemonFixture {
 protected:
  SceneDiscovery() : DaemonFixture({lxdaemon::kSessionService}) {}
};

TEST_F(SceneDiscovery, DiscoverySeesParsedFieldsAndBatteryChanges) {
  lxdaemon::SessionWorld::Options options;
  options.churnInterval = std::chrono::milliseconds(10);
  options.advertisingScene = true;
  auto world = lxdaemon::SessionWorld::make({}, options);
  daemon().setWorld(lxdaemon::kSessionService, world);

  // Batteries as the discovery hears them, in order.
  auto batteries = std::make_shared<EventRecorder<uint16_t>>();
  auto names = std::make_shared<EventRecorder<std::string>>();
  auto discovery = LXDiscovery::init();
  discovery->setDispatchQueue(platform::Queue::makeSerial("test.scene-discovery"));
  discovery->setDiscoveryFlags(lxbits::kJqSetup);
  discovery->setDeviceFoundHandler([batteries, names](const Ref<LXDevice>& device) {
    names->add(device->name().value_or("?"));
    if (device->proximityPairingProductID() == 0x200F) batteries->add(device->batteryInfoLeft());
  });
  auto activated = std::make_shared<EventRecorder<bool>>();
  discovery->activateWithCompletion([activated](const Ref<platform::Error>& e) { activated->add(!e); });
  ASSERT_TRUE(activated->waitForCount(1, "activation"));
  ASSERT_TRUE(batteries->waitForCount(3, "three battery readings of the earbuds"));
  const auto values = batteries->values();
  EXPECT_GT(values.front() & 0x7F, values.back() & 0x7F) << "the batteries drain";
  for (const std::string& name : names->values()) EXPECT_EQ(name, "Earlet Pro") << "only what the discovery wants";
  discovery->invalidate();
}

}  // namespace
}  // namespace lxtest
