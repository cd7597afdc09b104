// A caller's central manager reaches a peripheral only the far host has, through the relay:
// connect with the relay option, discover, read, write, subscribe and receive notifications,
// disconnect (the next connect starts over); a refused activation; the far host going away
// mid-relay; a far side that misbehaves changes nothing here; sends from several threads while
// answers arrive and the link is cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/HostLink.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/le/LXService.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/services/LXConnection.h>
#include "tests/services/connection/ConnectionTestSupport.h"
#include "tests/support/TwoHostFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;

constexpr const char* kStableId = "far-sensor";
// This host's identifier for the relayed peripheral.
constexpr const char* kLocalId = "7A61C0DE-0000-4000-8000-0000000000A1";

std::string hex(const Value& value) {
  const Data* data = value.data();
  if (!data) return "(none)";
  std::string out;
  static const char* digits = "0123456789abcdef";
  for (uint8_t b : *data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A caller: its central manager and what its delegates are told, as lines of text.
struct Caller {
  Ref<platform::Queue> queue = platform::Queue::makeSerial("test.relay.caller");
  std::shared_ptr<Events> events = std::make_shared<Events>();
  Ref<LXCentralManagerDelegate> delegate = std::make_shared<LXCentralManagerDelegate>();
  Ref<LXPeripheralDelegate> peripheralDelegate = std::make_shared<LXPeripheralDelegate>();
  Ref<LXCentralManager> central;

  Caller() {
    auto ev = events;
    delegate->centralManagerDidUpdateState = [ev](const Ref<LXCentralManager>& m) {
      if (m->state() == LXManagerStatePoweredOn) ev->add("powered on");
    };
    delegate->didConnectPeripheral = [ev](auto&, auto&) { ev->add("connected"); };
    delegate->didFailToConnectPeripheral = [ev](auto&, auto&, const Ref<platform::Error>& e) {
      ev->add("failed " + codeText(e));
    };
    delegate->didDisconnectPeripheral = [ev](auto&, auto&, const Ref<platform::Error>& e) {
      ev->add("disconnected " + codeText(e));
    };
    peripheralDelegate->didDiscoverServices = [ev](auto&, const Ref<platform::Error>& e) {
      ev->add("services " + codeText(e));
    };
    peripheralDelegate->didDiscoverCharacteristicsForService = [ev](auto&, auto&, const Ref<platform::Error>& e) {
      ev->add("characteristics " + codeText(e));
    };
    peripheralDelegate->didUpdateValueForCharacteristic = [ev](auto&, const Ref<LXCharacteristic>& c,
                                                               const Ref<platform::Error>& e) {
      ev->add("value " + hex(c->value()) + " " + codeText(e));
    };
    peripheralDelegate->didWriteValueForCharacteristic = [ev](auto&, auto&, const Ref<platform::Error>& e) {
      ev->add("written " + codeText(e));
    };
    peripheralDelegate->didUpdateNotificationStateForCharacteristic = [ev](auto&, const Ref<LXCharacteristic>& c,
                                                                           const Ref<platform::Error>& e) {
      ev->add(std::string(c->isNotifying() ? "notifying " : "not notifying ") + codeText(e));
    };
    central = LXCentralManager::initWithDelegate(delegate, queue);
  }
  ~Caller() {
    if (central) central->setDelegate(nullptr);
  }
  ::testing::AssertionResult waitFor(const std::string& line) {
    return events->waitForMatch([line](const std::string& s) { return s == line; }, line);
  }
  // The relayed peripheral, retrieved by its stable identifier.
  Ref<LXPeripheral> retrieve() {
    Ref<LXPeripheral> p =
        central->retrieveWhbLXPeripheralWithInfo({{kLXMsgArgDeviceUUID, Value(*platform::Uuid::parse(kLocalId))},
                                                  {kLXMsgArgWhbStableIdentifier, Value(std::string(kStableId))}});
    if (p) p->setDelegate(peripheralDelegate);
    return p;
  }
  void connect(const Ref<LXPeripheral>& p) {
    central->connectPeripheral(p, {{LXConnectPeripheralOptionUseWHB, Value(true)}});
  }
};

class RelayEndToEnd : public TwoHostFixture {
 protected:
  void SetUp() override {
    TwoHostFixture::SetUp();
    if (HasFatalFailure()) return;
    leWorld().setWhbRoute(kStableId, lxdaemon::LEWorld::WhbRoute::remote(
                                         kFarHostId, lxdaemon::FarHost::farPeripheral().identifier.string()));
    caller = std::make_unique<Caller>();
    ASSERT_TRUE(caller->waitFor("powered on"));
  }
  void TearDown() override {
    caller.reset();
    TwoHostFixture::TearDown();
  }
  // The far sensor's characteristic once connected and discovered.
  Ref<LXCharacteristic> discover(const Ref<LXPeripheral>& p) {
    p->discoverServices();
    if (!caller->waitFor("services 0")) return nullptr;
    auto services = p->services();
    if (!services || services->size() != 1) return nullptr;
    p->discoverCharacteristics(Value(), services->front());
    if (!caller->waitFor("characteristics 0")) return nullptr;
    auto characteristics = services->front()->characteristics();
    return characteristics && characteristics->size() == 1 ? characteristics->front() : nullptr;
  }

  std::unique_ptr<Caller> caller;
};

TEST_F(RelayEndToEnd, AFarPeripheralWorksLikeALocalOne) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first connect" : "the next connect starts over");
    caller->events->clear();
    auto p = caller->retrieve();
    ASSERT_TRUE(p);
    caller->connect(p);
    ASSERT_TRUE(caller->waitFor("connected"));
    ASSERT_EQ(relay().carriedClients(kFarHostId).size(), 1u);
    auto c = discover(p);
    ASSERT_TRUE(c);
    p->readValueForCharacteristic(c);
    ASSERT_TRUE(caller->waitFor(round == 0 ? "value 1009 0" : "value 2209 0"));
    p->writeValue(Value(Data{0x22, 0x09}), c, 0);
    ASSERT_TRUE(caller->waitFor("written 0"));
    p->readValueForCharacteristic(c);
    ASSERT_TRUE(caller->waitFor("value 2209 0"));
    p->setNotifyValue(true, c);
    ASSERT_TRUE(caller->waitFor("notifying 0"));
    // The far world notifies while subscribed: value reports keep arriving.
    caller->events->clear();
    ASSERT_TRUE(
        caller->events->waitForMatch([](const std::string& s) { return s.rfind("value ", 0) == 0; }, "a notification"));
    const uint64_t client = relay().carriedClients(kFarHostId).front();
    caller->central->cancelPeripheralConnection(p);
    ASSERT_TRUE(caller->waitFor("disconnected 0"));
    EXPECT_EQ(p->state(), 0);
    // The relay ended with the disconnection, and the far connection with it.
    EXPECT_TRUE(relay().waitForFarEnd(client, kDeadline));
  }
}

TEST_F(RelayEndToEnd, ARefusedActivationFailsTheConnect) {
  relay().setActivationRefusal(tolvane::errorF(tolvane::kTolvaneNotPermittedErr, "Refused by the test"));
  auto p = caller->retrieve();
  ASSERT_TRUE(p);
  caller->connect(p);
  ASSERT_TRUE(caller->waitFor("failed -6773 Refused by the test"));
  EXPECT_TRUE(relay().carriedClients().empty());
}

TEST_F(RelayEndToEnd, TheFarHostGoingAwayMidRelayDisconnectsThePeripheral) {
  auto p = caller->retrieve();
  ASSERT_TRUE(p);
  caller->connect(p);
  ASSERT_TRUE(caller->waitFor("connected"));
  killFarHost();
  ASSERT_TRUE(caller->events->waitForMatch([](const std::string& s) { return s.rfind("disconnected ", 0) == 0; },
                                           "the disconnection"));
  EXPECT_EQ(p->state(), 0);
}

TEST_F(RelayEndToEnd, AMisbehavingFarSideChangesNothingHere) {
  auto p = caller->retrieve();
  ASSERT_TRUE(p);
  caller->connect(p);
  ASSERT_TRUE(caller->waitFor("connected"));
  const uint64_t client = relay().carriedClients(kFarHostId).front();
  const std::string far = lxdaemon::FarHost::farPeripheral().identifier.string();
  const std::string local = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01";  // a device of this host
  // Frame control that would set this host's consent or state, a disconnection of another
  // device, an id without a partner: each is dropped here.
  struct Crafted {
    int64_t id;
    std::string device;
  };
  const Crafted crafted[] = {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {6, ""}, {76, local}, {999, far}};
  for (const Crafted& k : crafted) {
    IpcValue inner = IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(k.id)}});
    if (!k.device.empty())
      inner.set(kLXMsgArgs, IpcValue::makeDictionary({{kLXMsgArgDeviceUUID, IpcValue::string(k.device)}}));
    ASSERT_TRUE(relay().pushForwarded(client, inner));
  }
  // Still connected and usable.
  auto c = discover(p);
  ASSERT_TRUE(c);
  p->readValueForCharacteristic(c);
  ASSERT_TRUE(caller->waitFor("value 1009 0"));
  EXPECT_EQ(p->state(), 2);
  EXPECT_EQ(caller->central->state(), LXManagerStatePoweredOn);
  for (const std::string& line : caller->events->values()) EXPECT_NE(line.rfind("disconnected", 0), 0u) << line;

  // A relayed 5 ends that relay only: this host's own link stays up and connects locally.
  ASSERT_TRUE(relay().pushForwarded(client, IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(5)}})));
  ASSERT_TRUE(caller->events->waitForMatch([](const std::string& s) { return s.rfind("disconnected ", 0) == 0; },
                                           "the relay's end"));
  EXPECT_EQ(p->state(), 0);
  EXPECT_EQ(caller->central->state(), LXManagerStatePoweredOn);
  auto found = caller->central->retrievePeripheralsWithIdentifiers({*platform::Uuid::parse(local)});
  ASSERT_EQ(found.size(), 1u);
  caller->events->clear();
  caller->central->connectPeripheral(found.front());
  ASSERT_TRUE(caller->waitFor("connected"));
}

TEST_F(RelayEndToEnd, SendsFromSeveralThreadsWhileAnswersArriveAndTheLinkIsCut) {
  auto p = caller->retrieve();
  ASSERT_TRUE(p);
  caller->connect(p);
  ASSERT_TRUE(caller->waitFor("connected"));
  auto c = discover(p);
  ASSERT_TRUE(c);
  p->setNotifyValue(true, c);
  ASSERT_TRUE(caller->waitFor("notifying 0"));
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([p, c] {
      for (int n = 0; n < 40; ++n) p->readValueForCharacteristic(c);
    });
  }
  ASSERT_TRUE(caller->events->waitForMatch([](const std::string& s) { return s.rfind("value ", 0) == 0; }, "values"));
  cutLink();
  for (std::thread& t : senders) t.join();
  ASSERT_TRUE(caller->events->waitForMatch([](const std::string& s) { return s.rfind("disconnected ", 0) == 0; },
                                           "the relay's end"));
  EXPECT_EQ(p->state(), 0);
}

}  // namespace
}  // namespace lxtest
