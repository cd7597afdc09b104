// Value updates and their one-in-flight token: the token's state table, updates while powered
// off, two threads updating at once, and (under TSan) centrals' requests while the caller
// publishes and updates.
#include <atomic>
#include <thread>

#include "daemon/StandInDaemon.h"
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

constexpr auto kWait = kDeadline;

TEST_F(PeripheralManagerTest, TheTokenLetsOneUpdateTravelAndTheReadyCallbackFollowsATurnedAwayOne) {
  auto manager = start();
  publishSimpleService(manager);
  const SimulatedCentral c = central(1);
  world->subscribe(client, c, 2);
  ASSERT_TRUE(recorder->subscribed.waitForCount(1, "the subscription"));
  Ref<LXCentral> subscriber = recorder->subscribed.values()[0].central;

  // ready -> taken: the first update travels, without centrals as an empty list.
  EXPECT_TRUE(manager->updateValue(Value(Data{0x50}), level));
  ASSERT_TRUE(world->waitForValueUpdates(client, 1, kWait));
  auto updates = world->valueUpdates(client);
  EXPECT_EQ(updates[0].attributeID, 2u);
  EXPECT_EQ(updates[0].value, Data{0x50});
  EXPECT_TRUE(updates[0].centrals.empty());
  EXPECT_EQ(world->valuesReceivedBy(c.identifier), std::vector<Data>{Data{0x50}});
  EXPECT_FALSE(manager->readyForUpdates());

  // taken -> taken and waiting: NO, nothing sent.
  EXPECT_FALSE(manager->updateValue(Value(Data{0x51}), level));
  EXPECT_TRUE(manager->waitingForReady());

  // 62 while waiting: ready, the delegate hears of it once.
  world->giveBackUpdateToken(client);
  ASSERT_TRUE(recorder->ready.waitForCount(1, "the ready callback"));
  EXPECT_TRUE(manager->readyForUpdates());
  EXPECT_FALSE(manager->waitingForReady());

  // An update to named centrals lists their identifiers, in order.
  Ref<LXCentral> other = manager->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(2))}});
  EXPECT_TRUE(manager->updateValue(Value(Data{0x52}), level, std::vector<Ref<LXCentral>>{other, subscriber}));
  ASSERT_TRUE(world->waitForValueUpdates(client, 2, kWait));
  EXPECT_EQ(world->valueUpdates(client)[1].centrals, (std::vector<platform::Uuid>{centralId(2), c.identifier}));
  EXPECT_EQ(world->valuesReceivedBy(centralId(2)), std::vector<Data>{Data{0x52}});

  // 62 while only taken: ready, no delegate call.
  world->giveBackUpdateToken(client);
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(manager->readyForUpdates());
  EXPECT_EQ(recorder->ready.count(), 1u);
  EXPECT_EQ(world->valueUpdates(client).size(), 2u) << "the turned-away update was not queued";

  // The value is sent unchanged, whatever the central's maximum, and the characteristic keeps its own.
  const Data big(600, 0xAB);
  EXPECT_TRUE(manager->updateValue(Value(big), level));
  ASSERT_TRUE(world->waitForValueUpdates(client, 3, kWait));
  EXPECT_EQ(world->valueUpdates(client)[2].value.size(), 600u);
  EXPECT_TRUE(level->value().isNil());

  platform::ScopedAssertionMode mode(platform::AssertionMode::Throw);
  EXPECT_THROW(manager->updateValue(Value(), level), platform::AssertionFailure);
  EXPECT_THROW(manager->updateValue(Value(Data{1}), nullptr), platform::AssertionFailure);
}

TEST_F(PeripheralManagerTest, AnUpdateWhilePoweredOffIsLostButConsumesTheTokenUntilPowerReturns) {
  auto manager = start();
  publishSimpleService(manager);
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  EXPECT_TRUE(manager->updateValue(Value(Data{1}), level)) << "handed to the gate, which refuses it";
  EXPECT_FALSE(manager->updateValue(Value(Data{2}), level));
  // Entering state 5 restores the token without a delegate call.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOn));
  EXPECT_EQ(recorder->ready.count(), 0u);
  EXPECT_TRUE(manager->updateValue(Value(Data{3}), level));
  ASSERT_TRUE(world->waitForValueUpdates(client, 1, kWait));
  const auto updates = world->valueUpdates(client);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].value, Data{3});

  // An update of a characteristic never published carries no attribute ID.
  world->giveBackUpdateToken(client);
  ASSERT_TRUE(barrier());
  auto loose = LXMutableCharacteristic::initWithType(uuid("2A00"), 0x10, Value(), 0x01);
  EXPECT_TRUE(manager->updateValue(Value(Data{4}), loose));
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdUpdateValue, 2, kWait));
  bool sawUnnumbered = false;
  for (const auto& frame : daemon().history())
    if (frame.message[kLXMsgId].integerAsInt64() == kLXMsgIdUpdateValue && frame.message[kLXMsgArgs][kLXMsgArgData].asData() &&
        *frame.message[kLXMsgArgs][kLXMsgArgData].asData() == Data{4})
      sawUnnumbered = !frame.message[kLXMsgArgs].contains(kLXMsgArgAttributeID);
  EXPECT_TRUE(sawUnnumbered);
}

TEST_F(PeripheralManagerTest, OfTwoThreadsUpdatingAtOnceExactlyOneGetsTheToken) {
  auto manager = start();
  publishSimpleService(manager);
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> go{0};
    std::atomic<int> yes{0};
    auto updater = [&](uint8_t b) {
      go.fetch_add(1);
      while (go.load() < 2) {
      }
      if (manager->updateValue(Value(Data{b}), level)) yes.fetch_add(1);
    };
    std::thread a(updater, uint8_t{1});
    std::thread b(updater, uint8_t{2});
    a.join();
    b.join();
    ASSERT_EQ(yes.load(), 1) << "round " << round;
    // The other was turned away: the token comes back with the ready callback.
    world->giveBackUpdateToken(client);
    ASSERT_TRUE(recorder->ready.waitForCount(static_cast<size_t>(round) + 1, "the ready callback"));
  }
}

// Under TSan this is the test of the locks: the world's centrals read, write and subscribe
// while the caller publishes, removes and pushes updates from two threads of its own (each
// paced by the daemon's answers, as an application would be).
TEST_F(PeripheralManagerTest, CentralsRequestWhileTheCallerPublishesAndUpdates) {
  world->setUpdateTransmitTime(std::chrono::milliseconds(0));
  auto manager = start();
  publishSimpleService(manager);  // level 2, control 3
  handlers().onRead = [](const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& r) {
    answerFrom(m, r, Data{1, 2, 3, 4});
  };
  handlers().onWrite = [](const Ref<LXPeripheralManager>& m, const std::vector<Ref<LXATTRequest>>& requests) {
    if (!requests.empty()) m->respondToRequest(requests.front(), LXATTErrorSuccess);
  };
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};
  std::atomic<int> sent{0};
  std::thread publisher([&] {
    while (!stop.load()) {
      auto s = LXMutableService::initWithType(uuid("1811"), true);
      auto c = LXMutableCharacteristic::initWithType(uuid("2A3F"), 0x12, Value(), 0x01);
      s->setCharacteristics(std::vector<Ref<LXCharacteristic>>{c});
      const size_t before = recorder->added.count();
      manager->addService(s);
      if (!recorder->added.waitForCount(before + 1, "a confirmation")) break;
      manager->removeService(s);
      published.fetch_add(1);
    }
  });
  std::thread updater([&] {
    for (uint8_t i = 0; !stop.load(); ++i) {
      const size_t readyBefore = recorder->ready.count();
      if (manager->updateValue(Value(Data{i}), level)) {
        sent.fetch_add(1);
      } else if (!recorder->ready.waitForCount(readyBefore + 1, "the token", std::chrono::milliseconds(100))) {
        continue;  // the token came back before this update was turned away: try again
      }
    }
  });
  auto join = [&] {
    stop.store(true);
    publisher.join();
    updater.join();
  };
  for (int i = 0; i < 40; ++i) {
    const SimulatedCentral c = central(static_cast<uint8_t>(1 + i % 3));
    ATTAnswer read = world->readValue(client, c, 2, 0, kWait);
    ATTAnswer write = world->write(client, c, {{3, 0, Data{9}}}, kWait);
    world->subscribe(client, c, 2);
    if (i % 2) world->unsubscribe(client, c, 2);
    if (!read.answered || !write.answered) {
      join();
      FAIL() << "round " << i << ": a request was not answered";
    }
    EXPECT_EQ(read.value, (Data{1, 2, 3, 4}));
  }
  join();
  EXPECT_GT(sent.load(), 0);
  EXPECT_GT(published.load(), 0);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(manager->services().size(), 1u);
}

}  // namespace
}  // namespace lxtest
