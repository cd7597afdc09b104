// The small records the controller's requests carry: device identity, device request and
// response, pairing information and device settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <luxwire/core/LXError.h>
#include <luxwire/records/LXDeviceIdentity.h>
#include <luxwire/records/LXDeviceRequest.h>
#include <luxwire/records/LXDeviceSettings.h>
#include <luxwire/records/LXPairingInfo.h>
#include "tests/support/RecordForms.h"
#include <luxwire/tolvane/TolvaneError.h>

using lxtest::ipcFormOf;
using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;

namespace {

// One form and whether the reader should accept it. The name appears in the failure message.
struct ReaderCase {
  const char* name;
  IpcValue dict;
  bool decodes;
};

template <class R>
void expectReaderCases(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    // A new error for each case, so one left by an earlier refusal cannot count for this one.
    Ref<Error> error;
    Ref<R> record = R::initWithIPCObject(c.dict, &error);
    // Together with the next check, this requires exactly one outcome: a record and no error, or
    // an error and no record. The casts turn both references into plain bools for the comparison.
    EXPECT_EQ(static_cast<bool>(record), c.decodes) << c.name;
    EXPECT_EQ(static_cast<bool>(error), !c.decodes) << c.name;
  }
}

// A form with one key, so the outcome of a reader case depends on that key alone.
IpcValue dict1(const char* key, IpcValue value) { return IpcValue::makeDictionary({{key, std::move(value)}}); }

// The parentheses give 16 bytes of 0x5A, where braces would list two bytes. The repeated byte
// gives the description test a simple text, 5a5a, to search for.
const Data kIrk(16, 0x5A);

}  // namespace

TEST(LXSessionRequestRecords, NonDictionaryIsRefused) {
  Ref<Error> error;
  // The code and text are checked on this record. For the other four types only the refusal is
  // checked.
  EXPECT_FALSE(LXDeviceIdentity::initWithIPCObject(IpcValue::makeArray(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);
  EXPECT_EQ(tolvane::errorMessage(error), "IPC non-dict");
  EXPECT_FALSE(LXDeviceRequest::initWithIPCObject(IpcValue::string("x")));
  EXPECT_FALSE(LXDeviceResponse::initWithIPCObject(IpcValue::int64(1)));
  EXPECT_FALSE(LXPairingInfo::initWithIPCObject(IpcValue::null()));
  EXPECT_FALSE(LXDeviceSettings::initWithIPCObject(IpcValue::makeArray()));
}

TEST(LXDeviceIdentity, RoundTripEqualityAndHash) {
  auto identity = LXDeviceIdentity::init();
  identity->setAccountID("acct");
  identity->setBluetoothIdentifier(*platform::Uuid::parse("11111111-2222-3333-4444-555555555555"));
  identity->setContactID("contact");
  identity->setIrkData(kIrk);
  identity->setIdentifier("ident");
  identity->setRollcallDeviceID("roll");
  identity->setModel("Model1,1");
  identity->setName("Pods");
  identity->setType(3);
  IpcValue form = ipcFormOf(*identity);
  // Nine setters were called, so nine keys are expected. A field that the writer left out would
  // lower the count.
  EXPECT_EQ(form.count(), 9u);
  auto back = LXDeviceIdentity::initWithIPCObject(form);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*identity));
  EXPECT_EQ(back->hash(), identity->hash());
  back->setName("Other");
  EXPECT_FALSE(back->isEqual(*identity));
  // Puts the name back first, so that the missing model is the only difference in the last check.
  back->setName("Pods");
  back->setModel(std::nullopt);
  EXPECT_FALSE(back->isEqual(*identity));
}

TEST(LXDeviceIdentity, Reader) {
  // The key must be exactly 16 bytes, so 15 and 17 are refused. The type must fit in 32 signed
  // bits: 2^31 is one too many, while INT32_MIN passes. Type 7 is accepted although the
  // description has no name for it, so the reader checks the range and not the meaning.
  expectReaderCases<LXDeviceIdentity>({
      {"empty", IpcValue::makeDictionary(), true},
      {"irk 16", dict1("irkD", IpcValue::data(kIrk)), true},
      {"irk 15", dict1("irkD", IpcValue::data(Data(15, 1))), false},
      {"irk 17", dict1("irkD", IpcValue::data(Data(17, 1))), false},
      {"type 7", dict1("idTy", IpcValue::int64(7)), true},
      {"type over 32 bits", dict1("idTy", IpcValue::int64(INT64_C(1) << 31)), false},
      {"type min", dict1("idTy", IpcValue::int64(INT32_MIN)), true},
      {"name not text", dict1("nm", IpcValue::int64(1)), false},
      {"btID not uuid", dict1("btID", IpcValue::string("x")), false},
  });
}

TEST(LXDeviceIdentity, Description) {
  auto identity = LXDeviceIdentity::init();
  EXPECT_EQ(identity->description(), "LXDeviceIdentity Unspecified");
  // At level 20 the text ends with a newline.
  EXPECT_EQ(identity->descriptionWithLevel(20), "LXDeviceIdentity Unspecified\n");
  identity->setType(7);
  // The same text goes into both identifiers, so the description below prints it once, as
  // Rollcall, with no ID part.
  identity->setIdentifier("same");
  identity->setRollcallDeviceID("same");
  identity->setName("N");
  identity->setModel("M");
  identity->setAccountID("A");
  identity->setContactID("C");
  identity->setBluetoothIdentifier(*platform::Uuid::parse("11111111-2222-3333-4444-555555555555"));
  EXPECT_EQ(identity->description(),
            "LXDeviceIdentity ?, Rollcall same, BT 11111111-2222-3333-4444-555555555555, Nm 'N', Md 'M', "
            "AcID 'A', CnID 'C'");
  identity->setType(6);
  // Now that the identifiers differ, both are printed, ID first.
  identity->setIdentifier("other");
  identity->setIrkData(kIrk);
  const std::string text = identity->description();
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("LXDeviceIdentity SharedHomeDevice, ID other, Rollcall same", 0), 0u) << text;
  // The IRK never shows in the clear.
  EXPECT_NE(text.find(", IRK <masked: 16 bytes"), std::string::npos) << text;
  // The masked text may give the length, but not the bytes as hex.
  EXPECT_EQ(text.find("5a5a"), std::string::npos) << text;
}

TEST(LXDeviceRequest, FormsAndDescription) {
  auto request = LXDeviceRequest::init();
  EXPECT_EQ(ipcFormOf(*request), IpcValue::makeDictionary());
  EXPECT_EQ(request->description().find(", TO"), std::string::npos);
  // 0x201 has bits 0 and 9 set, and the description must name two flags, RSSI and SniffInterval.
  request->setRequestFlags(0x201);
  request->setTimeoutSeconds(2.5);
  EXPECT_EQ(ipcFormOf(*request),
            IpcValue::makeDictionary({{"dvRF", IpcValue::uint64(0x201)}, {"timO", IpcValue::float64(2.5)}}));
  auto back = LXDeviceRequest::initWithIPCObject(ipcFormOf(*request));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->requestFlags(), 0x201u);
  // 2.5 has an exact binary form, so comparing the doubles for equality is sound.
  EXPECT_EQ(back->timeoutSeconds(), 2.5);
  const std::string text = request->description();
  EXPECT_EQ(text.rfind("LXDeviceRequest, RF 0x201", 0), 0u) << text;
  EXPECT_NE(text.find("RSSI"), std::string::npos);
  EXPECT_NE(text.find("SniffInterval"), std::string::npos);
  EXPECT_NE(text.find(", TO 2.500"), std::string::npos) << text;
  // NaN is unequal to zero but not greater than it. The record treats it as set, both in the form
  // and in the text, where a test for a positive timeout would have left it out.
  request->setTimeoutSeconds(std::nan(""));
  EXPECT_TRUE(ipcFormOf(*request).contains("timO"));
  EXPECT_NE(request->description().find(", TO "), std::string::npos);

  // UINT32_MAX is the largest value that fits the flags, and 2^32 the first that does not.
  expectReaderCases<LXDeviceRequest>({
      {"flags max", dict1("dvRF", IpcValue::uint64(UINT32_MAX)), true},
      {"flags over", dict1("dvRF", IpcValue::uint64(UINT64_C(1) << 32)), false},
      {"timeout not double", dict1("timO", IpcValue::string("1")), false},
  });
}

TEST(LXDeviceResponse, RoundTripAndReader) {
  auto response = LXDeviceResponse::init();
  response->setBtBand(128);
  response->setConnectionHandle(0x0102);
  response->setCore0TargetPower(-1);
  response->setCore1TargetPower(2);
  response->setCurrentPCAP(-3);
  response->setIdentifier("dev");
  response->setRssi(-60);
  response->setSniffInterval(11250);
  response->setTxPower(4);
  response->setTxPowerMax(8);
  IpcValue form = ipcFormOf(*response);
  EXPECT_EQ(form.count(), 10u);
  auto back = LXDeviceResponse::initWithIPCObject(form);
  ASSERT_TRUE(back);
  // Compares the forms, so all ten values are checked without naming each getter.
  EXPECT_EQ(ipcFormOf(*back), form);

  // The handle must fit in 16 unsigned bits, the band in 8 unsigned bits and the RSSI in 8 signed
  // bits. The cases stand at those limits or one step past them.
  expectReaderCases<LXDeviceResponse>({
      {"handle max", dict1("CnHd", IpcValue::uint64(65535)), true},
      {"handle over", dict1("CnHd", IpcValue::uint64(65536)), false},
      {"rssi over", dict1("rssi", IpcValue::int64(128)), false},
      {"rssi min", dict1("rssi", IpcValue::int64(-128)), true},
      {"band over", dict1("btBd", IpcValue::uint64(256)), false},
      {"id not text", dict1("id", IpcValue::data(Data{1})), false},
  });
}

TEST(LXDeviceResponse, Descriptions) {
  auto response = LXDeviceResponse::init();
  EXPECT_EQ(response->description(), "LXDeviceResponse:");
  // With the header left out and no field set, the text is a question mark and not an empty
  // string.
  EXPECT_EQ(response->descriptionWithLevel(50 | LXDeviceResponse::kDescriptionNoHeader), "?");
  response->setRssi(-60);
  // The interval prints divided by 1000, so 11250 gives 11.25 ms.
  response->setSniffInterval(11250);
  EXPECT_EQ(response->description(), "LXDeviceResponse: RSSI -60, Sniff 11.25 ms");
  EXPECT_EQ(response->descriptionWithLevel(50 | LXDeviceResponse::kDescriptionNoHeader), "RSSI -60, Sniff 11.25 ms");
  // Level 10 gives one line per field, with the values aligned after the longest label printed.
  EXPECT_EQ(response->descriptionWithLevel(10), "LXDeviceResponse:\nRSSI:  -60\nSniff: 11.25 ms\n");
  response->setBtBand(3);
  response->setConnectionHandle(0x2A);
  // A band without a name still prints, as a question mark, and the handle is padded to four hex
  // digits.
  EXPECT_EQ(response->description(), "LXDeviceResponse: BT Band ?, Handle 0x002A, RSSI -60, Sniff 11.25 ms");
  // Compares the characters, since the function returns C strings and comparing the pointers would
  // prove nothing.
  EXPECT_STREQ(LXBandToString(128), "HRB UNII-5D");
  EXPECT_STREQ(LXBandToString(1), "ISM2.4");
  EXPECT_STREQ(LXBandToString(0), "?");
}

TEST(LXPairingInfo, RoundTripAndReader) {
  auto info = LXPairingInfo::init();
  info->setPairingType(5);
  // Only the type was set, so no device, error or flag key may appear.
  EXPECT_EQ(ipcFormOf(*info), dict1("prTy", IpcValue::int64(5)));
  auto back = LXPairingInfo::initWithIPCObject(ipcFormOf(*info));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pairingType(), 5);
  EXPECT_FALSE(back->device());
  EXPECT_FALSE(back->error());
  EXPECT_EQ(back->flags(), 0u);

  // The device is a record within the record, so it has to pass through its own writer and reader
  // on the way.
  auto device = LXDevice::init();
  device->setName("Pods");
  info->setDevice(device);
  info->setError(LXErrorF(-6762, "No device response"));
  info->setFlags(0x3);
  info->setPin("123456");
  back = LXPairingInfo::initWithIPCObject(ipcFormOf(*info));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->device());
  EXPECT_EQ(back->device()->name(), "Pods");
  ASSERT_TRUE(back->error());
  // Only the code of the error is compared, not its text.
  EXPECT_EQ(back->error()->code(), -6762);
  EXPECT_EQ(back->pin(), "123456");
  EXPECT_EQ(back->flags(), 3u);

  // A fault in a nested or optional part refuses the whole record, as the device and error code
  // cases show.
  expectReaderCases<LXPairingInfo>({
      {"device not a record", dict1("devi", IpcValue::string("x")), false},
      {"flags over", dict1("prFl", IpcValue::uint64(UINT64_C(1) << 32)), false},
      {"pin not text", dict1("prPN", IpcValue::int64(1)), false},
      {"error code not int", dict1("errC", IpcValue::string("x")), false},
  });
}

TEST(LXPairingInfo, DescriptionMasksThePin) {
  auto info = LXPairingInfo::init();
  info->setPin("987654");
  // Covers the named types as well as some without a name, as the PIN must stay hidden whatever
  // the type is.
  for (int64_t type : {0, 1, 2, 3, 4, 5, 6, 7, -1}) {
    info->setPairingType(type);
    const std::string text = info->description();
    EXPECT_EQ(text.find("987654"), std::string::npos) << text;
    // The mask still tells the PIN's length, six bytes here.
    EXPECT_EQ(text.rfind("LXPairingInfo: device (null), PIN <masked: 6 bytes", 0), 0u) << text;
    const char* names[] = {"JustWorks", "Display", "Entry", "?", "Comparison", "OOB", "SSP", "?", "?"};
    // A negative type cannot index the array, so -1 takes the extra entry at index 8. Types 3 and
    // 7 have no name and also print a question mark. A type added to the loop needs its entry in
    // the array.
    const char* name = names[type < 0 ? 8 : type];
    EXPECT_NE(text.find(std::string(", Type ") + name + ", Error "), std::string::npos) << text;
  }
}

TEST(LXDeviceSettings, FreshRecordAndSpatialAudioMode) {
  auto settings = LXDeviceSettings::init();
  // 255 stands for a mode not set, because 0 is a real mode that prints as Off. A fresh record
  // therefore writes no key, while setting 0 further down does write one.
  EXPECT_EQ(settings->spatialAudioMode(), 255);
  EXPECT_EQ(ipcFormOf(*settings), IpcValue::makeDictionary());
  EXPECT_EQ(settings->description(), "LXDeviceSettings");
  auto empty = LXDeviceSettings::initWithIPCObject(IpcValue::makeDictionary());
  ASSERT_TRUE(empty);
  // A form without the key must leave the mode at 255. Reading it as 0 would turn an unset mode
  // into Off.
  EXPECT_EQ(empty->spatialAudioMode(), 255);
  EXPECT_EQ(empty->aclPriority(), 0);
  settings->setSpatialAudioMode(0);
  EXPECT_EQ(ipcFormOf(*settings), dict1("SpAM", IpcValue::int64(0)));
  EXPECT_EQ(settings->description(), "LXDeviceSettings, SpAM Off");
  // An empty name is present and is written, unlike a name that was never set.
  settings->setName("");
  EXPECT_EQ(ipcFormOf(*settings),
            IpcValue::makeDictionary({{"SpAM", IpcValue::int64(0)}, {"nm", IpcValue::string("")}}));
}

TEST(LXDeviceSettings, RoundTripOverTheWholeTable) {
  auto s = LXDeviceSettings::init();
  // Each setter gets a different value, so one that comes back under another key changes the form.
  // The negative numbers and the two maxima also show that neither sign nor high bits are lost.
  s->setAclLinkState(1);
  s->setAclPriority(-2);
  s->setAdaptiveVolumeConfig(3);
  s->setAllowsAutoRoute(4);
  s->setAudioRouteHidden(5);
  s->setClickHoldModeLeft(6);
  s->setClickHoldModeRight(7);
  s->setCrownRotationDirection(8);
  s->setConversationDetectConfig(9);
  s->setDeviceFlagsMask(UINT64_MAX);
  s->setDeviceFlagsValue(11);
  s->setDoubleTapActionLeft(12);
  s->setDoubleTapActionRight(-13);
  s->setEndCallConfig(14);
  s->setListeningMode(-15);
  s->setListeningModeConfigs(UINT32_MAX);
  s->setMicrophoneMode(17);
  s->setMuteControlConfig(18);
  s->setName("Mine");
  s->setPlacementMode(19);
  s->setRelinquishAudioRoute(20);
  s->setSelectiveSpeechListeningConfig(21);
  s->setSmartRoutingMode(22);
  s->setSpatialAudioAllowed(23);
  s->setSpatialAudioMode(24);
  IpcValue form = ipcFormOf(*s);
  // One key for each of the 25 setters above. A new setting has to be set above and counted here.
  EXPECT_EQ(form.count(), 25u);
  EXPECT_EQ(form["aclP"], IpcValue::int64(-2));
  // All 64 bits are set, so the mask has to stay unsigned on its way into the form.
  EXPECT_EQ(form["dvFM"], IpcValue::uint64(UINT64_MAX));
  auto back = LXDeviceSettings::initWithIPCObject(form);
  ASSERT_TRUE(back);
  EXPECT_EQ(ipcFormOf(*back), form);
  EXPECT_EQ(back->description(), s->description());
}

TEST(LXDeviceSettings, Reader) {
  // Pairs of values around the limits: -128 passes and -129 does not, 255 passes and 256 does not.
  // The listening configs and the spatial mode are refused at their first value beyond 32 bits,
  // unsigned and signed.
  expectReaderCases<LXDeviceSettings>({
      {"aclP -128", dict1("aclP", IpcValue::int64(-128)), true},
      {"aclP -129", dict1("aclP", IpcValue::int64(-129)), false},
      {"clHL 255", dict1("clHL", IpcValue::uint64(255)), true},
      {"clHL 256", dict1("clHL", IpcValue::uint64(256)), false},
      {"dvFM all bits", dict1("dvFM", IpcValue::uint64(UINT64_MAX)), true},
      {"lsMC over 32 bits", dict1("lsMC", IpcValue::uint64(UINT64_C(1) << 32)), false},
      {"SpAM over 32 bits", dict1("SpAM", IpcValue::int64(INT64_C(1) << 31)), false},
      {"nm not text", dict1("nm", IpcValue::int64(1)), false},
      {"micM text", dict1("micM", IpcValue::string("1")), false},
  });
}

TEST(LXDeviceSettings, DescriptionLabels) {
  struct Case {
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*set)(LXDeviceSettings&);
    const char* text;
  };
  // Values without a name, such as priority 2 or end-call 5, print a question mark, while end-call
  // 4 has the name Invalid. The last entry expects no text: the link state is not part of the
  // description.
  const Case cases[] = {
      {[](LXDeviceSettings& s) { s.setAclPriority(50); }, ", AclP Medium"},
      {[](LXDeviceSettings& s) { s.setAclPriority(2); }, ", AclP ?"},
      {[](LXDeviceSettings& s) { s.setAdaptiveVolumeConfig(3); }, ", AVC Count"},
      {[](LXDeviceSettings& s) { s.setAllowsAutoRoute(1); }, ", AlAR Yes"},
      {[](LXDeviceSettings& s) { s.setAudioRouteHidden(2); }, ", AuRH No"},
      {[](LXDeviceSettings& s) { s.setClickHoldModeLeft(1); }, ", ClkH L Vocra"},
      {[](LXDeviceSettings& s) { s.setClickHoldModeRight(7); }, ", ClkH R VolumeDown"},
      {[](LXDeviceSettings& s) { s.setConversationDetectConfig(1); }, ", CDC Enabled"},
      {[](LXDeviceSettings& s) { s.setCrownRotationDirection(2); }, ", CrRD FrontToBack"},
      {[](LXDeviceSettings& s) { s.setDoubleTapActionRight(3); }, ", DbTp R Media"},
      {[](LXDeviceSettings& s) { s.setEndCallConfig(4); }, ", ECC Invalid"},
      {[](LXDeviceSettings& s) { s.setEndCallConfig(5); }, ", ECC ?"},
      {[](LXDeviceSettings& s) { s.setListeningMode(4); }, ", LsnM AutoANC"},
      {[](LXDeviceSettings& s) { s.setMicrophoneMode(3); }, ", MicM FixedRight"},
      {[](LXDeviceSettings& s) { s.setMuteControlConfig(2); }, ", MCC SingleTap"},
      {[](LXDeviceSettings& s) { s.setName("Buds"); }, ", Name 'Buds'"},
      {[](LXDeviceSettings& s) { s.setPlacementMode(2); }, ", PlcM Disabled"},
      {[](LXDeviceSettings& s) { s.setRelinquishAudioRoute(1); }, ", RlAR Yes"},
      {[](LXDeviceSettings& s) { s.setSelectiveSpeechListeningConfig(2); }, ", SSLC Disabled"},
      {[](LXDeviceSettings& s) { s.setSmartRoutingMode(1); }, ", srMd Enabled"},
      {[](LXDeviceSettings& s) { s.setSpatialAudioAllowed(1); }, ", SpAA Yes"},
      {[](LXDeviceSettings& s) { s.setSpatialAudioMode(3); }, ", SpAM NoStereoUpSample"},
      {[](LXDeviceSettings& s) { s.setAclLinkState(9); }, ""},
  };
  for (const Case& c : cases) {
    // A new record for each case and a comparison of the whole text, so a setter that touched
    // another printed field would show.
    auto s = LXDeviceSettings::init();
    c.set(*s);
    EXPECT_EQ(s->description(), std::string("LXDeviceSettings") + c.text);
  }
  // Left and right share one label when both are set, and a side without a name prints its
  // question mark in place: 2 and 9 give L Media R ?.
  auto both = LXDeviceSettings::init();
  both->setClickHoldModeLeft(2);
  both->setClickHoldModeRight(9);
  both->setDoubleTapActionLeft(1);
  both->setDoubleTapActionRight(-1);
  EXPECT_EQ(both->description(), "LXDeviceSettings, ClkH L Media R ?, DbTp L Off R ?");
  auto flags = LXDeviceSettings::init();
  // 0x6 has bits 1 and 2 set, which print as ANC and Transparency after the number.
  flags->setListeningModeConfigs(0x6);
  // Only the value is set, yet the mask prints before it as 0x0, so the pair always shows together
  // here.
  flags->setDeviceFlagsValue(1);
  const std::string text = flags->description();
  EXPECT_NE(text.find(", DevF 0x0 / 0x1"), std::string::npos) << text;
  EXPECT_NE(text.find(", LsMC 0x6 < ANC Transparency >"), std::string::npos) << text;
}
