// The stand-in daemon's session world answering a discovery by itself, and setters called
// from other threads while events arrive.
#include <atomic>
#include <thread>

#include "daemon/world/SessionWorld.h"
#include "tests/sessions/discovery/DiscoveryFixture.h"
#include "tests/support/DaemonFixture.h"

using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

class DiscoveryWorld : public DiscoveryFixture {};

TEST_F(DiscoveryWorld, WorldReportsMatchingDevicesAndTheirComingAndGoing) {
  lxdaemon::SessionWorld::Options options;
  options.churnInterval = std::chrono::milliseconds(20);
  auto world = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
  daemon().setWorld(lxdaemon::kSessionService, world);
  const size_t deviceCount = world->presentDevices().size();
  ASSERT_EQ(deviceCount, 4u);

  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  d->addDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  d->activateWithCompletion(nullptr);
  // Every device found at activation, then the first one vanishing and returning.
  ASSERT_TRUE(events->waitForCount(deviceCount + 5, "initial devices and the churn"));
  auto values = events->values();
  for (size_t i = 0; i < deviceCount; ++i) EXPECT_EQ(values[i].rfind("found ", 0), 0u) << values[i];
  EXPECT_EQ(d->bluetoothState(), 5);
  EXPECT_NE(std::find(values.begin(), values.end(), "lost " + lxdaemon::LEWorld::defaultPeripherals()[0].identifier.string()),
            values.end());

  // A discovery that wants nothing the devices carry hears of none.
  auto otherEvents = std::make_shared<Events>();
  auto other = makeDiscovery(otherEvents);
  other->addDiscoveryType(30);
  other->activateWithCompletion([otherEvents](const Ref<platform::Error>& e) { otherEvents->add(e ? "error" : "ok"); });
  ASSERT_TRUE(otherEvents->waitForCount(1, "activation"));
  EXPECT_TRUE(other->discoveredDevices().empty());
  EXPECT_EQ(world->discoveryCount(), 2u);

  // The one-shot query and the finish go to the world too.
  Ref<platform::Error> error;
  auto devices = LXDiscovery::devicesWithDiscoveryFlags(lxdaemon::SessionWorld::kDeviceDiscoveryFlags, &error);
  ASSERT_TRUE(devices);
  EXPECT_LE(devices->size(), deviceCount);
  for (const auto& device : *devices) {
    EXPECT_TRUE(device->identifier());
    EXPECT_TRUE(device->name());
  }
  d->finish();
  // Devices may still come and go until the world has the finish.
  for (;;) {
    auto v = events->values();
    if (!v.empty() && v.back() == "invalidated") break;
    ASSERT_TRUE(events->waitForCount(v.size() + 1, "the finish and the invalidation"));
  }
  values = events->values();
  auto finished = std::find_if(values.begin(), values.end(), [](const std::string& s) { return s.rfind("finish ", 0) == 0; });
  ASSERT_NE(finished, values.end());
  EXPECT_NE(*finished, "finish none 0");  // a summary with the scan time
  EXPECT_EQ(finished->substr(finished->size() - 2), " 0");
}

TEST_F(DiscoveryWorld, SettersFromOtherThreadsWhileEventsArrive) {
  auto events = std::make_shared<Events>();
  auto d = makeDiscovery(events);
  activateWith(d, events);
  const uint64_t client = daemon().clients().back().id;
  constexpr int kEvents = 200;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; !stop.load(); ++i) {
        d->setDiscoveryFlags(i % 4);
        d->setBleRSSIThresholdHint(static_cast<int8_t>(i % 100));
        d->setDeviceFilter(Strings{std::to_string(t), std::to_string(i % 3)});
        d->addDiscoveryType(1 + static_cast<uint32_t>(i % 40));
        d->removeDiscoveryType(1 + static_cast<uint32_t>((i + 7) % 40));
        (void)d->discoveredDevices();
        (void)d->description();
        (void)d->bluetoothState();
        (void)d->discoveryTypesForMatching();
      }
    });
  }
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(daemon().push(client, deviceEvent("DvFo", "D" + std::to_string(i % 16))));
  ASSERT_TRUE(events->waitForCount(1 + kEvents, "every device found"));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(d->discoveredDevices().size(), 16u);
  // The updates the setters caused all carry decodable states.
  while (daemon().pendingFrameCount() > 0) {
    auto frame = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(frame), "DscU");
    EXPECT_TRUE(LXDiscovery::initWithIPCObject(frame.message));
  }
}

}  // namespace
}  // namespace lxtest
