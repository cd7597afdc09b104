/*
 * Simulates a fixed set of LE advertisers whose reports depend only on the device's index and the
 * tick, so a run can be repeated exactly. advance() takes the next tick, builds each report and
 * merges it into that device's kept record, then joins alert segments and decrypts what it has a
 * key for, and only then decides whether to call the visitor. The kept records, the heard segments
 * and the tick counter carry over from one call to the next.
 */
#include "daemon/world/AdvertisingScene.h"

#include <algorithm>
#include <map>

#include "records/LXDevicePayloadBits.h"

using platform::Data;
using platform::Ref;

namespace lxdaemon {

namespace {

// The order is shared by kIdentifiers, kNames and devices_: a value here indexes all three, so a
// new device needs its entry at the same position in both tables.
enum DeviceIndex : size_t { kEarbuds, kPhone, kStrangerPhone, kMouse, kHomeAccessory, kSetup, kTracker, kAlert, kCount };

const char* const kIdentifiers[kCount] = {
    "7A1C0E55-0000-4000-8000-00000000A001", "7A1C0E55-0000-4000-8000-00000000A002",
    "7A1C0E55-0000-4000-8000-00000000A003", "7A1C0E55-0000-4000-8000-00000000A004",
    "7A1C0E55-0000-4000-8000-00000000A005", "7A1C0E55-0000-4000-8000-00000000A006",
    "7A1C0E55-0000-4000-8000-00000000A007", "7A1C0E55-0000-4000-8000-00000000A008",
};
const char* const kNames[kCount] = {"Earlet Pro",  "Pocket Phone", "Stranger Phone", "Arc Mouse",
                                    "Porch Light", "Wall Bridge",  "Key Finder",     "Safety Beacon"};

constexpr uint8_t kEarbudsProduct[2] = {0x0F, 0x20};  // 0x200F
const Data kPhoneAuthTag = {0x5E, 0xA1, 0x7C};
// resolvedIRK() never gives this key out, so the scene makes no attempt to decrypt the second
// phone's payload.
const Data kStrangerIRK(16, 0x3C);

// One vendor item: type, length, payload.
void item(Data& out, uint8_t type, const Data& payload) {
  out.push_back(type);
  // The length has one byte, so a payload must stay within 255 bytes.
  out.push_back(static_cast<uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

Data vendorFrame(std::initializer_list<std::pair<uint8_t, Data>> items) {
  // For example, the single item {15, {0x00, 0x08}} gives 4C 00 0F 02 00 08.
  Data out = {0x4C, 0x00};
  for (const auto& [type, payload] : items) item(out, type, payload);
  return out;
}

// Nearby info of the second form, its secrets sealed for `irk`.
Data nearbyInfoV2(const Data& irk, uint8_t flags, std::array<uint8_t, 2> invitation) {
  const auto secrets = LXDevice::encryptNearbyInfoV2Secrets(irk, kPhoneAuthTag, flags, invitation);
  // If sealing yields nothing, the flags byte is zero and the encrypted tail is left out, but the
  // payload is still sent.
  Data payload = {0x00, secrets ? secrets->encryptedFlags : uint8_t{0}};
  payload.insert(payload.end(), kPhoneAuthTag.begin(), kPhoneAuthTag.end());
  payload.insert(payload.end(), {0x11, 0x12, 0x13});
  if (secrets && secrets->encryptedData)
    payload.insert(payload.end(), secrets->encryptedData->begin(), secrets->encryptedData->end());
  return payload;
}

// A safety-alert segment (1 to 3) of one fixed alert.
Data alertSegment(int number) {
  // The high half of the second byte carries the segment number. Segment 2 has 0x23 there, then
  // thirteen bytes of 0x42, then 'C' and 'c': 20 bytes in all. Segment 3 has one filler byte fewer
  // and is 19 long.
  Data out = {0x81, static_cast<uint8_t>(0x03 | (number << 4)), 0xA7, 0x01, 0x5E};
  out.insert(out.end(), number == 3 ? 12 : 13, static_cast<uint8_t>(0x40 + number));
  out.insert(out.end(), {static_cast<uint8_t>('A' + number), static_cast<uint8_t>('a' + number)});
  return out;
}

// A resolved identity as the device-link framework would give it.
class SceneIdentity final : public LXCNIdentity {
 public:
  explicit SceneIdentity(Data irk) : irk_(std::move(irk)) {}
  std::optional<std::string> accountID() const override { return std::nullopt; }
  std::optional<std::string> contactID() const override { return std::nullopt; }
  int32_t type() const override { return kTypeSameAccount; }
  std::optional<std::string> identityServiceDeviceID() const override { return std::nullopt; }
  std::optional<std::string> model() const override { return std::nullopt; }
  std::optional<std::string> name() const override { return std::nullopt; }
  std::optional<Data> deviceIRKData() const override { return irk_; }

 private:
  Data irk_;
};

}  // namespace

const Data& AdvertisingScene::knownPhoneIRK() {
  // The same key seals the phone's payload in report() and opens it in advance(); the two must
  // agree.
  static const Data irk = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F,
                           0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  return irk;
}

AdvertisingScene::AdvertisingScene() {
  // Addresses differ only in the last byte, from 1 for the earbuds to 8 for the alert. The null
  // record makes each device new at its first report.
  for (size_t i = 0; i < kCount; ++i)
    devices_.push_back({kIdentifiers[i], Data{0xD4, 0x5A, 0x10, 0x00, 0x00, static_cast<uint8_t>(i + 1)}, nullptr});
}

std::optional<Data> AdvertisingScene::resolvedIRK(const Data& address) const {
  if (address == devices_[kPhone].address) return knownPhoneIRK();
  return std::nullopt;
}

Ref<LXDevice> AdvertisingScene::report(size_t index, uint64_t tick) const {
  // The mouse check that follows gives reports at ticks 0 to 4, none at 5 to 7, and reports again
  // from 8.
  if (index >= devices_.size()) return nullptr;
  // The mouse advertises for five ticks out of eight.
  if (index == kMouse && tick % 8 >= 5) return nullptr;
  Ref<LXDevice> r = LXDevice::init();
  r->setInternalFlags(lxbits::kInternalBLEScannerPresent);
  r->setIdentifier(devices_[index].identifier);
  r->setBtAddressData(devices_[index].address);
  r->setBleAddressData(devices_[index].address);
  r->setLeAdvName(std::string(kNames[index]));
  // The mouse (index 3) at tick 4 reads -45 - 12 - 1 = -58.
  r->setBleRSSI(-45 - static_cast<int32_t>(index * 4) - static_cast<int32_t>(tick % 3));
  switch (index) {
    case kEarbuds: {
      // Primary bud in the ear, the other in the case (charging); the buds drain a percent a
      // tick; the lid opens and closes every four ticks.
      const auto left = static_cast<uint8_t>(std::max<int64_t>(100 - static_cast<int64_t>(tick), 5));
      // The subtraction is signed so that it can go below zero and be caught by the floor of 5. At
      // tick 10 the levels are 90 and 87; at tick 100 both are 5.
      const auto right = static_cast<uint8_t>(std::max<int64_t>(97 - static_cast<int64_t>(tick), 5));
      const bool lidOpen = (tick / 4) % 2 == 1;
      // Bit 0x08 means closed, and the low three bits count open-and-close rounds, wrapping after
      // eight. Tick 8 gives 0x09 (closed, round 1), tick 12 gives 0x01 (open, same round).
      const auto lid = static_cast<uint8_t>((lidOpen ? 0x00 : 0x08) | ((tick / 8) & 7));
      r->setBleVantorManufacturerData(vendorFrame(
          {{7, {0x07, kEarbudsProduct[0], kEarbudsProduct[1], 0x13, 0x80 | 60, left, right, lid, 0x05}}}));
      break;
    }
    case kPhone:
      r->setBleVantorManufacturerData(vendorFrame(
          {{15, {0x00, 0x08}}, {22, nearbyInfoV2(knownPhoneIRK(), 0x05, {0x03, 0x01})}}));
      break;
    case kStrangerPhone:
      r->setBleVantorManufacturerData(vendorFrame({{22, nearbyInfoV2(kStrangerIRK, 0x06, {0, 0})}}));
      break;
    case kMouse:
      r->setBleVantorManufacturerData(Data{0x06, 0x00, 0x03, 0x00, 0x80, 'A', 'r', 'c', ' ', 'M', 'o', 'u', 's', 'e'});
      break;
    case kHomeAccessory:
      // One payload byte follows tick / 10, so it changes every tenth tick: 2 at ticks 20 to 29.
      r->setBleVantorManufacturerData(vendorFrame(
          {{6, {0x01, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x05, 0x00, static_cast<uint8_t>(tick / 10), 0x00, 0x02,
                0x02, 0x78, 0x56, 0x34, 0x12}}}));
      break;
    case kSetup:
      r->setProximityServiceData(Data{0x01, 0x4C, 0x00, 0x55, 0x21, 0x07, 0x81, 0x00, 0xC4, 0x02, 0x02, 1, 2, 3, 4});
      break;
    case kTracker:
      r->setBleVantorManufacturerData(
          vendorFrame({{18, {0xD0, 0x02}}, {7, {0x08, 0x55, 0x55, 0x03, 0x80, 4, 4, 4}}}));
      break;
    case kAlert:
      r->setInternalFlags(lxbits::kInternalBLEScannerPresent | lxbits::kInternalBLESegment);
      // Ticks 0, 1 and 2 send segments 1, 2 and 3, then the cycle repeats.
      r->setSafetyAlertsSegmentServiceData(alertSegment(static_cast<int>(tick % 3) + 1));
      break;
    default:
      break;
  }
  return r;
}

std::vector<Ref<LXDevice>> AdvertisingScene::presentDevices() const {
  std::vector<Ref<LXDevice>> out;
  for (const Device& d : devices_)
    if (d.kept) out.push_back(d.kept);
  return out;
}

void AdvertisingScene::advance(const Visitor& visit) {
  const uint64_t tick = tick_++;
  for (size_t i = 0; i < devices_.size(); ++i) {
    Device& device = devices_[i];
    Ref<LXDevice> incoming = report(i, tick);
    if (!incoming) {
      // A device not yet heard, or already reported lost, has nothing to take away.
      if (!device.kept) continue;
      const uint64_t r = device.kept->removeInternalFlags(lxbits::kInternalBLEScannerPresent);
      // The device counts as lost only when removing the scanner flag reports the record as
      // removed. The visitor gets a reference to the record, so the pointer is cleared after the
      // call.
      if (r & lxbits::kRemoved) {
        visit(*device.kept, false, true);
        device.kept = nullptr;
      }
      continue;
    }
    // Read before the record is made, since afterwards the pointer no longer tells new from known.
    const bool isNew = !device.kept;
    if (isNew) device.kept = LXDevice::init();
    LXDevice& kept = *device.kept;
    kept.updateWithLXDevice(*incoming);
    // Flags are added to those already kept, so one report doesn't wipe out what earlier ones set.
    kept.setInternalFlags(kept.internalFlags() | incoming->internalFlags());
    // The alert's segments: each is also kept on a record of its own; once all three are
    // heard, the kept record joins them.
    if (i == kAlert && kept.safetyAlertsSegmentSegmentNumber() != 0) {
      Ref<LXDevice> segment = LXDevice::init();
      segment->setBtAddressData(device.address);
      segment->updateWithLXDevice(*incoming);
      // Segment numbers start at 1 and the array at 0. Only numbers 1 to 3 fit, which is what
      // alertSegment() is asked for.
      segments_[kept.safetyAlertsSegmentSegmentNumber() - 1] = segment;
      std::map<int, Ref<LXDevice>> heard;
      for (int n = 1; n <= 3; ++n)
        if (segments_[n - 1]) heard[n] = segments_[n - 1];
      // First reached at the third tick. Segments are replaced but never dropped, so each later
      // tick joins the newest three again.
      if (heard.size() == 3) kept.updateWithSafetyAlertsSegments(heard);
    }
    // Secrets are read only with the identity whose key resolved this sender's address.
    if (const auto& address = kept.bleAddressData()) {
      if (auto irk = resolvedIRK(*address)) {
        const SceneIdentity identity(std::move(*irk));
        // 22 is the item type under which report() sends the nearby info.
        kept.decryptVantorPayloadWithIdentity(&identity, 22);
      }
    }
    // Tested after joining and decrypting, so that changes from those steps count in this tick
    // too. A new device is visited whatever its change flags say.
    if (isNew || kept.changeFlags() != 0 || *kept.changedTypesInternalPtr() != LXDiscoveryTypesInternal{})
      visit(kept, isNew, false);
    // Cleared after the visit, because the visitor reads this tick's changes from the record; left
    // in place, they would be reported again next tick.
    kept.changedTypesRemoveAll();
  }
}

}  // namespace lxdaemon
