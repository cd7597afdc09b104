// Peripheral-manager state restoration with scripted restoration messages (63) over the
// transport: the database rebuilt as published, the ID generator afterwards, the subscribed
// centrals, the advertisement, invalid attributes left out one by one, a second message, and a
// caller publishing while a restoration runs.
#include <atomic>
#include <thread>

#include "daemon/world/RestoreForms.h"
#include <luxwire/le/LXCentralManagerConstants.h>
#include "platform/assert/Assert.h"
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using Dict = Value::Dictionary;
namespace restore = lxdaemon::restore;

const Data kBattery{0x18, 0x0F};
const Data kLevel{0x2A, 0x19};
const Data kControl{0x2A, 0x1A};
const Data kUserDescription{0x29, 0x01};
const Data kFormat{0x29, 0x04};

class PeripheralRestorationTest : public PeripheralManagerTest {
 protected:
  Ref<LXPeripheralManager> startRestoring(const char* identifier = "restore.host") {
    auto d = makeDelegate();
    std::weak_ptr<EventRecorder<Dict>> rec = restored;
    auto seen = centralsSeen;
    d->willRestoreState = [rec, seen](const Ref<LXPeripheralManager>& m, const Dict& state) {
      // The cache holds centrals weakly: look while the restoration still keeps them.
      seen->add(m->centralWithIdentifier(centralId(2)) != nullptr);
      if (auto r = rec.lock()) r->add(state);
    };
    return start(d, {{LXPeripheralManagerOptionRestoreIdentifierKey, Value(identifier)}});
  }
  Dict restoreWith(const Dict& args) {
    const size_t n = restored->count() + 1;
    push(kLXMsgIdRestoreState, args);
    EXPECT_TRUE(restored->waitForCount(n, "willRestoreState"));
    return restored->count() >= n ? restored->values()[n - 1] : Dict{};
  }
  static std::vector<Ref<LXMutableService>> servicesOf(const Dict& state) {
    std::vector<Ref<LXMutableService>> out;
    if (const Value::Array* list = LXArg(state, LXPeripheralManagerRestoredStateServicesKey).array())
      for (const Value& v : *list) out.push_back(v.object<LXMutableService>());
    return out;
  }

  // Battery (ID 1) with its level (ID 2, a User Description and a Format descriptor) and a
  // control point (ID 9); a secondary service (ID 5) that battery includes; an inclusion of 30
  // that names nothing.
  static Dict typicalState() {
    return restore::peripheralState(
        Dict{{"kLXAdvertisementDataLocalName", Value("host")}},
        {restore::localService(kBattery, true, 1,
                               {restore::localCharacteristic(kLevel, 0x12, 0x01, Value(Data{80}), 2,
                                                             {restore::localDescriptor(kUserDescription, Value("Level"), 3),
                                                              restore::localDescriptor(kFormat, Value(Data{4, 0}), 40)}),
                                restore::localCharacteristic(kControl, 0x08, 0x02, Value(), 9)},
                               {5, 30}),
         restore::localService(kControl, false, 5)},
        {restore::subscription(centralId(1), 2, 247), restore::subscription(centralId(1), 9, 247),
         restore::subscription(centralId(2), 77)});
  }

  std::shared_ptr<EventRecorder<Dict>> restored = std::make_shared<EventRecorder<Dict>>();
  // Per restoration: whether central 2 was cached when the delegate heard of it.
  std::shared_ptr<EventRecorder<bool>> centralsSeen = std::make_shared<EventRecorder<bool>>();
};

TEST_F(PeripheralRestorationTest, TheDatabaseComesBackAsPublished) {
  auto m = startRestoring();
  const Dict state = restoreWith(typicalState());
  EXPECT_EQ(LXArg(state, LXPeripheralManagerRestoredStateAdvertisementDataKey),
            Value(Dict{{"kLXAdvertisementDataLocalName", Value("host")}}));
  EXPECT_TRUE(m->isAdvertising());

  const auto services = servicesOf(state);
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(m->services(), services) << "published, in message order";
  const Ref<LXMutableService>& battery = services[0];
  EXPECT_EQ(battery->ID(), 1u);
  EXPECT_TRUE(battery->isPrimary());
  EXPECT_FALSE(services[1]->isPrimary());
  ASSERT_TRUE(battery->includedServices());
  EXPECT_EQ(*battery->includedServices(), std::vector<Ref<LXService>>{services[1]}) << "the inclusion of 30 is dropped";

  const auto characteristics = battery->mutableCharacteristics();
  ASSERT_EQ(characteristics.size(), 2u);
  const Ref<LXMutableCharacteristic>& level = characteristics[0];
  const Ref<LXMutableCharacteristic>& control = characteristics[1];
  EXPECT_EQ(level->service(), battery);
  EXPECT_EQ(level->ID(), 2u);
  EXPECT_EQ(level->properties(), 0x12u);
  EXPECT_EQ(level->permissions(), 0x01u);
  EXPECT_EQ(level->value(), Value(Data{80}));
  ASSERT_TRUE(level->descriptors());
  ASSERT_EQ(level->descriptors()->size(), 2u);
  const auto userDescription = std::dynamic_pointer_cast<LXMutableDescriptor>((*level->descriptors())[0]);
  ASSERT_TRUE(userDescription);
  EXPECT_EQ(userDescription->ID(), 3u);
  EXPECT_EQ(userDescription->characteristic(), level);
  EXPECT_EQ(m->characteristicIDs(), (std::map<uint64_t, Ref<LXMutableCharacteristic>>{{2, level}, {9, control}}));

  // One central over two characteristics is one object; a subscription that matches nothing
  // still makes and caches its central.
  ASSERT_EQ(level->subscribedCentrals().size(), 1u);
  ASSERT_EQ(control->subscribedCentrals().size(), 1u);
  EXPECT_EQ(level->subscribedCentrals()[0], control->subscribedCentrals()[0]);
  EXPECT_EQ(level->subscribedCentrals()[0]->mtuLength(), 247u);
  EXPECT_EQ(m->centralWithIdentifier(centralId(1)), level->subscribedCentrals()[0]);
  ASSERT_EQ(centralsSeen->count(), 1u);
  EXPECT_TRUE(centralsSeen->values()[0]);

  // The generator moved past the largest service or characteristic ID (9; descriptor ID 40
  // does not count) plus 16; no 42 was sent for the restored services.
  EXPECT_EQ(m->attributeIDGenerator(), 25u);
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(world->waitForFrames(client, kLXMsgIdAddService, 1, std::chrono::milliseconds(0)));
  auto next = LXMutableService::initWithType(uuid("1812"), true);
  m->addService(next);
  ASSERT_TRUE(recorder->added.waitForCount(1, "the new service's report"));
  EXPECT_EQ(next->ID(), 25u);

  // Restored characteristics answer requests like published ones.
  handlers().onRead = [](const Ref<LXPeripheralManager>& mm, const Ref<LXATTRequest>& request) {
    answerFrom(mm, request, Data{42});
  };
  world->connectCentral(client, central(3), {});
  ATTAnswer answer = world->readValue(client, central(3), 2, 0, kDeadline);
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.value, Data{42});
}

TEST_F(PeripheralRestorationTest, EachInvalidAttributeIsLeftOutAlone) {
  const Dict goodLevel = restore::localCharacteristic(kLevel, 0x02, 0x01, Value(), 2);
  struct Case {
    const char* name;
    Dict service;
    size_t characteristics;  // of the restored service; none restored when SIZE_MAX
    size_t descriptors;      // of its first characteristic
    const char* logged;
  };
  const Case cases[] = {
      {"a 32-bit service UUID", restore::localService(Data{0, 0, 0x18, 0x0F}, true, 1, {goodLevel}), SIZE_MAX, 0,
       "Skipping a restored service without a 16- or 128-bit UUID"},
      {"a characteristic UUID of bad length",
       restore::localService(kBattery, true, 1, {restore::localCharacteristic(Data{7}, 0x02, 1, Value(), 3), goodLevel}), 1,
       0, "Skipping a restored characteristic without a valid UUID"},
      {"a second User Description",
       restore::localService(kBattery, true, 1,
                             {restore::localCharacteristic(kLevel, 0x02, 1, Value(), 2,
                                                           {restore::localDescriptor(kUserDescription, Value("a"), 3),
                                                            restore::localDescriptor(kUserDescription, Value("b"), 4)})}),
       1, 1, "Cannot have more than one User Description descriptor per characteristic"},
      {"a second Format",
       restore::localService(kBattery, true, 1,
                             {restore::localCharacteristic(kLevel, 0x02, 1, Value(), 2,
                                                           {restore::localDescriptor(kFormat, Value(Data{1}), 3),
                                                            restore::localDescriptor(kFormat, Value(Data{2}), 4)})}),
       1, 1, "Cannot have more than one Format descriptor per characteristic"},
      {"a User Description with bytes",
       restore::localService(kBattery, true, 1,
                             {restore::localCharacteristic(kLevel, 0x02, 1, Value(), 2,
                                                           {restore::localDescriptor(kUserDescription, Value(Data{1}), 3),
                                                            restore::localDescriptor(kFormat, Value(Data{1}), 4)})}),
       1, 1, "Expecting ObString value type for User Description descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world->setPowerState(1);  // a reset empties the database between the rows
    // Each row its own identifier: the world keeps what an earlier row's manager left.
    auto m = startRestoring(c.name);
    platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);  // an assertion would be fatal
    CaptureSink logs;
    const Dict state = restoreWith(restore::peripheralState(
        std::nullopt, {c.service, restore::localService(kControl, true, 10)}));
    const auto services = servicesOf(state);
    EXPECT_TRUE(logs.contains(c.logged));
    if (c.characteristics == SIZE_MAX) {
      ASSERT_EQ(services.size(), 1u) << "only the other service";
      EXPECT_EQ(services[0]->ID(), 10u);
      EXPECT_TRUE(m->characteristicIDs().empty());
    } else {
      ASSERT_EQ(services.size(), 2u);
      const auto characteristics = services[0]->mutableCharacteristics();
      ASSERT_EQ(characteristics.size(), c.characteristics);
      const auto descriptors = characteristics[0]->descriptors();
      EXPECT_EQ(descriptors ? descriptors->size() : 0u, c.descriptors);
    }
    restored->clear();
    m.reset();
  }
}

TEST_F(PeripheralRestorationTest, ASecondMessageAddsOnlyWhatIsNotPublished) {
  auto m = startRestoring();
  restoreWith(typicalState());
  CaptureSink logs;
  const Dict state = restoreWith(restore::peripheralState(
      std::nullopt, {restore::localService(kBattery, true, 1), restore::localService(kLevel, true, 50)}));
  const auto services = servicesOf(state);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]->ID(), 50u);
  EXPECT_TRUE(logs.contains("Skipping a restored service whose ID 1 is published already"));
  EXPECT_EQ(m->services().size(), 3u);
  EXPECT_EQ(m->attributeIDGenerator(), 66u);
  EXPECT_FALSE(state.count(LXPeripheralManagerRestoredStateAdvertisementDataKey));

  // An empty message restores nothing and leaves the generator.
  const Dict empty = restoreWith({});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(m->attributeIDGenerator(), 66u);
}

TEST_F(PeripheralRestorationTest, AReplacedDelegateLosesTheRestorationWithoutAnAbort) {
  auto m = startRestoring();
  auto plain = makeDelegate();
  m->setDelegate(plain);
  platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);
  CaptureSink logs;
  push(kLXMsgIdRestoreState, typicalState());
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(logs.contains("Registered delegate no longer supports restoring"));
  EXPECT_TRUE(m->services().empty());
  EXPECT_FALSE(m->isAdvertising());
}

TEST_F(PeripheralRestorationTest, ACallerPublishesAndRemovesWhileRestorationRuns) {
  auto m = startRestoring();
  std::atomic<bool> stop{false};
  // A bounded number of publications: each one brings a report (57) to the event queue, and an
  // unbounded stream of them would only queue the restorations behind it.
  std::thread caller([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      auto s = LXMutableService::initWithType(uuid("1812"), true);
      m->addService(s);
      m->removeService(s);
    }
  });
  // Restored IDs move the manager's ID generator, and the caller's services take the IDs after
  // them; rounds lie further apart than the caller's 200 publications reach, so no caller's
  // service holds an ID a later round restores.
  constexpr uint64_t kSpacing = 1000;
  for (uint64_t round = 0; round < 20; ++round) {
    const uint64_t base = 1000 + round * kSpacing;
    restoreWith(restore::peripheralState(
        std::nullopt, {restore::localService(kBattery, true, base,
                                             {restore::localCharacteristic(kLevel, 0x02, 0x01, Value(), base + 1)})}));
  }
  stop.store(true);
  caller.join();
  ASSERT_TRUE(barrier());
  size_t restoredCount = 0;
  for (const auto& s : m->services())
    if (s->ID() && *s->ID() >= 1000 && *s->ID() < 1000 + 20 * kSpacing && (*s->ID() - 1000) % kSpacing == 0)
      ++restoredCount;
  EXPECT_EQ(restoredCount, 20u);
  for (const auto& [id, characteristic] : m->characteristicIDs()) EXPECT_EQ(characteristic->ID(), id);
}


TEST_F(PeripheralRestorationTest, ARelaunchedAppKeepsServingItsSubscribedCentrals) {
  // The first launch publishes, advertises and gets a subscribed central.
  auto first = startRestoring();
  publishSimpleService(first);
  const Dict advertisement{{LXAdvertisementDataLocalNameKey, Value("host")}};
  first->startAdvertising(&advertisement);
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdStartAdvertising, 1, kDeadline));
  world->connectCentral(client, central(1), {});
  world->subscribe(client, central(1), 2);
  ASSERT_TRUE(recorder->subscribed.waitForCount(1, "the subscription"));
  ASSERT_TRUE(barrier());
  recorder->subscribed.clear();
  recorder->added.clear();
  first.reset();
  ASSERT_TRUE(world->waitForKeptState("restore.host", kDeadline));

  // The relaunch gets it all back before its first state, without publishing again.
  auto second = startRestoring();
  ASSERT_TRUE(restored->waitForCount(1, "the restoration"));
  const Dict state = restored->values()[0];
  EXPECT_EQ(LXArg(state, LXPeripheralManagerRestoredStateAdvertisementDataKey), Value(advertisement));
  const auto services = servicesOf(state);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]->ID(), 1u);
  EXPECT_TRUE(second->isAdvertising());
  EXPECT_TRUE(world->isAdvertising(client));
  const auto characteristics = services[0]->mutableCharacteristics();
  ASSERT_EQ(characteristics.size(), 2u);
  const Ref<LXMutableCharacteristic> restoredLevel = characteristics[0];
  ASSERT_EQ(restoredLevel->subscribedCentrals().size(), 1u);
  EXPECT_EQ(restoredLevel->subscribedCentrals()[0]->identifier(), centralId(1));
  EXPECT_FALSE(world->waitForFrames(client, kLXMsgIdAddService, 1, std::chrono::milliseconds(0)));

  // The central keeps reading, writing and receiving updates.
  handlers().onRead = [](const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& request) {
    answerFrom(m, request, Data{77});
  };
  handlers().onWrite = [](const Ref<LXPeripheralManager>& m, const std::vector<Ref<LXATTRequest>>& requests) {
    m->respondToRequest(requests[0], LXATTErrorSuccess);
  };
  ATTAnswer read = world->readValue(client, central(1), 2, 0, kDeadline);
  EXPECT_TRUE(read.answered);
  EXPECT_EQ(read.value, Data{77});
  ATTAnswer written = world->write(client, central(1), {{3, 0, Data{1}, false}}, kDeadline);
  EXPECT_TRUE(written.answered);
  EXPECT_EQ(written.result, 0);
  EXPECT_TRUE(second->updateValue(Value(Data{55}), restoredLevel));
  ASSERT_TRUE(world->waitForValueUpdates(client, 1, kDeadline));
  EXPECT_EQ(world->valuesReceivedBy(centralId(1)), std::vector<Data>{Data{55}});

  // A service published afterwards gets an ID past the restored ones that the world accepts.
  auto later = LXMutableService::initWithType(uuid("1812"), true);
  second->addService(later);
  ASSERT_TRUE(recorder->added.waitForCount(1, "the later service"));
  EXPECT_FALSE(recorder->added.values()[0].error);
  EXPECT_EQ(later->ID(), 3u + 16u);

  // Advertising goes on until the app stops it.
  second->stopAdvertising();
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdStopAdvertising, 1, kDeadline));
  ASSERT_TRUE(barrier());
  EXPECT_FALSE(world->isAdvertising(client));
  EXPECT_FALSE(second->isAdvertising());
}

TEST_F(PeripheralRestorationTest, AFreshWorldAndAnAppWithoutIdentifierRestoreNothing) {
  auto plain = start();
  publishSimpleService(plain);
  plain.reset();
  auto again = startRestoring();
  ASSERT_TRUE(barrier());
  EXPECT_EQ(restored->count(), 0u);
  EXPECT_TRUE(again->services().empty());
}


TEST_F(PeripheralRestorationTest, AfterADaemonRestartTheLinkChecksInAgainAndGetsItBack) {
  auto m = startRestoring("restore.restart");
  publishSimpleService(m);
  world->connectCentral(client, central(1), {});
  world->subscribe(client, central(1), 2);
  ASSERT_TRUE(recorder->subscribed.waitForCount(1, "the subscription"));
  const uint64_t before = client;

  // The daemon goes away and comes back with the same world; the link checks in again.
  daemon().stop();
  ASSERT_TRUE(daemon().listenAgain());
  auto again = world->waitForPeripheralClient(kDeadline, before);
  ASSERT_TRUE(again);
  client = *again;
  ASSERT_TRUE(restored->waitForCount(1, "the restoration after the restart"));
  const auto services = servicesOf(restored->values()[0]);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]->ID(), 1u);
  const auto characteristics = services[0]->mutableCharacteristics();
  ASSERT_FALSE(characteristics.empty());
  ASSERT_EQ(characteristics[0]->subscribedCentrals().size(), 1u);
  // The restored database answers the world's central on the new link, once the new link's
  // state report has come in too (the world sends it after the restoration, while this thread
  // may already be pushing the read).
  ASSERT_TRUE(pollUntil([&] { return m->state() == LXManagerStatePoweredOn; }, "powered on after the restart"));
  handlers().onRead = [](const Ref<LXPeripheralManager>& mm, const Ref<LXATTRequest>& request) {
    answerFrom(mm, request, Data{9});
  };
  ATTAnswer read = world->readValue(client, central(1), 2, 0, kDeadline);
  EXPECT_TRUE(read.answered);
  EXPECT_EQ(read.value, Data{9});
}

}  // namespace
}  // namespace lxtest
