// The GATT client requests of a remote peripheral against the stand-in daemon: each request's
// frame, its assertions, misuse and foreign-attribute logs, the connected-state log, the
// write-without-response flow, the maximum write lengths, fast LE connection, and the L2CAP
// channel events (opening with the open mend, lookup by CID then PSM, data and closing).
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXL2CAPChannel.h>
#include "platform/assert/Assert.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using Dict = Value::Dictionary;

Value list(std::initializer_list<Dict> entries) {
  Value::Array a;
  for (const auto& e : entries) a.emplace_back(e);
  return Value(std::move(a));
}

class GattClientTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    manager = start(makeDelegate(kScanParams));
    ASSERT_TRUE(setState(LXManagerStatePoweredOn));
    peripheral = connectedPeripheral(1);
    other = connectedPeripheral(2);
    delegate = std::make_shared<LXPeripheralDelegate>();
    fullDelegate();
    peripheral->setDelegate(delegate);
    other->setDelegate(delegate);
    // One service with a characteristic (read, write without response, notify) and its
    // descriptors on each peripheral.
    for (const auto& p : {peripheral, other}) {
      event(p, kLXMsgIdPeripheralServicesDiscovered,
            {{kLXMsgArgServices, list({{{kLXMsgArgUUID, Value(Data{0x18, 0x0D})}, {kLXMsgArgType, Value(true)},
                                        {kLXMsgArgServiceStartHandle, Value(1)}, {kLXMsgArgServiceEndHandle, Value(9)}}})}});
      event(p, kLXMsgIdCharacteristicsDiscovered,
            {{kLXMsgArgServiceStartHandle, Value(1)},
             {kLXMsgArgCharacteristics, list({{{kLXMsgArgUUID, Value(Data{0x2A, 0x37})},
                                               {kLXMsgArgCharacteristicProperties, Value(0x16)},
                                               {kLXMsgArgCharacteristicHandle, Value(2)},
                                               {kLXMsgArgCharacteristicValueHandle, Value(3)}},
                                              {{kLXMsgArgUUID, Value(Data{0x2A, 0x38})},
                                               {kLXMsgArgCharacteristicProperties, Value(0x02)},
                                               {kLXMsgArgCharacteristicHandle, Value(6)},
                                               {kLXMsgArgCharacteristicValueHandle, Value(7)}}})}});
      event(p, kLXMsgIdDescriptorsDiscovered,
            {{kLXMsgArgCharacteristicHandle, Value(2)},
             {kLXMsgArgDescriptors, list({{{kLXMsgArgUUID, Value(Data{0x29, 0x02})}, {kLXMsgArgDescriptorHandle, Value(4)}},
                                          {{kLXMsgArgUUID, Value(Data{0x29, 0x01})}, {kLXMsgArgDescriptorHandle, Value(5)}}})}});
    }
    ASSERT_TRUE(barrier());
    calls->clear();
    service = peripheral->services()->at(0);
    characteristic = std::dynamic_pointer_cast<LXCharacteristic>(peripheral->attributeForHandle(Value(2)));
    readOnly = std::dynamic_pointer_cast<LXCharacteristic>(peripheral->attributeForHandle(Value(6)));
    configuration = std::dynamic_pointer_cast<LXDescriptor>(peripheral->attributeForHandle(Value(4)));
    descriptor = std::dynamic_pointer_cast<LXDescriptor>(peripheral->attributeForHandle(Value(5)));
    ASSERT_TRUE(characteristic && readOnly && configuration && descriptor);
    foreignService = other->services()->at(0);
    foreignCharacteristic = std::dynamic_pointer_cast<LXCharacteristic>(other->attributeForHandle(Value(2)));
    foreignDescriptor = std::dynamic_pointer_cast<LXDescriptor>(other->attributeForHandle(Value(5)));
  }
  void TearDown() override {
    for (const auto& p : {peripheral, other})
      if (p) p->setState(0);
    service.reset();
    foreignService.reset();
    characteristic.reset();
    readOnly.reset();
    foreignCharacteristic.reset();
    configuration.reset();
    descriptor.reset();
    foreignDescriptor.reset();
    if (peripheral) peripheral->invalidateAllAttributes();
    if (other) other->invalidateAllAttributes();
    peripheral.reset();
    other.reset();
    manager.reset();
    CentralTest::TearDown();
  }

  Ref<LXPeripheral> connectedPeripheral(uint8_t n) {
    auto p = manager->peripheralWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(n))}});
    p->handleSuccessfulConnection({{kLXMsgArgATTMTU, Value(185)}});
    return p;
  }
  void event(const Ref<LXPeripheral>& p, uint16_t msgId, Dict args) {
    args.emplace(kLXMsgArgDeviceUUID, Value(p->identifier()));
    push(msgId, args);
  }
  // Every delegate member, recording its name.
  void fullDelegate() {
    std::weak_ptr<EventRecorder<std::string>> rec = calls;
    auto note = [rec](std::string op) {
      if (auto r = rec.lock()) r->add(std::move(op));
    };
    using P = const Ref<LXPeripheral>&;
    using E = const Ref<platform::Error>&;
    delegate->didReadRSSI = [note](P, const Value&, E) { note("rssi"); };
    delegate->didDiscoverServices = [note](P, E) { note("services"); };
    delegate->didDiscoverIncludedServicesForService = [note](P, const Ref<LXService>&, E) { note("included"); };
    delegate->didDiscoverCharacteristicsForService = [note](P, const Ref<LXService>&, E) { note("characteristics"); };
    delegate->didUpdateValueForCharacteristic = [note](P, const Ref<LXCharacteristic>&, E) { note("value"); };
    delegate->didDiscoverDescriptorsForCharacteristic = [note](P, const Ref<LXCharacteristic>&, E) { note("descriptors"); };
    delegate->didUpdateValueForDescriptor = [note](P, const Ref<LXDescriptor>&, E) { note("descriptorValue"); };
    delegate->peripheralIsReadyToSendWriteWithoutResponse = [note](P) { note("ready"); };
    auto opened = openings;
    delegate->didOpenL2CAPChannel = [note, opened](P, const Ref<LXL2CAPChannel>& c, E e) {
      opened->add({c, e});
      note("opened");
    };
    auto closed = closings;
    delegate->didCloseL2CAPChannel = [note, closed](P, const Ref<LXL2CAPChannel>& c) {
      closed->add(c);
      note("closed");
    };
  }

  static constexpr uint16_t kFlushId = 250;
  // The requests the manager sent since the last call, with their arguments less the device.
  std::vector<std::pair<uint16_t, Value>> sent() {
    expectRequest(kFlushId);
    manager->sendSyncMsg(kFlushId);
    std::vector<std::pair<uint16_t, Value>> out;
    for (;;) {
      auto f = nextRequest();
      if (!f || msgIdOf(f) == kFlushId) break;
      Value args = argsOf(f);
      Dict rest = args.dictionary() ? *args.dictionary() : Dict{};
      rest.erase(kLXMsgArgDeviceUUID);
      out.emplace_back(msgIdOf(f), Value(std::move(rest)));
    }
    return out;
  }

  using Opening = std::pair<Ref<LXL2CAPChannel>, Ref<platform::Error>>;
  std::shared_ptr<EventRecorder<std::string>> calls = std::make_shared<EventRecorder<std::string>>();
  std::shared_ptr<EventRecorder<Opening>> openings = std::make_shared<EventRecorder<Opening>>();
  std::shared_ptr<EventRecorder<Ref<LXL2CAPChannel>>> closings = std::make_shared<EventRecorder<Ref<LXL2CAPChannel>>>();
  Ref<LXCentralManager> manager;
  Ref<LXPeripheral> peripheral, other;
  Ref<LXPeripheralDelegate> delegate;
  Ref<LXService> service, foreignService;
  Ref<LXCharacteristic> characteristic, readOnly, foreignCharacteristic;
  Ref<LXDescriptor> configuration, descriptor, foreignDescriptor;
};

TEST_F(GattClientTest, EveryRequestSendsItsFrame) {
  const Value handles2{Value(2)};
  const Dict charHandles{{kLXMsgArgCharacteristicHandle, Value(2)}, {kLXMsgArgCharacteristicValueHandle, Value(3)}};
  auto with = [](Dict d, Dict extra) {
    for (auto& [k, v] : extra) d.insert_or_assign(k, v);
    return d;
  };
  const Value uuids(Value::Array{Value(LXUUID::UUIDWithString("2A37"))});
  const Value uuidsOnWire(Value::Array{Value(Data{0x2A, 0x37})});
  struct Case {
    const char* name;
    std::function<void(LXPeripheral&)> request;
    uint16_t msgId;
    Dict args;
  };
  const Case cases[] = {
      {"read RSSI", [](auto& p) { p.readRSSI(); }, 182, {}},
      {"discover services, none named", [](auto& p) { p.discoverServices(); }, 183, {{kLXMsgArgUUIDs, Value(Value::Array{})}}},
      {"discover services", [&](auto& p) { p.discoverServices(uuids); }, 183, {{kLXMsgArgUUIDs, uuidsOnWire}}},
      {"time sync", [](auto& p) { p.getTimeSyncData(); }, 184, {}},
      {"name", [](auto& p) { p.setPeripheralName(Value("Renamed")); }, 190, {{kLXMsgArgName, Value("Renamed")}}},
      {"high priority stream", [](auto& p) { p.setHighPriorityStream(true, Value(30)); }, 191,
       {{kLXMsgArgSetHighPriorityStream, Value(true)}, {kLXMsgArgHighPriorityStreamDuration, Value(30)}}},
      {"high priority stream without a duration", [](auto& p) { p.setHighPriorityStream(false, Value()); }, 191,
       {{kLXMsgArgSetHighPriorityStream, Value(false)}}},
      {"included services", [&](auto& p) { p.discoverIncludedServices(Value(), service); }, 194,
       {{kLXMsgArgUUIDs, Value(Value::Array{})}, {kLXMsgArgServiceStartHandle, Value(1)}, {kLXMsgArgServiceEndHandle, Value(9)}}},
      {"characteristics", [&](auto& p) { p.discoverCharacteristics(uuids, service); }, 195,
       {{kLXMsgArgUUIDs, uuidsOnWire}, {kLXMsgArgServiceStartHandle, Value(1)}, {kLXMsgArgServiceEndHandle, Value(9)}}},
      {"read characteristic", [&](auto& p) { p.readValueForCharacteristic(characteristic); }, 198, charHandles},
      {"write with response", [&](auto& p) { p.writeValue(Value(Data{7}), characteristic, 0); }, 199,
       with(charHandles, {{kLXMsgArgData, Value(Data{7})}, {kLXMsgArgType, Value(0)}})},
      {"write of another type passes unchanged", [&](auto& p) { p.writeValue(Value(Data{7}), characteristic, 5); }, 199,
       with(charHandles, {{kLXMsgArgData, Value(Data{7})}, {kLXMsgArgType, Value(5)}})},
      {"broadcast", [&](auto& p) { p.setBroadcastValue(true, characteristic); }, 200,
       with(charHandles, {{kLXMsgArgState, Value(true)}})},
      {"notify", [&](auto& p) { p.setNotifyValue(true, characteristic); }, 201, with(charHandles, {{kLXMsgArgState, Value(true)}})},
      {"descriptors", [&](auto& p) { p.discoverDescriptorsForCharacteristic(characteristic); }, 202, charHandles},
      {"read descriptor", [&](auto& p) { p.readValueForDescriptor(descriptor); }, 208, {{kLXMsgArgDescriptorHandle, Value(5)}}},
      {"write descriptor", [&](auto& p) { p.writeValue(Value(Data{1, 2}), descriptor); }, 209,
       {{kLXMsgArgDescriptorHandle, Value(5)}, {kLXMsgArgData, Value(Data{1, 2})}}},
      {"open channel", [](auto& p) { p.openL2CAPChannel(0x80); }, 29, {{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgOptions, Value(Dict{})}}},
      {"open channel with priority", [](auto& p) { p.openL2CAPChannelPriority(0x80, 2); }, 29,
       {{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgOptions, Value(Dict{{kLXL2CAPChannelPriority, Value(2)}})}}},
      {"open packet channel", [](auto& p) { p.openPacketL2CAPChannel(0x80, 300, {{"X", Value(1)}}); }, 29,
       {{kLXMsgArgPSM, Value(0x80)},
        {kLXMsgArgOptions, Value(Dict{{"X", Value(1)},
                                      {kLXManagerRequiresPacketBasedLEL2CAPInterface, Value(true)},
                                      {kLXL2CAPChannelMaxIncomingPayloadSize, Value(300)}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSink capture;
    c.request(*peripheral);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, c.msgId);
    EXPECT_EQ(frames[0].second, Value(c.args));
    EXPECT_FALSE(capture.contains("API MISUSE")) << "the delegate answers every request";
  }
  EXPECT_EQ(peripheral->name(), std::optional<std::string>("Renamed")) << "named before sending";
}

TEST_F(GattClientTest, MisuseForeignAttributesAndTheConnectedState) {
  peripheral->setDelegate(nullptr);
  struct Case {
    const char* name;
    std::function<void()> request;
    const char* log;
    bool sent;
  };
  const Case cases[] = {
      {"RSSI", [&] { peripheral->readRSSI(); },
       "API MISUSE: Reading RSSI for peripheral <LXPeripheral: ", true},
      {"services", [&] { peripheral->discoverServices(); }, "while delegate is either nil or does not implement peripheral:didDiscoverServices:", true},
      {"included", [&] { peripheral->discoverIncludedServices(Value(), service); },
       "peripheral:didDiscoverIncludedServicesForService:error:", true},
      {"characteristics", [&] { peripheral->discoverCharacteristics(Value(), service); },
       "API MISUSE: Discovering characteristics on peripheral", true},
      {"read", [&] { peripheral->readValueForCharacteristic(characteristic); },
       "peripheral:didUpdateValueForCharacteristic:error:", true},
      {"descriptors", [&] { peripheral->discoverDescriptorsForCharacteristic(characteristic); },
       "API MISUSE: Discovering characteristic descriptors", true},
      {"descriptor read", [&] { peripheral->readValueForDescriptor(descriptor); },
       "peripheral:didUpdateValueForDescriptor:error:", true},
      {"foreign service", [&] { peripheral->discoverCharacteristics(Value(), foreignService); },
       "is not a valid service for peripheral", false},
      {"foreign included", [&] { peripheral->discoverIncludedServices(Value(), foreignService); },
       "is not a valid service for peripheral", false},
      {"foreign characteristic read", [&] { peripheral->readValueForCharacteristic(foreignCharacteristic); },
       "is not a valid characteristic for peripheral", false},
      {"foreign characteristic write", [&] { peripheral->writeValue(Value(Data{1}), foreignCharacteristic, 1); },
       "is not a valid characteristic for peripheral", false},
      {"foreign notify", [&] { peripheral->setNotifyValue(true, foreignCharacteristic); },
       "is not a valid characteristic for peripheral", false},
      {"foreign broadcast", [&] { peripheral->setBroadcastValue(true, foreignCharacteristic); },
       "is not a valid characteristic for peripheral", false},
      {"foreign descriptors", [&] { peripheral->discoverDescriptorsForCharacteristic(foreignCharacteristic); },
       "is not a valid characteristic for peripheral", false},
      {"foreign descriptor", [&] { peripheral->readValueForDescriptor(foreignDescriptor); },
       "is not a valid descriptor for peripheral", false},
      {"foreign descriptor write", [&] { peripheral->writeValue(Value(Data{1}), foreignDescriptor); },
       "is not a valid descriptor for peripheral", false},
      {"write without response on a characteristic without the property", [&] { peripheral->writeValue(Value(Data{1}), readOnly, 1); },
       "does not specify the \"Write Without Response\" property - ignoring response-less write", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSink capture;
    c.request();
    EXPECT_TRUE(capture.contains(c.log));
    EXPECT_EQ(sent().size(), c.sent ? 1u : 0u);
  }
  EXPECT_EQ(peripheral->writesPending(), 0u) << "dropped writes are not counted";
  EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());

  // Not connected: the connected-state misuse, and the request still goes; not for 184.
  peripheral->setState(LXPeripheralStateDisconnected);
  CaptureSink capture;
  peripheral->readRSSI();
  EXPECT_TRUE(capture.contains("can only accept commands while in the connected state"));
  capture.clear();
  peripheral->getTimeSyncData();
  EXPECT_FALSE(capture.contains("can only accept commands while in the connected state"));
  EXPECT_EQ(sent().size(), 2u);
  // Orphaned: nothing goes.
  peripheral->setOrphan();
  peripheral->readRSSI();
  EXPECT_TRUE(capture.contains("is not a valid peripheral"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(GattClientTest, MissingArgumentsAndTheConfigurationDescriptorAreAssertions) {
  platform::ScopedAssertionMode mode(platform::AssertionMode::Throw);
  struct Case {
    const char* name;
    std::function<void()> request;
    const char* message;
  };
  const Case cases[] = {
      {"service", [&] { peripheral->discoverCharacteristics(Value(), nullptr); }, "service != nil"},
      {"included service", [&] { peripheral->discoverIncludedServices(Value(), nullptr); }, "service != nil"},
      {"characteristic", [&] { peripheral->readValueForCharacteristic(nullptr); }, "characteristic != nil"},
      {"write data", [&] { peripheral->writeValue(Value(), characteristic, 0); }, "data != nil"},
      {"write characteristic", [&] { peripheral->writeValue(Value(Data{1}), Ref<LXCharacteristic>(), 0); }, "characteristic != nil"},
      {"notify", [&] { peripheral->setNotifyValue(true, nullptr); }, "characteristic != nil"},
      {"broadcast", [&] { peripheral->setBroadcastValue(true, nullptr); }, "characteristic != nil"},
      {"descriptors", [&] { peripheral->discoverDescriptorsForCharacteristic(nullptr); }, "characteristic != nil"},
      {"descriptor", [&] { peripheral->readValueForDescriptor(nullptr); }, "descriptor != nil"},
      {"descriptor data", [&] { peripheral->writeValue(Value(), descriptor); }, "data != nil"},
      {"descriptor write", [&] { peripheral->writeValue(Value(Data{1}), Ref<LXDescriptor>()); }, "descriptor != nil"},
      {"configuration descriptor", [&] { peripheral->writeValue(Value(Data{1, 0}), configuration); },
       "Client Characteristic Configuration descriptors must be configured using setNotifyValue:forCharacteristic:"},
      {"name", [&] { peripheral->setPeripheralName(Value()); }, "Invalid parameter not satisfying: name"},
      {"PSM", [&] { peripheral->openL2CAPChannel(0); }, "psm > 0"},
      {"packet PSM", [&] { peripheral->openPacketL2CAPChannel(0, 10, {}); }, "psm > 0"},
      {"fast connection completion", [&] { peripheral->enableFastLeConnection(true, Value(), nullptr); }, "completion != nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.request();
      ADD_FAILURE() << "no assertion";
    } catch (const platform::AssertionFailure& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
    }
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(GattClientTest, MaximumWriteValueLength) {
  struct Case {
    int64_t type;
    uint64_t mtu;
    uint64_t length;
  };
  const Case cases[] = {{0, 23, 512}, {1, 23, 20}, {1, 185, 182}, {1, 600, 512}, {1, 0, 512}, {1, 2, 512}, {1, 3, 0}, {2, 185, 0}};
  for (const auto& c : cases) {
    peripheral->setMtuLength(c.mtu);
    EXPECT_EQ(peripheral->maximumWriteValueLengthForType(c.type), c.length) << "type " << c.type << " mtu " << c.mtu;
  }
}

TEST_F(GattClientTest, WritesWithoutResponseCountUntilTheReadyReport) {
  ASSERT_TRUE(peripheral->canSendWriteWithoutResponse());
  peripheral->writeValue(Value(Data{1}), characteristic, 1);
  peripheral->writeValue(Value(Data{2}), characteristic, 1);
  EXPECT_EQ(peripheral->writesPending(), 2u);
  EXPECT_FALSE(peripheral->canSendWriteWithoutResponse());
  EXPECT_EQ(sent().size(), 2u);
  push(kLXMsgIdReadyForUpdates);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(peripheral->writesPending(), 0u);
  EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
  push(kLXMsgIdReadyForUpdates);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(calls->values(), std::vector<std::string>{"ready"}) << "once, only when writes were pending";

  // A write the gate refuses is not counted; 62 is gated too.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  peripheral->handleSuccessfulConnection({});
  peripheral->writeValue(Value(Data{3}), characteristic, 1);
  EXPECT_EQ(peripheral->writesPending(), 0u);
  EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
  EXPECT_TRUE(sent().empty());
}

TEST_F(GattClientTest, FastLeConnectionAlwaysCompletesOnce) {
  using Result = Ref<platform::Error>;
  auto results = std::make_shared<EventRecorder<Result>>();
  auto record = [results](const Result& e) { results->add(e); };
  expectRequest(kLXMsgIdEnableFastLeConnection, Value(Dict{{kLXMsgArgResult, Value(0)}}));
  peripheral->enableFastLeConnection(true, Value(Data{}), record);
  ASSERT_TRUE(results->waitForCount(1, "the reply"));
  EXPECT_FALSE(results->values()[0]);
  expectRequest(kLXMsgIdEnableFastLeConnection, Value(Dict{{kLXMsgArgResult, Value(305)}}));
  peripheral->enableFastLeConnection(false, Value(Data{9}), record);
  ASSERT_TRUE(results->waitForCount(2, "the failing reply"));
  ASSERT_TRUE(results->values()[1]);
  EXPECT_EQ(results->values()[1]->code(), 10);
  auto frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].second, Value(Dict{{kLXMsgArgEnable, Value(true)}})) << "empty info bytes stay out";
  EXPECT_EQ(frames[1].second, Value(Dict{{kLXMsgArgEnable, Value(false)}, {kLXFastLeConnectionInfoData, Value(Data{9})}}));

  // Refused by the gate (12), then by orphaning (8): asynchronously, once each.
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  const auto caller = std::this_thread::get_id();
  peripheral->enableFastLeConnection(true, Value(), [caller, record](const Result& e) {
    EXPECT_NE(std::this_thread::get_id(), caller) << "the completion ran inside the request";
    record(e);
  });
  ASSERT_TRUE(results->waitForCount(3, "the gate's refusal"));
  EXPECT_EQ(results->values()[2]->code(), 12);
  EXPECT_EQ(results->values()[2]->domain(), LXInternalErrorDomain);
  peripheral->setOrphan();
  peripheral->enableFastLeConnection(true, Value(), record);
  ASSERT_TRUE(results->waitForCount(4, "the orphan's refusal"));
  EXPECT_EQ(results->values()[3]->code(), 12);
  EXPECT_EQ(results->values()[3]->localizedDescription(), "Device is invalid.");
  EXPECT_TRUE(sent().empty());
}

// ---- L2CAP channel events -------------------------------------------------------------------

TEST_F(GattClientTest, ChannelsOpenFindByCidThenPsmAndClose) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // The socket travels as a descriptor, as the daemon passes it.
  IpcValue opened = managerMessage(kLXMsgIdL2CAPChannelOpened, {{kLXMsgArgDeviceUUID, Value(deviceId(1))},
                                                                {kLXMsgArgPSM, Value(0x80)},
                                                                {kLXMsgArgCID, Value(0x41)}});
  opened.getMutable(kLXMsgArgs)->set(kLXMsgArgSocket, IpcValue::adoptFd(ends[1]));
  daemon().push(client, opened);
  ASSERT_TRUE(openings->waitForCount(1, "the socket channel"));
  Ref<LXL2CAPChannel> socketChannel = openings->values()[0].first;
  ASSERT_TRUE(socketChannel);
  EXPECT_FALSE(openings->values()[0].second);
  EXPECT_FALSE(socketChannel->isPacketBased());
  EXPECT_EQ(socketChannel->peer(), peripheral);

  event(peripheral, kLXMsgIdL2CAPChannelOpened,
        {{kLXMsgArgPSM, Value(0x81)}, {kLXMsgArgCID, Value(0x42)}, {kLXMsgArgSocket, Value(-1)}});
  ASSERT_TRUE(openings->waitForCount(2, "the packet channel"));
  Ref<LXL2CAPChannel> packetChannel = openings->values()[1].first;
  ASSERT_TRUE(packetChannel);
  EXPECT_TRUE(packetChannel->isPacketBased());
  EXPECT_EQ(peripheral->l2capChannels().size(), 2u);
  EXPECT_EQ(peripheral->l2capChannelForPeerWithCID(peripheral, 0x42), packetChannel);
  EXPECT_EQ(peripheral->l2capChannelForPeerWithPsm(peripheral, 0x80), socketChannel);
  CaptureSink capture;
  EXPECT_FALSE(peripheral->l2capChannelForPeerWithPsm(other, 0x80));
  EXPECT_TRUE(capture.contains("No known channel matching peer"));

  // Data for the packet channel by its CID.
  auto reads = std::make_shared<EventRecorder<size_t>>();
  packetChannel->readPacketsWithCompletionHandler([reads](const auto& packets, const auto&) { reads->add(packets.size()); });
  event(peripheral, kLXMsgIdL2CAPDataReceived, {{kLXMsgArgPSM, Value(0x81)}, {kLXMsgArgCID, Value(0x42)}, {kLXMsgArgData, Value(Data{5})}});
  ASSERT_TRUE(reads->waitForCount(1, "the packet"));

  // A close whose CID matches nothing but whose PSM does closes that channel.
  capture.clear();
  event(peripheral, kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgCID, Value(0x99)}});
  ASSERT_TRUE(closings->waitForCount(1, "the close"));
  EXPECT_EQ(closings->values()[0], socketChannel);
  EXPECT_TRUE(capture.contains("No known channel matching peer")) << "the CID miss is logged";
  ASSERT_TRUE(barrier());  // the channel leaves the set after the delegate call
  EXPECT_EQ(peripheral->l2capChannels().size(), 1u);

  // Nothing matches: logged and dropped.
  event(peripheral, kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgPSM, Value(0x90)}, {kLXMsgArgCID, Value(0x90)}});
  event(peripheral, kLXMsgIdL2CAPDataReceived, {{kLXMsgArgPSM, Value(0x90)}, {kLXMsgArgCID, Value(0x90)}});
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(capture.contains("Cannot find l2CAP channel closed with psm:144 cid:144 and result:"));
  EXPECT_TRUE(capture.contains("Cannot find l2CAP channel received Data with psm:144 cid:144 and result:"));

  peripheral->removeAllL2CAPChannels();
  EXPECT_TRUE(peripheral->l2capChannels().empty());
  ::close(ends[0]);
}

TEST_F(GattClientTest, AChannelThatCannotBeMadeIsReportedAndClosedTowardsTheDaemon) {
  struct Case {
    const char* name;
    Dict args;
    int64_t code;  // of the error the delegate gets
  };
  const Case cases[] = {
      {"no socket", {{kLXMsgArgPSM, Value(0x80)}}, 26},
      {"a socket value that is no descriptor", {{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgSocket, Value(-7)}}, 26},
      {"the daemon's failure", {{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgResult, Value(1800)}}, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openings->clear();
    CaptureSink capture;
    event(peripheral, kLXMsgIdL2CAPChannelOpened, c.args);
    ASSERT_TRUE(openings->waitForCount(1, "the open report"));
    auto [channel, error] = openings->values()[0];
    EXPECT_FALSE(channel);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXInternalErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    auto frames = sent();
    if (c.code == 26) {
      EXPECT_EQ(error->localizedDescription(), "L2CAP - failed to register socket pipe");
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].first, kLXMsgIdL2CAPClose) << "the daemon closes its end";
      EXPECT_EQ(frames[0].second, Value(Dict{{kLXMsgArgPSM, Value(0x80)}}));
    } else {
      EXPECT_TRUE(capture.contains("Failed to open L2CAP channel"));
      EXPECT_TRUE(frames.empty());
    }
  }
  EXPECT_TRUE(peripheral->l2capChannels().empty());
}

}  // namespace
}  // namespace lxtest
