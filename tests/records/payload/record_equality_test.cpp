// Content equality and hash of every record that compares by content: a change to any one
// field, written here through the record's setters rather than read from its field table,
// makes the records differ and changes the hash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/LXError.h"
#include "core/LXUUID.h"
#include "records/LXAudioLinkQualityInfo.h"
#include "records/LXControllerInfo.h"
#include "records/LXServiceUUIDParamInfo.h"
#include "records/LXVantorPayloadTypeInfo.h"

using platform::Data;
using platform::Ref;

namespace {

// A field's name, used only to label failures, with a function that alters the record in place.
template <class R>
using Change = std::pair<const char*, std::function<void(R&)>>;

// Two records made alike are equal and hash alike; each change on its own makes one differ.
template <class R>
void expectEveryFieldCounts(const std::function<Ref<R>()>& make, const std::vector<Change<R>>& changes) {
  const Ref<R> a = make();
  // Two separate calls of make() must give equal records. Otherwise the differences found below
  // could come from make() and not from the change. A failure here leaves the helper before any
  // change is tried.
  ASSERT_TRUE(a->isEqual(*make()));
  ASSERT_EQ(a->hash(), make()->hash());
  for (const auto& [field, change] : changes) {
    // Adds the field's name to each failure in this pass, as the checks below are the same for all
    // fields.
    SCOPED_TRACE(field);
    // Starts from a new record each time, so changes do not add up and one cannot hide behind
    // another.
    Ref<R> b = make();
    change(*b);
    // Checked in both directions, because a comparison that looked only at the fields present on
    // one side could pass one way and fail the other, for example when a name is cleared.
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_FALSE(b->isEqual(*a));
    // Stricter than a hash has to be, since unequal records may share a hash. If a new test value
    // fails only here, it may be a collision and not a field missing from the hash.
    EXPECT_NE(a->hash(), b->hash());
  }
}

// Returns a new object on each call, with each field that the test below changes set beforehand.
// It serves both as a record under test and as the element of the controller's array.
Ref<LXAudioLinkQualityInfo> audioSample() {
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

}  // namespace

TEST(RecordEquality, AudioLinkQualityInfo) {
  using R = LXAudioLinkQualityInfo;
  // The type is named because it cannot be deduced from a function or a braced list. The codec
  // changes only in sign, 20 to -20, and the jitter goes from 0.02 to 0.03, so a hash that dropped
  // the sign or the fraction would be caught.
  expectEveryFieldCounts<R>(audioSample, {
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
}

TEST(RecordEquality, ControllerInfo) {
  using R = LXControllerInfo;
  // Sets the fields through setters, without the IPC reader. The chipset error is left unset, so
  // that setting it is the change the last entry makes.
  auto make = [] {
    auto c = R::init();
    // Each controller gets its own sample object, so two of them are equal only if the array
    // elements compare by content and not by identity.
    c->setAudioLinkQualityArray(R::AudioLinkQualityArray{audioSample()});
    c->setBluetoothState(5);
    c->setChipsetID(std::string("C7"));
    c->setCloudSyncStatus(2);
    c->setDiscoverableState(2);
    c->setFastLEConnectionAllowed(true);
    c->setFastLEConnectionInfoVersion(1);
    c->setFastLEConnectionInfoData(Data{1, 2, 3});
    c->setFirmwareName(std::string("fw"));
    c->setFirmwareVersion(std::string("1.2.3"));
    c->setHardwareAddressData(Data{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
    c->setHciTransportType(3);
    c->setInquiryState(1);
    c->setLeaVersion(4);
    c->setLmpVersion(12);
    c->setProductID(0x8294);
    c->setSupportedServices(0x3);
    c->setVendorID(0x4C);
    c->setVendorIDSource(1);
    return c;
  };
  // Each value differs from the one set in make(), often by the smallest step: the last address
  // byte goes from 0x5F to 0x60, and the services from 0x3 to 0x7, which adds one bit.
  expectEveryFieldCounts<R>(
      make, {
                {"audioLinkQualityArray", [](R& r) {
                   // Starts from the same sample and alters only its bit rate, 256000 to 1. The
                   // array length and the other sample fields stay equal, so the comparison has to
                   // reach into the element.
                   auto other = audioSample();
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
                {"hardwareAddressData",
                 [](R& r) { r.setHardwareAddressData(Data{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x60}); }},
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

TEST(RecordEquality, VantorPayloadTypeInfo) {
  using R = LXVantorPayloadTypeInfo;
  // Both numbers are nonzero, so a changed field is compared with a set value and not with an
  // initial one.
  auto make = [] {
    auto r = R::init();
    r->setVantorPayloadType(7);
    r->setRssiThreshold(-70);
    return r;
  };
  // The threshold goes from -70 to -71, so a negative number has to count to the last step.
  expectEveryFieldCounts<R>(make, {
                                      {"vantorPayloadType", [](R& r) { r.setVantorPayloadType(8); }},
                                      {"rssiThreshold", [](R& r) { r.setRssiThreshold(-71); }},
                                  });
}

TEST(RecordEquality, ServiceUUIDParamInfo) {
  using R = LXServiceUUIDParamInfo;
  // The UUID and the mask must be set here, since clearing them is a change of its own below. On a
  // record without them, clearing would alter nothing.
  auto make = [] {
    auto r = R::init();
    r->setServiceUUID(LXUUID::UUIDWithString("180F"));
    r->setBlobData(Data{0x01, 0x02});
    r->setMaskData(Data{0xFF, 0x0F});
    return r;
  };
  // The new mask is the first byte of the old one, so a comparison that stopped at the shorter
  // length would wrongly find them equal.
  expectEveryFieldCounts<R>(make, {
                                      {"serviceUUID", [](R& r) { r.setServiceUUID(LXUUID::UUIDWithString("180A")); }},
                                      {"no serviceUUID", [](R& r) { r.setServiceUUID(nullptr); }},
                                      {"blobData", [](R& r) { r.setBlobData(Data{0x01, 0x03}); }},
                                      {"maskData", [](R& r) { r.setMaskData(Data{0xFF}); }},
                                      {"no maskData", [](R& r) { r.setMaskData(std::nullopt); }},
                                  });
}
