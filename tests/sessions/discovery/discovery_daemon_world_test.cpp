// The session world as the daemon's side: "DscU" merged into the kept discovery and what it
// then reports or holds back; advertising clients found by the other clients' discoveries,
// gated by the identify query.
#include "daemon/world/SessionWorld.h"
#include "sessions/LXAdvertiser.h"
#include "tests/sessions/discovery/DiscoveryFixture.h"

using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

class DaemonSideWorld : public DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    lxdaemon::SessionWorld::Options options;
    options.churnInterval = std::chrono::milliseconds(0);
    world_ = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
    daemon().setWorld(lxdaemon::kSessionService, world_);
  }
  void TearDown() override {
    for (auto& a : advertisers_) a->invalidate();
    for (auto& a : advertisers_) EXPECT_TRUE(drainQueue(a->dispatchQueue()));
    advertisers_.clear();
    DiscoveryFixture::TearDown();
  }

  Ref<LXAdvertiser> activateAdvertiser(const std::function<void(LXAdvertiser&)>& configure) {
    auto events = std::make_shared<Events>();
    auto a = LXAdvertiser::init();
    a->setDispatchQueue(queue_);
    configure(*a);
    a->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add(e ? "error" : "activated"); });
    EXPECT_TRUE(events->waitForCount(1, "advertiser activation"));
    advertisers_.push_back(a);
    return a;
  }

  // Activates against the world and waits for the completion and `devices` found reports.
  static void activateInWorld(const Ref<LXDiscovery>& d, const std::shared_ptr<Events>& events, size_t devices) {
    d->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add(e ? "error" : "activated"); });
    ASSERT_TRUE(events->waitForCount(1 + devices, "activation and initial devices"));
  }

  static size_t countStarting(const Strings& values, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(values.begin(), values.end(), [&](const std::string& v) { return v.rfind(prefix, 0) == 0; }));
  }

  std::shared_ptr<lxdaemon::SessionWorld> world_;
  std::vector<Ref<LXAdvertiser>> advertisers_;
};

// A changed merge reports what now matches and what no longer does; an update that changes
// nothing the merge takes (the authentication masks) sends nothing.
TEST_F(DaemonSideWorld, DiscoveryUpdatesAreMergedAndReMatched) {
  const size_t deviceCount = world_->presentDevices().size();
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  d->addDiscoveryType(30);  // matches none of the world's devices
  activateInWorld(d, events, 0);
  EXPECT_TRUE(d->discoveredDevices().empty());

  d->addDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  ASSERT_TRUE(events->waitForCount(1 + deviceCount, "found after the merge"));
  d->setAuthFlagsExcluded(0x80);  // notifies, but the merge leaves it
  d->removeDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  ASSERT_TRUE(events->waitForCount(1 + 2 * deviceCount, "lost after the merge"));
  ASSERT_TRUE(drainQueue(queue_));
  const Strings values = events->values();
  EXPECT_EQ(values.size(), 1 + 2 * deviceCount);
  EXPECT_EQ(countStarting(Strings(values.begin() + 1, values.begin() + 1 + static_cast<long>(deviceCount)), "found "),
            deviceCount);
  EXPECT_EQ(countStarting(Strings(values.begin() + 1 + static_cast<long>(deviceCount), values.end()), "lost "),
            deviceCount);
  EXPECT_TRUE(d->discoveredDevices().empty());
}

// An advertiser is a device of the world: found by another client's scanning discovery at
// its activation, again after a changed "AdvU", and lost when it leaves. One that needs
// identifying is found only by a discovery that identifies.
TEST_F(DaemonSideWorld, AdvertisersAreFoundByScanningDiscoveries) {
  const size_t deviceCount = world_->presentDevices().size();
  auto plainEvents = std::make_shared<Events>();
  auto plain = makeDiscovery(plainEvents);
  plain->addDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  activateInWorld(plain, plainEvents, deviceCount);
  auto identifyingEvents = std::make_shared<Events>();
  auto identifying = makeDiscovery(identifyingEvents);
  identifying->addDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  identifying->setDiscoveryFlags(uint64_t{1} << 36);
  ASSERT_TRUE(identifying->needsIdentify());
  activateInWorld(identifying, identifyingEvents, deviceCount);

  auto open = activateAdvertiser([](LXAdvertiser& a) { a.setNearbyInfoFlags(0x1); });
  ASSERT_TRUE(plainEvents->waitForCount(2 + deviceCount, "advertiser found"));
  ASSERT_TRUE(identifyingEvents->waitForCount(2 + deviceCount, "advertiser found"));
  open->setNearbyInfoFlags(0x3);
  ASSERT_TRUE(plainEvents->waitForCount(3 + deviceCount, "advertiser found again"));

  auto hidden = activateAdvertiser([](LXAdvertiser& a) { a.setNearbyInfoV2Flags(0x04); });
  ASSERT_TRUE(hidden->needsIdentify());
  ASSERT_TRUE(identifyingEvents->waitForCount(4 + deviceCount, "the hidden advertiser found"));
  open->invalidate();
  ASSERT_TRUE(plainEvents->waitForCount(4 + deviceCount, "advertiser lost"));
  ASSERT_TRUE(identifyingEvents->waitForCount(5 + deviceCount, "advertiser lost"));
  ASSERT_TRUE(drainQueue(queue_));

  const Strings seenPlain = plainEvents->values();
  const Strings seenIdentifying = identifyingEvents->values();
  EXPECT_EQ(countStarting(seenPlain, "found advertiser-"), 2u);
  EXPECT_EQ(countStarting(seenPlain, "lost advertiser-"), 1u);
  EXPECT_EQ(countStarting(seenIdentifying, "found advertiser-"), 3u);
  EXPECT_EQ(countStarting(seenIdentifying, "lost advertiser-"), 1u);
  EXPECT_EQ(seenPlain.size(), 4 + deviceCount);
}

}  // namespace
}  // namespace lxtest
