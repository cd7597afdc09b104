// The archive form of the audio link quality and controller information records: round trips,
// what each writes under its key, and an absent or unusable entry giving no record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/archive/KeyedUnarchiver.h>
#include <luxwire/records/LXAudioLinkQualityInfo.h>
#include <luxwire/records/LXControllerInfo.h>
#include "tests/support/RecordForms.h"

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Ref;
using platform::Value;

namespace {

Ref<LXAudioLinkQualityInfo> sample(uint32_t bitRate, std::string name) {
  auto s = LXAudioLinkQualityInfo::init();
  s->setAosState(3);
  s->setBitRate(bitRate);
  s->setBtBand(16);
  s->setCodecType(20);
  s->setDeviceName(std::move(name));
  s->setJitterBufferSeconds(0.02);
  s->setNoiseFloor90(-92);
  s->setRetransmitRate(0.25);
  s->setRssiAverage(-61);
  s->setSignalToNoiseRatio(31);
  return s;
}

Ref<LXControllerInfo> fullController() {
  auto c = LXControllerInfo::init();
  c->setAudioLinkQualityArray(LXControllerInfo::AudioLinkQualityArray{sample(256000, "Buds"), sample(320000, "Pods")});
  c->setBluetoothState(5);
  c->setChipsetID(std::string("C7"));
  c->setCloudSyncStatus(2);
  c->setDiscoverableState(2);
  c->setFastLEConnectionAllowed(true);
  c->setFastLEConnectionInfoVersion(1);
  c->setFastLEConnectionInfoData(Data{});  // empty data travels as empty
  c->setFirmwareName(std::string("fw"));
  c->setFirmwareVersion(std::string("1.2.3"));
  c->setHardwareAddressData(Data{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
  c->setHciTransportType(-3);
  c->setInquiryState(-1);
  c->setLeaVersion(4);
  c->setLmpVersion(12);
  c->setProductID(0xFFFFFFFF);
  c->setSupportedServices(0x3);
  c->setVendorID(0x4C);
  c->setVendorIDSource(1);
  return c;
}

}  // namespace

TEST(RecordArchive, AudioLinkQualityWritesItsDictionaryFormAndReadsItBack) {
  auto s = sample(256000, "Buds");
  EXPECT_TRUE(LXAudioLinkQualityInfo::supportsSecureCoding());
  KeyedUnarchiver u(lxtest::archiveOf(*s));
  EXPECT_EQ(u.decode("auLQ", {platform::kArchiveClassDictionary, platform::kArchiveClassNumber,
                              platform::kArchiveClassString}),
            Value(*s->dictionaryRepresentation()));

  KeyedUnarchiver again(lxtest::archiveOf(*s));
  auto back = LXAudioLinkQualityInfo::initWithCoder(again);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*s));
  EXPECT_EQ(lxtest::ipcFormOf(*back), lxtest::ipcFormOf(*s));
}

TEST(RecordArchive, ControllerInfoKeepsEveryIpcFieldButNotTheInitError) {
  auto c = fullController();
  EXPECT_TRUE(LXControllerInfo::supportsSecureCoding());
  c->setLastChipsetInitError(Error::make("d", 1));
  KeyedUnarchiver u(lxtest::archiveOf(*c));
  auto back = LXControllerInfo::initWithCoder(u);
  ASSERT_TRUE(back) << (u.error() ? u.error()->description() : "");
  EXPECT_EQ(lxtest::ipcFormOf(*back), lxtest::ipcFormOf(*c)) << lxtest::ipcFormOf(*back).description();
  EXPECT_FALSE(back->lastChipsetInitError());
  EXPECT_FALSE(back->isEqual(*c)) << "the init error takes part in equality";
  c->setLastChipsetInitError(nullptr);
  EXPECT_TRUE(back->isEqual(*c));
}

TEST(RecordArchive, RecordsInsideAGraphUseTheirOwnAllowLists) {
  // The caller allows the array and the two classes; the records read their dictionaries themselves.
  auto c = fullController();
  auto s = sample(128000, "Buds");
  const Value graph(Value::Array{Value(c), Value(s)});
  Ref<Error> error;
  auto bytes = KeyedArchiver::archive(graph, &error);
  ASSERT_TRUE(bytes) << error->description();
  Value back = KeyedUnarchiver::unarchive(
      *bytes,
      {platform::kArchiveClassArray, LXControllerInfo::kClassName, LXAudioLinkQualityInfo::kClassName},
      &error);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(back, graph);
  EXPECT_TRUE(back.at(0).object<LXControllerInfo>());

  Value refused = KeyedUnarchiver::unarchive(*bytes, {platform::kArchiveClassArray, LXControllerInfo::kClassName},
                                             &error);
  EXPECT_TRUE(refused.isNil());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), platform::kArchiveErrorClassNotAllowed);
}

// What the archive holds under the record's key, and what reading it gives: never a record;
// no error when the entry is missing or unusable, the coder's own refusal when the entry
// holds a class outside the record's allow-list.
TEST(RecordArchive, EntriesThatMakeNoRecord) {
  struct Case {
    const char* name;
    std::string_view key;
    std::optional<Value> entry;  // none: the archive is empty
    int64_t error;               // 0: no error
  };
  const Case cases[] = {
      {"audio: missing", "auLQ", std::nullopt, 0},
      {"controller: missing", "ctrI", std::nullopt, 0},
      {"audio: bit rate as text", "auLQ", Value(Value::Dictionary{{"auBR", Value("fast")}}), 0},
      {"audio: not a dictionary", "auLQ", Value("auBR"), 0},
      {"controller: 5-byte address", "ctrI", Value(Value::Dictionary{{"btAd", Value(Data(5, 1))}}), 0},
      {"controller: transport out of range", "ctrI", Value(Value::Dictionary{{"hciT", Value(200u)}}), 0},
      {"controller: not a dictionary", "ctrI", Value(Data{1}), 0},
      // The audio sample allows numbers and strings in its dictionary, not data; the
      // controller information has no null in its list.
      {"audio: data", "auLQ", Value(Value::Dictionary{{"dvNm", Value(Data{1})}}), platform::kArchiveErrorClassNotAllowed},
      {"controller: null", "ctrI", Value(Value::Dictionary{{"chip", Value::null()}}), platform::kArchiveErrorClassNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedUnarchiver u(c.entry ? lxtest::archiveWith(c.key, *c.entry) : *KeyedArchiver().finish());
    const bool made = c.key == "auLQ" ? LXAudioLinkQualityInfo::initWithCoder(u) != nullptr
                                      : LXControllerInfo::initWithCoder(u) != nullptr;
    EXPECT_FALSE(made);
    EXPECT_EQ(u.error() ? u.error()->code() : 0, c.error);
  }
}
