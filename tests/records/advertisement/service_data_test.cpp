// Proximity service data, safety-alert segments and their join.
#include <gtest/gtest.h>

#include "PayloadFixture.h"
#include "records/LXDevicePayloadBits.h"
#include "tolvane/Printers.h"

using namespace lxtest;

namespace {

void proximity(LXDevice& d, const Bytes& data) { LXDevicePayloadAccess::parseProximityServiceData(d, data); }

TEST(ProximityServiceData, SubtypesAndSetupFields) {
  auto d = fresh();
  proximity(*d, bytes({0x05}));
  EXPECT_EQ(d->proximityServiceSubType(), 5);
  EXPECT_EQ(d->discoveryFlags(), bit(31));
  EXPECT_EQ(d->changeFlags(), bit(31));

  auto e = fresh();
  e->setProximityServicePSM(0x99);
  proximity(*e, bytes({0x01, 0x4C, 0x00, 0x34, 0x12}));
  EXPECT_EQ(e->proximityServiceVendorID(), 0x004C);
  EXPECT_EQ(e->proximityServiceProductID(), 0x1234u);
  EXPECT_EQ(e->proximityServicePSM(), 0);
  EXPECT_EQ(e->proximityServiceSetupHash(), std::nullopt);
  EXPECT_EQ(e->discoveryFlags(), bit(31) | bit(32));
  EXPECT_EQ(e->changeFlags(), bit(31) | bit(32));

  const Bytes full = bytes({0x01, 0x4C, 0x00, 0x34, 0x12, 0x07, 0x81, 0x00, 0xC4, 0x02, 0x02, 1, 2, 3, 4});
  auto f = fresh();
  proximity(*f, full);
  EXPECT_EQ(f->proximityServiceCategory(), 7);
  EXPECT_EQ(f->proximityServicePSM(), 0x0081);
  EXPECT_EQ(f->proximityServiceMeasuredPower(), -60);
  EXPECT_EQ(f->proximityServiceVersion(), 2);
  EXPECT_EQ(f->proximityServiceFlags(), 2);
  EXPECT_EQ(f->proximityServiceSetupHash(), bytes({1, 2, 3, 4}));
  f->changedTypesRemoveAll();
  proximity(*f, full);
  EXPECT_EQ(f->changeFlags(), 0u);
  proximity(*f, Bytes(full.begin(), full.end() - 1));  // hash one byte short
  EXPECT_EQ(f->proximityServiceSetupHash(), std::nullopt);
}

TEST(ProximityServiceData, WristSetupAndEmptyData) {
  auto d = fresh();
  proximity(*d, bytes({0x06}));
  EXPECT_EQ(d->wristelSetupData(), Bytes{});
  EXPECT_TRUE(hasType(*d, lxbits::kTypeWristelSetup));
  EXPECT_TRUE(changedType(*d, lxbits::kTypeWristelSetup));
  auto e = fresh();
  LXDevicePayloadAccess::parseProximityServiceData(*e, std::nullopt);
  EXPECT_EQ(e->proximityServiceSubType(), 0);
  EXPECT_EQ(e->discoveryFlags(), bit(31));
}

const Bytes kAddress = bytes({0x3A, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
const Bytes kAlertID = bytes({0x10, 0x20, 0x30});

Bytes segment(int number, const Bytes& data, const Bytes& id = kAlertID, int addressBits = 2) {
  const size_t part = number == 3 ? 12 : 13;
  return bytes({0x01 | (addressBits << 6), 0x03 | (number << 4)}) + id + repeat(static_cast<uint8_t>(number), part) +
         data;
}

platform::Ref<LXDevice> segmentRecord(const Bytes& data) {
  auto d = fresh();
  d->setBtAddressData(kAddress);
  LXDevicePayloadAccess::parseSafetyAlertsSegment(*d, data);
  return d;
}

TEST(SafetyAlertSegment, FieldsOfOneSegment) {
  auto d = segmentRecord(segment(1, bytes({0xD1, 0xD2})));
  EXPECT_EQ(d->safetyAlertsVersion(), 1);
  EXPECT_EQ(d->safetyAlertsSegmentSegmentNumber(), 1);
  EXPECT_EQ(d->safetyAlertsSegmentSegmentsTotal(), 3);
  EXPECT_EQ(d->safetyAlertsAlertID(), kAlertID);
  ASSERT_TRUE(d->safetyAlertsSegmentSignature());
  EXPECT_EQ(d->safetyAlertsSegmentSignature()->size(), 19u);
  EXPECT_EQ((*d->safetyAlertsSegmentSignature())[0], 0xBA) << "address bits from b0";
  EXPECT_EQ(d->safetyAlertsSegmentAlertData(), bytes({0xD1, 0xD2}));
  EXPECT_TRUE(hasType(*d, lxbits::kTypeSafetyAlerts));
  EXPECT_EQ(d->changeFlags(), 0u);

  // A later segment without data brings only its own bytes.
  LXDevicePayloadAccess::parseSafetyAlertsSegment(*d, bytes({0x01, 0x33}));
  EXPECT_EQ(d->safetyAlertsSegmentSegmentNumber(), 3);
  EXPECT_EQ(d->safetyAlertsSegmentSignature(), std::nullopt);
  EXPECT_EQ(d->safetyAlertsSegmentAlertData(), std::nullopt);
}

TEST(SafetyAlertSegment, RefusedAndPartialSegments) {
  auto version2 = segmentRecord(bytes({0x02, 0x13}) + kAlertID + repeat(0, 13));
  EXPECT_EQ(version2->safetyAlertsVersion(), 0);
  auto fourth = segmentRecord(bytes({0x01, 0x43}) + kAlertID + repeat(0, 13));
  EXPECT_EQ(fourth->safetyAlertsVersion(), 1);
  EXPECT_EQ(fourth->safetyAlertsSegmentSegmentNumber(), 0);
  EXPECT_EQ(fourth->safetyAlertsAlertID(), std::nullopt);
  auto shortAddress = fresh();
  shortAddress->setBtAddressData(bytes({1, 2, 3, 4, 5}));
  LXDevicePayloadAccess::parseSafetyAlertsSegment(*shortAddress, segment(2, {}));
  EXPECT_EQ(shortAddress->safetyAlertsAlertID(), kAlertID);
  EXPECT_EQ(shortAddress->safetyAlertsSegmentSignature(), std::nullopt);
  EXPECT_FALSE(hasType(*shortAddress, lxbits::kTypeSafetyAlerts));
}

std::map<int, platform::Ref<LXDevice>> threeSegments(const Bytes& d1, const Bytes& d2, const Bytes& d3) {
  return {{1, segmentRecord(segment(1, d1))}, {2, segmentRecord(segment(2, d2))}, {3, segmentRecord(segment(3, d3))}};
}

TEST(SafetyAlertJoin, ThreeSegmentsMakeOneAlert) {
  auto segments = threeSegments(bytes({1, 2}), bytes({3}), bytes({4, 5, 6}));
  auto kept = segmentRecord(segment(3, bytes({4, 5, 6})));
  kept->setInternalFlags(lxbits::kInternalBLESegment | lxbits::kInternalBLEScannerPresent);
  platform::Ref<platform::Error> error;
  kept->updateWithSafetyAlertsSegments(segments, &error);
  ASSERT_FALSE(error) << tolvane::printError(error);
  EXPECT_EQ(kept->safetyAlertsAlertData(), bytes({1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(kept->safetyAlertsSignature());
  EXPECT_EQ(kept->safetyAlertsSignature()->size(), 56u);
  EXPECT_EQ(kept->internalFlags(), lxbits::kInternalBLEScannerPresent);
  EXPECT_EQ(kept->safetyAlertsSegmentSignature(), std::nullopt);
  EXPECT_EQ(kept->safetyAlertsSegmentSegmentsTotal(), 0);
  EXPECT_EQ(kept->safetyAlertsAlertID(), kAlertID);
  EXPECT_EQ(kept->safetyAlertsVersion(), 1);
}

TEST(SafetyAlertJoin, FailuresChangeNothing) {
  struct Case {
    const char* name;
    std::function<std::map<int, platform::Ref<LXDevice>>()> segments;
    int64_t code;
    const char* text;
  };
  const Case cases[] = {
      {"missing third",
       [] {
         auto s = threeSegments({}, {}, {});
         s.erase(3);
         return s;
       },
       -6727, "Segment 3/3 not found"},
      {"segment filed under another number",
       [] {
         auto s = threeSegments({}, {}, {});
         s[2] = segmentRecord(segment(1, {}));
         return s;
       },
       -6737, "Invalid value"},
      {"another alert's segment",
       [] {
         auto s = threeSegments({}, {}, {});
         s[3] = segmentRecord(segment(3, {}, bytes({9, 9, 9})));
         return s;
       },
       -6737, "Invalid value"},
      {"another version",
       [] {
         auto s = threeSegments({}, {}, {});
         auto& r = *s[2];
         LXDevicePayloadAccess::setSafetyAlerts(r, std::nullopt, r.safetyAlertsAlertID(), std::nullopt, 2);
         return s;
       },
       -6715, "Invalid version"},
      {"alert data past 28 bytes", [] { return threeSegments(repeat(1, 10), repeat(2, 10), repeat(3, 9)); }, -6743,
       "Invalid alert data length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = segmentRecord(segment(1, bytes({7})));
    platform::Ref<platform::Error> error;
    kept->updateWithSafetyAlertsSegments(c.segments(), &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_NE(tolvane::printError(error).find(c.text), std::string::npos) << tolvane::printError(error);
    EXPECT_EQ(kept->safetyAlertsAlertData(), std::nullopt);
    EXPECT_EQ(kept->safetyAlertsSegmentAlertData(), bytes({7}));
  }
  // Nothing announced: nothing joined, and the signature is too short.
  auto empty = fresh();
  platform::Ref<platform::Error> error;
  empty->updateWithSafetyAlertsSegments({}, &error);
  ASSERT_TRUE(error);
  EXPECT_NE(tolvane::printError(error).find("Invalid signature length"), std::string::npos);
  empty->updateWithSafetyAlertsSegments({});  // without an out-parameter: silent
}

}  // namespace
