// Advertisement service data: the proximity service data (setup offers) and the safety-alert
// segments, and the join of an alert's three segments.
#include <luxwire/core/LXError.h>
#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/ByteReader.h"

using lxpayload::assign;
using tolvane::ByteReader;

namespace {

constexpr uint8_t kProximityServiceDwellnetSetup = 1;
constexpr uint8_t kProximityServiceWristelSetup = 6;
constexpr uint8_t kSafetyAlertsVersion = 1;
constexpr uint8_t kSafetyAlertsSegments = 3;
constexpr size_t kSafetyAlertsSignatureLength = 56;
constexpr size_t kSafetyAlertsMaxAlertData = 28;

}  // namespace

void LXDevice::_parseProximityServiceData(const Bytes& data) {
  const uint64_t before = discoveryFlags_;
  discoveryFlags_ |= lxbits::kProximityService;
  ByteReader reader(lxpayload::viewOf(data));
  const uint8_t subtype = reader.u8().value_or(0);
  proximityServiceSubType_ = subtype;
  const ByteReader::Bytes rest = reader.rest();
  if (subtype == kProximityServiceDwellnetSetup) {
    _parseProximityServiceDwellnetSetupPtr(rest.data(), rest.data() + rest.size());
  } else if (subtype == kProximityServiceWristelSetup) {
    _parseProximityServiceWristelSetupPtr(rest.data(), rest.data() + rest.size());
  }
  changeFlags_ |= discoveryFlags_ ^ before;
}

void LXDevice::_parseProximityServiceDwellnetSetupPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  bool changed = assign(proximityServiceVendorID_, reader.u16le().value_or(0));
  changed |= assign(proximityServiceProductID_, uint32_t{reader.u16le().value_or(0)});
  changed |= assign(proximityServiceCategory_, reader.u8().value_or(0));
  changed |= assign(proximityServicePSM_, reader.u16le().value_or(0));
  changed |= assign(proximityServiceMeasuredPower_, static_cast<int8_t>(reader.u8().value_or(0)));
  changed |= assign(proximityServiceVersion_, reader.u8().value_or(0));
  const std::optional<uint8_t> flags = reader.u8();
  changed |= assign(proximityServiceFlags_, flags.value_or(0));
  Bytes hash = (flags && (*flags & 0x02)) ? lxpayload::copyOf(reader.bytes(4)) : std::nullopt;
  changed |= assign(proximityServiceSetupHash_, std::move(hash));
  discoveryFlags_ |= lxbits::kDwellnetSetup;
  if (changed) changeFlags_ |= lxbits::kDwellnetSetup;
}

void LXDevice::_parseProximityServiceWristelSetupPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const Bytes setup = lxpayload::copyOf(reader.bytesToEnd());  // empty data when none remain
  LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeWristelSetup);
  if (wristelSetupData() != setup) {
    setWristelSetupData(setup);
    LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeWristelSetup);
  }
}

void LXDevice::_parseSafetyAlertsSegmentServiceData(const Bytes& data) {
  ByteReader reader(lxpayload::viewOf(data));
  const std::optional<uint8_t> b0 = reader.u8();
  if (!b0 || (*b0 & 0x0F) != kSafetyAlertsVersion) return;
  safetyAlertsVersion_ = kSafetyAlertsVersion;
  const std::optional<uint8_t> b1 = reader.u8();
  const uint8_t number = b1 ? *b1 >> 4 : 0;
  if (!b1 || (*b1 & 0x0F) != kSafetyAlertsSegments || number < 1 || number > kSafetyAlertsSegments) return;
  // A segment brings only its own bytes: what an earlier segment left goes first.
  safetyAlertsSegmentSignature_.reset();
  safetyAlertsSegmentAlertData_.reset();
  safetyAlertsSegmentSegmentsTotal_ = kSafetyAlertsSegments;
  safetyAlertsSegmentSegmentNumber_ = number;
  const auto alertID = reader.bytes(3);
  if (!alertID) return;
  safetyAlertsAlertID_ = lxpayload::copyOf(alertID);
  if (!btAddressData_ || btAddressData_->size() != 6) return;
  const size_t partLength = number == kSafetyAlertsSegments ? 12 : 13;
  const auto part = reader.bytes(partLength);
  if (!part) return;
  platform::Data signature = *btAddressData_;
  signature[0] = static_cast<uint8_t>((signature[0] & 0x3F) | (*b0 & 0xC0));
  signature.insert(signature.end(), part->begin(), part->end());
  safetyAlertsSegmentSignature_ = std::move(signature);
  if (!reader.empty()) safetyAlertsSegmentAlertData_ = lxpayload::copyOf(reader.bytesToEnd());
  LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeSafetyAlerts);
}

void LXDevice::updateWithSafetyAlertsSegments(const std::map<int, platform::Ref<LXDevice>>& segments,
                                              platform::Ref<platform::Error>* error) {
  const uint8_t total = safetyAlertsSegmentSegmentsTotal_;
  const uint8_t version = safetyAlertsVersion_;
  auto fail = [&](platform::Ref<platform::Error> e) {
    if (error) *error = std::move(e);
  };
  platform::Data alertData, signature;
  for (int i = 1; i <= total; ++i) {
    const auto it = segments.find(i);
    if (it == segments.end() || !it->second) return fail(LXErrorF(-6727, "Segment %d/%d not found", i, int{total}));
    const LXDevice& segment = *it->second;
    // Each segment must be the segment it is filed under, of this alert.
    if (segment.safetyAlertsSegmentSegmentsTotal_ != total || segment.safetyAlertsSegmentSegmentNumber_ != i ||
        segment.safetyAlertsAlertID_ != segments.at(1)->safetyAlertsAlertID_)
      return fail(LXErrorF(-6737, "Invalid value"));
    if (segment.safetyAlertsVersion_ != version) return fail(LXErrorF(-6715, "Invalid version"));
    const lxpayload::View data = lxpayload::viewOf(segment.safetyAlertsSegmentAlertData_);
    const lxpayload::View part = lxpayload::viewOf(segment.safetyAlertsSegmentSignature_);
    alertData.insert(alertData.end(), data.begin(), data.end());
    signature.insert(signature.end(), part.begin(), part.end());
  }
  if (alertData.size() > kSafetyAlertsMaxAlertData) return fail(LXErrorF(-6743, "Invalid alert data length"));
  if (signature.size() != kSafetyAlertsSignatureLength) return fail(LXErrorF(-6743, "Invalid signature length"));
  safetyAlertsAlertData_ = std::move(alertData);
  safetyAlertsSignature_ = std::move(signature);
  internalFlags_ &= ~lxbits::kInternalBLESegment;
  safetyAlertsSegmentAlertData_.reset();
  safetyAlertsSegmentServiceData_.reset();
  safetyAlertsSegmentSignature_.reset();
  safetyAlertsSegmentSegmentNumber_ = 0;
  safetyAlertsSegmentSegmentsTotal_ = 0;
}
