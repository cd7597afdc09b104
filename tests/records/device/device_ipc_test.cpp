// The device record's IPC form: what the writer puts, what the reader accepts and refuses,
// and a round trip of a record with every field set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <luxwire/core/LXError.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;

namespace {

IpcValue encode(const LXDevice& device) {
  IpcValue dict = IpcValue::makeDictionary();
  device.encodeWithIPCObject(dict);
  return dict;
}

IpcValue with(std::string_view key, IpcValue value) {
  IpcValue dict = IpcValue::makeDictionary();
  dict.set(key, std::move(value));
  return dict;
}

Data bytes(size_t n, uint8_t first = 0xA1) {
  Data d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(first + i);
  return d;
}

// Decodes and returns the error (null when the record decoded).
Ref<Error> decodeError(const IpcValue& value) {
  Ref<Error> error;
  Ref<LXDevice> device = LXDevice::initWithIPCObject(value, &error);
  EXPECT_EQ(device == nullptr, error != nullptr) << "a record and an error, or neither";
  return error;
}

std::string message(const Ref<Error>& e) { return tolvane::errorMessage(e); }

// The record's plain fields as the protocol defines them, written out here rather than read
// from the record's own field table: the kind each key travels as, and for data the exact
// length (0: any length). The nested and custom keys ("chTy", "dsTy", "ctrI", "dvIn",
// "tpDv", "siId", "naEE") are not in it.
enum PlainKind { kU8, kU16, kU32, kU64, kS8, kS32, kDouble, kText, kData };
struct PlainField {
  const char* key;
  PlainKind kind;
  size_t length;
};
constexpr PlainField kPlainFields[] = {
    {"acID", kText, 0}, {"avCp", kU8, 0}, {"aStS", kS32, 0}, {"aaCp", kU8, 0}, {"batM", kU16, 0},
    {"batL", kU16, 0}, {"batR", kU16, 0}, {"batC", kU16, 0}, {"blAd", kData, 6}, {"blAt", kDouble, 0},
    {"blATM", kU64, 0}, {"blAM", kData, 0}, {"blCh", kS32, 0}, {"blRS", kS32, 0}, {"btAd", kData, 6},
    {"cVer", kText, 0}, {"chFl", kU64, 0}, {"clRS", kS8, 0}, {"clrI", kU16, 0}, {"CnS", kU32, 0}, {"cdCp", kU8, 0},
    {"cnID", kText, 0}, {"dvFl", kU64, 0}, {"dvTy", kU8, 0}, {"dsFl", kU64, 0}, {"dtAL", kS8, 0}, {"dtAR", kS8, 0},
    {"dtCa", kS8, 0}, {"eCCp", kU8, 0}, {"frmV", kText, 0}, {"id", kText, 0}, {"inV", kU16, 0}, {"idsI", kText, 0},
    {"leNm", kText, 0}, {"micM", kS8, 0}, {"md", kText, 0}, {"mCCp", kU8, 0}, {"nm", kText, 0}, {"dPrP", kS32, 0},
    {"dScP", kS32, 0}, {"dPlM", kS8, 0}, {"pid", kU32, 0}, {"prN", kText, 0}, {"sn", kText, 0}, {"snLe", kText, 0},
    {"snRi", kText, 0}, {"srMd", kS8, 0}, {"supS", kU32, 0}, {"TxAd", kData, 6}, {"vid", kU16, 0},
    {"vidS", kU8, 0}, {"adFl", kU8, 0}, {"adTa", kData, 0}, {"adMl", kU8, 0}, {"adVs", kU8, 0}, {"adH1", kU16, 0},
    {"adH2", kU16, 0}, {"adH3", kU16, 0}, {"adH4", kU16, 0}, {"adCd", kU8, 0}, {"apAT", kData, 3},
    {"apSF", kU8, 0}, {"apTC", kU8, 0}, {"apTF", kU8, 0}, {"apTI", kU32, 0}, {"hkCa", kU16, 0}, {"hkCV", kU8, 0},
    {"hkCN", kU8, 0}, {"hkDI", kData, 6}, {"hkFl", kU8, 0}, {"hkS1", kU16, 0}, {"hkSH", kU32, 0},
    {"hkAI", kData, 6}, {"hkAT", kData, 4}, {"hkII", kU16, 0}, {"hkS2", kU16, 0}, {"hkVa", kU64, 0},
    {"nbAF", kU32, 0}, {"nbAc", kU8, 0}, {"nbAT", kData, 3}, {"nbIF", kU32, 0}, {"nb2Fe", kU8, 0},
    {"nb2F", kU8, 0}, {"nb2A", kData, 0}, {"nb2Ai", kData, 0}, {"nb2Ic", kU8, 0}, {"nb2It", kU8, 0},
    {"nb2Ir", kU8, 0}, {"odBS", kU8, 0}, {"odDM", kU8, 0}, {"odNO", kData, 0}, {"odPI", kU32, 0},
    {"odPK", kData, 0}, {"ppPI", kU32, 0}, {"ppST", kU8, 0}, {"prSt", kU8, 0}, {"txP1", kU8, 0}, {"txP2", kU8, 0},
    {"txP3", kU8, 0}, {"psCa", kU8, 0}, {"psCA", kData, 0}, {"psDa", kData, 0}, {"psFl", kU8, 0}, {"psMP", kS8, 0},
    {"psPI", kU32, 0}, {"psPS", kU16, 0}, {"psSH", kData, 0}, {"psST", kU8, 0}, {"psVI", kU16, 0},
    {"psVs", kU8, 0}, {"saAd", kData, 0}, {"saAi", kData, 3}, {"saSg", kData, 56}, {"saVs", kU8, 0},
    {"ssCp", kU8, 0}, {"HaSp", kS8, 0}, {"HtSp", kS8, 0}, {"suA", kU8, 0}, {"blb", kData, 0}, {"siCl", kU8, 0},
    {"siFl", kU8, 0}, {"siPI", kU32, 0}, {"siPC", kData, 1}, {"siUC", kData, 0}, {"tpCS", kU8, 0},
    {"tpSt", kU8, 0}, {"nawT", kU8, 0}, {"nawS", kU8, 0}, {"nawA", kData, 3}, {"nawC", kData, 1},
};

uint64_t unsignedMax(PlainKind kind) {
  switch (kind) {
    case kU8: return UINT8_MAX;
    case kU16: return UINT16_MAX;
    case kU32: return UINT32_MAX;
    default: return UINT64_MAX;
  }
}

// An acceptable value for every plain field, distinct from field to field, so that two keys
// bound to one member would not survive the round trip.
IpcValue everyPlainField() {
  IpcValue dict = IpcValue::makeDictionary();
  for (size_t i = 0; i < std::size(kPlainFields); ++i) {
    const PlainField& f = kPlainFields[i];
    const auto n = static_cast<uint8_t>(i + 1);
    switch (f.kind) {
      case kU8: case kU16: case kU32: case kU64:
        dict.set(f.key, IpcValue::uint64(std::min<uint64_t>(unsignedMax(f.kind), i + 1)));
        break;
      case kS8: case kS32: dict.set(f.key, IpcValue::int64(-static_cast<int64_t>(i % 128) - 1)); break;
      case kDouble: dict.set(f.key, IpcValue::float64(0.5 + static_cast<double>(i))); break;
      case kText: dict.set(f.key, IpcValue::string("text of " + std::string(f.key))); break;
      case kData: dict.set(f.key, IpcValue::data(bytes(f.length > 0 ? f.length : 5, n))); break;
    }
  }
  dict.set("siId", IpcValue::makeArray({IpcValue::data(bytes(3, 0x31)), IpcValue::data(bytes(3, 0x32))}));
  return dict;
}

}  // namespace

// ---- Writer ----

TEST(LXDeviceWriter, EmptyRecordWritesOnlyTheTwoTypeSets) {
  IpcValue dict = encode(*LXDevice::init());
  EXPECT_EQ(dict, IpcValue::makeDictionary({{"dsTy", IpcValue::data(Data{0})}, {"chTy", IpcValue::data(Data{0})}}))
      << dict.description();
}

TEST(LXDeviceWriter, TypeSetsTravelAsSixBytesOnceAnyTypeIsSet) {
  // Type 1 is the high bit of the first byte, 43 the 0x20 bit of the sixth.
  const std::pair<uint32_t, Data> cases[] = {{1, Data{0x80, 0, 0, 0, 0, 0}}, {43, Data{0, 0, 0, 0, 0, 0x20}}};
  for (const auto& [type, expected] : cases) {
    auto device = LXDevice::init();
    LXDiscoveryTypesAddType(device->discoveryTypesInternalPtr(), type);
    LXDiscoveryTypesAddType(device->changedTypesInternalPtr(), type);
    LXDiscoveryTypesAddType(device->changedTypesInternalPtr(), 8);
    IpcValue dict = encode(*device);
    Data changed = expected;
    changed[0] |= 0x01;  // type 8
    EXPECT_EQ(dict["dsTy"], IpcValue::data(expected)) << "type " << type;
    EXPECT_EQ(dict["chTy"], IpcValue::data(changed)) << "type " << type;
  }
}

TEST(LXDeviceWriter, WritesOnlySetFieldsWithTheirSignedness) {
  auto device = LXDevice::init();
  device->setClassicRSSI(-60);
  device->setBleRSSI(-55);
  device->setProductID(0x2002);
  device->setDwellnetV2Value(std::numeric_limits<uint64_t>::max());
  device->setName(std::string());
  device->setBleVantorManufacturerData(Data{});
  device->setBleAdvertisementTimestamp(std::nan(""));
  device->setEnableEPAForLEAdvertisement(1);
  // Fields that the IPC form does not carry.
  device->setRemoteHostID(std::string("host"));
  device->setBleAdvertisementData(bytes(8));
  device->setLastSeenTicks(77);
  device->setInternalFlags(0x6);
  device->setNearbyInfoV2EncryptedData(bytes(4));
  device->setSafetyAlertsSegmentSegmentNumber(2);
  device->setLeaVersion(bytes(2));

  IpcValue dict = encode(*device);
  EXPECT_EQ(dict["clRS"], IpcValue::int64(-60));
  EXPECT_EQ(dict["blRS"], IpcValue::int64(-55));
  EXPECT_EQ(dict["pid"], IpcValue::uint64(0x2002));
  EXPECT_EQ(dict["hkVa"], IpcValue::uint64(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(dict["nm"], IpcValue::string(""));
  EXPECT_EQ(dict["blAM"], IpcValue::data(Data{}));
  ASSERT_TRUE(dict["blAt"].asDouble());
  EXPECT_TRUE(std::isnan(*dict["blAt"].asDouble()));
  std::set<std::string> keys;
  for (const auto& [key, value] : *dict.asDictionary()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"blAM", "blAt", "blRS", "chTy", "clRS", "dsTy", "hkVa", "nm", "pid"}));
}

TEST(LXDeviceWriter, ZeroDoublesAreNotWritten) {
  for (double zero : {0.0, -0.0}) {
    auto device = LXDevice::init();
    device->setBleAdvertisementTimestamp(zero);
    EXPECT_FALSE(encode(*device).contains("blAt"));
  }
}

// Data that every reader would refuse is left out, so the rest of the device still arrives.
TEST(LXDeviceWriter, SkipsFixedLengthDataOfTheWrongLength) {
  auto device = LXDevice::init();
  device->setIdentifier(std::string("dev-1"));
  device->setBtAddressData(bytes(5));
  device->setSafetyAlertsSegmentAlertData(bytes(1));
  device->setNearbyActionNoWakeConfigData(bytes(2));
  device->setSpatialInteractionIdentifiers(std::vector<Data>{bytes(3), bytes(4)});
  IpcValue dict = encode(*device);
  EXPECT_FALSE(dict.contains("btAd"));
  EXPECT_FALSE(dict.contains("nawC"));
  EXPECT_EQ(dict["siId"], IpcValue::makeArray({IpcValue::data(bytes(3))}));

  Ref<Error> error;
  auto back = LXDevice::initWithIPCObject(dict, &error);
  ASSERT_TRUE(back) << message(error);
  EXPECT_EQ(back->identifier(), "dev-1");
}

// ---- Reader ----

TEST(LXDeviceReader, EmptyDictionaryGivesAnEmptyRecord) {
  Ref<Error> error;
  auto device = LXDevice::initWithIPCObject(IpcValue::makeDictionary(), &error);
  ASSERT_TRUE(device) << message(error);
  EXPECT_EQ(encode(*device), encode(*LXDevice::init()));
  EXPECT_FALSE(device->deviceInfo());
  EXPECT_EQ(*device->discoveryTypesInternalPtr(), LXDiscoveryTypesInternal{});
}

TEST(LXDeviceReader, RefusesWhatIsNotADictionary) {
  for (const IpcValue& value : {IpcValue(), IpcValue::null(), IpcValue::makeArray(), IpcValue::string("x")}) {
    Ref<Error> error = decodeError(value);
    ASSERT_TRUE(error) << value.description();
    EXPECT_EQ(error->domain(), LXErrorDomain);
    EXPECT_EQ(error->code(), -6756);
    EXPECT_EQ(message(error), "IPC non-dict");
  }
}

// Each integer width at both bounds and one past, through both IPC integer kinds.
TEST(LXDeviceReader, IntegerRangesByWidth) {
  constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
  constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* key;
    IpcValue value;
    bool accepted;
  };
  const Case cases[] = {
      {"dvTy", IpcValue::uint64(255), true},         {"dvTy", IpcValue::int64(255), true},
      {"dvTy", IpcValue::uint64(256), false},        {"dvTy", IpcValue::int64(-1), false},
      {"batM", IpcValue::uint64(65535), true},       {"batM", IpcValue::uint64(65536), false},
      {"pid", IpcValue::uint64(4294967295u), true},  {"pid", IpcValue::uint64(4294967296u), false},
      {"dvFl", IpcValue::uint64(UINT64_MAX), true},  {"dvFl", IpcValue::int64(-1), false},
      {"clRS", IpcValue::int64(-128), true},         {"clRS", IpcValue::int64(127), true},
      {"clRS", IpcValue::int64(-129), false},        {"clRS", IpcValue::int64(128), false},
      {"clRS", IpcValue::uint64(200), false},        {"clRS", IpcValue::uint64(100), true},
      {"blRS", IpcValue::int64(kI32Min), true},      {"blRS", IpcValue::int64(kI32Max), true},
      {"blRS", IpcValue::int64(kI32Min - 1), false}, {"blRS", IpcValue::int64(kI32Max + 1), false},
      {"psMP", IpcValue::int64(-128), true},         {"psMP", IpcValue::int64(128), false},
      {"hkVa", IpcValue::uint64(UINT64_MAX), true},  {"nawS", IpcValue::uint64(256), false},
  };
  for (const Case& c : cases) {
    Ref<Error> error = decodeError(with(c.key, c.value));
    EXPECT_EQ(error == nullptr, c.accepted) << c.key << " = " << c.value.description() << ": " << message(error);
    if (error) {
      EXPECT_EQ(error->code(), tolvane::kTolvaneRangeErr) << c.key;
      EXPECT_NE(message(error).find(c.key), std::string::npos) << message(error);
    }
  }
  auto device = LXDevice::initWithIPCObject(with("clRS", IpcValue::int64(-60)));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->classicRSSI(), -60);

  // Every integer field of the protocol at its bounds and one past them.
  for (const PlainField& f : kPlainFields) {
    SCOPED_TRACE(f.key);
    switch (f.kind) {
      case kU8: case kU16: case kU32: case kU64: {
        const uint64_t max = unsignedMax(f.kind);
        EXPECT_FALSE(decodeError(with(f.key, IpcValue::uint64(max))));
        if (max != UINT64_MAX) {
          EXPECT_TRUE(decodeError(with(f.key, IpcValue::uint64(max + 1))));
        }
        EXPECT_TRUE(decodeError(with(f.key, IpcValue::int64(-1))));
        break;
      }
      case kS8: case kS32: {
        const int64_t max = f.kind == kS8 ? INT8_MAX : INT32_MAX, min = f.kind == kS8 ? INT8_MIN : INT32_MIN;
        EXPECT_FALSE(decodeError(with(f.key, IpcValue::int64(min))));
        EXPECT_FALSE(decodeError(with(f.key, IpcValue::int64(max))));
        EXPECT_TRUE(decodeError(with(f.key, IpcValue::int64(min - 1))));
        EXPECT_TRUE(decodeError(with(f.key, IpcValue::int64(max + 1))));
        break;
      }
      default: break;
    }
  }
}

TEST(LXDeviceReader, RefusesValuesOfTheWrongKind) {
  struct Case {
    const char* key;
    IpcValue value;
  };
  const Case cases[] = {
      {"nm", IpcValue::int64(1)},          {"id", IpcValue::data(bytes(2))},     {"pid", IpcValue::string("7")},
      {"dvTy", IpcValue::boolean(true)},   {"blRS", IpcValue::float64(-40.0)},   {"blAt", IpcValue::int64(5)},
      {"blAM", IpcValue::string("bytes")}, {"naEE", IpcValue::int64(1)},         {"ctrI", IpcValue::makeArray()},
      {"tpDv", IpcValue::makeDictionary()}, {"siId", IpcValue::data(bytes(3))},
  };
  for (const Case& c : cases) {
    Ref<Error> error = decodeError(with(c.key, c.value));
    ASSERT_TRUE(error) << c.key;
    EXPECT_EQ(error->code(), tolvane::kTolvaneTypeErr) << c.key;
    EXPECT_NE(message(error).find(c.key), std::string::npos) << message(error);
  }
}

TEST(LXDeviceReader, FixedLengthDataExactlyAndOffByOne) {
  const std::pair<const char*, size_t> fixed[] = {
      {"btAd", 6}, {"blAd", 6}, {"TxAd", 6}, {"apAT", 3}, {"hkDI", 6}, {"hkAI", 6}, {"hkAT", 4},
      {"nbAT", 3}, {"nawA", 3}, {"nawC", 1}, {"saAi", 3}, {"saSg", 56}, {"siPC", 1},
  };
  for (const auto& [key, length] : fixed) {
    EXPECT_FALSE(decodeError(with(key, IpcValue::data(bytes(length))))) << key;
    for (size_t wrong : {length - 1, length + 1}) {
      Ref<Error> error = decodeError(with(key, IpcValue::data(bytes(wrong))));
      ASSERT_TRUE(error) << key << " of " << wrong;
      EXPECT_EQ(error->code(), tolvane::kTolvaneSizeErr);
      EXPECT_NE(message(error).find(key), std::string::npos) << message(error);
    }
  }
  for (const char* key : {"adTa", "nb2A", "nb2Ai", "odNO", "odPK", "psCA", "psDa", "psSH", "saAd", "blb", "siUC",
                          "blAM"}) {
    for (size_t length : {0u, 1u, 57u}) EXPECT_FALSE(decodeError(with(key, IpcValue::data(bytes(length))))) << key;
  }
}

// Decoder errors say which key and what was wrong, never the bytes themselves.
TEST(LXDeviceReader, ErrorsDoNotShowTheRefusedBytes) {
  const Data secret{0xDE, 0xAD, 0xBE, 0xEF, 0x42};
  Ref<Error> error = decodeError(with("btAd", IpcValue::data(secret)));
  ASSERT_TRUE(error);
  const std::string text = message(error) + error->description();
  EXPECT_NE(text.find("btAd"), std::string::npos);
  EXPECT_NE(text.find('5'), std::string::npos) << "the length found";
  for (const char* hex : {"dead", "DEAD", "beef", "BEEF", "de ad", "DE:AD"})
    EXPECT_EQ(text.find(hex), std::string::npos) << text;
}

TEST(LXDeviceReader, TypeSetForms) {
  struct Case {
    IpcValue value;
    LXDiscoveryTypesInternal expected;
  };
  const Case cases[] = {
      {IpcValue::data(Data{1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6}},
      {IpcValue::data(Data{0}), {}},
      {IpcValue::data(Data{0x80, 0x01}), {0x80, 0x01, 0, 0, 0, 0}},
      {IpcValue::string("abcdef"), {}},
      {IpcValue::uint64(5), {}},
  };
  for (const Case& c : cases) {
    for (const char* key : {"dsTy", "chTy"}) {
      Ref<Error> error;
      auto device = LXDevice::initWithIPCObject(with(key, c.value), &error);
      ASSERT_TRUE(device) << key << " " << c.value.description() << ": " << message(error);
      const LXDiscoveryTypesInternal& set = std::string_view(key) == "dsTy" ? *device->discoveryTypesInternalPtr()
                                                                            : *device->changedTypesInternalPtr();
      EXPECT_EQ(set, c.expected) << key << " " << c.value.description();
    }
  }
}

TEST(LXDeviceReader, NestedControllerInfoFailingFailsTheRecord) {
  IpcValue good = IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}, {"btAd", IpcValue::data(bytes(6))}});
  auto device = LXDevice::initWithIPCObject(with("ctrI", good));
  ASSERT_TRUE(device && device->controllerInfo());
  EXPECT_EQ(device->controllerInfo()->bluetoothState(), 5);

  IpcValue bad = good;
  bad.set("lmpV", IpcValue::uint64(256));
  Ref<Error> error = decodeError(with("ctrI", bad));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), tolvane::kTolvaneRangeErr);
  EXPECT_NE(message(error).find("ctrI"), std::string::npos) << message(error);
  EXPECT_NE(message(error).find("lmpV"), std::string::npos) << message(error);
}

TEST(LXDeviceReader, SpatialIdentifierElementLengths) {
  auto ids = [](std::vector<size_t> lengths) {
    IpcValue array = IpcValue::makeArray();
    for (size_t n : lengths) array.append(IpcValue::data(bytes(n)));
    return with("siId", array);
  };
  auto device = LXDevice::initWithIPCObject(ids({3, 3}));
  ASSERT_TRUE(device && device->spatialInteractionIdentifiers());
  EXPECT_EQ(device->spatialInteractionIdentifiers()->size(), 2u);
  for (auto lengths : {std::vector<size_t>{3, 2}, std::vector<size_t>{4}, std::vector<size_t>{0}}) {
    Ref<Error> error = decodeError(ids(lengths));
    ASSERT_TRUE(error);
    EXPECT_NE(message(error).find("siId"), std::string::npos) << message(error);
  }
  EXPECT_TRUE(decodeError(with("siId", IpcValue::makeArray({IpcValue::string("abc")}))));
}

TEST(LXDeviceReader, TipiDevicesNestAndFailAsAWhole) {
  IpcValue inner = IpcValue::makeDictionary({{"id", IpcValue::string("left")}});
  auto device = LXDevice::initWithIPCObject(with("tpDv", IpcValue::makeArray({inner, inner})));
  ASSERT_TRUE(device && device->tipiDevices());
  ASSERT_EQ(device->tipiDevices()->size(), 2u);
  EXPECT_EQ((*device->tipiDevices())[1]->identifier(), "left");

  IpcValue badInner = IpcValue::makeDictionary({{"nm", IpcValue::int64(3)}});
  Ref<Error> error = decodeError(with("tpDv", IpcValue::makeArray({inner, badInner})));
  ASSERT_TRUE(error);
  EXPECT_NE(message(error).find("tpDv"), std::string::npos) << message(error);
  EXPECT_NE(message(error).find("nm"), std::string::npos) << message(error);
}

// Devices nested in "tpDv" are read up to kLXDeviceMaxTipiNesting levels below a record; one
// more level fails cleanly instead of recursing on.
TEST(LXDeviceReader, TipiNestingIsBounded) {
  auto nested = [](int levels) {
    IpcValue dict = IpcValue::makeDictionary({{"id", IpcValue::string("leaf")}});
    for (int i = 0; i < levels; ++i) dict = with("tpDv", IpcValue::makeArray({dict}));
    return dict;
  };
  EXPECT_FALSE(decodeError(nested(kLXDeviceMaxTipiNesting)));
  Ref<Error> error = decodeError(nested(kLXDeviceMaxTipiNesting + 1));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);
  EXPECT_NE(message(error).find("nested deeper than 8 levels"), std::string::npos) << message(error);
  // A record may be read again after a failure deep inside (the level count unwinds).
  EXPECT_FALSE(decodeError(nested(kLXDeviceMaxTipiNesting)));
}

// A record that holds itself as a tipi device is written to the bounded depth, and what is
// written reads back.
TEST(LXDeviceWriter, SelfNestedTipiDevicesAreWrittenToTheBound) {
  auto device = LXDevice::init();
  device->setIdentifier(std::string("loop"));
  device->setTipiDevices(LXDevice::DeviceArray{device});
  IpcValue dict = encode(*device);
  device->setTipiDevices(std::nullopt);  // break the cycle for the test's own cleanup

  int levels = 0;
  for (const IpcValue* d = &dict; d->contains("tpDv"); d = &(*d)["tpDv"].at(0)) ++levels;
  EXPECT_EQ(levels, kLXDeviceMaxTipiNesting);
  Ref<Error> error;
  EXPECT_TRUE(LXDevice::initWithIPCObject(dict, &error)) << message(error);
}

TEST(LXDeviceReader, DeviceInfoConversionFailures) {
  struct Case {
    IpcValue value;
    int64_t code;
    std::string text;
  };
  IpcValue deep = IpcValue::makeDictionary({{"x", IpcValue::uint64(1)}});
  for (int i = 1; i < kLXDeviceInfoMaxDepth + 1; ++i) deep = with("x", deep);
  const Case cases[] = {
      {IpcValue::makeArray(), -6756, "Bad DeviceInfo IPC type"},
      {IpcValue::int64(4), -6756, "Bad DeviceInfo IPC type"},
      {with("fd", IpcValue::copyFd(STDERR_FILENO)), -6732, "IPC->Vx failed"},
      {deep, -6756, "Bad DeviceInfo IPC depth: more than 16 levels"},
  };
  for (const Case& c : cases) {
    Ref<Error> error = decodeError(with("dvIn", c.value));
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->domain(), LXErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(message(error), c.text);
  }

  auto empty = LXDevice::initWithIPCObject(with("dvIn", IpcValue::makeDictionary()));
  ASSERT_TRUE(empty && empty->deviceInfo());
  EXPECT_TRUE(empty->deviceInfo()->empty());
  empty->setAclLinkState(2);  // the dictionary read is the record's own, changeable one
  EXPECT_EQ(empty->aclLinkState(), 2);
}

// The information dictionary is read between "dvFl" and "dvTy": the first bad key in that
// order names the error.
TEST(LXDeviceReader, ReadsInTableOrder) {
  IpcValue dict = IpcValue::makeDictionary({
      {"dvIn", IpcValue::makeArray()},
      {"dvTy", IpcValue::uint64(999)},
  });
  EXPECT_EQ(message(decodeError(dict)), "Bad DeviceInfo IPC type");
  dict.set("dvFl", IpcValue::string("flags"));
  EXPECT_NE(message(decodeError(dict)).find("dvFl"), std::string::npos);

  // A bad key late in the table still drops the whole record.
  IpcValue late = everyPlainField();
  late.set("nawC", IpcValue::data(bytes(2)));
  EXPECT_TRUE(decodeError(late));
  EXPECT_FALSE(LXDevice::initWithIPCObject(late, nullptr));
}

TEST(LXDeviceReader, EnableEPAIsReadButNeverWritten) {
  auto device = LXDevice::initWithIPCObject(with("naEE", IpcValue::boolean(true)));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->enableEPAForLEAdvertisement(), 1);
  auto back = LXDevice::initWithIPCObject(encode(*device));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->enableEPAForLEAdvertisement(), 0);
}

// ---- Round trip ----

TEST(LXDeviceRoundTrip, EveryKeyOfTheRecordTravels) {
  const std::set<std::string_view> expected = {
      "acID", "avCp", "aStS", "aaCp", "batM", "batL", "batR", "batC", "blAd", "blAt", "blATM", "blAM", "blCh",
      "blRS", "btAd", "cVer", "chFl", "chTy", "clRS", "clrI", "CnS", "cdCp", "cnID", "ctrI", "dvFl", "dvIn",
      "dvTy", "dsFl", "dsTy", "dtAL", "dtAR", "dtCa", "eCCp", "frmV", "id", "inV", "idsI", "leNm", "micM",
      "md", "mCCp", "nm", "dPrP", "dScP", "dPlM", "pid", "prN", "sn", "snLe", "snRi", "srMd", "supS", "TxAd",
      "vid", "vidS", "adFl", "adTa", "adMl", "adVs", "adH1", "adH2", "adH3", "adH4", "adCd", "apAT", "apSF",
      "apTC", "apTF", "apTI", "hkCa", "hkCV", "hkCN", "hkDI", "hkFl", "hkS1", "hkSH", "hkAI", "hkAT", "hkII",
      "hkS2", "hkVa", "nbAF", "nbAc", "nbAT", "nbIF", "nb2Fe", "nb2F", "nb2A", "nb2Ai", "nb2Ic", "nb2It",
      "nb2Ir", "odBS", "odDM", "odNO", "odPI", "odPK", "ppPI", "ppST", "prSt", "txP1", "txP2", "txP3", "psCa",
      "psCA", "psDa", "psFl", "psMP", "psPI", "psPS", "psSH", "psST", "psVI", "psVs", "saAd", "saAi", "saSg",
      "saVs", "ssCp", "HaSp", "HtSp", "suA", "blb", "siCl", "siFl", "siId", "siPI", "siPC", "siUC", "tpCS",
      "tpDv", "tpSt", "nawT", "nawS", "nawA", "nawC", "naEE",
  };
  std::set<std::string_view> actual;
  for (const auto& f : LXDevice::ipcFields().fields()) actual.insert(f.key);
  EXPECT_EQ(actual, expected);
  // The plain fields of this test and the nested and custom keys are the same list.
  std::set<std::string_view> described = {"chTy", "dsTy", "ctrI", "dvIn", "tpDv", "siId", "naEE"};
  for (const PlainField& f : kPlainFields) EXPECT_TRUE(described.insert(f.key).second) << f.key;
  EXPECT_EQ(described, expected);
}

TEST(LXDeviceRoundTrip, FullyPopulatedRecordComesBackWhole) {
  IpcValue dict = everyPlainField();
  dict.set("dsTy", IpcValue::data(Data{0x80, 0, 0, 0, 0, 0x20}));
  dict.set("chTy", IpcValue::data(Data{0, 0x40, 0, 0, 0, 0}));
  IpcValue controller = IpcValue::makeDictionary({
      {"pwrS", IpcValue::int64(5)},
      {"chip", IpcValue::string("chip-7")},
      {"btAd", IpcValue::data(bytes(6))},
      {"auLQ", IpcValue::makeArray({IpcValue::makeDictionary({{"auBR", IpcValue::uint64(256000)}})})},
  });
  dict.set("ctrI", controller);
  IpcValue tipi = IpcValue::makeDictionary({{"id", IpcValue::string("right")},
                                            {"dsTy", IpcValue::data(Data{0})},
                                            {"chTy", IpcValue::data(Data{0})}});
  dict.set("tpDv", IpcValue::makeArray({tipi}));
  dict.set("dvIn", IpcValue::makeDictionary({
                       {"aLS", IpcValue::uint64(3)},
                       {"dsAP", IpcValue::int64(-20)},
                       {"m", IpcValue::data(bytes(16))},
                       {"btV", IpcValue::string("5.3")},
                       {"w", IpcValue::float64(0.25)},
                   }));

  Ref<Error> error;
  auto device = LXDevice::initWithIPCObject(dict, &error);
  ASSERT_TRUE(device) << message(error);
  IpcValue again = encode(*device);
  EXPECT_EQ(again, dict) << "sent:     " << dict.description() << "\nreceived: " << again.description();
  EXPECT_EQ(again.count(), 136u) << "every key but naEE";

  // Spot checks that keys land in their own fields.
  EXPECT_EQ(device->identifier(), "text of id");
  EXPECT_EQ(device->proximityServiceCategory(), *dict["psCa"].asUInt64());
  EXPECT_EQ(device->proximityServiceClassicAddress(), *dict["psCA"].asData());
  EXPECT_EQ(device->safetyAlertsVersion(), *dict["saVs"].asUInt64());
  EXPECT_EQ(device->nearbyInfoV2InvitationRouteType(), *dict["nb2Ir"].asUInt64());
  EXPECT_EQ(device->dsActionMeasuredPower(), -20);
  EXPECT_EQ(device->btVersion(), "5.3");
}
