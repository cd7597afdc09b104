// The device record's dictionary, archive and launch-event forms: round trips over the whole
// field table at the extremes of every width, what each form drops, the archive's allow-list
// and limits, and the launch-event rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/archive/KeyedUnarchiver.h>
#include <luxwire/records/LXAudioLinkQualityInfo.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>
#include "tests/support/RecordForms.h"
#include <luxwire/tolvane/IpcValueConversion.h>
#include <luxwire/tolvane/SecretKeys.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Ref;
using platform::Value;

namespace {

IpcValue encode(const LXDevice& device) { return lxtest::ipcFormOf(device); }

Data bytes(size_t n, uint8_t first) {
  Data d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(first + i);
  return d;
}

const Data kLinkKey = bytes(16, 0xC0);
const Data kIrk = bytes(16, 0xD0);
const Data kLtk = bytes(16, 0xE0);

// Every plain field at an extreme of its range (the top of unsigned ranges, the bottom of
// signed ones, NaN, empty texts, empty or fixed-length data), with the nested records and
// the information dictionary: an IPC form the writer gives back exactly.
IpcValue extremeForm() {
  using tolvane::IpcFieldKind;
  IpcValue dict = IpcValue::makeDictionary();
  size_t index = 0;
  for (const auto& f : LXDevice::ipcFields().fields()) {
    if (f.flags & tolvane::kIpcFieldNoWrite) continue;
    const auto n = static_cast<uint8_t>(++index);
    switch (f.kind) {
      case IpcFieldKind::UInt: dict.set(f.key, IpcValue::uint64(f.hi)); break;
      case IpcFieldKind::SInt: dict.set(f.key, IpcValue::int64(f.signedMin())); break;
      case IpcFieldKind::Double: dict.set(f.key, IpcValue::float64(std::numeric_limits<double>::quiet_NaN())); break;
      case IpcFieldKind::String: dict.set(f.key, IpcValue::string(index % 2 ? "" : "t\xC3\xA9xt " + std::string(f.key)));
        break;
      case IpcFieldKind::Data: dict.set(f.key, IpcValue::data(f.minLength() == f.maxLength() && f.minLength() > 0
                                                                  ? bytes(f.minLength(), n)
                                                                  : Data{}));
        break;
      case IpcFieldKind::DataArray:
        dict.set(f.key, IpcValue::makeArray({IpcValue::data(bytes(f.minLength(), n)), IpcValue::data(bytes(f.maxLength(), n))}));
        break;
      default: break;  // nested and custom fields below
    }
  }
  dict.set("dsTy", IpcValue::data(Data{0x80, 0, 0, 0, 0, 0x20}));
  dict.set("chTy", IpcValue::data(Data{0, 0, 0, 0, 0, 0x20}));
  IpcValue controller = LXControllerInfo::ipcFields().sample();
  controller.set("auLQ", IpcValue::makeArray({LXAudioLinkQualityInfo::ipcFields().sample()}));
  dict.set("ctrI", controller);
  dict.set("tpDv", IpcValue::makeArray({IpcValue::makeDictionary({{"id", IpcValue::string("left")},
                                                                  {"batL", IpcValue::uint64(0x0164)},
                                                                  {"dsTy", IpcValue::data(Data{0})},
                                                                  {"chTy", IpcValue::data(Data{0})}})}));
  dict.set("dvIn", IpcValue::makeDictionary({
                       {"n", IpcValue::data(kLinkKey)},
                       {"m", IpcValue::data(kIrk)},
                       {"o", IpcValue::data(kLtk)},
                       {"dsAP", IpcValue::int64(-128)},
                       {"w", IpcValue::float64(std::numeric_limits<double>::quiet_NaN())},
                       {"btV", IpcValue::string("")},
                       {"f", IpcValue::data(Data{})},
                       {"z", IpcValue::uint64(9)},
                       {"nested", IpcValue::makeDictionary({{"list", IpcValue::makeArray({IpcValue::boolean(true)})}})},
                   }));
  return dict;
}

Ref<LXDevice> extremeDevice() {
  Ref<Error> error;
  Ref<LXDevice> device = LXDevice::initWithIPCObject(extremeForm(), &error);
  EXPECT_TRUE(device) << (error ? error->description() : "");
  return device;
}

// Sets every field the IPC form does not carry.
void setFieldsOutsideTheIpcForm(LXDevice& d) {
  d.setRemoteHostID(std::string("host"));
  d.setOldDiscoveryFlags(7);
  d.setInternalFlags(0x2);
  d.setAttributeInternalFlags(0x1);
  d.setLastSeenTicks(99);
  d.setBleAdvertisementData(Data{1, 2, 3});
  d.setCallMgmtMsg(LXCallMgmtMsg{1, 2, 3, 4, 5});
  d.setLeaVersion(Data{9});
  d.setEnableEPAForLEAdvertisement(1);
  d.getSpatialInteractionDeviceTimestampArrayForClientID(5)->push_back(Value(1.5));
}

void expectFieldsOutsideTheIpcFormLost(const LXDevice& d) {
  EXPECT_FALSE(d.remoteHostID());
  EXPECT_EQ(d.oldDiscoveryFlags(), 0u);
  EXPECT_EQ(d.internalFlags(), 0u);
  EXPECT_EQ(d.attributeInternalFlags(), 0u);
  EXPECT_EQ(d.lastSeenTicks(), 0u);
  EXPECT_FALSE(d.bleAdvertisementData());
  EXPECT_EQ(d.callMgmtMsg(), LXCallMgmtMsg{});
  EXPECT_FALSE(d.leaVersion());
  EXPECT_EQ(d.enableEPAForLEAdvertisement(), 0);
  EXPECT_FALSE(d.spatialInteractionDeviceTimestampArrayDictionary());
}

}  // namespace

// ---- Dictionary form ----

TEST(LXDeviceDictionaryForm, RoundTripsEveryFieldAtItsExtremes) {
  const IpcValue form = extremeForm();
  auto device = extremeDevice();
  ASSERT_TRUE(device);
  ASSERT_EQ(encode(*device), form) << "the writer gives the extreme form back";
  EXPECT_EQ(device->deviceFlags() >> 63, 1u) << "an unsigned 64-bit flag word with bit 63 set";
  EXPECT_LT(device->classicRSSI(), 0);
  EXPECT_TRUE(std::isnan(device->bleAdvertisementTimestamp()));

  const Value::Dictionary dict = device->dictionaryRepresentation();
  // Exactly the IPC keys, with their object counterparts.
  std::set<std::string> ipcKeys, dictKeys;
  for (const auto& [key, value] : *form.asDictionary()) ipcKeys.insert(key);
  for (const auto& [key, value] : dict) dictKeys.insert(key);
  EXPECT_EQ(dictKeys, ipcKeys);
  EXPECT_EQ(Value(dict)["dsTy"], Value(Data{0x80, 0, 0, 0, 0, 0x20}));
  EXPECT_TRUE(Value(dict)["ctrI"].dictionary());
  EXPECT_TRUE(Value(dict)["dvIn"].dictionary());
  ASSERT_TRUE(Value(dict)["tpDv"].array());
  EXPECT_TRUE(Value(dict)["tpDv"].at(0).dictionary());
  EXPECT_TRUE(Value(dict)["siId"].array());

  Ref<Error> error;
  auto back = LXDevice::initWithDictionary(dict, &error);
  ASSERT_TRUE(back) << error->description();
  EXPECT_EQ(encode(*back), form);
  EXPECT_EQ(back->linkKeyData(), kLinkKey) << "the dictionary form keeps key material";
}

TEST(LXDeviceDictionaryForm, EmptyRecordIsTheTwoTypeSets) {
  const Value::Dictionary dict = LXDevice::init()->dictionaryRepresentation();
  EXPECT_EQ(Value(dict), Value(Value::Dictionary{{"dsTy", Value(Data{0})}, {"chTy", Value(Data{0})}}));
  auto back = LXDevice::initWithDictionary(dict);
  ASSERT_TRUE(back);
  EXPECT_EQ(encode(*back), encode(*LXDevice::init()));
}

TEST(LXDeviceDictionaryForm, ReaderFailures) {
  // A value without an IPC form: the conversion fails.
  Ref<Error> error;
  EXPECT_FALSE(LXDevice::initWithDictionary(Value::Dictionary{{"nm", Value(LXDevice::init())}}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), LXErrorDomain);
  EXPECT_EQ(error->code(), tolvane::kTolvaneUnknownErr);
  EXPECT_EQ(tolvane::errorMessage(error), "LXDevice convert IPC dict failed");
  EXPECT_FALSE(LXDevice::initWithDictionary(Value::Dictionary{{"nm", Value(LXDevice::init())}}, nullptr));

  // A 5-byte address: the IPC reader's own error.
  Ref<Error> dictError, ipcError;
  EXPECT_FALSE(LXDevice::initWithDictionary(Value::Dictionary{{"btAd", Value(bytes(5, 1))}}, &dictError));
  EXPECT_FALSE(LXDevice::initWithIPCObject(IpcValue::makeDictionary({{"btAd", IpcValue::data(bytes(5, 1))}}), &ipcError));
  ASSERT_TRUE(dictError && ipcError);
  EXPECT_EQ(dictError->code(), ipcError->code());
  EXPECT_EQ(tolvane::errorMessage(dictError), tolvane::errorMessage(ipcError));
}

TEST(LXDeviceDictionaryForm, FieldsOutsideTheIpcFormAreLost) {
  auto device = extremeDevice();
  ASSERT_TRUE(device);
  setFieldsOutsideTheIpcForm(*device);
  auto back = LXDevice::initWithDictionary(device->dictionaryRepresentation());
  ASSERT_TRUE(back);
  expectFieldsOutsideTheIpcFormLost(*back);
  EXPECT_EQ(encode(*back), extremeForm());
}

TEST(LXDevice, CopyIsTheRecordAndEqualityIsIdentity) {
  auto a = extremeDevice(), b = extremeDevice();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->copy().get(), a.get());
  EXPECT_TRUE(a->isEqual(*a));
  EXPECT_FALSE(a->isEqual(*b)) << "same content, two records";
}

// ---- Archive form ----

TEST(LXDeviceArchive, WritesTheDictionaryFormUnderDeviAndReadsItBack) {
  EXPECT_TRUE(LXDevice::supportsSecureCoding());
  auto device = extremeDevice();
  ASSERT_TRUE(device);
  setFieldsOutsideTheIpcForm(*device);
  const Data archive = lxtest::archiveOf(*device);
  {
    KeyedUnarchiver u(archive);
    // Compared in their IPC forms: doubles by bit pattern, so the NaN compares equal.
    EXPECT_EQ(tolvane::valueToIpc(u.decode("devi", LXDevice::kArchiveAllowedClasses)),
              tolvane::valueToIpc(Value(device->dictionaryRepresentation())));
  }
  KeyedUnarchiver u(archive);
  auto back = LXDevice::initWithCoder(u);
  ASSERT_TRUE(back) << (u.error() ? u.error()->description() : "");
  EXPECT_EQ(encode(*back), extremeForm());
  expectFieldsOutsideTheIpcFormLost(*back);
}

TEST(LXDeviceArchive, RecordsInAGraphAreRegisteredForSecureDecoding) {
  auto device = extremeDevice();
  ASSERT_TRUE(device);
  Ref<Error> error;
  auto archive = KeyedArchiver::archive(Value(Value::Array{Value(device)}), &error);
  ASSERT_TRUE(archive) << error->description();
  Value back = KeyedUnarchiver::unarchive(*archive, {platform::kArchiveClassArray, LXDevice::kClassName}, &error);
  ASSERT_FALSE(error) << error->description();
  auto record = back.at(0).object<LXDevice>();
  ASSERT_TRUE(record);
  EXPECT_EQ(encode(*record), extremeForm());
}

TEST(LXDeviceArchive, AllowsExactlyTheNineClasses) {
  EXPECT_EQ(std::size(LXDevice::kArchiveAllowedClasses), 9u);
  struct Case {
    const char* what;
    Value devi;
  };
  const Case refused[] = {
      {"the null object", Value(Value::Dictionary{{"nm", Value::null()}})},
      {"a device record", Value(Value::Dictionary{{"tpDv", Value(Value::Array{Value(LXDevice::init())})}})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    KeyedUnarchiver u(lxtest::archiveWith("devi", c.devi));
    EXPECT_FALSE(LXDevice::initWithCoder(u));
    ASSERT_TRUE(u.error());
    EXPECT_EQ(u.error()->code(), platform::kArchiveErrorClassNotAllowed);
  }
  // A value of an allowed class that makes no record: none, and no error of the record's own.
  KeyedUnarchiver notARecord(lxtest::archiveWith("devi", Value(Value::Dictionary{{"btAd", Value(bytes(5, 1))}})));
  EXPECT_FALSE(LXDevice::initWithCoder(notARecord));
  EXPECT_FALSE(notARecord.error());
  KeyedUnarchiver notADictionary(lxtest::archiveWith("devi", Value("text")));
  EXPECT_FALSE(LXDevice::initWithCoder(notADictionary));
  KeyedUnarchiver missing(lxtest::archiveWith("other", Value(LXDevice::init()->dictionaryRepresentation())));
  EXPECT_FALSE(LXDevice::initWithCoder(missing));
  EXPECT_FALSE(missing.error());
}

TEST(LXDeviceArchive, CorruptBytesAndLimitsYieldNoRecord) {
  auto device = extremeDevice();
  ASSERT_TRUE(device);
  const Data archive = lxtest::archiveOf(*device);
  {
    Data truncated(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2));
    KeyedUnarchiver u(truncated);
    EXPECT_FALSE(LXDevice::initWithCoder(u));
    ASSERT_TRUE(u.error());
    EXPECT_EQ(u.error()->code(), platform::kArchiveErrorCorrupt);
  }
  {
    KeyedUnarchiver u(bytes(64, 0xF0));
    EXPECT_FALSE(LXDevice::initWithCoder(u));
    EXPECT_TRUE(u.error());
  }
  {
    platform::ArchiveLimits small;
    small.maxBytes = archive.size() - 1;
    KeyedUnarchiver u(archive, small);
    EXPECT_FALSE(LXDevice::initWithCoder(u));
    ASSERT_TRUE(u.error());
    EXPECT_EQ(u.error()->code(), platform::kArchiveErrorLimit);
  }
  {
    platform::ArchiveLimits shallow;
    shallow.maxDepth = 3;  // "devi", "tpDv", its element: the element's "dvIn" does not fit
    KeyedUnarchiver u(archive, shallow);
    EXPECT_FALSE(LXDevice::initWithCoder(u));
    ASSERT_TRUE(u.error());
    EXPECT_EQ(u.error()->code(), platform::kArchiveErrorLimit);
  }
}

// ---- Launch-event forms ----

TEST(LXDeviceLaunchEvent, ShortFormRules) {
  struct Case {
    const char* what;
    std::optional<Data> address;
    std::optional<std::string> identifier;
    uint8_t deviceClass;
    IpcValue expected;
  };
  const Data six{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  const Case cases[] = {
      {"empty record", std::nullopt, std::nullopt, 0, IpcValue::makeDictionary()},
      {"six-byte address", six, std::nullopt, 0,
       IpcValue::makeDictionary({{"btAddress", IpcValue::string("00:1A:7D:DA:71:13")}})},
      {"five-byte address", bytes(5, 1), std::nullopt, 0, IpcValue::makeDictionary()},
      {"seven-byte address", bytes(7, 1), std::nullopt, 0, IpcValue::makeDictionary()},
      {"empty address", Data{}, std::nullopt, 0, IpcValue::makeDictionary()},
      {"identifier", std::nullopt, std::string("DEV-1 \xC3\xA9"), 0,
       IpcValue::makeDictionary({{"deviceID", IpcValue::string("DEV-1 \xC3\xA9")}})},
      {"empty identifier", std::nullopt, std::string(), 0,
       IpcValue::makeDictionary({{"deviceID", IpcValue::string("")}})},
      {"class 1", std::nullopt, std::nullopt, 1, IpcValue::makeDictionary({{"deviceClass", IpcValue::int64(1)}})},
      {"class 255", six, std::string("X"), 255,
       IpcValue::makeDictionary({{"btAddress", IpcValue::string("00:1A:7D:DA:71:13")},
                                 {"deviceID", IpcValue::string("X")},
                                 {"deviceClass", IpcValue::int64(255)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = LXDevice::init();
    d->setBtAddressData(c.address);
    d->setIdentifier(c.identifier);
    d->setName(std::string("not in the short form"));
    d->setLinkKeyData(kLinkKey);
    if (c.deviceClass) d->setDeviceInfo(Value::Dictionary{{"z", Value(c.deviceClass)}, {"n", Value(kLinkKey)}});
    EXPECT_EQ(d->ipcEventRepresentation(), c.expected) << d->ipcEventRepresentation().description();
  }
}

TEST(LXDeviceLaunchEvent, ReaderTakesWhatParsesAndIgnoresTheRest) {
  struct Case {
    const char* what;
    IpcValue event;
    std::optional<Data> address;
    std::optional<std::string> identifier;
    uint8_t deviceClass;
  };
  const Data address{0xAA, 0xBB, 0xCC, 0x0D, 0xEE, 0xFF};
  const Case cases[] = {
      {"empty", IpcValue::makeDictionary(), std::nullopt, std::nullopt, 0},
      {"colon address", IpcValue::makeDictionary({{"btAddress", IpcValue::string("AA:BB:CC:0D:EE:FF")}}), address,
       std::nullopt, 0},
      {"dash address, lower case", IpcValue::makeDictionary({{"btAddress", IpcValue::string("aa-bb-cc-0d-ee-ff")}}),
       address, std::nullopt, 0},
      {"address runs to its terminator",
       IpcValue::makeDictionary({{"btAddress", IpcValue::string(std::string("AA:BB:CC:0D:EE:FF\0junk", 22))}}),
       address, std::nullopt, 0},
      {"short address", IpcValue::makeDictionary({{"btAddress", IpcValue::string("AA:BB:CC:0D:EE")}}), std::nullopt,
       std::nullopt, 0},
      {"long address", IpcValue::makeDictionary({{"btAddress", IpcValue::string("AA:BB:CC:0D:EE:FF:00")}}),
       std::nullopt, std::nullopt, 0},
      {"mixed separators", IpcValue::makeDictionary({{"btAddress", IpcValue::string("AA:BB-CC:0D:EE:FF")}}),
       std::nullopt, std::nullopt, 0},
      {"not hex", IpcValue::makeDictionary({{"btAddress", IpcValue::string("AG:BB:CC:0D:EE:FF")}}), std::nullopt,
       std::nullopt, 0},
      {"address as data", IpcValue::makeDictionary({{"btAddress", IpcValue::data(address)}}), std::nullopt,
       std::nullopt, 0},
      {"identifier", IpcValue::makeDictionary({{"deviceID", IpcValue::string("ID")}}), std::nullopt,
       std::string("ID"), 0},
      {"identifier of another kind", IpcValue::makeDictionary({{"deviceID", IpcValue::int64(5)}}), std::nullopt,
       std::nullopt, 0},
      {"class", IpcValue::makeDictionary({{"deviceClass", IpcValue::int64(7)}}), std::nullopt, std::nullopt, 7},
      {"class 256 keeps its low byte, 0", IpcValue::makeDictionary({{"deviceClass", IpcValue::int64(256)}}),
       std::nullopt, std::nullopt, 0},
      {"class 0x1FF", IpcValue::makeDictionary({{"deviceClass", IpcValue::int64(0x1FF)}}), std::nullopt,
       std::nullopt, 0xFF},
      {"class -1", IpcValue::makeDictionary({{"deviceClass", IpcValue::int64(-1)}}), std::nullopt, std::nullopt,
       0xFF},
      {"class unsigned: another kind", IpcValue::makeDictionary({{"deviceClass", IpcValue::uint64(7)}}),
       std::nullopt, std::nullopt, 0},
      {"other keys", IpcValue::makeDictionary({{"nm", IpcValue::string("N")}, {"pid", IpcValue::uint64(5)}}),
       std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<Error> error;
    auto d = LXDevice::initWithIPCEventRepresentation(c.event, &error);
    ASSERT_TRUE(d);
    EXPECT_FALSE(error);
    EXPECT_EQ(d->btAddressData(), c.address);
    EXPECT_EQ(d->identifier(), c.identifier);
    EXPECT_EQ(d->nearbyActionDeviceClass(), c.deviceClass);
    if (c.deviceClass == 0) {
      EXPECT_FALSE(d->deviceInfo() && d->deviceInfo()->count("z")) << "no \"z\" entry";
    }
    EXPECT_FALSE(d->name());
    EXPECT_EQ(d->productID(), 0u);
  }
}

TEST(LXDeviceLaunchEvent, ReaderRefusesAValueThatIsNoDictionary) {
  for (const IpcValue& value : {IpcValue(), IpcValue::makeArray(), IpcValue::string("AA:BB:CC:DD:EE:FF")}) {
    Ref<Error> error;
    EXPECT_FALSE(LXDevice::initWithIPCEventRepresentation(value, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXErrorDomain);
    EXPECT_EQ(error->code(), tolvane::kTolvaneTypeErr);
    EXPECT_EQ(tolvane::errorMessage(error), "IPC non-dict");
    EXPECT_FALSE(LXDevice::initWithIPCEventRepresentation(value, nullptr));
  }
}

TEST(LXDeviceLaunchEvent, ShortFormReadsBack) {
  auto d = LXDevice::init();
  d->setBtAddressData(Data{1, 2, 3, 4, 5, 6});
  d->setIdentifier(std::string("id-7"));
  d->setDeviceInfo(Value::Dictionary{{"z", Value(uint8_t{9})}});
  auto back = LXDevice::initWithIPCEventRepresentation(d->ipcEventRepresentation());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->btAddressData(), d->btAddressData());
  EXPECT_EQ(back->identifier(), d->identifier());
  EXPECT_EQ(back->nearbyActionDeviceClass(), 9);
}

TEST(LXDeviceLaunchEvent, CompleteFormLeavesKeyMaterialOutWhileTheOtherFormsKeepIt) {
  auto device = extremeDevice();
  ASSERT_TRUE(device);
  const IpcValue ipc = encode(*device);
  const IpcValue complete = device->ipcEventCompleteRepresentation();

  // The complete form is the IPC form but for the three keys of "dvIn".
  IpcValue expected = ipc;
  for (const char* key : {"n", "m", "o"}) {
    ASSERT_TRUE(ipc["dvIn"].contains(key)) << key;
    expected.getMutable("dvIn")->remove(key);
  }
  EXPECT_EQ(complete, expected);
  EXPECT_TRUE(complete["dvIn"].contains("dsAP"));
  EXPECT_TRUE(complete["dvIn"].contains("nested"));
  // The nested devices and the controller travel unchanged.
  EXPECT_EQ(complete["tpDv"], ipc["tpDv"]);
  EXPECT_EQ(complete["ctrI"], ipc["ctrI"]);

  // No key bytes anywhere in the complete form.
  const std::string text = complete.description();
  for (const Data* key : {&kLinkKey, &kIrk, &kLtk}) {
    std::string hex;
    for (uint8_t b : *key) {
      static const char* digits = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    EXPECT_EQ(text.find(hex), std::string::npos);
  }

  // A record whose only information is key material keeps an empty "dvIn".
  auto keysOnly = LXDevice::init();
  keysOnly->setLinkKeyData(kLinkKey);
  EXPECT_EQ(keysOnly->ipcEventCompleteRepresentation()["dvIn"], IpcValue::makeDictionary());
  EXPECT_TRUE(encode(*keysOnly)["dvIn"].contains("n")) << "the IPC form keeps it";

  // An empty record's complete form is its IPC form.
  EXPECT_EQ(LXDevice::init()->ipcEventCompleteRepresentation(), encode(*LXDevice::init()));
}

// ---- Key material never in decoder errors ----

TEST(LXDeviceReaderErrors, NeverShowKeyMaterial) {
  auto hexOf = [](const Data& d) {
    std::string out;
    for (uint8_t b : d) {
      static const char* digits = "0123456789abcdef";
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    return out;
  };
  const IpcValue keys = IpcValue::makeDictionary(
      {{"n", IpcValue::data(kLinkKey)}, {"m", IpcValue::data(kIrk)}, {"o", IpcValue::data(kLtk)}});
  IpcValue keysAndDescriptor = keys;
  keysAndDescriptor.set("x", IpcValue::copyFd(0));  // no plain form: the conversion fails
  struct Case {
    const char* what;
    IpcValue form;
  };
  const Case cases[] = {
      {"a bad key beside the keys", IpcValue::makeDictionary({{"dvIn", keys}, {"btAd", IpcValue::data(bytes(5, 1))}})},
      {"information that does not convert", IpcValue::makeDictionary({{"dvIn", keysAndDescriptor}})},
      {"key material as the wrong kind of a field",
       IpcValue::makeDictionary({{"blAd", IpcValue::data(kLinkKey)}, {"dvIn", keys}})},
      {"a nested device that fails",
       IpcValue::makeDictionary({{"tpDv", IpcValue::makeArray({IpcValue::makeDictionary(
                                              {{"dvIn", keys}, {"clRS", IpcValue::int64(200)}})})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Ref<Error> error;
    EXPECT_FALSE(LXDevice::initWithIPCObject(c.form, &error));
    ASSERT_TRUE(error);
    const std::string text = error->description() + " " + tolvane::errorMessage(error);
    for (const Data* key : {&kLinkKey, &kIrk, &kLtk}) EXPECT_EQ(text.find(hexOf(*key)), std::string::npos) << text;
  }
}

TEST(LXDeviceReaderErrors, TheInformationRowsMarkedSecretAreSecretKeys) {
  size_t secrets = 0;
  for (const auto& row : kLXDeviceInfoKeys) {
    SCOPED_TRACE(row.key);
    const bool secret = row.secrecy == LXDeviceInfoSecrecy::Secret;
    secrets += secret;
    EXPECT_EQ(tolvane::isSecretKey(row.key), secret);
  }
  EXPECT_EQ(secrets, 3u) << "link key, IRK and LTK";
}
