// Audio link quality samples: IPC and dictionary forms, equality with its hash, descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include <luxwire/core/LXError.h>
#include <luxwire/records/LXAudioLinkQualityInfo.h>
#include "tests/support/Assertions.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Error;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace {

Ref<LXAudioLinkQualityInfo> fullSample() {
  auto s = LXAudioLinkQualityInfo::init();
  s->setAosState(3);
  s->setBitRate(256000);
  s->setBtBand(16);
  s->setCodecType(20);
  s->setDeviceName(std::string("Buds"));
  s->setJitterBufferSeconds(0.02);
  s->setNoiseFloor90(-92);
  s->setRetransmitRate(0.25);
  s->setRssiAverage(-61);
  s->setSignalToNoiseRatio(31);
  return s;
}

IpcValue encode(const LXAudioLinkQualityInfo& s) {
  IpcValue dict = IpcValue::makeDictionary();
  s.encodeWithIPCObject(dict);
  return dict;
}

// The description without its leading local time.
std::string afterTime(const std::string& text, const std::string& lead) {
  const std::regex stamp(lead + R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
  std::smatch m;
  if (!std::regex_search(text, m, stamp) || m.position(0) != 0) return "<no timestamp: " + text + ">";
  return text.substr(static_cast<size_t>(m.length(0)));
}

}  // namespace

TEST(LXAudioLinkQualityInfo, WritesOnlyFieldsThatAreSet) {
  auto s = LXAudioLinkQualityInfo::init();
  EXPECT_EQ(encode(*s), IpcValue::makeDictionary());
  s->setBitRate(256000);
  EXPECT_EQ(encode(*s), IpcValue::makeDictionary({{"auBR", IpcValue::uint64(256000)}}));

  IpcValue full = encode(*fullSample());
  EXPECT_EQ(full, IpcValue::makeDictionary({
                      {"aos", IpcValue::uint64(3)},
                      {"auBR", IpcValue::uint64(256000)},
                      {"btBd", IpcValue::uint64(16)},
                      {"auCT", IpcValue::int64(20)},
                      {"dvNm", IpcValue::string("Buds")},
                      {"jtBf", IpcValue::float64(0.02)},
                      {"noFl", IpcValue::int64(-92)},
                      {"rtmR", IpcValue::float64(0.25)},
                      {"rsAv", IpcValue::int64(-61)},
                      {"snr", IpcValue::int64(31)},
                  }))
      << full.description();
}

TEST(LXAudioLinkQualityInfo, ReaderChecksKindsAndRanges) {
  struct Case {
    const char* key;
    IpcValue value;
    bool accepted;
  };
  const Case cases[] = {
      {"auCT", IpcValue::int64(127), true},   {"auCT", IpcValue::int64(-128), true},
      {"auCT", IpcValue::int64(128), false},  {"aos", IpcValue::uint64(256), false},
      {"auBR", IpcValue::uint64(0xFFFFFFFFu), true}, {"auBR", IpcValue::uint64(0x100000000u), false},
      {"dvNm", IpcValue::int64(1), false},    {"jtBf", IpcValue::int64(1), false},
      {"snr", IpcValue::string("9"), false},
  };
  for (const Case& c : cases) {
    Ref<Error> error;
    IpcValue dict = IpcValue::makeDictionary();
    dict.set(c.key, c.value);
    auto s = LXAudioLinkQualityInfo::initWithIPCObject(dict, &error);
    EXPECT_EQ(s != nullptr, c.accepted) << c.key << " " << c.value.description();
    EXPECT_EQ(error != nullptr, !c.accepted);
  }
  Ref<Error> error;
  EXPECT_FALSE(LXAudioLinkQualityInfo::initWithIPCObject(IpcValue::makeArray(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);
  EXPECT_EQ(tolvane::errorMessage(error), "IPC non-dict");
}

TEST(LXAudioLinkQualityInfo, EqualityAndHash) {
  using R = LXAudioLinkQualityInfo;
  lxtest::expectEveryFieldCounts<R>(fullSample, {
      {"aosState", [](R& r) { r.setAosState(4); }},
      {"bitRate", [](R& r) { r.setBitRate(320000); }},
      {"btBand", [](R& r) { r.setBtBand(17); }},
      {"codecType", [](R& r) { r.setCodecType(-20); }},
      {"deviceName", [](R& r) { r.setDeviceName(std::string("Pods")); }},
      {"no deviceName", [](R& r) { r.setDeviceName(std::nullopt); }},
      {"jitterBufferSeconds", [](R& r) { r.setJitterBufferSeconds(0.03); }},
      {"noiseFloor90", [](R& r) { r.setNoiseFloor90(-91); }},
      {"retransmitRate", [](R& r) { r.setRetransmitRate(0.5); }},
      {"rssiAverage", [](R& r) { r.setRssiAverage(-60); }},
      {"signalToNoiseRatio", [](R& r) { r.setSignalToNoiseRatio(30); }},
  });
  auto a = fullSample(), b = fullSample();
  b->setRetransmitRate(std::nextafter(0.25, 1.0));
  EXPECT_FALSE(a->isEqual(*b)) << "the smallest step of a double counts";

  // 0.0 and -0.0 are equal values and must hash alike.
  auto z1 = LXAudioLinkQualityInfo::init(), z2 = LXAudioLinkQualityInfo::init();
  z1->setJitterBufferSeconds(0.0);
  z2->setJitterBufferSeconds(-0.0);
  EXPECT_TRUE(z1->isEqual(*z2));
  EXPECT_EQ(z1->hash(), z2->hash());

  auto n = fullSample();
  n->setJitterBufferSeconds(std::nan(""));
  EXPECT_FALSE(n->isEqual(*n)) << "a NaN never compares equal";
}

TEST(LXAudioLinkQualityInfo, DictionaryFormRoundTrip) {
  auto s = fullSample();
  auto dict = s->dictionaryRepresentation();
  ASSERT_TRUE(dict);
  EXPECT_EQ((*dict)["auBR"], Value(256000u));
  Ref<Error> error;
  auto back = LXAudioLinkQualityInfo::initWithDictionary(*dict, &error);
  ASSERT_TRUE(back) << tolvane::errorMessage(error);
  EXPECT_TRUE(back->isEqual(*s));

  s->setRetransmitRate(std::nan(""));
  back = LXAudioLinkQualityInfo::initWithDictionary(*s->dictionaryRepresentation());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->isEqual(*s));

  // A value without an IPC form.
  error = nullptr;
  EXPECT_FALSE(LXAudioLinkQualityInfo::initWithDictionary({{"dvNm", Value(LXAudioLinkQualityInfo::init())}}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6700);
  // A convertible dictionary whose values are of the wrong kind fails in the reader.
  EXPECT_FALSE(LXAudioLinkQualityInfo::initWithDictionary({{"auCT", Value(500)}}));
}

TEST(LXAudioLinkQualityInfo, OneLineDescription) {
  auto s = LXAudioLinkQualityInfo::init();
  s->setBitRate(256000);
  EXPECT_EQ(afterTime(s->description(), "Time: "),
            ", AoS 0, BtRt 256 Kbps, Codc Unknown, Freq ?, DvNm '?', JtBf 0 ms, NsFl 0, RtmR 0%, RSSI 0, SNR 0");
  EXPECT_EQ(afterTime(fullSample()->descriptionWithLevel(21), "Time: "),
            ", AoS 3, BtRt 256 Kbps, Codc AAC-LC, Freq HRB UNII-5A, DvNm 'Buds', JtBf 20 ms, NsFl -92, RtmR 25%, "
            "RSSI -61, SNR 31");
}

TEST(LXAudioLinkQualityInfo, MultiLineDescription) {
  EXPECT_EQ(afterTime(fullSample()->descriptionWithLevel(20), "TimeStamp:       "),
            "\n"
            "AoS:             AoS Bi\n"
            "Bitrate:         256 Kbps\n"
            "Codec:           AAC-LC\n"
            "Frequency:       HRB UNII-5A\n"
            "Jitter Buffer:   20 ms\n"
            "Noise Floor:     -92\n"
            "Retransmit Rate: 25%\n"
            "RSSI Avg:        -61\n"
            "Signal-to-Noise: 31\n");
  // Only the low byte of the level chooses the form.
  auto s = LXAudioLinkQualityInfo::init();
  s->setAosState(2);
  EXPECT_NE(s->descriptionWithLevel(0x100 | 10).find("AoS:             AoS Uni\n"), std::string::npos);
  s->setAosState(1);
  EXPECT_NE(s->descriptionWithLevel(20).find("AoS:             None\n"), std::string::npos);
}

TEST(LXAudioLinkQualityInfo, CodecAndBandNames) {
  const std::pair<int8_t, const char*> codecs[] = {{0, "Unknown"}, {10, "SBC"},  {20, "AAC-LC"}, {30, "AAC-ELD"},
                                                   {40, "CVSD"},   {50, "MSBC"}, {5, "?"},       {-10, "?"}};
  for (const auto& [type, name] : codecs) EXPECT_STREQ(LXAudioCodecTypeToString(type), name);
  const std::pair<uint8_t, const char*> bands[] = {{1, "ISM2.4"}, {2, "HRB UNII-1"}, {3, "?"}, {128, "HRB UNII-5D"},
                                                   {0, "?"}};
  for (const auto& [band, name] : bands) EXPECT_STREQ(LXBTBandToString(band), name);
}
