/*
 * Checks how HID devices are read from Linux sysfs, from the low-level parsers up to the backend
 * built on them. The parser tests feed in bytes and attribute text directly, while the others read
 * a fake sysfs tree. A shared fixture fills that tree with a mouse, a keyboard and a touchpad
 * before each of its tests, and the expected ids, usages, addresses and errno values trace back to
 * what it wrote. Devices are checked by index, so their order is part of what is tested. One test
 * starts from an empty tree to tell a missing directory from an unusable entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hid/HidDeviceReader.h"
#include "platform/hid/HidReportDescriptor.h"
#include "tests/support/FakeTree.h"

namespace {

using platform::Value;
using platform::hid::HidPrimaryUsage;
using platform::hid::primaryUsageOfReportDescriptor;

// An empty vector may hand over a null pointer with size 0, so the parser has to accept that pair.
std::optional<HidPrimaryUsage> usageOf(const std::vector<uint8_t>& d) {
  return primaryUsageOfReportDescriptor(d.data(), d.size());
}

// Only an application collection that has a usage gives a result, so a physical collection ahead
// of it is passed over. The rows expecting nullopt include items that claim more data than
// remains, which must end the parse instead of reading past the buffer.
TEST(HidReportDescriptor, PrimaryUsageIsTheFirstApplicationCollections) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<HidPrimaryUsage> usage;
  } cases[] = {
      {"mouse", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0, 0xC0}, HidPrimaryUsage{1, 2}},
      {"keyboard then mouse", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0, 0x09, 0x02, 0xA1, 0x01, 0xC0},
       HidPrimaryUsage{1, 6}},
      {"extended usage carries its page", {0x05, 0x0C, 0x0B, 0x02, 0x00, 0x01, 0x00, 0xA1, 0x01}, HidPrimaryUsage{1, 2}},
      {"physical collection first", {0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0, 0x09, 0x02, 0xA1, 0x01},
       HidPrimaryUsage{1, 2}},
      {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01}, HidPrimaryUsage{12, 1}},
      {"two-byte usage page", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}, HidPrimaryUsage{0xFF00, 1}},
      {"no application collection", {0x05, 0x01, 0x09, 0x02}, std::nullopt},
      {"application without usage", {0x05, 0x01, 0xA1, 0x01}, std::nullopt},
      {"item data past the end", {0x05, 0x01, 0x0B, 0x02, 0x00}, std::nullopt},
      {"long item past the end", {0xFE, 0x08, 0x10, 0x01}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; EXPECT_EQ then lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usageOf(c.bytes), c.usage);
  }
}

TEST(HidDeviceReader, CapabilityBitmapsAndUevents) {
  const unsigned kBtnLeft = 0x110, kBtnToolFinger = 0x145;
  // Words are 64-bit hex with the most significant first, so the rightmost holds bits 0 to 63.
  // 0x110 is 272 = 4 * 64 + 16, which is bit 16 of the fifth word from the right, and 0x70000 sets
  // bits 16 to 18.
  EXPECT_TRUE(platform::hid::capabilityBitSet("70000 0 0 0 0\n", kBtnLeft));
  EXPECT_FALSE(platform::hid::capabilityBitSet("70000 0 0 0\n", kBtnLeft));  // one word short: bit is in word 3
  // 0x145 is 325 = 5 * 64 + 5, so it falls in the sixth word from the right, where 0x20 sets bit
  // 5.
  EXPECT_TRUE(platform::hid::capabilityBitSet("20 10000 0 0 0 0\n", kBtnToolFinger));
  EXPECT_TRUE(platform::hid::capabilityBitSet("103\n", 0));
  // Empty or non-hex text counts as a clear bit, not as an error.
  EXPECT_FALSE(platform::hid::capabilityBitSet("", 0));
  EXPECT_FALSE(platform::hid::capabilityBitSet("zz\n", 0));
  EXPECT_EQ(platform::hid::ueventValue("A=1\nHID_UNIQ=aa:bb\n", "HID_UNIQ"), "aa:bb");
  // The whole key must match: HID_UNIQ is only a prefix of HID_UNIQUE.
  EXPECT_EQ(platform::hid::ueventValue("HID_UNIQUE=x\n", "HID_UNIQ"), std::nullopt);
}

// A Bluetooth mouse and a USB keyboard on the HID bus, a PS/2 touchpad that no HID device
// backs, as sysfs lays them out (bus entries and input classes are links into sys/devices).
class HidMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string btMouse = "sys/devices/virtual/misc/uhid/0005:046D:B01D.0001";
    tree.write(btMouse + "/uevent",
               "DRIVER=hid-generic\nHID_ID=0005:0000046D:0000B01D\nHID_NAME=Travel Mouse\nHID_UNIQ=aa:bb:cc:dd:ee:ff\n");
    tree.write(btMouse + "/report_descriptor", std::string("\x05\x01\x09\x02\xA1\x01\xC0", 7));
    // Only a directory is made, with no device node behind it. Its name becomes the hidrawNodes
    // entry, and opening the device then fails with ENOENT.
    tree.mkdir(btMouse + "/hidraw/hidraw3");
    tree.write(btMouse + "/input/input5/capabilities/rel", "103\n");
    tree.write(btMouse + "/input/input5/capabilities/key", "70000 0 0 0 0\n");
    tree.write(btMouse + "/input/input5/uevent", "PRODUCT=5/46d/b01d/1\n");
    tree.write(btMouse + "/input/input5/name", "Travel Mouse\n");
    tree.link("sys/bus/hid/devices/0005:046D:B01D.0001", btMouse);
    tree.link("sys/class/input/input5", btMouse + "/input/input5");

    const std::string usbKeyboard = "sys/devices/pci0000:00/usb1/1-1/0003:046D:C31C.0002";
    // The empty HID_UNIQ is deliberate: the keyboard must then report no SerialNumber at all, not
    // an empty one.
    tree.write(usbKeyboard + "/uevent", "HID_ID=0003:0000046D:0000C31C\nHID_NAME=Keyboard\nHID_UNIQ=\n");
    tree.write(usbKeyboard + "/report_descriptor", std::string("\x05\x01\x09\x06\xA1\x01\xC0", 7));
    // Four words reach only bit 255, so the left button at 272 cannot be set, and no rel file is
    // written. The keyboard must stay out of the pointer count.
    tree.write(usbKeyboard + "/input/input6/capabilities/key", "ffffffff 0 0 0\n");
    tree.write(usbKeyboard + "/input/input6/uevent", "PRODUCT=3/46d/c31c/110\n");
    tree.link("sys/bus/hid/devices/0003:046D:C31C.0002", usbKeyboard);
    tree.link("sys/class/input/input6", usbKeyboard + "/input/input6");

    const std::string touchpad = "sys/devices/platform/i8042/serio1/input/input3";
    tree.write(touchpad + "/capabilities/abs", "11000003\n");
    // Sets bit 325 (5 * 64 + 5) and bit 272 (4 * 64 + 16), the tool-finger and left-button bits
    // checked in the bitmap test.
    tree.write(touchpad + "/capabilities/key", "20 10000 0 0 0 0\n");
    tree.write(touchpad + "/uevent", "PRODUCT=11/2/7/1b1\n");
    tree.write(touchpad + "/name", "Touchpad\n");
    tree.link("sys/class/input/input3", touchpad);
    tree.mkdir("sys/class/input/event3");  // device nodes sit beside the input devices
  }

  lxtest::FakeMachineTree tree;
};

TEST_F(HidMachine, HidDevicesCarryTheirIdsAddressAndUsage) {
  auto devices = platform::hid::hidDevices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  // The keyboard's name begins with 0003 and sorts before 0005, so the mouse is at index 1
  // although SetUp writes it first.
  const auto& mouse = (*devices)[1];
  EXPECT_EQ(mouse.sysName, "0005:046D:B01D.0001");
  EXPECT_EQ(mouse.bus, 5u);
  EXPECT_EQ(mouse.vendorID, 0x046Du);
  EXPECT_EQ(mouse.productID, 0xB01Du);
  EXPECT_EQ(mouse.uniq, "aa:bb:cc:dd:ee:ff");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(mouse.primaryUsage, (HidPrimaryUsage{1, 2}));
  EXPECT_EQ(mouse.hidrawNodes, std::vector<std::string>{"hidraw3"});
  auto p = mouse.properties();
  EXPECT_EQ(p["Transport"], Value("Bluetooth"));
  EXPECT_EQ(p["SerialNumber"], Value("aa:bb:cc:dd:ee:ff"));
  EXPECT_EQ(p["PrimaryUsage"].asInt64(), 2);
  auto k = (*devices)[0].properties();
  EXPECT_EQ(k["Transport"], Value("USB"));
  EXPECT_EQ(k["PrimaryUsage"].asInt64(), 6);
  EXPECT_EQ(k.count("SerialNumber"), 0u);
}

TEST_F(HidMachine, PointersAndTheRegistryView) {
  EXPECT_EQ(platform::hid::pointingDeviceCount(), 2u);  // the mouse and the touchpad, not the keyboard
  auto inputs = platform::hid::inputDevices();
  ASSERT_TRUE(inputs);
  // input3, input5 and input6; the event3 entry in the same directory must not be counted.
  ASSERT_EQ(inputs->size(), 3u);
  EXPECT_EQ((*inputs)[0].sysName, "input3");
  EXPECT_TRUE((*inputs)[0].hidSysName.empty());
  EXPECT_EQ((*inputs)[1].hidSysName, "0005:046D:B01D.0001");

  auto services = platform::hid::hidServiceProperties();
  ASSERT_TRUE(services);
  ASSERT_EQ(services->size(), 3u);  // two HID devices and the touchpad as a mouse
  const auto& touchpad = (*services)[2];
  // The touchpad has no report descriptor to take a usage from, yet it must still be listed with
  // the mouse's usage, 2.
  EXPECT_EQ(touchpad.at("PrimaryUsage").asInt64(), 2);
  EXPECT_EQ(touchpad.count("Transport"), 0u);  // bus 0x11 names no transport
  EXPECT_EQ(touchpad.at("Product"), Value("Touchpad"));
}

TEST(HidDeviceReaderTree, MissingDirectoriesAndBadEntries) {
  lxtest::FakeMachineTree tree;
  // A missing directory gives nullopt, which callers can tell apart from an empty list.
  EXPECT_EQ(platform::hid::hidDevices(), std::nullopt);
  EXPECT_EQ(platform::hid::pointingDeviceCount(), std::nullopt);
  EXPECT_EQ(platform::hid::hidServiceProperties(), std::nullopt);
  // Of the three entries, the one with an unparsable HID_ID and the one without a uevent are
  // skipped without failing the whole listing. The third stays, because a truncated report
  // descriptor costs a device only its usage.
  tree.write("sys/bus/hid/devices/0005:0001:0002.0001/uevent", "HID_ID=bogus\n");
  tree.mkdir("sys/bus/hid/devices/0005:0001:0002.0002");  // no uevent
  tree.write("sys/bus/hid/devices/0005:0001:0002.0003/uevent", "HID_ID=0005:00000001:00000002\n");
  tree.write("sys/bus/hid/devices/0005:0001:0002.0003/report_descriptor", "\x05");
  auto devices = platform::hid::hidDevices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].primaryUsage, std::nullopt);
  EXPECT_EQ((*devices)[0].properties().count("PrimaryUsage"), 0u);
}

}  // namespace

#include <cerrno>

#include "platform/hid/HidBackend.h"

namespace {

TEST_F(HidMachine, LinuxBackendPathsOverTheTree) {
  auto& backend = platform::hid::currentBackend();
  auto services = backend.driverServices();
  ASSERT_EQ(services.size(), 2u);
  auto p = services[1]->properties();
  // Both address properties come from the same HID_UNIQ text: BD_ADDR as six raw bytes,
  // DeviceAddress with dashes in place of colons.
  EXPECT_EQ(p["BD_ADDR"], Value(platform::Data{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  EXPECT_EQ(p["DeviceAddress"], Value("aa-bb-cc-dd-ee-ff"));
  EXPECT_EQ(p["ProductID"].asInt64(), 0xB01D);
  EXPECT_EQ(services[0]->properties().count("BD_ADDR"), 0u);
  // No hidraw node to open here (and never without access): the errno, no elevation.
  EXPECT_EQ(services[1]->open(), ENOENT);
  EXPECT_EQ(services[0]->open(), ENODEV);  // no hidraw child at all
  const uint8_t report[2] = {0xD6, 0x34};
  // The open above failed, so there is no open device to send the report to.
  EXPECT_EQ(services[1]->setFeatureReport(0xD6, report, 2, std::chrono::milliseconds(1000)), ENODEV);

  auto manager = backend.createManager();
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->copyDevices());  // not opened
  ASSERT_EQ(manager->open(), 0);
  // Either key alone rules out the keyboard, which is USB with usage 6, so just the mouse is left.
  manager->setDeviceMatching({{"Transport", Value("Bluetooth")}, {"PrimaryUsage", Value(2)}});
  auto devices = manager->copyDevices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0]->properties()["SerialNumber"], Value("aa:bb:cc:dd:ee:ff"));
  // Sent without an open() call first, this reports the missing node's ENOENT, unlike the ENODEV
  // from the driver service above.
  EXPECT_EQ((*devices)[0]->setFeatureReport(0, report, 2), ENOENT);
  // Nothing matching is no device set, so the monitor's second matching runs.
  manager->setDeviceMatching({{"Transport", Value("Bluetooth")}, {"PrimaryUsage", Value(99)}});
  // The mouse still matches on Transport but not on usage 99, so a single failing key excludes a
  // device.
  EXPECT_FALSE(manager->copyDevices());
}

}  // namespace
