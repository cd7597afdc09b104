// End to end against the stand-in daemon's simulated LE world: state messages, scanning with
// and without a service filter and duplicates, and discovery from the world's databases.
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using lxdaemon::LEWorld;

// Keeps the order of the list. A value that is no array gives an empty result and an element that
// is no LXUUID is left out, so a wrong type shows up as a failed comparison in the calling test.
std::vector<std::string> uuidStrings(const Value& list) {
  std::vector<std::string> out;
  if (const Value::Array* a = list.array())
    for (const Value& v : *a)
      if (auto u = v.object<LXUUID>()) out.push_back(u->UUIDString());
  return out;
}

// Runs a real LXCentralManager against a daemon that has a simulated world attached. SetUp
// installs the world, startPoweredOn then creates the manager, and the tests wait on the
// recorder's running counts before they look at what was recorded. Those counts are never reset
// within a test, so each wait names the total so far.
class WorldTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    LEWorld::Options options;
    // Peripherals repeat their advertisements at this interval; a short one keeps the tests that
    // wait for several reports of one peripheral quick.
    options.advertisingInterval = std::chrono::milliseconds(10);
    world = LEWorld::make(LEWorld::defaultPeripherals(), options);
    // The world has to be in place before startPoweredOn creates the manager, because that helper
    // waits for a state message which the world sends.
    daemon().setWorld(world);
  }
  void TearDown() override {
    // Reverse order of the set-up: the manager goes while the daemon still has its world, and the
    // world goes before the base fixture is torn down.
    manager.reset();
    daemon().setWorld(nullptr);
    CentralTest::TearDown();
  }

  // A manager the world has brought to PoweredOn.
  void startPoweredOn(unsigned members) {
    // Held in a member, so the delegate lives as long as the test and not just as long as this
    // helper.
    delegate = makeDelegate(members);
    manager = LXCentralManager::initWithDelegate(delegate, queue, {});
    ASSERT_TRUE(recorder->states.waitForCount(1, "the world's state message"));
    ASSERT_EQ(recorder->states.values()[0], LXManagerStatePoweredOn);
    // The manager just created must be the one client of the LE service. Its id is kept because
    // the world is asked about scans by client.
    auto clients = daemon().clients(lxdaemon::kLEAttributeService);
    ASSERT_EQ(clients.size(), 1u);
    client = clients[0].id;
  }

  // The discoveries so far, by name (the beacon has none).
  std::map<std::string, Recorder::Discovery> byName() {
    std::map<std::string, Recorder::Discovery> out;
    // Repeated reports of one peripheral fall on the same key and the latest wins, so the size of
    // the map counts distinct names and not reports.
    for (const auto& d : recorder->discoveries.values()) out[d.peripheral->name().value_or("(none)")] = d;
    return out;
  }

  std::shared_ptr<LEWorld> world;
  Ref<LXCentralManagerDelegate> delegate;
  Ref<LXCentralManager> manager;
};

TEST_F(WorldTest, CheckInLeadsToPoweredOnWithTheControllerName) {
  startPoweredOn(kNone);
  // SetUp changes only the advertising interval, so this name and the address below are the
  // world's defaults.
  EXPECT_EQ(manager->localName(), "Stand-in Controller");
  EXPECT_EQ(manager->localAddressString(), "00:1B:DC:00:00:01");
  EXPECT_TRUE(manager->prvComplete());

  world->setPowerState(LXManagerStatePoweredOff);
  // The count includes the PoweredOn message that startPoweredOn waited for, so the second state
  // is the first one after the change.
  ASSERT_TRUE(recorder->states.waitForCount(2, "powered off"));
  EXPECT_EQ(manager->state(), LXManagerStatePoweredOff);
}

TEST_F(WorldTest, AScanReportsEveryPeripheralOnceWithItsAdvertisement) {
  startPoweredOn(kDiscover);
  manager->scanForPeripheralsWithServices();
  ASSERT_TRUE(recorder->discoveries.waitForCount(4, "the four peripherals"));
  manager->stopScan();

  auto found = byName();
  // Four reports under four names: had one peripheral been reported twice in place of another, the
  // map would be smaller than the count waited for.
  ASSERT_EQ(found.size(), 4u);
  const auto& heart = found.at("Pulse Strap");
  EXPECT_EQ(uuidStrings(LXArg(heart.advertisementData, LXAdvertisementDataServiceUUIDsKey)),
            (std::vector<std::string>{"180D", "180F"}));
  auto serviceData = LXArg(heart.advertisementData, LXAdvertisementDataServiceDataKey).object<LXUUIDKeyedDictionary>();
  ASSERT_TRUE(serviceData);
  EXPECT_EQ(serviceData->objectForKey(*LXUUID::UUIDWithString("180F")), Value(Data{0x5A}));
  EXPECT_EQ(LXArg(heart.advertisementData, LXAdvertisementDataTxPowerLevelKey), Value(4));
  EXPECT_TRUE(LXArg(heart.advertisementData, LXAdvertisementDataManufacturerDataKey).data());
  EXPECT_TRUE(heart.rssi.asInt64());

  // UUIDs print in the width they were advertised with: four digits for the strap's 16 bits, eight
  // here for 32 bits, and the full 36 characters for the lamp's 128 bits.
  EXPECT_EQ(uuidStrings(LXArg(found.at("Kitchen Thermometer").advertisementData, LXAdvertisementDataServiceUUIDsKey)),
            (std::vector<std::string>{"00011809"}));
  EXPECT_EQ(uuidStrings(LXArg(found.at("Desk Lamp").advertisementData, LXAdvertisementDataServiceUUIDsKey)),
            (std::vector<std::string>{"3E7A0001-5C2B-4F6A-9D10-428E115A0C01"}));
  EXPECT_EQ(LXArg(found.at("(none)").advertisementData, LXAdvertisementDataIsConnectable), Value(0));
}

TEST_F(WorldTest, TheServiceFilterMatchesAcrossUUIDWidths) {
  startPoweredOn(kDiscover);
  // This is 180D written out over the Bluetooth base UUID. The strap advertises the short form, so
  // a filter that compared text or length would find nothing and the wait would fail.
  manager->scanForPeripheralsWithServices(
      {Value(LXUUID::UUIDWithString("0000180D-0000-1000-8000-00805F9B34FB"))});
  ASSERT_TRUE(recorder->discoveries.waitForCount(1, "the filtered peripheral"));
  // Stopping makes the world forget the scan; a report already on its way is dropped.
  manager->stopScan();
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  // Looks at each report received and not just the first, so a filter that lets a second
  // peripheral through is caught as well.
  for (const auto& d : recorder->discoveries.values()) EXPECT_EQ(d.peripheral->name(), "Pulse Strap");
}

TEST_F(WorldTest, AllowingDuplicatesReportsTheSamePeripheralAgain) {
  startPoweredOn(kDiscover);
  // The four bytes are the 32-bit UUID 00011809, most significant byte first, which the
  // thermometer advertises.
  manager->scanForPeripheralsWithServices({Value(LXUUID::UUIDWithData(Data{0x00, 0x01, 0x18, 0x09}))},
                                          {{LXCentralManagerScanOptionAllowDuplicatesKey, Value(true)}});
  // Only one peripheral matches the filter, so a count of three can be reached only through
  // repeats.
  ASSERT_TRUE(recorder->discoveries.waitForCount(3, "repeated reports"));
  manager->stopScan();
  auto all = recorder->discoveries.values();
  for (const auto& d : all) {
    EXPECT_EQ(d.peripheral->name(), "Kitchen Thermometer");
    EXPECT_EQ(d.peripheral, all[0].peripheral);  // the recorder keeps it, so the cache does too
  }
}

TEST_F(WorldTest, AttributesComeFromTheWorldsDatabase) {
  startPoweredOn(kDiscover);
  manager->scanForPeripheralsWithServices({Value(LXUUID::UUIDWithString("180D"))});
  ASSERT_TRUE(recorder->discoveries.waitForCount(1, "the heart-rate strap"));
  manager->stopScan();
  Ref<LXPeripheral> strap = recorder->discoveries.values()[0].peripheral;

  // One entry per delegate call: which call it was, and the object it was about, so that identity
  // can be checked later. The services call has no such object and stores null.
  struct Seen {
    std::string op;
    Ref<platform::Object> attribute;
  };
  // Each handler captures the shared pointer by value, so the recorder lives as long as the
  // delegate that writes to it.
  auto seen = std::make_shared<EventRecorder<Seen>>();
  auto d = std::make_shared<LXPeripheralDelegate>();
  d->didDiscoverServices = [seen](auto&, auto&) { seen->add({"services", nullptr}); };
  d->didDiscoverCharacteristicsForService = [seen](auto&, auto& s, auto&) { seen->add({"characteristics", s}); };
  d->didDiscoverDescriptorsForCharacteristic = [seen](auto&, auto& c, auto&) { seen->add({"descriptors", c}); };
  d->didUpdateValueForCharacteristic = [seen](auto&, auto& c, auto&) { seen->add({"value", c}); };
  strap->setDelegate(d);
  // Connecting is not part of this test: the link fields are set as a connection would.
  strap->handleSuccessfulConnection({{kLXMsgArgATTMTU, Value(185)}});

  // An empty UUID list asks for everything. The later requests take their handles from the objects
  // found here, so the steps have to run in this order.
  strap->sendMsg(kLXMsgIdDiscoverServices, {{kLXMsgArgUUIDs, Value(Value::Array{})}});
  ASSERT_TRUE(seen->waitForCount(1, "the services"));
  auto services = strap->services().value_or(std::vector<Ref<LXService>>{});
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0]->UUID()->UUIDString(), "180D");

  // The start and end handle limit the search to the first service, whose own object then receives
  // the characteristics.
  strap->sendMsg(kLXMsgIdDiscoverCharacteristics, {{kLXMsgArgUUIDs, Value(Value::Array{})},
                                                   {kLXMsgArgServiceStartHandle, services[0]->startHandle()},
                                                   {kLXMsgArgServiceEndHandle, services[0]->endHandle()}});
  ASSERT_TRUE(seen->waitForCount(2, "the characteristics"));
  auto characteristics = services[0]->characteristics().value_or(std::vector<Ref<LXCharacteristic>>{});
  ASSERT_EQ(characteristics.size(), 2u);
  const Ref<LXCharacteristic>& measurement = characteristics[0];
  const Ref<LXCharacteristic>& location = characteristics[1];

  // Two requests go out without a wait between them; the count rises from 2 to 4 once both are
  // answered.
  strap->sendMsg(kLXMsgIdDiscoverDescriptors, {{kLXMsgArgCharacteristicHandle, measurement->handle()},
                                               {kLXMsgArgCharacteristicValueHandle, measurement->valueHandle()}});
  strap->sendMsg(kLXMsgIdReadCharacteristicValue, {{kLXMsgArgCharacteristicHandle, location->handle()},
                                                   {kLXMsgArgCharacteristicValueHandle, location->valueHandle()}});
  ASSERT_TRUE(seen->waitForCount(4, "the descriptors and the value"));
  EXPECT_EQ(measurement->descriptors().value_or(std::vector<Ref<LXDescriptor>>{}).size(), 1u);
  EXPECT_EQ(location->value(), Value(Data{0x01}));
  // Entries 0 to 2 are the services, the characteristics and the descriptors. The last being about
  // location shows that the answers came in the order of the requests and refer to the object in
  // the service's list.
  EXPECT_EQ(seen->values()[3].attribute, location);

  // Ends the link that was set by hand above, before TearDown releases the manager.
  strap->handleDisconnection();
}


TEST_F(WorldTest, ControllerCommandsPauseReportsAndGetTheWorldsAnswers) {
  startPoweredOn(kDiscover);
  manager->scanForPeripheralsWithServices({Value(LXUUID::UUIDWithData(Data{0x00, 0x01, 0x18, 0x09}))},
                                          {{LXCentralManagerScanOptionAllowDuplicatesKey, Value(true)}});
  ASSERT_TRUE(recorder->discoveries.waitForCount(1, "a report"));
  manager->pauseScans();
  // This call brings back an answer from the world, so once it returns the pause sent before it
  // has been handled and can be checked.
  EXPECT_EQ(manager->retrieveMaxConnectionForUsecase(1), 4) << "after the pause has reached the world";
  EXPECT_TRUE(world->scanReportsPaused(client));
  // Taken only after the world has confirmed the pause. With 5 reports by now, the wait below
  // needs 8, which takes new reports after the resume.
  const size_t paused = recorder->discoveries.count();
  manager->resumeScans();
  ASSERT_TRUE(recorder->discoveries.waitForCount(paused + 3, "reports after the resume"));

  // The world's plausible answers, and a test's override.
  EXPECT_EQ(manager->getTotalSupportedAdvancedMatchingRules(), 16);
  EXPECT_EQ(manager->getRemainingAdvancedMatchingRule(), 12);
  EXPECT_FALSE(manager->startConnectionEventCounterForPeripheral(manager->peripheralWithInfo(
      {{kLXMsgArgDeviceUUID, Value(world->peripherals()[0].identifier)}})));
  EXPECT_EQ(manager->retrieveState(), Value(Value::Dictionary{{kLXMsgArgState, Value(5)}}));
  world->setCommandReply(kLXMsgIdRetrieveMaxConnectionForUsecase, Value::Dictionary{{kLXMsgArgUsecaseCount, Value(9)}});
  EXPECT_EQ(manager->retrieveMaxConnectionForUsecase(1), 9);
  // An empty optional removes the override, and the world goes back from 9 to its own answer of 4.
  world->setCommandReply(kLXMsgIdRetrieveMaxConnectionForUsecase, std::nullopt);
  EXPECT_EQ(manager->retrieveMaxConnectionForUsecase(1), 4);
  EXPECT_EQ(manager->isApplicationConnectedToAnyPeripherals(Value("another.app")),
            (Value::Dictionary{{kLXMsgArgAnyConnectedPeripheralsPerApp, Value(false)}}))
      << "scoped to the asking client";
}

}  // namespace
}  // namespace lxtest
