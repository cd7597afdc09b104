// The small filter records a discovery session hands to the daemon: software-update payload,
// payload-type threshold and service-UUID parameters.
#include <gtest/gtest.h>

#include <string>

#include <luxwire/core/LXUUID.h>
#include <luxwire/records/LXServiceUUIDParamInfo.h>
#include <luxwire/records/LXSoftwareUpdatePayloadInfo.h>
#include <luxwire/records/LXVantorPayloadTypeInfo.h>
#include "tests/support/Assertions.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;

namespace {

// Works for each record type in this file, as it needs only encodeWithIPCObject. The dictionary
// starts empty, so the result holds just what the record wrote.
template <class R>
IpcValue encode(const R& record) {
  IpcValue dict = IpcValue::makeDictionary();
  record.encodeWithIPCObject(dict);
  return dict;
}

}  // namespace

TEST(LXSoftwareUpdatePayloadInfo, ReaderIsStrictOnTheTypeOnly) {
  Ref<Error> error;
  // 300 does not fit in an unsigned byte, whose top is 255. It is refused, not cut down to 44, and
  // the message names the key.
  EXPECT_FALSE(LXSoftwareUpdatePayloadInfo::initWithIPCObject(
      IpcValue::makeDictionary({{"suA", IpcValue::uint64(300)}}), &error));
  ASSERT_TRUE(error);
  EXPECT_NE(tolvane::errorMessage(error).find("suA"), std::string::npos);

  // A blob of the wrong kind does not refuse the record: the field stays absent, and the mask
  // beside it is still read.
  auto info = LXSoftwareUpdatePayloadInfo::initWithIPCObject(IpcValue::makeDictionary({
      {"suA", IpcValue::uint64(1)},
      {"blb", IpcValue::string("not data")},
      {"msk", IpcValue::data(Data{0xFF, 0x0F})},
  }));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->softwareUpdateActionType(), 1);
  EXPECT_FALSE(info->softwareUpdateDataBlob());
  EXPECT_EQ(info->softwareUpdateDataMask(), (Data{0xFF, 0x0F}));
  EXPECT_FALSE(LXSoftwareUpdatePayloadInfo::initWithIPCObject(IpcValue::makeArray()));
}

TEST(LXSoftwareUpdatePayloadInfo, WriterAndDescription) {
  auto info = LXSoftwareUpdatePayloadInfo::init();
  EXPECT_EQ(encode(*info), IpcValue::makeDictionary());
  // An absent blob prints as (null), while the empty one set below prints as <>.
  EXPECT_EQ(info->description(), "ActionType: Unspecified, DataBlob: (null), DataMask: (null)");
  info->setSoftwareUpdateActionType(3);
  info->setSoftwareUpdateDataBlob(Data{});
  info->setSoftwareUpdateDataMask(Data{0xAB});
  // An empty blob counts as present, so its key is written with zero bytes. Only an absent one
  // leaves the key out.
  EXPECT_EQ(encode(*info), IpcValue::makeDictionary({{"suA", IpcValue::uint64(3)},
                                                     {"blb", IpcValue::data(Data{})},
                                                     {"msk", IpcValue::data(Data{0xAB})}}));
  EXPECT_EQ(info->description(), "ActionType: DiagTxAdv, DataBlob: <>, DataMask: <ab>");
  info->setSoftwareUpdateActionType(4);
  // Compares the first 14 characters, just enough to take in the question mark and the comma after
  // it.
  EXPECT_EQ(info->description().substr(0, 14), "ActionType: ?,");
}

TEST(LXVantorPayloadTypeInfo, IpcFormAndDescription) {
  auto a = LXVantorPayloadTypeInfo::init(), b = LXVantorPayloadTypeInfo::init();
  a->setVantorPayloadType(7);
  a->setRssiThreshold(-70);
  b->setVantorPayloadType(7);
  b->setRssiThreshold(-70);
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  // One step in the threshold is enough to make the records differ.
  b->setRssiThreshold(-71);
  EXPECT_FALSE(a->isEqual(*b));
  EXPECT_EQ(a->description(), "type 7 rssiThreshold -70");

  IpcValue dict = encode(*a);
  // The threshold is written as a signed number, since it can be negative, and the type as an
  // unsigned one.
  EXPECT_EQ(dict, IpcValue::makeDictionary({{"apTY", IpcValue::uint64(7)}, {"blRS", IpcValue::int64(-70)}}));
  auto back = LXVantorPayloadTypeInfo::initWithIPCObject(dict);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*a));
  // -129 is one below the least value of a signed byte, so the reader refuses it.
  EXPECT_FALSE(LXVantorPayloadTypeInfo::initWithIPCObject(IpcValue::makeDictionary({{"blRS", IpcValue::int64(-129)}})));
  EXPECT_EQ(encode(*LXVantorPayloadTypeInfo::init()), IpcValue::makeDictionary());
}

TEST(LXVantorPayloadTypeInfo, EveryFieldTakesPartInEqualityAndHash) {
  using R = LXVantorPayloadTypeInfo;
  // Both fields are set to something other than zero, and each change below moves one of them by
  // one.
  auto make = [] {
    auto r = R::init();
    r->setVantorPayloadType(7);
    r->setRssiThreshold(-70);
    return r;
  };
  lxtest::expectEveryFieldCounts<R>(make, {
      {"vantorPayloadType", [](R& r) { r.setVantorPayloadType(8); }},
      {"rssiThreshold", [](R& r) { r.setRssiThreshold(-71); }},
  });
}

TEST(LXServiceUUIDParamInfo, IpcEqualityHashDescription) {
  auto info = LXServiceUUIDParamInfo::init();
  info->setServiceUUID(LXUUID::UUIDWithString("180F"));
  // The text 180F becomes two bytes with the high one first, and the record holds these bytes, not
  // the UUID object.
  EXPECT_EQ(info->serviceUUID(), (Data{0x18, 0x0F}));
  IpcValue dict = encode(*info);
  EXPECT_EQ(dict, IpcValue::makeDictionary({{"sUID", IpcValue::data(Data{0x18, 0x0F})}}));
  auto back = LXServiceUUIDParamInfo::initWithIPCObject(dict);
  ASSERT_TRUE(back);
  // Keys missing from the form leave their fields absent, not empty.
  EXPECT_FALSE(back->blobData());
  EXPECT_FALSE(back->maskData());
  EXPECT_TRUE(back->isEqual(*info));
  EXPECT_EQ(back->hash(), info->hash());

  // Only back has a blob now, so a present field has to differ from an absent one.
  back->setBlobData(Data{1});
  EXPECT_FALSE(back->isEqual(*info));
  back->setMaskData(Data{0xFF});
  EXPECT_EQ(back->description(), "ServiceUUID <180f>, blob <01>, mask: <ff>");
  // A null UUID clears the field.
  info->setServiceUUID(nullptr);
  EXPECT_FALSE(info->serviceUUID());

  // Here a mask of the wrong kind refuses the whole record, unlike the blob of
  // LXSoftwareUpdatePayloadInfo, which is passed over.
  EXPECT_FALSE(LXServiceUUIDParamInfo::initWithIPCObject(IpcValue::makeDictionary({{"uMsk", IpcValue::string("ff")}})));
}

TEST(LXServiceUUIDParamInfo, EveryFieldTakesPartInEqualityAndHash) {
  using R = LXServiceUUIDParamInfo;
  // All three fields are set, so that the two changes which clear a field really alter the record.
  auto make = [] {
    auto r = R::init();
    r->setServiceUUID(LXUUID::UUIDWithString("180F"));
    r->setBlobData(Data{0x01, 0x02});
    r->setMaskData(Data{0xFF, 0x0F});
    return r;
  };
  // The blob change keeps the length and alters the last byte, while the mask change keeps the
  // first byte and drops the second. Both content and length therefore have to count.
  lxtest::expectEveryFieldCounts<R>(make, {
      {"serviceUUID", [](R& r) { r.setServiceUUID(LXUUID::UUIDWithString("180A")); }},
      {"no serviceUUID", [](R& r) { r.setServiceUUID(nullptr); }},
      {"blobData", [](R& r) { r.setBlobData(Data{0x01, 0x03}); }},
      {"maskData", [](R& r) { r.setMaskData(Data{0xFF}); }},
      {"no maskData", [](R& r) { r.setMaskData(std::nullopt); }},
  });
}
