// Central-manager state restoration with scripted restoration messages (99) over the
// transport: the restored scan, the peripherals in order with their states, attribute trees,
// notifying characteristics and included services, and the messages the manager must survive.
#include "daemon/world/RestoreForms.h"
#include "platform/assert/Assert.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using Dict = Value::Dictionary;
namespace restore = lxdaemon::restore;

// These tests feed a manager hand-built restoration messages and compare two results: the
// dictionary its delegate receives and the state the manager and its peripherals hold afterwards.
// `SetUp` starts the manager with a restore identifier and a delegate that has `willRestoreState`.
// The `restore` helpers then build the arguments, and `restoreWith` pushes them and waits for the
// delegate's copy. The last test replaces that delegate first and so pushes its message directly,
// because no callback will come.
const Data kHeartRate{0x18, 0x0D};
// The most significant byte comes first: these two read back as "180F" in the scan test.
const Data kBattery{0x18, 0x0F};
const Data kMeasurement{0x2A, 0x37};
const Data kLevel{0x2A, 0x19};
const Data kConfig{0x29, 0x02};

class RestorationTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    auto d = makeDelegate(kScanParams);
    // Weak, so the delegate does not keep the recorder alive; a call after the fixture is gone is
    // dropped.
    std::weak_ptr<EventRecorder<Dict>> rec = restored;
    d->willRestoreState = [rec](const Ref<LXCentralManager>&, const Dict& state) {
      if (auto r = rec.lock()) r->add(state);
    };
    manager = start(d, {{LXCentralManagerOptionRestoreIdentifierKey, Value("restore.test")}});
  }

  // Pushes a 99 and returns the restoration dictionary the delegate got.
  Dict restoreWith(const Dict& args) {
    // Counted before the push, so the wait is for this message's callback and `n - 1` is its
    // index, even after earlier restorations in the same test.
    const size_t n = restored->count() + 1;
    push(kLXMsgIdRestoringState, args);
    EXPECT_TRUE(restored->waitForCount(n, "willRestoreState"));
    // On a timeout the caller gets an empty dictionary, so its own checks fail instead of an index
    // running past the end.
    return restored->count() >= n ? restored->values()[n - 1] : Dict{};
  }
  // An absent key gives an empty list. An entry that is not a peripheral becomes a null reference
  // and still counts, so the size checks would reveal it.
  static std::vector<Ref<LXPeripheral>> peripheralsOf(const Dict& state) {
    std::vector<Ref<LXPeripheral>> out;
    if (const Value::Array* list = LXArg(state, LXCentralManagerRestoredStatePeripheralsKey).array())
      for (const Value& v : *list) out.push_back(std::dynamic_pointer_cast<LXPeripheral>(v.object()));
    return out;
  }
  // Entries of another type are left out here, so one would show up as a missing text in the
  // comparison.
  static std::vector<std::string> uuidTexts(const Value& list) {
    std::vector<std::string> out;
    if (const Value::Array* a = list.array())
      for (const Value& v : *a)
        if (auto u = std::dynamic_pointer_cast<LXUUID>(v.object())) out.push_back(u->UUIDString());
    return out;
  }

  Ref<LXCentralManager> manager;
  // Created with the fixture object, before `SetUp` takes its weak reference to it.
  std::shared_ptr<EventRecorder<Dict>> restored = std::make_shared<EventRecorder<Dict>>();
};

TEST_F(RestorationTest, TheScanComesBackWithWhatItHad) {
  struct Case {
    const char* name;
    Dict args;
    bool scanning;
    std::vector<std::string> services;
    std::optional<std::vector<std::string>> solicited;  // none: the key is absent
    bool allowDuplicates;
    bool hasOptions;
  };
  // In the third row the filter holds {0x18, 0x0D} and a 3-byte entry. Three bytes are no valid
  // UUID width, so only "180D" is expected back.
  const Case cases[] = {
      {"nothing", restore::centralState(std::nullopt, {}), false, {}, std::nullopt, false, false},
      {"an empty scan", restore::centralState(restore::scan({}, {}, false), {}), true, {}, std::nullopt, false, false},
      {"filter, solicited, duplicates",
       restore::centralState(restore::scan({kHeartRate, Data{1, 2, 3}}, {kBattery}, true), {}), true, {"180D"},
       std::vector<std::string>{"180F"}, true, true},
      {"duplicates alone", restore::centralState(restore::scan({}, {}, true), {}), true, {}, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one manager. Clearing the flag keeps a scan restored by one row from passing
    // for the result of the next.
    manager->setIsScanning(false);
    const Dict state = restoreWith(c.args);
    EXPECT_EQ(manager->isScanning(), c.scanning);
    EXPECT_EQ(uuidTexts(LXArg(state, LXCentralManagerRestoredStateScanServicesKey)), c.services);
    // With no services the key is absent, not present with an empty list.
    EXPECT_EQ(state.count(LXCentralManagerRestoredStateScanServicesKey), c.services.empty() ? 0u : 1u);
    const Value& options = LXArg(state, LXCentralManagerRestoredStateScanOptionsKey);
    EXPECT_EQ(!options.isNil(), c.hasOptions);
    // In the rows without options this indexes a nil value, which gives nil again, so the checks
    // below hold for them as well.
    const Value& solicited = options[LXCentralManagerScanOptionSolicitedServiceUUIDsKey];
    if (c.solicited) {
      EXPECT_EQ(uuidTexts(solicited), *c.solicited);
    } else {
      EXPECT_TRUE(solicited.isNil());
    }
    // Duplicates that are not allowed are expressed by a missing key, not by false.
    EXPECT_EQ(options[LXCentralManagerScanOptionAllowDuplicatesKey].isNil(), !c.allowDuplicates);
    EXPECT_FALSE(state.count(LXCentralManagerRestoredStatePeripheralsKey));
  }
}

TEST_F(RestorationTest, PeripheralsComeBackInOrderWithTheirTreesAndSubscriptions) {
  // Device 1 (connected): heart rate 1-9 including battery 10-14 and a service of no match;
  // its measurement (declaration 2, value 3) notifies, the level's value handle 12 is listed
  // but its declaration handle 11 is not. Device 2 is still connecting and has no tree.
  const Dict d1 = restore::device(
      deviceId(1), true,
      {restore::service(kHeartRate, true, 1, 9,
                        {restore::characteristic(kMeasurement, 0x10, 2, 3, {restore::descriptor(kConfig, 4)})},
                        {restore::serviceRef(kBattery, 10, 14), restore::serviceRef(kBattery, 20, 24)}),
       restore::service(kBattery, false, 10, 14, {restore::characteristic(kLevel, 0x12, 11, 12)}),
       restore::service(kBattery, false, 10, 14)},
      {2, 12});
  const Dict d2 = restore::device(deviceId(2), false);
  // Device 2 is passed before device 1, so an order sorted by identifier would not match.
  const Dict state = restoreWith(restore::centralState(std::nullopt, {d2, d1}));
  const auto peripherals = peripheralsOf(state);
  ASSERT_EQ(peripherals.size(), 2u);
  EXPECT_EQ(peripherals[0]->identifier(), deviceId(2));
  EXPECT_EQ(peripherals[1]->identifier(), deviceId(1));
  EXPECT_EQ(peripherals[0]->state(), LXPeripheralStateConnecting);
  EXPECT_FALSE(peripherals[0]->canSendWriteWithoutResponse());
  // No tree gives no list at all, which callers can tell apart from a list with nothing in it.
  EXPECT_FALSE(peripherals[0]->services());
  const Ref<LXPeripheral>& p = peripherals[1];
  EXPECT_EQ(p->state(), LXPeripheralStateConnected);
  EXPECT_TRUE(p->canSendWriteWithoutResponse());
  // The same object, not an equal one: a later message about device 1 must reach the peripheral
  // the delegate was given.
  EXPECT_EQ(manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}}), p) << "cached like any other";

  auto services = p->services();
  ASSERT_TRUE(services);
  // The third service repeats the second one's UUID and range and is still kept as a service of
  // its own.
  ASSERT_EQ(services->size(), 3u);
  const Ref<LXService>& heart = (*services)[0];
  const Ref<LXService>& battery = (*services)[1];
  EXPECT_TRUE(heart->isPrimary());
  // The inclusion resolves to the first service with the same UUID and range; the other names none.
  ASSERT_TRUE(heart->includedServices());
  // Of the two inclusions, 10-14 matches `battery` and 20-24 matches no restored service, so one
  // is left. The comparison is by object, which rules out the identical third service.
  EXPECT_EQ(*heart->includedServices(), std::vector<Ref<LXService>>{battery});
  EXPECT_FALSE(battery->includedServices());

  auto heartChars = heart->characteristics();
  ASSERT_TRUE(heartChars && heartChars->size() == 1u);
  const Ref<LXCharacteristic>& measurement = (*heartChars)[0];
  // The subscription list is {2, 12}, and 2 is this characteristic's declaration handle.
  EXPECT_TRUE(measurement->isNotifying());
  ASSERT_TRUE(measurement->descriptors());
  const Ref<LXDescriptor> config = (*measurement->descriptors())[0];
  EXPECT_EQ(config->characteristic(), measurement);
  const Ref<LXCharacteristic> level = (*battery->characteristics())[0];
  EXPECT_FALSE(level->isNotifying()) << "only a declaration handle names a subscription";
  EXPECT_FALSE((*services)[2]->characteristics());

  // The attribute table as discovery registers it: services by start handle, characteristics
  // by both handles, descriptors by theirs.
  const std::pair<int, Ref<LXAttribute>> table[] = {
      {1, heart}, {2, measurement}, {3, measurement}, {4, config}, {11, level}, {12, level},
  };
  // A characteristic answers to its declaration handle and its value handle alike: 2 and 3 both
  // give `measurement`, 11 and 12 both give `level`.
  for (const auto& [handle, attribute] : table) EXPECT_EQ(p->attributeForHandle(Value(handle)), attribute) << handle;
  // Two services start at handle 10, so either is accepted; the test does not fix which one the
  // table keeps.
  EXPECT_TRUE(p->attributeForHandle(Value(10)) == battery || p->attributeForHandle(Value(10)) == (*services)[2]);
}

TEST_F(RestorationTest, BadEntriesAreSkippedAndTheRestIsRestored) {
  Dict noIdentifier = restore::device(deviceId(3), true);
  // Everything but the identifier stays valid, so its absence alone is the reason for skipping
  // this device.
  noIdentifier.erase(kLXMsgArgDeviceUUID);
  // A service, a characteristic and a descriptor with UUIDs of bad lengths: each goes with
  // its subtree.
  const Dict d4 = restore::device(
      deviceId(4), true,
      {restore::service(Data{1, 2, 3}, true, 1, 5, {restore::characteristic(kLevel, 0x02, 2, 3)}),
       restore::service(kBattery, true, 6, 12,
                        {restore::characteristic(Data{9}, 0x02, 7, 8, {restore::descriptor(kConfig, 9)}),
                         restore::characteristic(kLevel, 0x02, 10, 11, {restore::descriptor(Data{1, 2, 3, 4, 5}, 12)})})});
  CaptureSink logs;
  const Dict state = restoreWith(restore::centralState(std::nullopt, {noIdentifier, d4}));
  const auto peripherals = peripheralsOf(state);
  ASSERT_EQ(peripherals.size(), 1u);
  const Ref<LXPeripheral>& p = peripherals[0];
  EXPECT_EQ(p->identifier(), deviceId(4));
  ASSERT_TRUE(p->services());
  ASSERT_EQ(p->services()->size(), 1u);
  auto chars = (*p->services())[0]->characteristics();
  ASSERT_TRUE(chars && chars->size() == 1u);
  // Its one descriptor was skipped, so there is no list, just as if none had been sent.
  EXPECT_FALSE((*chars)[0]->descriptors());
  // Handles 1 to 3 go with the bad service, 7 to 9 with the bad characteristic and its valid
  // descriptor, and 12 is the bad descriptor itself. Handle 10 below belongs to the characteristic
  // that stays.
  for (int gone : {1, 2, 3, 7, 8, 9, 12}) EXPECT_FALSE(p->attributeForHandle(Value(gone))) << gone;
  EXPECT_TRUE(p->attributeForHandle(Value(10)));
  EXPECT_TRUE(logs.contains("Skipping a restored device without an identifier"));
  EXPECT_TRUE(logs.contains("Skipping a restored service without a valid UUID"));
  EXPECT_TRUE(logs.contains("Skipping a restored characteristic without a valid UUID"));
  EXPECT_TRUE(logs.contains("Skipping a restored descriptor without a valid UUID"));

  // A second 99 for the same peripheral replaces its tree: no handle of the old one stays.
  const Dict again = restore::device(deviceId(4), true, {restore::service(kHeartRate, true, 20, 22)});
  // The returned list is not needed, but `restoreWith` waits for the callback, so the new tree is
  // in place before the checks. They go through the old `p`, which must be the object that was
  // updated.
  peripheralsOf(restoreWith(restore::centralState(std::nullopt, {again})));
  EXPECT_FALSE(p->attributeForHandle(Value(10)));
  EXPECT_FALSE(p->attributeForHandle(Value(6)));
  ASSERT_TRUE(p->services());
  EXPECT_EQ(p->services()->size(), 1u);
  EXPECT_TRUE(p->attributeForHandle(Value(20)));
}

TEST_F(RestorationTest, AReplacedDelegateLosesTheRestorationWithoutAnAbort) {
  auto plain = makeDelegate(kScanParams);
  // Replaced after the manager was started for restoration, so the daemon may still send a message
  // that the present delegate cannot take.
  manager->setDelegate(plain);
  platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);  // an assertion would be fatal here
  CaptureSink logs;
  push(kLXMsgIdRestoringState, restore::centralState(restore::scan({}), {restore::device(deviceId(5), true)}));
  // No callback is expected to wait for, so the barrier is what shows that the message has been
  // handled.
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(logs.contains("Registered delegate no longer supports restoring"));
  EXPECT_FALSE(manager->isScanning()) << "nothing was restored";
  EXPECT_EQ(restored->count(), 0u);
}

}  // namespace
}  // namespace lxtest
