// Classification of classic peers made from updates: the maker's kinds, batteries, game
// controllers, feature and capability bits, and the service lookups by UUID, PSM and channel.
#include <gtest/gtest.h>

#include "tests/support/ClassicFixture.h"

namespace lxtest {
namespace {

class ClassificationTest : public ClassicTest {
 protected:
  // The manager must exist before a test body runs, since peerWith calls through it without a
  // check.
  void SetUp() override { manager = start(); }
  Ref<LXClassicPeer> peerWith(Value::Dictionary fields) {
    // Each call takes the next device number, 60, then 61 and so on, so a row gets a peer of its
    // own and no fields left over from an earlier row.
    Ref<LXClassicPeer> p = manager->classicPeerWithInfo(classicInfo(next_++, std::move(fields)));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A null peer is therefore still returned to the caller.
    EXPECT_NE(p, nullptr);
    return p;
  }
  Ref<LXClassicManager> manager;

 private:
  uint8_t next_ = 60;
};

TEST_F(ClassificationTest, KindsBatteriesAndControllers) {
  // One update and the answer expected from each of the six classifiers; fields holds just what
  // the row adds to the basic device info.
  struct Row {
    const char* what;
    Value::Dictionary fields;
    bool cellan, slatel, deskel, multi, reporting, controller;
  };
  // Adds the vendor ID and source that the maker's rows have in common. The dictionary is taken by
  // value, so the caller's fields are extended in a copy.
  auto maker = [](Value::Dictionary more) {
    more.emplace(kLXMsgArgVID, Value(0x004C));
    more.emplace(kLXMsgArgVIDSource, Value(1));
    return more;
  };
  // Source 2 marks the IDs as USB ones. The same Sony IDs under source 1 are expected not to make
  // a game controller.
  auto usb = [](int vid, int pid) {
    return Value::Dictionary{{kLXMsgArgVIDSource, Value(2)}, {kLXMsgArgVID, Value(vid)}, {kLXMsgArgPID, Value(pid)}};
  };
  // Many rows differ from a neighbour in one respect, to pin down what decides the answer. Device
  // type 12 counts as a phone with vendor 0x004C but not with 0x0A12. A right battery of 40 alone
  // means multi-battery, yet adding a single value of 80 turns that off while the peer still
  // reports. Product 0x2001 is multi-battery whatever is reported, and a single value of 9 does
  // not count as reporting for it.
  const Row rows[] = {
      {"maker's phone", maker({{kLXMsgArgDeviceType, Value(12)}}), true, false, false, false, false, false},
      {"maker's generic phone", maker({{kLXMsgArgDeviceType, Value(2)}}), true, false, false, false, false, false},
      {"other maker's phone", {{kLXMsgArgDeviceType, Value(12)}, {kLXMsgArgVID, Value(0x0A12)}}, false, false, false,
       false, false, false},
      {"maker's tablet", maker({{kLXMsgArgDeviceType, Value(29)}}), false, true, false, false, false, false},
      {"maker's laptop", maker({{kLXMsgArgDeviceType, Value(8)}}), false, false, true, false, false, false},
      {"maker's server", maker({{kLXMsgArgDeviceType, Value(10)}}), false, false, true, false, false, false},
      {"maker's watch type 11", maker({{kLXMsgArgDeviceType, Value(11)}}), false, false, false, false, false, false},
      {"earphones with case, left and right", maker({{kLXMsgArgPID, Value(0x2201)}, {kLXMsgArgBatteryPercentLeft, Value(50)},
                                                     {kLXMsgArgBatteryPercentRight, Value(60)},
                                                     {kLXMsgArgBatteryPercentCase, Value(70)}}),
       false, false, false, true, true, false},
      {"right battery only", maker({{kLXMsgArgBatteryPercentRight, Value(40)}}), false, false, false, true, true, false},
      {"single battery", maker({{kLXMsgArgBatteryPercent, Value(80)}, {kLXMsgArgBatteryPercentRight, Value(40)}}), false,
       false, false, false, true, false},
      {"multi-battery product, nothing reported", maker({{kLXMsgArgPID, Value(0x2001)}}), false, false, false, true,
       false, false},
      {"multi-battery product, single only", maker({{kLXMsgArgPID, Value(0x2001)}, {kLXMsgArgBatteryPercent, Value(9)}}),
       false, false, false, true, false, false},
      {"maker's device, no batteries", maker({{kLXMsgArgPID, Value(0x2401)}}), false, false, false, false, false,
       false},
      {"other maker's earphones", {{kLXMsgArgBatteryPercentLeft, Value(50)}, {kLXMsgArgVID, Value(0x0A12)}}, false,
       false, false, false, false, false},
      {"gamepad type", {{kLXMsgArgDeviceType, Value(26)}}, false, false, false, false, false, true},
      {"Sony over USB source", usb(0x054C, 0x0CE6), false, false, false, false, false, true},
      {"Sony over Bluetooth source", {{kLXMsgArgVIDSource, Value(1)}, {kLXMsgArgVID, Value(0x054C)},
                                      {kLXMsgArgPID, Value(0x0CE6)}}, false, false, false, false, false, false},
      {"Sony, other product", usb(0x054C, 0x0CE7), false, false, false, false, false, false},
      {"Nintendo", usb(0x057E, 0x2009), false, false, false, false, false, true},
      {"Xbox", usb(0x045E, 0x0B05), false, false, false, false, false, true},
  };
  for (const Row& row : rows) {
    // The checks below are the same for each row, so the trace is what tells which row failed.
    SCOPED_TRACE(row.what);
    Ref<LXClassicPeer> p = peerWith(row.fields);
    EXPECT_EQ(p->isCellan(), row.cellan);
    EXPECT_EQ(p->isSlatel(), row.slatel);
    EXPECT_EQ(p->isDeskel(), row.deskel);
    EXPECT_EQ(p->isMultiBatteryDevice(), row.multi);
    EXPECT_EQ(p->isReportingBatteryPercent(), row.reporting);
    EXPECT_EQ(p->isGameController(), row.controller);
  }
  // The table asks only whether a peer is a controller; these checks tell the three brands apart,
  // with product IDs the table does not use.
  EXPECT_TRUE(peerWith(usb(0x054C, 0x05C4))->isSonyGameController());
  EXPECT_FALSE(peerWith(usb(0x054C, 0x05C4))->isXboxGameController());
  EXPECT_TRUE(peerWith(usb(0x057E, 0x2006))->isNintendoGameController());
  EXPECT_TRUE(peerWith(usb(0x045E, 0x02FD))->isXboxGameController());
}

TEST_F(ClassificationTest, FeatureAndCapabilityBits) {
  Ref<LXClassicPeer> p = peerWith({{kLXMsgArgVantorFeatureBitMask, Value(0x1)},
                                   {kLXMsgArgKAPSELCapabilityBits, Value(Data{0x00, 0x02})}});
  // All the bits asked for must be set. With a mask of 0x1, asking for 0 holds trivially, 0x1
  // matches, and 0x3 fails because bit 1 is missing.
  EXPECT_TRUE(p->isVantorFeatureSupported(0));
  EXPECT_TRUE(p->isVantorFeatureSupported(0x1));
  EXPECT_FALSE(p->isVantorFeatureSupported(0x3));
  // Bits count from the lowest bit of the first byte. Bit 9 is bit 1 of the second byte, which
  // 0x02 sets; bit 8 is that byte's clear bit 0. Bit 16 and UINT32_MAX lie past the two bytes and
  // must read as unset.
  EXPECT_TRUE(p->isKAPSELCapabilityBit(9));
  EXPECT_FALSE(p->isKAPSELCapabilityBit(8));
  EXPECT_FALSE(p->isKAPSELCapabilityBit(16));
  EXPECT_FALSE(p->isKAPSELCapabilityBit(UINT32_MAX));
  Ref<LXClassicPeer> shortBits = peerWith({{kLXMsgArgKAPSELCapabilityBits, Value(Data{0xFF})}});
  // One byte holds bits 0 to 7, so bit 7 is the last that can be set and bit 9 falls outside the
  // data.
  EXPECT_TRUE(shortBits->isKAPSELCapabilityBit(7));
  EXPECT_FALSE(shortBits->isKAPSELCapabilityBit(9));
  EXPECT_FALSE(peerWith({})->isKAPSELCapabilityBit(0));
}

TEST_F(ClassificationTest, ServiceLookups) {
  // One service has only an RFCOMM channel and two have only a PSM, so a lookup that mixed up the
  // two fields would show.
  Value::Array list{
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x11, 0x01})}, {kLXMsgArgRFCOMMChannelID, Value(3)}}),
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x00, 0x01})}, {kLXMsgArgPSM, Value(0x01)}}),
      Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(Data{0x11, 0x24})}, {kLXMsgArgPSM, Value(0x1001)}}),
  };
  Ref<LXClassicPeer> p = peerWith({{kLXMsgArgServices, Value(list)}});
  const auto serial = LXUUID::UUIDWithString("1101");
  const auto sdp = LXUUID::UUIDWithString("0001");
  const auto hid = LXUUID::UUIDWithString("1124");
  const auto none = LXUUID::UUIDWithString("1234");
  EXPECT_EQ(p->psmForService(hid), 0x1001);
  // Zero stands for no PSM, both for a listed service that has only a channel and for one not
  // listed at all.
  EXPECT_EQ(p->psmForService(serial), 0);
  EXPECT_EQ(p->psmForService(none), 0);
  EXPECT_EQ(p->rfcommChannelIDForService(serial), 3);
  EXPECT_EQ(p->rfcommChannelIDForService(sdp), 0);  // a PSM only
  EXPECT_EQ(p->rfcommChannelIDForService(nullptr), 0);
  // Here a service counts as supported by its PSM, so the channel-only serial service fails this
  // check and passes the RFCOMM one below.
  EXPECT_TRUE(p->isServiceSupported(sdp));
  EXPECT_FALSE(p->isServiceSupported(serial));
  EXPECT_FALSE(p->isServiceSupported(none));
  EXPECT_TRUE(p->isRFCOMMServiceSupported(serial));
  EXPECT_FALSE(p->isRFCOMMServiceSupported(hid));
  // The update carried the UUID as two raw bytes; the peer's service entry holds it as a UUID
  // object.
  EXPECT_EQ(p->serviceForPSM(0x1001)[kLXMsgArgServiceUUID].object<LXUUID>()->UUIDString(), "1124");
}

}  // namespace
}  // namespace lxtest
