// The session world as the daemon's side: "DscU" merged into the kept discovery and what it
// then reports or holds back; advertising clients found by the other clients' discoveries,
// gated by the identify query.
#include <filesystem>
#include <fstream>

#include "daemon/world/SessionWorld.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/records/LXOOBKeyInfo.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/SecretKeys.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"

using platform::Data;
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

// A subscriber registered over the stand-in's hook frame, before and after a restart: the
// world keeps the form the library wrote and scans for it while no discovery is connected.
// Nothing printed, and nothing in the socket directory, holds a byte of the IRK.
TEST_F(DaemonSideWorld, SubscribersSurviveARestartAndStayMasked) {
  auto& discoveryLog = tolvane::logCategory(tolvane::kLogCategoryDiscovery);
  platform::log::setPrivateLogging(true);
  platform::log::CaptureSink capture;
  const Data irk(16, 0xA7);
  auto d = LXDiscovery::init();
  d->addDiscoveryType(lxdaemon::SessionWorld::kDeviceDiscoveryType);
  auto key = LXOOBKeyInfo::init();
  key->setIrkData(irk);
  d->setOobKeys(std::vector<Ref<LXOOBKeyInfo>>{key});
  const platform::IpcValue form = d->ipcSubscriberRepresentation();
  EXPECT_FALSE(world_->scanNeeded());

  auto registerOver = [&](uint64_t id) {
    auto connection = platform::IpcConnection::makeForService(kLXSessionServiceName);
    connection->setEventHandler([](const platform::IpcValue&) {});
    connection->activate();
    platform::IpcValue message = platform::IpcValue::makeDictionary(
        {{kLXSessionKeyMessageType, platform::IpcValue::string(std::string(lxdaemon::SessionWorld::kSubscriberRegisterType))},
         {lxdaemon::SessionWorld::kSubscriberKeyID, platform::IpcValue::uint64(id)},
         {lxdaemon::SessionWorld::kSubscriberKeyForm, form}});
    platform::IpcValue reply = connection->sendWithReplySync(message);
    connection->cancel();
    return reply;
  };
  platform::IpcValue first = registerOver(1);
  EXPECT_EQ(first[lxdaemon::SessionWorld::kSubscriberKeyForm], form);
  EXPECT_EQ(first[lxdaemon::SessionWorld::kSubscriberKeyMask], platform::IpcValue::uint64((uint64_t{1} << 35) | (uint64_t{1} << 43)));
  EXPECT_TRUE(world_->scanNeeded());

  daemon().restart();
  ASSERT_TRUE(world_->subscriber(1));
  EXPECT_EQ(world_->subscriber(1)->first, form);
  platform::IpcValue again = registerOver(2);
  EXPECT_EQ(again[lxdaemon::SessionWorld::kSubscriberKeyForm], form);
  EXPECT_EQ(world_->registerSubscriber(1, form), 0u);  // the same form again changes nothing
  EXPECT_EQ(world_->subscriber(1)->second, 0u);

  // A connected discovery that does not scan decides for the radio.
  auto events = std::make_shared<Events>();
  auto quiet = makeDiscovery(events);
  quiet->addDiscoveryType(33);  // a type without the scan flag
  ASSERT_FALSE(quiet->needsBLEScan());
  activateInWorld(quiet, events, 0);
  EXPECT_FALSE(world_->scanNeeded());
  quiet->invalidate();
  ASSERT_TRUE(drainQueue(queue_));

  platform::log::setPrivateLogging(false);
  discoveryLog.setNumericThreshold(tolvane::kLogLevelInfo);
  const std::string hex = tolvane::printHex(irk, tolvane::kHexNoLimit);
  const std::string raw(irk.begin(), irk.end());
  std::vector<std::string> texts = capture.messages();
  texts.push_back(tolvane::maskSecretKeys(form).description());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(socketDirectory())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(hex), std::string::npos) << text;
    EXPECT_EQ(text.find(raw.substr(0, 4)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace lxtest
