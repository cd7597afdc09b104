// Device records over the wire: a world of the stand-in daemon writes records with the
// record's own writer, the transport frames them, the library reads them over a real
// connection, and each record then goes through every form and back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/StandInDaemon.h"
#include "daemon/World.h"
#include <luxwire/platform/archive/KeyedUnarchiver.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/RecordForms.h"
#include <luxwire/tolvane/SecretKeys.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace {

// Message types of this test's small protocol on the session service.
constexpr const char* kListDevices = "DvLs";   // request: every device, in the reply
constexpr const char* kDeviceFound = "DvFo";   // event: one device
constexpr const char* kDevicesKey = "devs";
constexpr const char* kDeviceKey = "devi";

// A few devices as a daemon finds them.
std::vector<Ref<LXDevice>> foundDevices() {
  auto accessory = LXDevice::init();
  accessory->setIdentifier(std::string("6F1A2B3C-4D5E-4F60-8172-8394A5B6C7D8"));
  accessory->setBtAddressData(Data{0xC0, 0xFF, 0xEE, 0x12, 0x34, 0x56});
  accessory->setName(std::string("Pebble Pro"));
  accessory->setProductID(0x2004);
  accessory->setDiscoveryFlags((1ull << 7) | (1ull << 63));
  accessory->setDeviceFlags(1ull << 63);
  accessory->setBatteryInfoLeft(0x0162);
  accessory->setBatteryInfoCase(0x0145);
  accessory->setProximityPairingProductID(0x2004);
  accessory->setAccessoryStatusOBCTime(12.5);
  accessory->setClassicRSSI(-70);
  accessory->setLinkKeyData(Data(16, 0x5A));
  accessory->setIrkData(Data(16, 0x6B));
  LXDiscoveryTypesAddType(accessory->discoveryTypesInternalPtr(), 29);
  LXDiscoveryTypesAddType(accessory->changedTypesInternalPtr(), 43);

  auto keyboard = LXDevice::init();
  keyboard->setIdentifier(std::string("KB"));
  keyboard->setProductID(0x0202);
  keyboard->setDeviceType(24);
  keyboard->setLtkData(Data(16, 0x7C));
  auto controller = LXControllerInfo::init();
  controller->setVendorID(0x4C);
  controller->setFirmwareName(std::string("fw"));
  keyboard->setControllerInfo(controller);

  auto pair = LXDevice::init();
  pair->setIdentifier(std::string("pair"));
  pair->setBleVantorManufacturerData(Data{});
  pair->setSpatialInteractionIdentifiers(std::vector<Data>{Data{1, 2, 3}});
  pair->setTipiDevices(LXDevice::DeviceArray{keyboard, accessory});

  return {accessory, keyboard, pair, LXDevice::init()};
}

IpcValue encode(const LXDevice& device) { return lxtest::ipcFormOf(device); }

// Answers kListDevices with every device and then pushes each as kDeviceFound.
class DeviceWorld : public lxdaemon::World {
 public:
  explicit DeviceWorld(std::vector<Ref<LXDevice>> devices) : devices_(std::move(devices)) {}

  bool handleFrame(lxdaemon::StandInDaemon& daemon, const lxdaemon::ReceivedFrame& frame) override {
    const std::string* type = frame.message["mTyp"].asString();
    if (!type || *type != kListDevices) return false;
    IpcValue list = IpcValue::makeArray();
    for (const auto& device : devices_) list.append(encode(*device));
    daemon.reply(frame, IpcValue::makeDictionary({{kDevicesKey, list}}));
    for (const auto& device : devices_)
      daemon.push(frame.clientId,
                  IpcValue::makeDictionary({{"mTyp", IpcValue::string(kDeviceFound)}, {kDeviceKey, encode(*device)}}));
    return true;
  }

  // What the daemon wrote for each device.
  std::vector<IpcValue> forms() const {
    std::vector<IpcValue> out;
    for (const auto& device : devices_) out.push_back(encode(*device));
    return out;
  }

 private:
  const std::vector<Ref<LXDevice>> devices_;
};

class DeviceWireTest : public lxtest::DaemonFixture {
 protected:
  DeviceWireTest() : DaemonFixture({lxdaemon::kSessionService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    world_ = std::make_shared<DeviceWorld>(foundDevices());
    daemon().setWorld(world_);
    queue_ = platform::Queue::makeSerial("device-wire-test");
    connection_ = platform::IpcConnection::makeForService(lxdaemon::kSessionService, queue_);
    auto events = events_;
    connection_->setEventHandler([events](const IpcValue& event) { events->add(event); });
    connection_->activate();
  }
  void TearDown() override {
    connection_->cancel();
    DaemonFixture::TearDown();
  }

  // Every form of the record read from `wire`, and back; the daemon's `form` each time.
  void checkEveryForm(const IpcValue& wire, const IpcValue& form) {
    platform::Ref<platform::Error> error;
    auto device = LXDevice::initWithIPCObject(wire, &error);
    ASSERT_TRUE(device) << error->description();
    EXPECT_TRUE(lxtest::ipcEqual(form, encode(*device)));

    auto fromDictionary = LXDevice::initWithDictionary(device->dictionaryRepresentation(), &error);
    ASSERT_TRUE(fromDictionary) << error->description();
    EXPECT_TRUE(lxtest::ipcEqual(form, encode(*fromDictionary)));

    platform::KeyedUnarchiver unarchiver(lxtest::archiveOf(*device));
    auto fromArchive = LXDevice::initWithCoder(unarchiver);
    ASSERT_TRUE(fromArchive) << (unarchiver.error() ? unarchiver.error()->description() : "");
    EXPECT_TRUE(lxtest::ipcEqual(form, encode(*fromArchive)));

    // The complete launch event is the form without key material; the short one reads back.
    IpcValue withoutKeys = form;
    if (IpcValue* info = withoutKeys.getMutable("dvIn"))
      for (const char* key : {"n", "m", "o"}) info->remove(key);
    EXPECT_TRUE(lxtest::ipcEqual(withoutKeys, device->ipcEventCompleteRepresentation()));
    auto fromEvent = LXDevice::initWithIPCEventRepresentation(device->ipcEventRepresentation());
    ASSERT_TRUE(fromEvent);
    EXPECT_EQ(fromEvent->identifier(), device->identifier());
    EXPECT_EQ(fromEvent->btAddressData(), device->btAddressData());
  }

  std::shared_ptr<DeviceWorld> world_;
  platform::Ref<platform::Queue> queue_;
  platform::Ref<platform::IpcConnection> connection_;
  std::shared_ptr<lxtest::IpcEventRecorder> events_ = std::make_shared<lxtest::IpcEventRecorder>();
};

}  // namespace

TEST_F(DeviceWireTest, RecordsInAReplyTakeEveryForm) {
  const IpcValue reply =
      connection_->sendWithReplySync(IpcValue::makeDictionary({{"mTyp", IpcValue::string(kListDevices)}}));
  const auto forms = world_->forms();
  const IpcValue& list = reply[kDevicesKey];
  ASSERT_EQ(list.count(), forms.size()) << reply.description();
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(i);
    checkEveryForm(list.at(i), forms[i]);
  }
  // The key material crossed in the IPC form (the per-user service and peers rely on it).
  EXPECT_TRUE(list.at(0)["dvIn"].contains("n"));
  EXPECT_TRUE(tolvane::isSecretKey("n") && tolvane::isSecretKey("m") && tolvane::isSecretKey("o"));
}

TEST_F(DeviceWireTest, RecordsInEventsTakeEveryForm) {
  connection_->send(IpcValue::makeDictionary({{"mTyp", IpcValue::string(kListDevices)}}));
  const auto forms = world_->forms();
  ASSERT_TRUE(events_->waitForCount(forms.size(), "the device events"));
  const auto events = events_->values();
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(*events[i]["mTyp"].asString(), kDeviceFound);
    checkEveryForm(events[i][kDeviceKey], forms[i]);
  }
}
