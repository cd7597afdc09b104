// The spatial-interaction session's records: the ranging measurement's IPC form and
// description, the device timestamp entry's description, the peer entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/sessions/LXSpatialInteractionDeviceTimestampInfo.h>
#include <luxwire/sessions/LXSpatialInteractionPeerInfoClient.h>
#include <luxwire/sessions/LXSpatialMeasurement.h>
#include <luxwire/tolvane/IpcCodec.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace {

IpcValue encoded(const LXSpatialMeasurement& m) {
  IpcValue d = IpcValue::makeDictionary();
  m.encodeWithIPCObject(d);
  return d;
}

TEST(SpatialMeasurement, EachKeyWrittenAndReadBack) {
  auto m = LXSpatialMeasurement::init();
  EXPECT_EQ(encoded(*m), IpcValue::makeDictionary());  // zeros and absent values write nothing
  m->setDistanceMeters(1.5);
  m->setDistanceError(0.25);
  m->setError(LXErrorF(-6705, "ranging failed"));
  m->setFlags(5);
  m->setHorizontalAngle(-0.5);
  m->setHorizontalError(0.125);
  m->setIdentifier("peer-1");
  m->setVerticalAngle(0.75);
  m->setVerticalError(0.0625);
  m->setTimestampTicks(UINT64_MAX);
  m->setPtsScore(9.0);  // never transferred
  const IpcValue form = encoded(*m);
  EXPECT_EQ(form["dM"], IpcValue::float64(1.5));
  EXPECT_EQ(form["dE"], IpcValue::float64(0.25));
  EXPECT_EQ(form["flgs"], IpcValue::uint64(5));
  EXPECT_EQ(form["hA"], IpcValue::float64(-0.5));
  EXPECT_EQ(form["id"], IpcValue::string("peer-1"));
  EXPECT_EQ(form["ts"], IpcValue::uint64(UINT64_MAX));
  EXPECT_EQ(form["errC"], IpcValue::int64(-6705));
  EXPECT_FALSE(form.contains("pts"));

  Ref<platform::Error> error;
  auto back = LXSpatialMeasurement::initWithIPCObject(form, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(encoded(*back), form);
  EXPECT_EQ(back->ptsScore(), 0.0);
  ASSERT_TRUE(back->error());
  EXPECT_EQ(back->error()->code(), -6705);
}

TEST(SpatialMeasurement, ReaderRefusesWrongKindsAndRanges) {
  struct Case {
    const char* name;
    IpcValue value;
    bool accepted;
  };
  const Case cases[] = {
      {"empty", IpcValue::makeDictionary(), true},
      {"NaN distance", IpcValue::makeDictionary({{"dM", IpcValue::float64(std::nan(""))}}), true},
      {"flags at the top", IpcValue::makeDictionary({{"flgs", IpcValue::uint64(UINT32_MAX)}}), true},
      {"flags past 32 bits", IpcValue::makeDictionary({{"flgs", IpcValue::uint64(uint64_t{1} << 32)}}), false},
      {"distance as text", IpcValue::makeDictionary({{"dM", IpcValue::string("1")}}), false},
      {"identifier as number", IpcValue::makeDictionary({{"id", IpcValue::int64(1)}}), false},
      {"ticks negative", IpcValue::makeDictionary({{"ts", IpcValue::int64(-1)}}), false},
      {"error code as text", IpcValue::makeDictionary({{"errC", IpcValue::string("x")}}), false},
      {"not a dictionary", IpcValue::makeArray(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<platform::Error> error;
    auto m = LXSpatialMeasurement::initWithIPCObject(c.value, &error);
    EXPECT_EQ(static_cast<bool>(m), c.accepted);
    EXPECT_EQ(static_cast<bool>(error), !c.accepted);
  }
  Ref<platform::Error> error;
  LXSpatialMeasurement::initWithIPCObject(IpcValue::int64(3), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);

  // A NaN distance is written; 0 is not.
  auto nan = LXSpatialMeasurement::init();
  nan->setDistanceMeters(std::nan(""));
  EXPECT_TRUE(encoded(*nan).contains("dM"));
}

TEST(SpatialMeasurement, Description) {
  auto m = LXSpatialMeasurement::init();
  m->setIdentifier("p");
  m->setDistanceMeters(2.5);
  m->setHorizontalAngle(0.1);
  m->setVerticalAngle(-0.2);
  EXPECT_EQ(m->description(), "ID p, D 2.500 m, H 0.100, V -0.200");
  m->setFlags(5);
  EXPECT_EQ(m->description(), "ID p, D 2.500 m, H 0.100, V -0.200, 0x5 < D V >");
  m->setError(LXErrorF(-6705, "x"));
  EXPECT_NE(m->description().find(", 0x5 < D V >, "), std::string::npos) << m->description();
}

TEST(SpatialTimestampInfo, DescriptionByLevel) {
  // The formatter reads the time zone once, when it is first used.
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = LXSpatialInteractionDeviceTimestampInfo::init();
  EXPECT_EQ(t->description(), "");
  t->setReason(4);
  EXPECT_EQ(t->description(), " siTR 0x4 < MatchPeer >");
  t->setTimestamp(86400.25);
  t->setDuplicateCount(3);
  EXPECT_EQ(t->description(), "siTT 86400.250000 siTR 0x4 < MatchPeer > siTD 3");
  EXPECT_EQ(t->descriptionWithLevel(6), t->description());
  EXPECT_EQ(t->descriptionWithLevel(5), "siTT 1970-01-02 00:00:00.250 siTR 0x4 < MatchPeer > siTD 3");
  t->setTimestamp(1.9996);  // rounds up into the next second
  EXPECT_EQ(t->descriptionWithLevel(0).substr(0, 28), "siTT 1970-01-01 00:00:02.000");
}

TEST(SpatialPeerInfo, StoresCopies) {
  auto p = LXSpatialInteractionPeerInfoClient::init();
  Data token{1, 2, 3};
  platform::Value::Dictionary info{{"k", platform::Value(std::string("v"))}};
  p->setPeerID(0x10001);
  p->setUwbTokenFlags(2);
  p->setTokenData(token);
  p->setUserInfo(info);
  token[0] = 9;
  info.clear();
  EXPECT_EQ(p->peerID(), 0x10001u);
  EXPECT_EQ(p->uwbTokenFlags(), 2u);
  EXPECT_EQ(p->tokenData(), (Data{1, 2, 3}));
  ASSERT_TRUE(p->userInfo());
  EXPECT_EQ(p->userInfo()->size(), 1u);
}

}  // namespace
