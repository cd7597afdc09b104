// The remote peripheral proxy and its attribute tree against the stand-in daemon: creation
// from daemon information, the send path, the attribute table by handle, discovery merges,
// attribute events, services-changed pruning and disconnection.
#include "daemon/StandInDaemon.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;

Value::Dictionary svc(Data uuid, int64_t start, int64_t end) {
  return {{kLXMsgArgUUID, Value(std::move(uuid))},
          {kLXMsgArgType, Value(true)},
          {kLXMsgArgServiceStartHandle, Value(start)},
          {kLXMsgArgServiceEndHandle, Value(end)}};
}
Value::Dictionary chr(Data uuid, int64_t handle, int64_t valueHandle, uint64_t properties = 0x02) {
  return {{kLXMsgArgUUID, Value(std::move(uuid))},
          {kLXMsgArgCharacteristicProperties, Value(properties)},
          {kLXMsgArgCharacteristicHandle, Value(handle)},
          {kLXMsgArgCharacteristicValueHandle, Value(valueHandle)}};
}
Value::Dictionary dsc(Data uuid, int64_t handle) {
  return {{kLXMsgArgUUID, Value(std::move(uuid))}, {kLXMsgArgDescriptorHandle, Value(handle)}};
}
Value list(std::initializer_list<Value::Dictionary> entries) {
  Value::Array a;
  for (const auto& e : entries) a.emplace_back(e);
  return Value(std::move(a));
}

// One peripheral delegate call.
struct Call {
  std::string op;
  Ref<platform::Object> attribute;
  Ref<platform::Error> error;
  std::vector<Ref<LXService>> services;
  Value value;
};

class PeripheralTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    manager = start(makeDelegate(kScanParams));
    ASSERT_TRUE(setState(LXManagerStatePoweredOn));
    peripheral = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}, {kLXMsgArgName, Value("Sensor")}});
    ASSERT_TRUE(peripheral);
    peripheral->handleSuccessfulConnection({{kLXMsgArgATTMTU, Value(185)}});
    delegate = recordingDelegate();
    peripheral->setDelegate(delegate);
  }
  void TearDown() override {
    peripheral.reset();
    manager.reset();
    CentralTest::TearDown();
  }

  Ref<LXPeripheralDelegate> recordingDelegate() {
    auto d = std::make_shared<LXPeripheralDelegate>();
    std::weak_ptr<EventRecorder<Call>> rec = calls;
    auto attr = [rec](const char* op) {
      return [rec, op](const Ref<LXPeripheral>&, const auto& attribute, const Ref<platform::Error>& error) {
        if (auto r = rec.lock()) r->add({op, attribute, error, {}, {}});
      };
    };
    d->didDiscoverServices = [rec](const Ref<LXPeripheral>&, const Ref<platform::Error>& e) {
      if (auto r = rec.lock()) r->add({"services", nullptr, e, {}, {}});
    };
    d->didModifyServices = [rec](const Ref<LXPeripheral>&, const std::vector<Ref<LXService>>& s) {
      if (auto r = rec.lock()) r->add({"modified", nullptr, nullptr, s, {}});
    };
    d->didDiscoverIncludedServicesForService = attr("included");
    d->didDiscoverCharacteristicsForService = attr("characteristics");
    d->didDiscoverDescriptorsForCharacteristic = attr("descriptors");
    d->didUpdateValueForCharacteristic = attr("characteristicValue");
    d->didWriteValueForCharacteristic = attr("characteristicWritten");
    d->didUpdateNotificationStateForCharacteristic = attr("notifying");
    d->didUpdateValueForDescriptor = attr("descriptorValue");
    return d;
  }

  void event(uint16_t msgId, Value::Dictionary args) {
    args.emplace(kLXMsgArgDeviceUUID, Value(peripheral->identifier()));
    push(msgId, args);
  }
  // Pushes the event and waits until it has been handled.
  ::testing::AssertionResult handled(uint16_t msgId, Value::Dictionary args) {
    event(msgId, std::move(args));
    return barrier();
  }
  std::vector<Call> takeCalls() {
    auto v = calls->values();
    calls->clear();
    return v;
  }
  Ref<LXService> service(size_t i) { return peripheral->services().value_or(std::vector<Ref<LXService>>{}).at(i); }

  const Data uA{0x18, 0x0D}, uB{0x18, 0x0F}, uC{0x18, 0x0A}, uX{0x2A, 0x37}, uY{0x2A, 0x38}, uD{0x29, 0x02};
  const Data bad{0x01, 0x02, 0x03};
  Ref<LXCentralManager> manager;
  Ref<LXPeripheral> peripheral;
  Ref<LXPeripheralDelegate> delegate;
  std::shared_ptr<EventRecorder<Call>> calls = std::make_shared<EventRecorder<Call>>();
};

TEST_F(CentralTest, PeripheralFieldsComeFromTheDaemonInformation) {
  auto manager = start(makeDelegate(kNone));
  struct Case {
    const char* name;
    Value::Dictionary info;
    bool visible;
    uint16_t appearance;
  };
  const Case cases[] = {
      {"bare", {}, true, 0},
      {"hidden", {{kLXMsgArgVisibleInSettings, Value(false)}}, false, 0},
      {"advertisement without appearance", {{kLXMsgArgAdvertisementData, Value(Value::Dictionary{})}}, true, 0},
      {"appearance", {{kLXMsgArgAdvertisementData, Value(Value::Dictionary{{kLXAdvDataAppearance, Value(0x03C1)}})}},
       true, 0x03C1},
  };
  uint8_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value::Dictionary info = c.info;
    info.emplace(kLXMsgArgDeviceUUID, Value(deviceId(n++)));
    auto p = manager->peripheralWithInfo(info);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->visibleInSettings(), c.visible);
    EXPECT_EQ(p->appearance(), c.appearance);
    EXPECT_EQ(p->state(), LXPeripheralStateDisconnected);
    EXPECT_FALSE(p->services());
    EXPECT_TRUE(p->RSSI().isNil());
  }

  const platform::Uuid beacon = deviceId(0xBE);
  auto p = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(0x20))},
                                        {kLXMsgArgName, Value("Tag")},
                                        {kLXMsgArgTidingsAuthorization, Value(true)},
                                        {kLXMsgArgConnectionState, Value(true)},
                                        {kLXMsgArgWhbStableIdentifier, Value("stable")},
                                        {kLXMsgArgTrovaraPartNumber, Value(0x1FF)},
                                        {kLXMsgArgTrovaraManaged, Value(true)},
                                        {kLXMsgArgTrovaraBeaconID, Value(beacon)}});
  EXPECT_TRUE(p->tidingsAuthorized());
  EXPECT_TRUE(p->isConnectedToSystem());
  EXPECT_EQ(p->stableIdentifier(), "stable");
  EXPECT_EQ(p->trovaraPartIdentifier(), 0xFF);
  EXPECT_TRUE(p->managedByTrovara());
  EXPECT_EQ(p->trovaraBeaconIdentifier(), beacon);
  EXPECT_FALSE(p->trovaraUserIdentifier());
  EXPECT_EQ(p->description(),
            platform::format("<LXPeripheral: %p, identifier = %@, name = Tag, mtu = %lu, state = disconnected>", p.get(),
                             deviceId(0x20), p->mtuLength()));
  EXPECT_EQ(p->extendedDescription(),
            p->description() + platform::format(" visibleInSettings YES trovaraPartId:255 trovaraSerialNum:(null) "
                                                "trovaraGroupMembers:(null) _trovaraBeaconIdentifier:%@ "
                                                "_trovaraUserIdentifier:(null) managedByTrovara:YES ",
                                                beacon));
}

TEST_F(CentralTest, TheSendPathAddsTheDeviceAndRefusesOrphans) {
  auto manager = start(makeDelegate(kNone));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  auto p = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(1))}});

  CaptureSink logs;
  p->sendMsg(kLXMsgIdDiscoverServices, {{kLXMsgArgUUIDs, Value(Value::Array{})}});
  EXPECT_TRUE(logs.contains(platform::format("API MISUSE: %@ can only accept commands while in the connected state", p)));
  auto frame = nextRequest();
  ASSERT_EQ(msgIdOf(frame), kLXMsgIdDiscoverServices);
  EXPECT_TRUE(ipcEqual(
      IpcValue::makeDictionary({{kLXMsgArgDeviceUUID, IpcValue::uuid(deviceId(1))}, {kLXMsgArgUUIDs, IpcValue::makeArray()}}),
      ipcArgsOf(frame)));

  // With a reply: the callback gets the daemon's answer.
  lxdaemon::Expectation expectation;
  expectation.description = "a request of 193 with a reply";
  expectation.matches = [](const IpcValue& m) { return LXManagerFrame::msgId(m) == 193; };
  expectation.reply = IpcValue::makeDictionary({{kLXMsgArgResult, IpcValue::int64(0)}, {"answer", IpcValue::int64(7)}});
  daemon().expect(expectation);
  auto replies = std::make_shared<EventRecorder<Value::Dictionary>>();
  EXPECT_TRUE(p->sendMsg(193, {}, [replies](const Value::Dictionary& r, const Ref<platform::Error>&) {
    replies->add(r);
  }));
  ASSERT_TRUE(replies->waitForCount(1, "the reply"));
  EXPECT_EQ(LXArg(replies->values()[0], "answer"), Value(7));

  p->setOrphan();
  logs.clear();
  p->sendMsgRequiresConnected(kLXMsgIdDiscoverServices, false);
  EXPECT_TRUE(logs.contains(platform::format("WARNING: %@ is not a valid peripheral", p)));
  EXPECT_FALSE(p->sendMsg(193, {}, [](const Value::Dictionary&, const Ref<platform::Error>&) {}));
  EXPECT_TRUE(p->sendSyncMsg(193).isNil());
  manager->sendDebugMsg(1);
  EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdDebug);
}

TEST_F(PeripheralTest, DelegateFlagsFollowTheMembersSet) {
  auto only = std::make_shared<LXPeripheralDelegate>();
  only->didDiscoverServices = [](const Ref<LXPeripheral>&, const Ref<platform::Error>&) {};
  peripheral->setDelegate(only);
  EXPECT_EQ(peripheral->delegateFlags(), 1u << 4);
  peripheral->setDelegate(nullptr);
  EXPECT_EQ(peripheral->delegateFlags(), 0u);
}

TEST_F(PeripheralTest, ServiceDiscoverySkipsEntriesWithoutAValidUUIDAndOnlyAppends) {
  CaptureSink logs;
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered,
                      {{kLXMsgArgServices, list({svc(uA, 1, 8), svc(bad, 9, 12), svc(uC, 13, 20)})}}));
  auto first = peripheral->services();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0]->UUID()->UUIDString(), "180D");
  EXPECT_EQ((*first)[1]->UUID()->UUIDString(), "180A");
  EXPECT_EQ((*first)[0]->peripheral(), peripheral);
  EXPECT_EQ(peripheral->attributeForHandle(Value(1)), (*first)[0]);
  EXPECT_EQ(peripheral->attributeForHandle(Value(9)), nullptr);
  EXPECT_TRUE(logs.contains(platform::format("Data in %@ does not contain a valid UUID for service handle = 9", peripheral)));
  auto c = takeCalls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].op, "services");
  EXPECT_FALSE(c[0].error);

  // Discovering again keeps one object per start handle, in first-seen order.
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered,
                      {{kLXMsgArgServices, list({svc(uC, 13, 20), svc(uB, 9, 12), svc(uA, 1, 8)})}}));
  auto second = peripheral->services();
  ASSERT_EQ(second->size(), 3u);
  EXPECT_EQ((*second)[0], (*first)[0]);
  EXPECT_EQ((*second)[1], (*first)[1]);
  EXPECT_EQ((*second)[2]->UUID()->UUIDString(), "180F");
  EXPECT_EQ(takeCalls().size(), 1u);

  // An answer with an error changes nothing and passes the error on.
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered,
                      {{kLXMsgArgResult, Value(1001)}, {kLXMsgArgServices, list({svc(uX, 30, 40)})}}));
  EXPECT_EQ(peripheral->services()->size(), 3u);
  c = takeCalls();
  ASSERT_EQ(c.size(), 1u);
  ASSERT_TRUE(c[0].error);
  EXPECT_EQ(c[0].error->domain(), LXATTErrorDomain);
}

TEST_F(PeripheralTest, AttributesAreFoundByTheirHandles) {
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered,
                      {{kLXMsgArgServices, list({svc(uA, 0x01, 0x1F), svc(uC, 0x20, 0x2F)})}}));
  // An included service that is also a primary service is that very object.
  ASSERT_TRUE(handled(kLXMsgIdIncludedServicesDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)}, {kLXMsgArgServices, list({svc(uC, 0x20, 0x2F)})}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicsDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)},
                       {kLXMsgArgCharacteristics, list({chr(uX, 0x10, 0x11, 0x10), chr(uY, 0x12, 0x13)})}}));
  ASSERT_TRUE(handled(kLXMsgIdDescriptorsDiscovered,
                      {{kLXMsgArgCharacteristicHandle, Value(0x10)}, {kLXMsgArgDescriptors, list({dsc(uD, 0x14)})}}));

  Ref<LXService> a = service(0);
  EXPECT_EQ(a->includedServices()->at(0), service(1));
  auto x = std::dynamic_pointer_cast<LXCharacteristic>(peripheral->attributeForHandle(Value(0x10)));
  ASSERT_TRUE(x);
  EXPECT_EQ(peripheral->attributeForHandle(Value(0x11)), x);
  EXPECT_EQ(a->characteristics()->size(), 2u);
  EXPECT_EQ(x->service(), a);
  EXPECT_EQ(x->peripheral(), peripheral);
  EXPECT_EQ(x->properties(), 0x10u);
  auto d = std::dynamic_pointer_cast<LXDescriptor>(peripheral->attributeForHandle(Value(0x14)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->characteristic(), x);
  EXPECT_EQ(x->descriptors()->at(0), d);

  auto c = takeCalls();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[1].op, "included");
  EXPECT_EQ(c[1].attribute, a);
  EXPECT_EQ(c[2].op, "characteristics");
  EXPECT_EQ(c[3].op, "descriptors");
  EXPECT_EQ(c[3].attribute, x);

  // Value events update the attribute found by handle and report it; an error leaves it alone.
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicValueUpdated, {{kLXMsgArgCharacteristicHandle, Value(0x10)},
                                                           {kLXMsgArgData, Value(Data{0x06, 0x48})},
                                                           {kLXMsgArgTimestamp, Value(77)}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicValueUpdated, {{kLXMsgArgCharacteristicHandle, Value(0x10)},
                                                           {kLXMsgArgResult, Value(1002)},
                                                           {kLXMsgArgData, Value(Data{0})}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicValueNotifying,
                      {{kLXMsgArgCharacteristicHandle, Value(0x10)}, {kLXMsgArgState, Value(true)}}));
  ASSERT_TRUE(handled(kLXMsgIdDescriptorValueUpdated,
                      {{kLXMsgArgDescriptorHandle, Value(0x14)}, {kLXMsgArgData, Value("as delivered")}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicValueUpdated,
                      {{kLXMsgArgCharacteristicHandle, Value(0x99)}, {kLXMsgArgData, Value(Data{1})}}));
  EXPECT_EQ(x->value(), Value(Data{0x06, 0x48}));
  EXPECT_EQ(x->valueTimestamp(), 77u);
  EXPECT_TRUE(x->isNotifying());
  EXPECT_EQ(d->value(), Value("as delivered"));
  c = takeCalls();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].op, "characteristicValue");
  EXPECT_FALSE(c[0].error);
  EXPECT_EQ(c[1].op, "characteristicValue");
  ASSERT_TRUE(c[1].error);
  EXPECT_EQ(c[1].error->code(), 2);
  EXPECT_EQ(c[2].op, "notifying");
  EXPECT_EQ(c[3].op, "descriptorValue");
  EXPECT_EQ(c[3].attribute, d);

  // Invalidation takes the whole tree out of the table but leaves the objects as they were.
  a->invalidate();
  for (int h : {0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x20}) EXPECT_EQ(peripheral->attributeForHandle(Value(h)), nullptr) << h;
  EXPECT_EQ(x->value(), Value(Data{0x06, 0x48}));
  EXPECT_FALSE(a->characteristics());
  EXPECT_EQ(x->description(),
            platform::format("<LXCharacteristic: %p, UUID = %@, properties = 0x10, value = <0648>, notifying = YES>",
                             x.get(), x->UUID()));
  EXPECT_EQ(a->description(), platform::format("<LXService: %p, isPrimary = YES, UUID = %@>", a.get(), a->UUID()));
  EXPECT_EQ(d->description(),
            platform::format("<LXDescriptor: %p, UUID = %@, value = as delivered>", d.get(), d->UUID()));
}

TEST_F(PeripheralTest, AnAbandonedMergeTakesBackWhatItRegistered) {
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered, {{kLXMsgArgServices, list({svc(uA, 0x01, 0x1F)})}}));
  CaptureSink logs;
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicsDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)},
                       {kLXMsgArgCharacteristics, list({chr(uX, 0x10, 0x11), chr(bad, 0x12, 0x13), chr(uY, 0x14, 0x15)})}}));
  EXPECT_TRUE(logs.contains(
      platform::format("Data in %@ does not contain a valid UUID for characteristic handle = 18", service(0))));
  EXPECT_FALSE(service(0)->characteristics());
  for (int h : {0x10, 0x11, 0x14, 0x15}) EXPECT_EQ(peripheral->attributeForHandle(Value(h)), nullptr) << h;
  auto c = takeCalls();
  ASSERT_EQ(c.size(), 1u);  // only the service discovery
  EXPECT_EQ(c[0].op, "services");

  // Nothing left behind keeps the peripheral alive once the caller lets go.
  platform::Weak<LXPeripheral> weak = peripheral;
  peripheral.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(PeripheralTest, DiscoveredCharacteristicsKeepThePeripheralUntilDisconnection) {
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered, {{kLXMsgArgServices, list({svc(uA, 0x01, 0x1F)})}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicsDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)}, {kLXMsgArgCharacteristics, list({chr(uX, 0x10, 0x11)})}}));
  platform::Weak<LXPeripheral> weak = peripheral;
  peripheral.reset();
  ASSERT_FALSE(weak.expired());
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  EXPECT_TRUE(weak.expired());
}

TEST_F(PeripheralTest, AMergeReusesOnlyAnAttributeOfTheExpectedKind) {
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered, {{kLXMsgArgServices, list({svc(uA, 0x01, 0x1F)})}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicsDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)}, {kLXMsgArgCharacteristics, list({chr(uX, 0x10, 0x11)})}}));
  ASSERT_TRUE(handled(kLXMsgIdDescriptorsDiscovered,
                      {{kLXMsgArgCharacteristicHandle, Value(0x10)}, {kLXMsgArgDescriptors, list({dsc(uD, 0x12)})}}));
  auto descriptor = peripheral->attributeForHandle(Value(0x12));
  ASSERT_TRUE(std::dynamic_pointer_cast<LXDescriptor>(descriptor));

  // A characteristic listed under the descriptor's handle is made anew, not the descriptor.
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicsDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)}, {kLXMsgArgCharacteristics, list({chr(uY, 0x12, 0x13)})}}));
  auto chars = service(0)->characteristics();
  ASSERT_EQ(chars->size(), 2u);
  EXPECT_EQ(chars->at(1)->UUID()->UUIDString(), "2A38");
  EXPECT_EQ(peripheral->attributeForHandle(Value(0x12)), chars->at(1));

  // An event naming a handle of another kind is dropped.
  takeCalls();
  ASSERT_TRUE(handled(kLXMsgIdDescriptorValueUpdated, {{kLXMsgArgDescriptorHandle, Value(0x10)}, {kLXMsgArgData, Value(1)}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicValueUpdated, {{kLXMsgArgCharacteristicHandle, Value(0x01)}}));
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(PeripheralTest, ServicesChangedPrunesOverlappingServices) {
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered,
                      {{kLXMsgArgServices, list({svc(uA, 0x0001, 0x0020), svc(uB, 0x0030, 0x0040), svc(uC, 0x002F, 0x0040)})}}));
  ASSERT_TRUE(handled(kLXMsgIdCharacteristicsDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)}, {kLXMsgArgCharacteristics, list({chr(uX, 0x10, 0x11)})}}));
  auto before = *peripheral->services();
  takeCalls();

  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesChanged,
                      {{kLXMsgArgServiceStartHandle, Value(0x0020)}, {kLXMsgArgServiceEndHandle, Value(0x002F)}}));
  auto after = *peripheral->services();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[1]);
  auto c = takeCalls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].op, "modified");
  EXPECT_EQ(c[0].services, (std::vector<Ref<LXService>>{before[0], before[2]}));
  for (int h : {0x01, 0x10, 0x11, 0x2F}) EXPECT_EQ(peripheral->attributeForHandle(Value(h)), nullptr) << h;
  EXPECT_EQ(peripheral->attributeForHandle(Value(0x30)), before[1]);

  // A delegate without the operation is warned about; the services are pruned all the same.
  peripheral->setDelegate(std::make_shared<LXPeripheralDelegate>());
  CaptureSink logs;
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesChanged,
                      {{kLXMsgArgServiceStartHandle, Value(0x0000)}, {kLXMsgArgServiceEndHandle, Value(0xFFFF)}}));
  EXPECT_TRUE(peripheral->services()->empty());
  EXPECT_TRUE(logs.contains(
      platform::format("WARNING: The delegate for %@ does not implement -[peripheral:didModifyServices:]", peripheral)));
}

TEST_F(PeripheralTest, DisconnectionResetsTheLinkFieldsAndTheAttributeTree) {
  peripheral->handleSuccessfulConnection({{kLXMsgArgATTMTU, Value(247)},
                                          {kLXMsgArgIsLinkEncrypted, Value(true)},
                                          {kLXMsgArgConnectionTransport, Value(0x102)},
                                          {kLXMsgArgConnectionRole, Value(1)}});
  EXPECT_EQ(peripheral->mtuLength(), 247u);
  EXPECT_TRUE(peripheral->isLinkEncrypted());
  EXPECT_EQ(peripheral->connectedTransport(), 2);
  EXPECT_EQ(peripheral->role(), 1);
  EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
  // Services that include each other do not make invalidation go round for ever.
  ASSERT_TRUE(handled(kLXMsgIdPeripheralServicesDiscovered,
                      {{kLXMsgArgServices, list({svc(uA, 0x01, 0x0F), svc(uB, 0x10, 0x1F)})}}));
  ASSERT_TRUE(handled(kLXMsgIdIncludedServicesDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x01)}, {kLXMsgArgServices, list({svc(uB, 0x10, 0x1F)})}}));
  ASSERT_TRUE(handled(kLXMsgIdIncludedServicesDiscovered,
                      {{kLXMsgArgServiceStartHandle, Value(0x10)}, {kLXMsgArgServices, list({svc(uA, 0x01, 0x0F)})}}));
  ASSERT_TRUE(handled(kLXMsgIdPeripheralRSSIUpdated, {{kLXMsgArgData, Value(-40)}}));
  peripheral->setRemoteControllerId("controller");

  peripheral->handleDisconnection();
  EXPECT_EQ(peripheral->state(), LXPeripheralStateDisconnected);
  EXPECT_EQ(peripheral->mtuLength(), 23u);
  EXPECT_EQ(peripheral->role(), -1);
  EXPECT_FALSE(peripheral->isLinkEncrypted());
  EXPECT_FALSE(peripheral->canSendWriteWithoutResponse());
  EXPECT_TRUE(peripheral->RSSI().isNil());
  EXPECT_FALSE(peripheral->services());
  EXPECT_FALSE(peripheral->remoteControllerId());
  EXPECT_EQ(peripheral->name(), "Sensor");
  for (int h : {0x01, 0x10}) EXPECT_EQ(peripheral->attributeForHandle(Value(h)), nullptr);
}

TEST_F(PeripheralTest, RSSIReportsGoToOneOfTheTwoOperations) {
  struct Case {
    const char* name;
    bool read;
    bool update;
    int64_t result;
    std::vector<std::string> ops;
    Value rssiAfter;
  };
  const Case cases[] = {
      {"both", true, true, 0, {"read"}, Value()},
      {"update only", false, true, 0, {"update"}, Value(-42)},
      {"update only, with an error", false, true, 1, {"update"}, Value()},
      {"neither", false, false, 0, {}, Value(-42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peripheral->setRSSI(Value());
    auto seen = std::make_shared<EventRecorder<std::string>>();
    auto d = std::make_shared<LXPeripheralDelegate>();
    if (c.read) d->didReadRSSI = [seen](auto&, const Value&, auto&) { seen->add("read"); };
    if (c.update)
      d->peripheralDidUpdateRSSI = [seen](auto&, auto&) { seen->add("update"); };
    peripheral->setDelegate(d);
    Value::Dictionary args{{kLXMsgArgData, Value(-42)}};
    if (c.result) args.emplace(kLXMsgArgResult, Value(c.result));
    ASSERT_TRUE(handled(kLXMsgIdPeripheralRSSIUpdated, args));
    EXPECT_EQ(seen->values(), c.ops);
    EXPECT_EQ(peripheral->RSSI(), c.rssiAfter);
  }
}

TEST_F(PeripheralTest, TheReadyReportClearsPendingWritesAndTellsTheDelegateOnce) {
  auto ready = std::make_shared<EventRecorder<int>>();
  auto d = std::make_shared<LXPeripheralDelegate>();
  d->peripheralIsReadyToSendWriteWithoutResponse = [ready](auto&) { ready->add(1); };
  peripheral->setDelegate(d);
  peripheral->setWritesPending(2);
  peripheral->setCanSendWriteWithoutResponse(false);
  peripheral->isReadyForUpdates();
  EXPECT_EQ(peripheral->writesPending(), 0u);
  EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
  peripheral->isReadyForUpdates();
  EXPECT_EQ(ready->count(), 1u);
}

}  // namespace
}  // namespace lxtest
