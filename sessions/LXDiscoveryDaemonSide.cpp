// The discovery's daemon side: the needs queries that tell the daemon which scanner work a
// discovery asks for, and the authentication-flag names of the subscriber form.
#include <algorithm>

#include <luxwire/core/LXUUID.h>
#include <luxwire/records/LXDiscoveryTypes.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/LogCategory.h>

using platform::IpcValue;
using platform::Ref;

namespace {

constexpr uint64_t bitsOf(std::initializer_list<unsigned> bits) {
  uint64_t mask = 0;
  for (unsigned b : bits) mask |= uint64_t{1} << b;
  return mask;
}

}  // namespace

// Each mask is written as the daemon documents it and checked against its bit list.
static_assert(LXDiscovery::kNeedsAdvertisingAddressFlags == bitsOf({3, 8, 17, 34, 61}));
static_assert(LXDiscovery::kNeedsBLEScanFlags ==
              bitsOf({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 24, 28,
                      29, 31, 32, 34, 38, 39, 41, 42, 45, 47, 49, 51, 52, 53, 54, 55, 58, 59, 60, 61, 62}));
static_assert(LXDiscovery::kNeedsIdentifyFlags == bitsOf({3, 8, 17, 34, 36, 45, 61}));

IpcValue LXDiscovery::ipcAuthFlagsCreateWithDeviceFlags(uint64_t deviceFlags) {
  IpcValue names = IpcValue::makeArray();
  for (const LXAuthFlagName& row : kLXAuthFlagNames) {
    if (deviceFlags & row.flag) names.append(IpcValue::string(row.name));
  }
  return names;
}

bool LXDiscovery::needsAdvertisingAddress() const {
  platform::MutexLock guard(sessionLock_);
  return (discoveryFlags_ & kNeedsAdvertisingAddressFlags) != 0 ||
         LXDiscoveryTypesContainTypes(&discoveryTypes_, LXDiscoveryTypesNeedsAdvertisingAddress());
}

bool LXDiscovery::needsBLEScan() const {
  platform::MutexLock guard(sessionLock_);
  return (discoveryFlags_ & kNeedsBLEScanFlags) != 0 ||
         LXDiscoveryTypesContainTypes(&discoveryTypes_, LXDiscoveryTypesBLEScan()) ||
         (serviceUUIDs_ && !serviceUUIDs_->empty());
}

bool LXDiscovery::needsIdentify() const {
  platform::MutexLock guard(sessionLock_);
  return authFlags_ != 0 || authFlagsExcluded_ != 0 || (discoveryFlags_ & kNeedsIdentifyFlags) != 0 ||
         LXDiscoveryTypesContainTypes(&discoveryTypes_, LXDiscoveryTypesNeedsIdentify());
}

// ---- Subscriber form ----

namespace {

constexpr uint64_t kMaskDiscoveryFlags = uint64_t{1} << 35;  // "DiscoveryFlags"
constexpr uint64_t kMaskAttributes = uint64_t{1} << 43;      // "Attributes"

const tolvane::LogCategory& discoveryLog() { return tolvane::logCategory(tolvane::kLogCategoryDiscovery); }

std::string scanRateText(LXScanRate rate) { return LXScanRateToString(rate); }

// The strings of an array; none when the key holds no array. Non-strings are skipped.
std::optional<std::vector<std::string>> stringsIn(const IpcValue& dict, const char* key) {
  const IpcValue::Elements* elements = dict[key].asArray();
  if (!elements) return std::nullopt;
  std::vector<std::string> out;
  for (const IpcValue& v : *elements) {
    if (const std::string* s = v.asString()) out.push_back(*s);
  }
  return out;
}

int8_t clampS8(int64_t v) { return static_cast<int8_t>(std::clamp<int64_t>(v, -128, 127)); }

}  // namespace

// The form's keys in the writer's order. Each row writes its key under its condition and
// reads it back into a scratch discovery; updateWithIPCSubscriberInfo then compares and
// stores field by field. Rows reach the fields through member pointers the analysis cannot
// follow: writing runs under the writer's lock, reading fills a scratch object no other
// thread sees, comparing and storing run under the reader's lock.
struct LXDiscovery::SubscriberForm {
  using R = LXDiscovery;
  struct Row {
    const char* key;
    void (*write)(const R&, IpcValue&, const char*);
    // False when the key makes no statement (the rates: absent or unknown name).
    bool (*read)(R&, const IpcValue&, const char*);
    bool (*same)(const R&, const R&);
    void (*copy)(R&, const R&);
    uint64_t bit;
    bool reportsEqual;  // the bit is reported also when the value did not change
  };

  template <auto M>
  static bool sameOf(const R& a, const R& b) LX_NO_THREAD_SAFETY_ANALYSIS {
    if constexpr (requires { recordsEqual(a.*M, b.*M); }) return recordsEqual(a.*M, b.*M);
    else return a.*M == b.*M;
  }
  template <auto M>
  static void copyOf(R& to, const R& from) LX_NO_THREAD_SAFETY_ANALYSIS {
    to.*M = from.*M;
  }

  // ---- Writers ----
  template <auto M>
  static void writeAuth(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.*M) d.set(key, ipcAuthFlagsCreateWithDeviceFlags(r.*M));
  }
  template <auto M>
  static void writeUInt(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.*M) d.set(key, IpcValue::uint64(static_cast<uint64_t>(r.*M)));
  }
  template <auto M>
  static void writeSInt(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.*M) d.set(key, IpcValue::int64(static_cast<int64_t>(r.*M)));
  }
  template <auto M>
  static void writeTrue(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.*M) d.set(key, IpcValue::boolean(true));
  }
  template <auto M>
  static void writeStrings(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.*M) tolvane::encodeStringArray(d, key, *(r.*M));
  }
  template <auto M>
  static void writeRecords(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.*M) tolvane::encodeObjectArray(d, key, *(r.*M));
  }
  template <auto M>
  static void writeRate(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.*M) d.set(key, IpcValue::string(scanRateText(r.*M)));
  }
  static void writeSensorEnable(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.bleSensorEnableRssiIncreaseScan_) d.set(key, IpcValue::int64(1));
  }
  static void writeFlags(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (!r.discoveryFlags_) return;
    IpcValue names = IpcValue::makeArray();
    for (size_t i = 0; i < kLXSubscriberFlagNamesWritten; ++i) {
      if (r.discoveryFlags_ & (uint64_t{1} << kLXSubscriberFlagNames[i].bit))
        names.append(IpcValue::string(kLXSubscriberFlagNames[i].name));
    }
    d.set(key, std::move(names));
  }
  static void writeTypes(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    IpcValue names = IpcValue::makeArray();
    for (const auto& row : LXDiscoveryTypeNameValues) {
      if (!row.name) break;
      if (row.type <= kLXDiscoveryTypeMaxNamed && LXDiscoveryTypesContainsType(&r.discoveryTypes_, row.type))
        names.append(IpcValue::string(row.name));
    }
    if (!names.asArray()->empty()) d.set(key, std::move(names));
  }
  static void writeMemoryPressure(const R& r, IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (r.memoryPressureFlags_ & 0x4) d.set(key, IpcValue::string("critical"));
    else if (r.memoryPressureFlags_ & 0x2) d.set(key, IpcValue::string("warn"));
  }

  // ---- Readers (into a fresh scratch discovery: absent reads as zero, false or none) ----
  template <auto M>
  static bool readAuth(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    uint64_t bits = 0;
    if (auto names = stringsIn(d, key)) {
      for (const std::string& name : *names) {
        for (const LXAuthFlagName& row : kLXAuthFlagNames)
          if (name == row.name) bits |= row.flag;
      }
    }
    r.*M = bits;
    return true;
  }
  // Clamped to the field's range, so the value compared is the value kept.
  template <auto M>
  static bool readUInt8(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    r.*M = static_cast<uint8_t>(std::min<uint64_t>(d[key].integerAsUInt64().value_or(0), 255));
    return true;
  }
  template <auto M>
  static bool readSInt8(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    r.*M = clampS8(d[key].integerAsInt64().value_or(0));
    return true;
  }
  template <auto M>
  static bool readSInt32(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    r.*M = static_cast<uint32_t>(d[key].integerAsInt64().value_or(0));  // kept in 32 bits
    return true;
  }
  template <auto M>
  static bool readBool(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    r.*M = d[key].asBool().value_or(false);
    return true;
  }
  template <auto M>
  static bool readStrings(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (tolvane::decodeStringArray(d, key, r.*M, nullptr) != tolvane::DecodeStatus::Stored) r.*M = std::nullopt;
    return true;
  }
  template <auto M>
  static bool readRecords(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    if (tolvane::decodeObjectArray(d, key, r.*M, nullptr) != tolvane::DecodeStatus::Stored) r.*M = std::nullopt;
    return true;
  }
  template <auto M>
  static bool readRate(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    const std::string* name = d[key].asString();
    if (!name) return false;
    for (const LXScanRateName& row : kLXScanRateNames) {
      if (*name == row.name) {
        r.*M = row.rate;
        return true;
      }
    }
    return false;
  }
  // Any non-zero value is true; the boolean is what is compared.
  static bool readSensorEnable(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    r.bleSensorEnableRssiIncreaseScan_ = d[key].integerAsInt64().value_or(0) != 0;
    return true;
  }
  static bool readFlags(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    uint64_t flags = 0;
    if (auto names = stringsIn(d, key)) {
      for (const std::string& name : *names) {
        const LXSubscriberFlagName* found = nullptr;
        for (const LXSubscriberFlagName& row : kLXSubscriberFlagNames)
          if (name == row.name) found = &row;
        if (found) flags |= uint64_t{1} << found->bit;
        else discoveryLog().ulog(tolvane::kLogLevelError, "### Unsupported discoveryFlag: '%s'", name);
      }
    }
    r.discoveryFlags_ = flags;
    return true;
  }
  static bool readTypes(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    LXDiscoveryTypesInternal types{};
    if (auto names = stringsIn(d, key)) {
      for (const std::string& name : *names) {
        const uint32_t type = LXDiscoveryTypeFromCString(name.c_str());
        if (type >= 1 && type <= kLXDiscoveryTypeMaxNamed) LXDiscoveryTypesAddType(&types, type);
      }
    }
    r.discoveryTypes_ = types;
    return true;
  }
  static bool readMemoryPressure(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    const std::string* name = d[key].asString();
    r.memoryPressureFlags_ = !name ? 0 : *name == "warn" ? 2 : *name == "critical" ? 6 : 0;
    return true;
  }
  // "serviceUUIDs" (texts, only read) first, then the records of "serviceUUIDsWithBlobMask".
  static bool readServiceUUIDs(R& r, const IpcValue& d, const char* key) LX_NO_THREAD_SAFETY_ANALYSIS {
    RecordArray<LXServiceUUIDParamInfo> withMask;
    if (tolvane::decodeObjectArray(d, key, withMask, nullptr) != tolvane::DecodeStatus::Stored) withMask = std::nullopt;
    auto texts = stringsIn(d, "serviceUUIDs");
    if (!texts) {
      r.serviceUUIDs_ = std::move(withMask);
      return true;
    }
    std::vector<Ref<LXServiceUUIDParamInfo>> records;
    for (const std::string& text : *texts) {
      Ref<LXUUID> uuid = LXUUID::initWithString(text, true);
      if (!uuid) {
        discoveryLog().ulog(tolvane::kLogLevelError, "LXDiscovery invalid serviceUUID: \u201c%@\u201d", text);
        continue;
      }
      Ref<LXServiceUUIDParamInfo> info = LXServiceUUIDParamInfo::init();
      info->setServiceUUID(uuid);
      records.push_back(std::move(info));
    }
    if (withMask) records.insert(records.end(), withMask->begin(), withMask->end());
    r.serviceUUIDs_ = std::move(records);
    return true;
  }

  template <auto M>
  static constexpr Row row(const char* key, void (*write)(const R&, IpcValue&, const char*),
                           bool (*read)(R&, const IpcValue&, const char*), uint64_t bit = kMaskAttributes,
                           bool reportsEqual = false) {
    return {key, write, read, &sameOf<M>, &copyOf<M>, bit, reportsEqual};
  }

  static const Row kRows[];
};

constexpr LXDiscovery::SubscriberForm::Row LXDiscovery::SubscriberForm::kRows[] = {
    row<&R::authFlags_>("authFlags", &writeAuth<&R::authFlags_>, &readAuth<&R::authFlags_>),
    row<&R::authFlagsExcluded_>("authFlagsExcluded", &writeAuth<&R::authFlagsExcluded_>,
                                &readAuth<&R::authFlagsExcluded_>),
    row<&R::bleRSSIThresholdOrder_>("bleRSSIThresholdOrder", &writeUInt<&R::bleRSSIThresholdOrder_>,
                                    &readUInt8<&R::bleRSSIThresholdOrder_>),
    row<&R::bleRSSIThresholdHint_>("bleRSSIThresholdHint", &writeSInt<&R::bleRSSIThresholdHint_>,
                                   &readSInt8<&R::bleRSSIThresholdHint_>),
    row<&R::deviceFilter_>("deviceFilter", &writeStrings<&R::deviceFilter_>, &readStrings<&R::deviceFilter_>),
    row<&R::bleScanRate_>("bleScanRate", &writeRate<&R::bleScanRate_>, &readRate<&R::bleScanRate_>,
                          kMaskAttributes, true),
    row<&R::bleScanRateScreenOff_>("bleScanRateScreenOff", &writeRate<&R::bleScanRateScreenOff_>,
                                   &readRate<&R::bleScanRateScreenOff_>, kMaskAttributes, true),
    row<&R::discoveryFlags_>("discoveryFlags", &writeFlags, &readFlags, kMaskDiscoveryFlags),
    row<&R::discoveryTypes_>("discoveryTypes", &writeTypes, &readTypes, kMaskDiscoveryFlags),
    row<&R::keepAlive_>("keepAlive", &writeTrue<&R::keepAlive_>, &readBool<&R::keepAlive_>),
    row<&R::memoryPressureFlags_>("memoryPressure", &writeMemoryPressure, &readMemoryPressure),
    row<&R::oobKeys_>("oobKeys", &writeRecords<&R::oobKeys_>, &readRecords<&R::oobKeys_>),
    row<&R::serviceUUIDs_>("serviceUUIDsWithBlobMask", &writeRecords<&R::serviceUUIDs_>, &readServiceUUIDs),
    row<&R::bleSensorRssiIncreaseScanThreshold_>("bleSensorRssiIncreaseScanThreshold",
                                                 &writeSInt<&R::bleSensorRssiIncreaseScanThreshold_>,
                                                 &readSInt8<&R::bleSensorRssiIncreaseScanThreshold_>),
    row<&R::bleSensorEnableRssiIncreaseScan_>("bleSensorEnableRssiIncreaseScan", &writeSensorEnable,
                                              &readSensorEnable),
    row<&R::bleSensorIncreaseScanRate_>("bleSensorIncreaseScanRate", &writeSInt<&R::bleSensorIncreaseScanRate_>,
                                        &readSInt32<&R::bleSensorIncreaseScanRate_>),
    row<&R::bleSensorIncreaseScanTimeout_>("bleSensorIncreaseScanTimeout",
                                           &writeSInt<&R::bleSensorIncreaseScanTimeout_>,
                                           &readSInt32<&R::bleSensorIncreaseScanTimeout_>),
    row<&R::bleSensorTimeoutBetweenIncreaseScan_>("bleSensorTimeoutBetweenIncreaseScan",
                                                  &writeSInt<&R::bleSensorTimeoutBetweenIncreaseScan_>,
                                                  &readSInt32<&R::bleSensorTimeoutBetweenIncreaseScan_>),
    row<&R::denyLowPowerModeScans_>("denyLowPowerModeScans", &writeTrue<&R::denyLowPowerModeScans_>,
                                    &readBool<&R::denyLowPowerModeScans_>),
    row<&R::denyScreenLockedScans_>("denyScreenLockedScans", &writeTrue<&R::denyScreenLockedScans_>,
                                    &readBool<&R::denyScreenLockedScans_>),
    row<&R::deviceSetupState_>("deviceSetupState", &writeUInt<&R::deviceSetupState_>,
                               &readUInt8<&R::deviceSetupState_>),
    row<&R::typeToRssiThresholds_>("typeToRssiThreshold", &writeRecords<&R::typeToRssiThresholds_>,
                                   &readRecords<&R::typeToRssiThresholds_>),
    row<&R::ipcReportCompleteDevice_>("ipcReportCompleteDevice", &writeTrue<&R::ipcReportCompleteDevice_>,
                                      &readBool<&R::ipcReportCompleteDevice_>),
};

IpcValue LXDiscovery::ipcSubscriberRepresentation() const {
  static_assert(std::size(SubscriberForm::kRows) == 23);
  IpcValue form = IpcValue::makeDictionary();
  platform::MutexLock guard(sessionLock_);
  for (const SubscriberForm::Row& row : SubscriberForm::kRows) row.write(*this, form, row.key);
  return form;
}

uint64_t LXDiscovery::updateWithIPCSubscriberInfo(const IpcValue& info) {
  if (!info.isDictionary()) return 0;
  // Read into a scratch discovery first (its log lines are written there, outside any lock),
  // then compare and store under this one's lock.
  Ref<LXDiscovery> scratch(new LXDiscovery());
  bool stated[std::size(SubscriberForm::kRows)] = {};
  for (size_t i = 0; i < std::size(SubscriberForm::kRows); ++i) {
    const SubscriberForm::Row& row = SubscriberForm::kRows[i];
    stated[i] = row.read(*scratch, info, row.key);
  }
  uint64_t mask = 0;
  platform::MutexLock guard(sessionLock_);
  for (size_t i = 0; i < std::size(SubscriberForm::kRows); ++i) {
    const SubscriberForm::Row& row = SubscriberForm::kRows[i];
    if (!stated[i]) continue;
    if (row.same(*this, *scratch)) {
      if (row.reportsEqual) mask |= row.bit;
      continue;
    }
    row.copy(*this, *scratch);
    mask |= row.bit;
  }
  return mask;
}
