// End to end against the simulated LE world: retrieving and connecting its devices, GATT
// reads, writes and notifications, the write-without-response flow, L2CAP channels in both
// modes over the descriptors the world passes, links dropped from the peripheral's side, and
// message 146 retrieving its peripheral synchronously from the event queue.
#include <atomic>
#include <thread>

#include <luxwire/core/LXL2CAPChannel.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using lxdaemon::LEWorld;
using Dict = Value::Dictionary;

// One delegate callback as a record. `op` is the tag that tests wait for, `object` is whatever the
// callback was about, held by its base type so a channel has to be cast back, and `error` is null
// on success. What `value` means depends on `op`; callbacks with nothing to report leave it empty.
struct Seen {
  std::string op;
  Ref<platform::Object> object;
  Ref<platform::Error> error;
  Value value;
};

// Turns delegate callbacks into a sequence a test can step through: a test sends a request, then
// blocks in next() until the matching record arrives. Manager callbacks and peripheral callbacks
// go into the same recorder, so their relative order is kept.
class WorldConnectionTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    LEWorld::Options options;
    options.tickInterval = std::chrono::milliseconds(5);
    world = LEWorld::make(LEWorld::defaultPeripherals(), options);
    // The world has to be installed before the manager is created, because the first state message
    // awaited below comes from it.
    daemon().setWorld(world);
    centralDelegate = makeDelegate(kNone);
    // The callbacks hold the recorder weakly, so a callback that fires after the fixture has let
    // go of it is dropped instead of keeping it alive.
    std::weak_ptr<EventRecorder<Seen>> rec = seen;
    auto note = [rec](Seen s) {
      if (auto r = rec.lock()) r->add(std::move(s));
    };
    using C = const Ref<LXCentralManager>&;
    using P = const Ref<LXPeripheral>&;
    using E = const Ref<platform::Error>&;
    centralDelegate->didConnectPeripheral = [note](C, P p) { note({"connected", p, nullptr, {}}); };
    centralDelegate->didFailToConnectPeripheral = [note](C, P p, E e) { note({"failed", p, e, {}}); };
    centralDelegate->didDisconnectPeripheral = [note](C, P p, E e) { note({"disconnected", p, e, {}}); };
    centralDelegate->didReceiveData = [note](C, const Value& v, P p) { note({"data", p, nullptr, v}); };
    // Of the three values delivered, the first alone is recorded; the connection interval is what
    // the test compares.
    centralDelegate->didUpdateConnectionParameters = [note](C, P p, const Value& i, const Value&, const Value&) {
      note({"parameters", p, nullptr, i});
    };
    manager = LXCentralManager::initWithDelegate(centralDelegate, queue, {});
    // Requests wait until the manager has reported a state, so no test starts on a manager that
    // has not heard from the daemon.
    ASSERT_TRUE(recorder->states.waitForCount(1, "the world's state message"));

    delegate = std::make_shared<LXPeripheralDelegate>();
    delegate->didDiscoverServices = [note](P p, E e) { note({"services", p, e, {}}); };
    delegate->didDiscoverCharacteristicsForService = [note](P, const Ref<LXService>& s, E e) {
      note({"characteristics", s, e, {}});
    };
    // Read answers and notifications both arrive here and share the tag "value". The
    // characteristic's value is copied into the record during the callback, so a later update
    // cannot change what a test sees for this one.
    delegate->didUpdateValueForCharacteristic = [note](P, const Ref<LXCharacteristic>& c, E e) {
      note({"value", c, e, c->value()});
    };
    delegate->didWriteValueForCharacteristic = [note](P, const Ref<LXCharacteristic>& c, E e) { note({"written", c, e, {}}); };
    // Switching on and switching off use the same callback, so the flag is recorded at that moment
    // to tell the two apart.
    delegate->didUpdateNotificationStateForCharacteristic = [note](P, const Ref<LXCharacteristic>& c, E e) {
      note({"notifying", c, e, Value(c->isNotifying())});
    };
    delegate->peripheralIsReadyToSendWriteWithoutResponse = [note](P p) { note({"ready", p, nullptr, {}}); };
    delegate->didOpenL2CAPChannel = [note](P, const Ref<LXL2CAPChannel>& c, E e) { note({"opened", c, e, {}}); };
    delegate->didCloseL2CAPChannel = [note](P, const Ref<LXL2CAPChannel>& c) { note({"closed", c, nullptr, {}}); };
    // This record has no object, so a test must look at its value or error.
    delegate->didReadRSSI = [note](P, const Value& rssi, E e) { note({"rssi", nullptr, e, rssi}); };
  }
  // Releases from the outside in: the peripheral and its attributes, then the manager, then the
  // daemon's hold on the world, then the fixture's own. The null check is for tests that did not
  // assign `peripheral`.
  void TearDown() override {
    if (peripheral) peripheral->invalidateAllAttributes();
    peripheral.reset();
    manager.reset();
    daemon().setWorld(nullptr);
    world.reset();
    CentralTest::TearDown();
  }

  // Waits for the next call named `op` and returns it (dropping the ones before it).
  Seen next(const std::string& op) {
    // Waits must follow the order in which callbacks arrive, because older records are discarded.
    // With services, value A, value B recorded, next("value") returns A and leaves B; a later
    // next("services") would wait for a new one. On a timeout this EXPECT fails the test and the
    // empty record at the end is returned, so its object is null.
    EXPECT_TRUE(seen->waitForMatch([&](const Seen& s) { return s.op == op; }, op));
    auto all = seen->values();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].op != op) continue;
      // Keep what came after it for the next wait.
      seen->clear();
      for (size_t j = i + 1; j < all.size(); ++j) seen->add(all[j]);
      return all[i];
    }
    return {};
  }

  // The world's device `index`, retrieved, connected and with its services discovered.
  void connect(size_t index) {
    // The index picks from the default device list: 0 is the heart-rate strap, 1 the thermometer
    // and 2 the lamp. The helper returns void because gtest's ASSERT macros require it.
    const auto& device = world->peripherals().at(index);
    auto found = manager->retrievePeripheralsWithIdentifiers({device.identifier});
    ASSERT_EQ(found.size(), 1u);
    peripheral = found[0];
    EXPECT_EQ(peripheral->name(), device.name);
    // Connecting is reported to the manager's delegate, but service discovery to the peripheral's
    // own, so this one must be in place before discoverServices().
    peripheral->setDelegate(delegate);
    manager->connectPeripheral(peripheral);
    ASSERT_EQ(next("connected").object, peripheral);
    EXPECT_EQ(peripheral->state(), LXPeripheralStateConnected);
    peripheral->discoverServices();
    ASSERT_FALSE(next("services").error);
  }
  // Discovers the service's characteristics again on each call and then searches them by UUID. As
  // it waits through next(), records older than the discovery answer are lost, so call it before
  // starting anything whose callbacks matter. If nothing matches, it fails the test and returns
  // null, which callers should check before use.
  Ref<LXCharacteristic> characteristic(const Ref<LXService>& service, const char* uuid) {
    peripheral->discoverCharacteristics(Value(), service);
    EXPECT_FALSE(next("characteristics").error);
    // The list is optional, and an absent one is treated as empty, so the search falls through to
    // the failure below. value_or() returns its own vector, which lives until the loop ends.
    for (const auto& c : service->characteristics().value_or(std::vector<Ref<LXCharacteristic>>{}))
      if (c->UUID()->isEqual(*LXUUID::UUIDWithString(uuid))) return c;
    ADD_FAILURE() << "no characteristic " << uuid;
    return nullptr;
  }
  // Needs services to have been discovered: value() throws when there is no list and at() throws
  // for an index past its end.
  Ref<LXService> serviceAt(size_t i) { return peripheral->services().value().at(i); }
  // Everything sent so far has been handled by the world once a synchronous answer is in.
  void worldBarrier() { manager->retrieveConnectingPeripherals(); }

  std::shared_ptr<LEWorld> world;
  Ref<LXCentralManagerDelegate> centralDelegate;
  Ref<LXCentralManager> manager;
  Ref<LXPeripheralDelegate> delegate;
  Ref<LXPeripheral> peripheral;
  std::shared_ptr<EventRecorder<Seen>> seen = std::make_shared<EventRecorder<Seen>>();
};

TEST_F(WorldConnectionTest, ReadWriteAndNotifyOverTheWorldsDatabase) {
  connect(0);  // the heart-rate strap
  // The tests on this device rely on the heart-rate service being the first of the two.
  ASSERT_EQ(peripheral->services()->size(), 2u);
  auto heartRate = serviceAt(0);
  auto location = characteristic(heartRate, "2A38");
  auto measurement = characteristic(heartRate, "2A37");
  ASSERT_TRUE(location && measurement);

  peripheral->readValueForCharacteristic(location);
  // This byte is also the reference for the refused write below, which tries to replace 0x01 with
  // 0x02.
  EXPECT_EQ(next("value").value, Value(Data{0x01}));

  // Read-only: the world answers the write with an ATT error, and the value stays.
  peripheral->writeValue(Value(Data{0x02}), location, 0);
  auto written = next("written");
  ASSERT_TRUE(written.error);
  EXPECT_EQ(written.error->domain(), LXATTErrorDomain);
  // ATT error 3 means that writing is not permitted.
  EXPECT_EQ(written.error->code(), 3);
  EXPECT_EQ(location->value(), Value(Data{0x01}));

  peripheral->setNotifyValue(true, measurement);
  EXPECT_EQ(next("notifying").value, Value(true));
  // Several updates may be recorded before the first wait returns. next() puts the later ones
  // back, so three waits consume three separate updates.
  for (int i = 0; i < 3; ++i) {
    auto update = next("value");
    EXPECT_EQ(update.object, measurement);
    ASSERT_TRUE(update.value.data());
    EXPECT_EQ(update.value.data()->size(), 2u) << "flags and beats per minute";
  }
  peripheral->setNotifyValue(false, measurement);
  // Updates recorded ahead of this answer are discarded by the wait, so they cannot be mistaken
  // for later values.
  EXPECT_EQ(next("notifying").value, Value(false));

  peripheral->readRSSI();
  EXPECT_EQ(next("rssi").value, Value(world->peripherals()[0].rssi));

  peripheral->setPeripheralName(Value("Renamed Strap"));
  // The new name is checked without waiting for a callback: it has to be visible as soon as the
  // setter returns.
  EXPECT_EQ(peripheral->name(), std::optional<std::string>("Renamed Strap"));

  manager->cancelPeripheralConnection(peripheral);
  EXPECT_EQ(next("disconnected").object, peripheral);
  EXPECT_EQ(peripheral->state(), LXPeripheralStateDisconnected);
  // The link is checked from both ends: the client's state above and the world's own count of
  // connections here.
  EXPECT_EQ(world->connectionCount(peripheral->identifier()), 0u);
}

TEST_F(WorldConnectionTest, WritesWithoutResponseWaitForTheControllerBuffer) {
  connect(2);  // the lamp
  auto level = characteristic(serviceAt(1), "3E7A0002-5C2B-4F6A-9D10-428E115A0C01");
  ASSERT_TRUE(level);
  ASSERT_TRUE(peripheral->canSendWriteWithoutResponse());
  // The round number is also the payload, so the world must hold 1, then 2, then 3. A write that
  // was lost would leave the previous round's byte in place and fail the last check of the loop.
  for (uint8_t round = 1; round <= 3; ++round) {
    peripheral->writeValue(Value(Data{round}), level, 1);
    EXPECT_FALSE(peripheral->canSendWriteWithoutResponse());
    // The ready callback ends the wait for buffer space. The next round writes after it has come,
    // which is why no write should be dropped by the end.
    EXPECT_EQ(next("ready").object, peripheral);
    EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
    EXPECT_EQ(world->attributeValue(peripheral->identifier(), 0x0006), Data{round});
  }
  EXPECT_EQ(world->droppedWrites(), 0u);
}

TEST_F(WorldConnectionTest, SocketChannelsEchoThroughTheStreamsAndCloseOnRelease) {
  connect(0);
  peripheral->openL2CAPChannel(0x0080);
  auto opened = next("opened");
  ASSERT_FALSE(opened.error);
  // The record keeps the channel by its base type; a null result here means the callback delivered
  // something else.
  auto channel = std::dynamic_pointer_cast<LXL2CAPChannel>(opened.object);
  ASSERT_TRUE(channel);
  EXPECT_FALSE(channel->isPacketBased());
  EXPECT_EQ(channel->PSM(), 0x0080);
  EXPECT_EQ(world->openChannelCount(), 1u);

  auto input = channel->inputStream();
  auto output = channel->outputStream();
  input->open();
  output->open();
  std::string sent(100000, 'x');
  // The repeating alphabet makes the content depend on position: a missing or swapped piece shifts
  // the letters, which a run of equal bytes would hide.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  std::string echoed;
  size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  uint8_t buffer[8192];
  // Both ends move as much as they can now; no waiting on time, only on the deadline.
  while (echoed.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    // A write may accept part of the data, so `written` marks where the next one starts. Writing
    // and reading alternate because the echo comes back while data is still going out; sending all
    // 100000 bytes first could fill the buffers in both directions and stall.
    if (written < sent.size()) {
      long n = output->write(reinterpret_cast<const uint8_t*>(sent.data()) + written, sent.size() - written);
      ASSERT_GE(n, 0);
      written += static_cast<size_t>(n);
    }
    long n = input->read(buffer, sizeof buffer);
    // Zero means that nothing can be read at this moment and is not an error; a negative result
    // would be one.
    ASSERT_GE(n, 0);
    echoed.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    if (n == 0) std::this_thread::yield();
  }
  // If the transfer stalls, the loop ends at the deadline and this comparison fails with the
  // shorter string.
  EXPECT_EQ(echoed, sent);

  // The channel closes when its last reference goes. `opened` holds one through its object, so it
  // has to be cleared along with the streams and `channel`; the recorder's copy was already
  // removed by next().
  input.reset();
  output.reset();
  channel.reset();
  opened = {};
  // Releasing the channel gives no callback to wait for, so a synchronous request sent after the
  // close message shows that the world has got past it.
  worldBarrier();
  EXPECT_EQ(world->openChannelCount(), 0u) << "released: message 30 closed the world's end";
}

TEST_F(WorldConnectionTest, PacketChannelsSendWithRepliesAndReceiveAsMessages) {
  connect(0);
  peripheral->openPacketL2CAPChannel(0x0080, 64, {});
  auto opened = next("opened");
  auto channel = std::dynamic_pointer_cast<LXL2CAPChannel>(opened.object);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->isPacketBased());
  // A packet channel offers no streams; its data goes through sendData() and
  // readPacketsWithCompletionHandler() instead.
  EXPECT_FALSE(channel->inputStream());

  // The completion handler shares ownership of the recorder, so a late reply still has somewhere
  // to go if the test has already returned.
  auto sends = std::make_shared<EventRecorder<std::pair<Ref<platform::Error>, uint16_t>>>();
  channel->sendData(Data{1, 2, 3}, [sends](const Ref<platform::Error>& e, uint16_t n, uint16_t) { sends->add({e, n}); });
  ASSERT_TRUE(sends->waitForCount(1, "the send reply"));
  EXPECT_FALSE(sends->values()[0].first);
  // The count in the reply is the number of bytes sent: 3 for the packet {1, 2, 3}.
  EXPECT_EQ(sends->values()[0].second, 3);

  auto reads = std::make_shared<EventRecorder<LXL2CAPChannel::PacketList>>();
  channel->readPacketsWithCompletionHandler([reads](const auto& packets, const auto&) { reads->add(packets); });
  ASSERT_TRUE(reads->waitForCount(1, "the echoed packet"));
  // One packet sent must come back as exactly one packet with its boundaries intact, which a byte
  // stream would not promise.
  ASSERT_EQ(reads->values()[0].size(), 1u);
  EXPECT_EQ(reads->values()[0][0], (Data{1, 2, 3}));

  // Here the world ends the channel while the client still holds it, the opposite direction to the
  // release in the socket test.
  world->closeL2CAPChannel(peripheral->identifier(), 0x0080);
  EXPECT_EQ(next("closed").object, channel);
  ASSERT_TRUE(drainQueue(queue));  // the channel leaves the set after the delegate call
  EXPECT_TRUE(peripheral->l2capChannels().empty());
}

TEST_F(WorldConnectionTest, OpeningAPsmTheDeviceDoesNotOfferFails) {
  connect(0);
  peripheral->openL2CAPChannel(0x00F0);
  // A failed open arrives through the same callback as a successful one, with an error in place of
  // the channel.
  auto opened = next("opened");
  EXPECT_FALSE(opened.object);
  ASSERT_TRUE(opened.error);
  EXPECT_EQ(opened.error->code(), 21) << "Invalid PSM";
}

TEST_F(WorldConnectionTest, TheWorldDropsLinksAndSendsEvents) {
  connect(0);
  // Sent while the link is still up, before the drop below. The event carries the interval without
  // the other parameters, and 24 must reach the delegate unchanged.
  world->pushEvent(kLXMsgIdConnectionParametersUpdated,
                   {{kLXMsgArgDeviceUUID, Value(peripheral->identifier())}, {kLXMsgArgConnectionInterval, Value(24)}});
  EXPECT_EQ(next("parameters").value, Value(24));
  world->disconnectPeripheral(peripheral->identifier(), true);
  auto dropped = next("disconnected");
  ASSERT_TRUE(dropped.error);
  EXPECT_EQ(dropped.error->code(), 7) << "the device disconnected from us";
  // A link dropped by the device leaves the peripheral connecting again, whereas
  // cancelPeripheralConnection() in the first test ends in Disconnected.
  EXPECT_EQ(peripheral->state(), LXPeripheralStateConnecting) << "reconnecting";
  EXPECT_FALSE(peripheral->services()) << "the attribute tree went with the link";
}

TEST_F(WorldConnectionTest, ReceivedDataRetrievesItsPeripheralFromTheEventQueue) {
  // Nothing is cached: the handler asks the world synchronously (69) while it runs on the
  // event queue, and the answer still arrives.
  const auto& thermometer = world->peripherals().at(1);
  // A precondition: if the manager already knew the thermometer, the event would find it in the
  // cache and the synchronous retrieval would not be exercised.
  ASSERT_FALSE(manager->peripheralWithIdentifier(thermometer.identifier));
  world->pushEvent(kLXMsgIdDidReceiveDataFromPeripheral, {{kLXMsgArgDeviceUUID, Value(thermometer.identifier)},
                                                          {kLXMsgArgObjectDiscoveryData, Value(Data{0xD0})}});
  auto data = next("data");
  EXPECT_EQ(data.value, Value(Data{0xD0}));
  auto p = std::dynamic_pointer_cast<LXPeripheral>(data.object);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->identifier(), thermometer.identifier);
  // The event carried an identifier and data but no name, so the name shows that the peripheral
  // was filled in from the world's answer.
  EXPECT_EQ(p->name(), thermometer.name);
}

TEST_F(WorldConnectionTest, RetrievalsAnsweredFromTheWorldsDevices) {
  const auto& lamp = world->peripherals().at(2);
  auto byAddress = manager->retrievePeripheralWithAddress(lamp.address);
  ASSERT_TRUE(byAddress);
  EXPECT_EQ(byAddress->identifier(), lamp.identifier);
  EXPECT_EQ(manager->retrieveAddressForPeripheral(byAddress), Value(lamp.address));
  // Nothing is connected yet, so the list must be empty; the same query after connecting has to
  // return the lamp.
  EXPECT_TRUE(manager->retrieveConnectedPeripheralsWithServices(Value(Value::Array{})).empty());
  peripheral = byAddress;
  peripheral->setDelegate(delegate);
  manager->connectPeripheral(peripheral);
  ASSERT_EQ(next("connected").object, peripheral);
  auto connected = manager->retrieveConnectedPeripheralsWithServices(Value(Value::Array{Value(LXUUID::UUIDWithString("180A"))}));
  ASSERT_EQ(connected.size(), 1u);
  // Compares references, so the retrieval must return the peripheral object already in use and not
  // a second one for the same device.
  EXPECT_EQ(connected[0], peripheral);
  auto handle = std::make_shared<EventRecorder<uint16_t>>();
  manager->retrieveConnectionHandleWithIdentifier(lamp.identifier,
                                                  [handle](uint16_t h, const Ref<platform::Error>&) { handle->add(h); });
  ASSERT_TRUE(handle->waitForCount(1, "the handle"));
  // The handler ignores its error, so a handle other than zero is what counts as success.
  EXPECT_NE(handle->values()[0], 0);
}

// Requests on the caller's thread while the event queue delivers notifications and answers:
// run under TSan, this is where the two sides of the peripheral meet.
TEST_F(WorldConnectionTest, RequestsOnTheCallersThreadWhileEventsArrive) {
  connect(0);
  // Service and characteristics are looked up before the thread starts, since characteristic()
  // waits through next() and the recorder should have a single consumer.
  auto heartRate = serviceAt(0);
  auto measurement = characteristic(heartRate, "2A37");
  auto location = characteristic(heartRate, "2A38");
  peripheral->setNotifyValue(true, measurement);
  next("notifying");
  std::atomic<bool> stop{false};
  // The thread captures locals by reference, so it must be joined before they go out of scope. It
  // stops after 200 rounds even if the flag is not set, and its writes are refused because this
  // characteristic is read-only.
  std::thread caller([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      peripheral->readValueForCharacteristic(location);
      peripheral->writeValue(Value(Data{static_cast<uint8_t>(i)}), location, 0);
      (void)peripheral->services();
      (void)peripheral->name();
      (void)peripheral->canSendWriteWithoutResponse();
    }
  });
  size_t updates = 0;
  // Counts read answers and notifications alike, since both are recorded as "value". The "written"
  // records in between are discarded by next().
  while (updates < 20) {
    auto s = next("value");
    // A null object means that the wait timed out; leaving here avoids sitting through the same
    // timeout for every update still missing.
    if (!s.object) break;
    ++updates;
  }
  stop.store(true);
  caller.join();
  EXPECT_GE(updates, 20u);
  peripheral->setNotifyValue(false, measurement);
  next("notifying");
}

}  // namespace
}  // namespace lxtest
