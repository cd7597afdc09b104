// The device record's IPC form: what the writer puts, what the reader accepts and refuses,
// and a round trip of a record with every field set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/LXError.h"
#include "records/LXControllerInfo.h"
#include "records/LXDevice.h"
#include "tolvane/TolvaneError.h"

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

// An acceptable value for every plain field, distinct from field to field, so that two keys
// bound to one member would not survive the round trip.
IpcValue everyPlainField() {
  using tolvane::IpcFieldKind;
  IpcValue dict = IpcValue::makeDictionary();
  const auto fields = LXDevice::ipcFields().fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    const auto n = static_cast<uint8_t>(i + 1);
    switch (f.kind) {
      case IpcFieldKind::UInt: dict.set(f.key, IpcValue::uint64(std::min<uint64_t>(f.hi, i + 1))); break;
      case IpcFieldKind::SInt: dict.set(f.key, IpcValue::int64(-static_cast<int64_t>(i % 128) - 1)); break;
      case IpcFieldKind::Double: dict.set(f.key, IpcValue::float64(0.5 + static_cast<double>(i))); break;
      case IpcFieldKind::String: dict.set(f.key, IpcValue::string("text of " + std::string(f.key))); break;
      case IpcFieldKind::Data: dict.set(f.key, IpcValue::data(bytes(f.lo > 0 ? f.lo : 5, n))); break;
      case IpcFieldKind::DataArray:
        dict.set(f.key, IpcValue::makeArray({IpcValue::data(bytes(3, n)), IpcValue::data(bytes(3, n + 1))}));
        break;
      default: break;  // the custom and nested fields are set by the caller
    }
  }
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
  for (uint32_t type : {1u, 43u}) {
    auto device = LXDevice::init();
    LXDiscoveryTypesAddType(device->discoveryTypesInternalPtr(), type);
    LXDiscoveryTypesAddType(device->changedTypesInternalPtr(), type);
    IpcValue dict = encode(*device);
    const Data expected(device->discoveryTypesInternalPtr()->begin(), device->discoveryTypesInternalPtr()->end());
    EXPECT_EQ(dict["dsTy"], IpcValue::data(expected)) << "type " << type;
    EXPECT_EQ(dict["chTy"], IpcValue::data(expected)) << "type " << type;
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
