// Controller information: IPC and dictionary forms, equality, descriptions.
#include <gtest/gtest.h>

#include <string>

#include <luxwire/core/LXError.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXFlagNames.h>
#include "tests/support/Assertions.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace {

// The writer fills a dictionary it is handed instead of returning one, so this starts from an
// empty one. Whatever the result holds was put there by the record, which lets tests compare the
// whole form.
IpcValue encode(const LXControllerInfo& info) {
  IpcValue dict = IpcValue::makeDictionary();
  info.encodeWithIPCObject(dict);
  return dict;
}

// Builds a form with a single key, so that acceptance or refusal by the reader can be tied to that
// key.
IpcValue with(std::string_view key, IpcValue value) {
  IpcValue dict = IpcValue::makeDictionary();
  dict.set(key, std::move(value));
  return dict;
}

// Every IPC field set.
IpcValue fullForm() {
  // These values serve two tests. The round trip compares the writer's output with them, so an
  // entry must be in the form the writer emits. The equality test changes one field at a time from
  // them, so a value here must differ from the one set there, as with pid 0x8294 against 0x8295.
  return IpcValue::makeDictionary({
      {"auLQ", IpcValue::makeArray({IpcValue::makeDictionary({{"auBR", IpcValue::uint64(320000)},
                                                              {"dvNm", IpcValue::string("Buds")}})})},
      {"pwrS", IpcValue::int64(5)},
      {"chip", IpcValue::string("C7")},
      {"clSy", IpcValue::uint64(2)},
      {"dsSt", IpcValue::int64(2)},
      {"fLEal", IpcValue::boolean(true)},
      {"fLEVe", IpcValue::uint64(1)},
      {"fLEDt", IpcValue::data(Data{1, 2, 3})},
      {"frmN", IpcValue::string("fw")},
      {"frmV", IpcValue::string("1.2.3")},
      {"btAd", IpcValue::data(Data{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F})},
      {"hciT", IpcValue::int64(3)},
      {"inqS", IpcValue::int64(1)},
      {"fLEAVe", IpcValue::uint64(4)},
      {"lmpV", IpcValue::uint64(12)},
      {"pid", IpcValue::uint64(0x8294)},
      {"supS", IpcValue::uint64(0x3)},
      {"vid", IpcValue::uint64(0x4C)},
      {"vidS", IpcValue::uint64(1)},
  });
}

// A refusal is recorded with the reader's message but does not stop the test, and the empty
// reference is returned. Callers that use the record directly check it with ASSERT_TRUE first.
Ref<LXControllerInfo> decode(const IpcValue& dict) {
  Ref<Error> error;
  auto info = LXControllerInfo::initWithIPCObject(dict, &error);
  EXPECT_TRUE(info) << tolvane::errorMessage(error);
  return info;
}

}  // namespace

TEST(LXControllerInfo, EmptyRecordWritesNothingAndTheFlagOnlyWhenTrue) {
  auto info = LXControllerInfo::init();
  // Fields at their initial values leave no key at all, not a key holding zero or false.
  EXPECT_EQ(encode(*info), IpcValue::makeDictionary());
  info->setFastLEConnectionAllowed(true);
  // Comparing the whole dictionary also shows that setting the flag brings in no other key.
  EXPECT_EQ(encode(*info), with("fLEal", IpcValue::boolean(true)));
}

TEST(LXControllerInfo, RoundTripKeepsEveryIpcField) {
  const IpcValue form = fullForm();
  auto info = decode(form);
  ASSERT_TRUE(info);
  // Covers both directions at once: a key the reader drops or the writer leaves out makes the two
  // forms differ.
  EXPECT_EQ(encode(*info), form) << encode(*info).description();
  // The getters tie keys to fields. Two keys swapped alike in reader and writer would still pass
  // the comparison of forms above.
  EXPECT_EQ(info->hciTransportType(), 3);
  EXPECT_EQ(info->leaVersion(), 4);
  ASSERT_TRUE(info->audioLinkQualityArray());
  EXPECT_EQ((*info->audioLinkQualityArray())[0]->bitRate(), 320000u);

  // The chipset error is not carried but takes part in equality.
  info->setLastChipsetInitError(LXErrorF(-6700, "chip init"));
  // The error is set on info when it is encoded, so its absence from back shows that the form does
  // not carry it.
  auto back = decode(encode(*info));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->lastChipsetInitError());
  EXPECT_FALSE(back->isEqual(*info));
  // Clearing the error makes the two equal again, which shows that it was the only difference. The
  // hashes are compared only now, since hashes have to agree only for equal records.
  info->setLastChipsetInitError(nullptr);
  EXPECT_TRUE(back->isEqual(*info));
  EXPECT_EQ(back->hash(), info->hash());
}

// Each field changed on its own, through the setters; the chipset error, outside the IPC
// form, counts as well.
TEST(LXControllerInfo, EveryFieldTakesPartInEqualityAndHash) {
  using R = LXControllerInfo;
  // Decodes a new record on each call, so a change applied to one does not reach another.
  auto make = [] { return decode(fullForm()); };
  // Each change must set a value other than the one in fullForm(), such as state 5 to 4 or data 1,
  // 2, 3 to 1, 2, 4. Setting the same value would leave the records equal.
  lxtest::expectEveryFieldCounts<R>(make, {
      {"audioLinkQualityArray", [](R& r) {
         // The replacement array also has one element, so the difference has to be found inside
         // the sample and not in the array length.
         auto other = LXAudioLinkQualityInfo::init();
         other->setBitRate(1);
         r.setAudioLinkQualityArray(R::AudioLinkQualityArray{other});
       }},
      {"no audioLinkQualityArray", [](R& r) { r.setAudioLinkQualityArray(std::nullopt); }},
      {"bluetoothState", [](R& r) { r.setBluetoothState(4); }},
      {"chipsetID", [](R& r) { r.setChipsetID(std::string("C8")); }},
      {"cloudSyncStatus", [](R& r) { r.setCloudSyncStatus(3); }},
      {"discoverableState", [](R& r) { r.setDiscoverableState(1); }},
      {"fastLEConnectionAllowed", [](R& r) { r.setFastLEConnectionAllowed(false); }},
      {"fastLEConnectionInfoVersion", [](R& r) { r.setFastLEConnectionInfoVersion(2); }},
      {"fastLEConnectionInfoData", [](R& r) { r.setFastLEConnectionInfoData(Data{1, 2, 4}); }},
      {"firmwareName", [](R& r) { r.setFirmwareName(std::string("fx")); }},
      {"firmwareVersion", [](R& r) { r.setFirmwareVersion(std::string("1.2.4")); }},
      {"hardwareAddressData", [](R& r) { r.setHardwareAddressData(Data{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x60}); }},
      {"hciTransportType", [](R& r) { r.setHciTransportType(4); }},
      {"inquiryState", [](R& r) { r.setInquiryState(2); }},
      {"leaVersion", [](R& r) { r.setLeaVersion(5); }},
      {"lmpVersion", [](R& r) { r.setLmpVersion(13); }},
      {"productID", [](R& r) { r.setProductID(0x8295); }},
      {"supportedServices", [](R& r) { r.setSupportedServices(0x7); }},
      {"vendorID", [](R& r) { r.setVendorID(0x4D); }},
      {"vendorIDSource", [](R& r) { r.setVendorIDSource(2); }},
      {"lastChipsetInitError", [](R& r) { r.setLastChipsetInitError(LXErrorF(-6700, "chip init")); }},
  });
}

TEST(LXControllerInfo, ReaderRefusals) {
  struct Case {
    const char* key;
    IpcValue value;
  };
  // Lengths 5 and 7 lie on either side of the six address bytes. 200 is above 127, the top of a
  // signed byte, and 256 is above 255, the top of an unsigned one. The other cases have the wrong
  // kind, or a fault inside a nested sample.
  const Case cases[] = {
      {"btAd", IpcValue::data(Data(5))},      {"btAd", IpcValue::data(Data(7))},
      {"hciT", IpcValue::int64(200)},         {"lmpV", IpcValue::uint64(256)},
      {"fLEal", IpcValue::int64(1)},          {"pwrS", IpcValue::string("on")},
      {"auLQ", IpcValue::makeArray({IpcValue::makeDictionary({{"auCT", IpcValue::int64(128)}})})},
      {"auLQ", IpcValue::makeArray({IpcValue::string("sample")})},
  };
  for (const Case& c : cases) {
    Ref<Error> error;
    EXPECT_FALSE(LXControllerInfo::initWithIPCObject(with(c.key, c.value), &error)) << c.key;
    // Fatal, because the next line reads the error. A failure here ends the whole test, so later
    // cases are not run.
    ASSERT_TRUE(error) << c.key;
    // The message has to name the key of the outer record, even for auLQ, where the fault lies
    // inside an element.
    EXPECT_NE(tolvane::errorMessage(error).find(c.key), std::string::npos) << tolvane::errorMessage(error);
  }
  // Six bytes pass, which closes the gap between the two refused lengths. The call also shows that
  // the error argument may be left out.
  EXPECT_TRUE(LXControllerInfo::initWithIPCObject(with("btAd", IpcValue::data(Data(6)))));

  Ref<Error> error;
  // A value that is no dictionary gets its own code and a text that names no key.
  EXPECT_FALSE(LXControllerInfo::initWithIPCObject(IpcValue::string("x"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);
  EXPECT_EQ(tolvane::errorMessage(error), "IPC non-dict");
}

TEST(LXControllerInfo, DictionaryForm) {
  auto info = decode(fullForm());
  ASSERT_TRUE(info);
  Value::Dictionary dict = info->dictionaryRepresentation();
  Ref<Error> error;
  auto back = LXControllerInfo::initWithDictionary(dict, &error);
  ASSERT_TRUE(back) << tolvane::errorMessage(error);
  EXPECT_TRUE(back->isEqual(*info));

  // The value under chip is itself a record. The refusal is reported as a failed conversion of the
  // whole dictionary, naming the class and not the key, unlike the refusals of the IPC reader.
  EXPECT_FALSE(LXControllerInfo::initWithDictionary({{"chip", Value(LXControllerInfo::init())}}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6700);
  EXPECT_EQ(tolvane::errorMessage(error), "LXControllerInfo convert IPC dict failed");
}

TEST(LXControllerInfo, OneLineDescription) {
  // Taken from the function itself, so this test fixes where the services text stands but not its
  // wording.
  const std::string services = LXServiceFlagsToString(0);
  auto info = LXControllerInfo::init();
  info->setBluetoothState(5);
  // These fields print even when unset, while the others appear only once they hold something.
  EXPECT_EQ(info->description(),
            "LXControllerInfo, BlSt PoweredOn, DcsS Unknown, InqS Unknown, LMPv 0 (Unknown), SSrv: " + services);
  // Bit 27, combined with the level, drops the class name but keeps the comma and space that
  // followed it, so the text can be appended to another.
  EXPECT_EQ(info->descriptionWithLevel(50 | (1 << 27)),
            ", BlSt PoweredOn, DcsS Unknown, InqS Unknown, LMPv 0 (Unknown), SSrv: " + services);

  auto full = decode(fullForm());
  ASSERT_TRUE(full);
  const std::string text = full->description();
  const std::string expectedHead = "LXControllerInfo, AuLQ [{";
  EXPECT_EQ(text.substr(0, expectedHead.size()), expectedHead);
  const std::string tail = "}], BlSt PoweredOn, DcsS On, Chip C7, Sync Status: UpdateStaged, FastLE v1, Allowed: yes, "
                           "FrmN fw, FrmV 1.2.3, HWAd 00:1B:2C:3D:4E:5F, PID: 0x8294, VID: 0x004C, VIDS: Bluetooth, "
                           "HCIT UART, InqS Off, LMPv 12 (5.3), SSrv: " +
                           LXServiceFlagsToString(0x3);
  // Guards the subtraction below: with a text shorter than the tail, the unsigned difference would
  // wrap and substr would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_NE(text.find(", BtRt 320 Kbps"), std::string::npos) << "the sample's own one-line text";

  // Equal firmware name and version print once; odd values print "?".
  info->setFirmwareName(std::string("9.9"));
  info->setFirmwareVersion(std::string("9.9"));
  // None of the numbers from here on has a name. The LMP version still shows its number before the
  // question mark, and the untouched inquiry state prints Unknown, so unset and unnamed values
  // stay apart.
  info->setBluetoothState(7);
  info->setDiscoverableState(3);
  info->setHciTransportType(9);
  info->setLmpVersion(14);
  info->setVendorIDSource(3);
  EXPECT_EQ(info->description(), "LXControllerInfo, BlSt ?, DcsS ?, FrmV 9.9, VIDS: ?, HCIT ?, InqS Unknown, "
                                 "LMPv 14 (?), SSrv: " + services);
}

TEST(LXControllerInfo, MultiLineDescription) {
  auto full = decode(fullForm());
  ASSERT_TRUE(full);
  const std::string text = full->descriptionWithLevel(20);
  // Stops after the time stamp's label, so the test does not depend on the value printed there.
  const std::string head = "Audio Link Quality (Buds):\nTimeStamp:       ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string tail = "Bluetooth state:    PoweredOn\n"
                           "Chipset ID:         C7\n"
                           "Discoverable:       On\n"
                           "Firmware name:      fw\n"
                           "Firmware version:   1.2.3\n"
                           "Hardware Address:   00:1B:2C:3D:4E:5F\n"
                           "PID/VID/VIDSrc:     0x8294 / 0x004C / Bluetooth\n"
                           "HCI Transport:      UART\n"
                           "Inquiry state:      Off\n"
                           "LMP version:        12 (5.3)\n"
                           "Supported services: " +
                           LXServiceFlagsToString(0x3) + "\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_NE(text.find("Bitrate:         320 Kbps\n"), std::string::npos) << "the sample at level 20";

  auto empty = LXControllerInfo::init();
  // Lines that appear even for a fresh record. Labels are padded to 20 columns, and both IDs print
  // as four hex digits.
  EXPECT_EQ(empty->descriptionWithLevel(10), "Bluetooth state:    Unknown\n"
                                             "Discoverable:       Unknown\n"
                                             "PID/VID/VIDSrc:     0x0000 / 0x0000 / Unknown\n"
                                             "Inquiry state:      Unknown\n"
                                             "LMP version:        0 (Unknown)\n"
                                             "Supported services: " + LXServiceFlagsToString(0) + "\n");
}
