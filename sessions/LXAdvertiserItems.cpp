// The advertiser's printed forms: the description (one item table in print order) and the
// merge of a newer copy into a kept one (one row table in merge order, with the change item
// each row prints). Both read the fields through the same row shape and the same printers;
// a row's label is the printf form of its item, checked against the row's printer by the
// formatter at run time (a wrong pairing prints "<%d: bad argument>", which the tests catch).
#include <cmath>
#include <cstring>
#include <variant>

#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXDeviceNameTables.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/records/LXUseCase.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/tolvane/LogCategory.h>
#include "tolvane/Printers.h"

using platform::Ref;

namespace {

constexpr size_t kHexLimit = 100;

// A code table's name of a value, "?" outside it.
template <const auto& Table>
const char* nameOf(uint64_t value) {
  return LXNameForValue(Table, value);
}
// The same with value 0 named, as the merge prints the tables that start at "Unknown".
template <const auto& Table>
const char* nameFromUnknown(uint64_t value) {
  return value == 0 ? "Unknown" : LXNameForValue(Table, value);
}
const char* noWakeTypeFromUnspecified(uint64_t value) {
  return value == 0 ? "Unspecified" : LXNameForValue(kLXNearbyActionNoWakeTypeNames, value);
}
const char* nearbyActionName(uint64_t value) { return LXNearbyActionTypeToString(static_cast<uint32_t>(value)); }

// The description prints the interval of a known rate; any other non-zero rate prints the
// interval of "Low", as the daemon's own description does (kept as it is).
const char* rateInterval(int64_t rate) {
  const LXAdvertiseRateInfo* row = LXAdvertiseRateFind(static_cast<LXAdvertiseRate>(rate));
  return row ? row->interval : LXAdvertiseRateFind(30)->interval;
}
const char* rateName(int64_t rate) {
  const LXAdvertiseRateInfo* row = LXAdvertiseRateFind(static_cast<LXAdvertiseRate>(rate));
  return row ? row->name : "?";
}

}  // namespace

// Rows reach the fields through member pointers: the analysis cannot follow them. Every
// reader runs under the lock of the object it reads (description, merge) or on a snapshot no
// other thread sees.
struct LXAdvertiser::Items {
  using R = LXAdvertiser;
  using Printed = std::variant<uint64_t, int64_t, double, std::string>;
  using NameFn = const char* (*)(uint64_t);

  enum class Print : uint8_t {
    Int,       // the integer at its field's width (signed fields signed)
    Flags,     // the 32-bit flag printer with the row's table
    Hex,       // the hex printer, limit 100
    Address,   // the hardware-address printer
    IPv4,      // the value's four bytes in memory order as an address
    Name,      // the row's name function
    Interval,  // the rate's advertising interval
    RateName,  // the rate's name
    UseCase,   // LXUseCaseToString
    OneLine,   // the one-line printer (arrays)
    Device,    // the remote device's description
    Percent,   // the fraction times 100
  };

  struct Row {
    const char* label;
    Print print;
    const char* flags;
    NameFn name;
    bool (*isSet)(const R&);
    Printed (*show)(const R&, const Row&);
    bool (*same)(const R&, const R&);
    void (*copy)(R&, const R&);
  };

  template <class T>
  static bool present(const T& v) {
    if constexpr (std::is_same_v<T, double>) return v != 0.0 || std::isnan(v);
    else if constexpr (std::is_integral_v<T>) return v != 0;
    else return static_cast<bool>(v);
  }

  template <class T>
  static Printed printed(const T& v, const Row& row) {
    if constexpr (std::is_integral_v<T>) {
      const uint64_t u = static_cast<uint64_t>(v);
      switch (row.print) {
        case Print::Flags: return tolvane::printFlags32(static_cast<uint32_t>(v), row.flags);
        case Print::Name: return std::string(row.name(u));
        case Print::Interval: return std::string(rateInterval(static_cast<int64_t>(v)));
        case Print::RateName: return std::string(rateName(static_cast<int64_t>(v)));
        case Print::UseCase: return std::string(LXUseCaseToString(static_cast<LXUseCase>(v)));
        case Print::IPv4: {
          const uint32_t address = static_cast<uint32_t>(v);
          return tolvane::printIPv4Address(&address, sizeof address);
        }
        default:
          if constexpr (std::is_signed_v<T>) return static_cast<int64_t>(v);
          else return u;
      }
    } else if constexpr (std::is_same_v<T, double>) {
      return v * 100.0;
    } else if constexpr (std::is_same_v<T, Bytes>) {
      if (!v) return std::string("(null)");
      return row.print == Print::Address ? tolvane::printHardwareAddress(*v) : tolvane::printHex(*v, kHexLimit);
    } else if constexpr (std::is_same_v<T, Strings>) {
      if (!v) return std::string("(null)");
      platform::Value::Array list;
      for (const std::string& s : *v) list.emplace_back(s);
      return tolvane::printOneLine(platform::Value(std::move(list)));
    } else if constexpr (std::is_same_v<T, DataArray>) {
      if (!v) return std::string("(null)");
      platform::Value::Array list;
      for (const platform::Data& d : *v) list.emplace_back(d);
      return tolvane::printOneLine(platform::Value(std::move(list)));
    } else {
      static_assert(std::is_same_v<T, Ref<LXDevice>>);
      return v ? v->description() : std::string("(null)");
    }
  }

  template <auto M>
  static bool isSetOf(const R& r) LX_NO_THREAD_SAFETY_ANALYSIS {
    return present(r.*M);
  }
  template <auto M>
  static Printed showOf(const R& r, const Row& row) LX_NO_THREAD_SAFETY_ANALYSIS {
    return printed(r.*M, row);
  }
  template <auto M>
  static bool sameOf(const R& a, const R& b) LX_NO_THREAD_SAFETY_ANALYSIS {
    return LXSessionBase::_sameValue(a.*M, b.*M);
  }
  template <auto M>
  static void copyOf(R& to, const R& from) LX_NO_THREAD_SAFETY_ANALYSIS {
    to.*M = from.*M;
  }

  template <auto M>
  static constexpr Row row(const char* label, Print print, const char* flags = nullptr, NameFn name = nullptr) {
    return {label, print, flags, name, &isSetOf<M>, &showOf<M>, &sameOf<M>, &copyOf<M>};
  }

  static bool isDirect(const R& r) { return r.mode() == LXSessionMode::Direct; }
  static Printed noValue(const R&, const Row&) { return std::string(); }

  static const Row kDescription[];
  static const Row kMerge[];

  // Formats `label` with the printed values.
  template <class... P>
  static void put(std::string& out, const char* label, const P&... values) {
    auto arg = [](const Printed& p) {
      return std::visit([](const auto& v) { return platform::FormatArg(v); }, p);
    };
    const std::array<platform::FormatArg, sizeof...(P)> args{arg(values)...};
    out += platform::vformat(label, args, false);
  }

  static std::string describe(const R& r);
};

// The description's 69 items in print order.
constexpr LXAdvertiser::Items::Row LXAdvertiser::Items::kDescription[] = {
    {", direct", Print::Int, nullptr, nullptr, &isDirect, &noValue, nullptr, nullptr},
      row<&R::advertiseRate_>(", advR %s", Print::Interval),
      row<&R::addressConnectable_>(", CA %@", Print::Address),
      row<&R::addressNonConnectable_>(", NA %@", Print::Address),
      row<&R::addressNonConnectableSecondary_>(", NA2nd %@", Print::Address),
      row<&R::remoteDevice_>(", Remote %@", Print::Device),
      row<&R::useCase_>(", ucas %s", Print::UseCase),
      row<&R::useCaseClientIDs_>(", ucid %@", Print::OneLine),
      row<&R::quipsendFlags_>(", adFl %@", Print::Flags, kLXQuipsendFlagsNames.data()),
      row<&R::quipsendTempAuthTagData_>(", adTa <%@>", Print::Hex),
      row<&R::quipsendModel_>(", adMl %d", Print::Int),
      row<&R::quipsendVersion_>(", adVs %d", Print::Int),
      row<&R::quipsendHash1_>(", adH1 0x%04X", Print::Int),
      row<&R::quipsendHash2_>(", adH2 0x%04X", Print::Int),
      row<&R::quipsendHash3_>(", adH3 0x%04X", Print::Int),
      row<&R::quipsendHash4_>(", adH4 0x%04X", Print::Int),
      row<&R::quipsendConfigData_>(", adCd %@", Print::Flags, kLXQuipsendConfigDataNames.data()),
      row<&R::castrelleSourceAuthTagData_>(", apAT %@", Print::Hex),
      row<&R::castrelleSourceFlags_>(", apSF %@", Print::Flags, kLXCastrelleSourceFlagsNames.data()),
      row<&R::castrelleSourceUWBConfigData_>(", apUW %@", Print::Hex),
      row<&R::castrelleTargetConfigSeed_>(", apCS %u", Print::Int),
      row<&R::castrelleTargetFlags_>(", apTF %@", Print::Flags, kLXCastrelleTargetFlagsNames.data()),
      row<&R::castrelleTargetIPv4_>(", apTI %@", Print::IPv4),
      row<&R::castrelleTargetPort_>(", apTP %u", Print::Int),
      row<&R::dsActionFlags_>(", dsAF %@", Print::Flags, kLXDsActionFlagsNames.data()),
      row<&R::dsActionMeasuredPower_>(", dsAP %d", Print::Int),
      row<&R::dsActionTieBreaker_>(", dsAT 0x%02X", Print::Int),
      row<&R::dsInfoVehicleConfidence_>(", dsVC %u", Print::Int),
      row<&R::dsInfoVehicleState_>(", dsVS %s", Print::Name, nullptr, &nameOf<kLXDsInfoVehicleStateNames>),
      row<&R::enableEPAForLEAdvertisement_>(", naEE %d", Print::Int),
      row<&R::fidoPayloadData_>(", fdPD %@", Print::Hex),
      row<&R::heyVocraConfidence_>(", hsCf %u", Print::Int),
      row<&R::heyVocraDeviceClass_>(", hsDC %s", Print::Name, nullptr, &nameOf<kLXHeyVocraDeviceClassNames>),
      row<&R::heyVocraPerceptualHash_>(", hsPH 0x%04X", Print::Int),
      row<&R::heyVocraProductType_>(", hsPT %s", Print::Name, nullptr, &nameOf<kLXHeyVocraProductTypeNames>),
      row<&R::heyVocraRandom_>(", hsRn 0x%02X", Print::Int),
      row<&R::heyVocraSNR_>(", hsSN %u", Print::Int),
      row<&R::nearbyActionAuthTagData_>(", nbAT %@", Print::Hex),
      row<&R::nearbyActionColorCode_>(", naCC %u", Print::Int),
      row<&R::nearbyActionExtraData_>(", naED %@", Print::Hex),
      row<&R::nearbyActionFlags_>(", nbAF %@", Print::Flags, kLXNearbyActionFlagsNames.data()),
      row<&R::nearbyActionType_>(", nbAc %s", Print::Name, nullptr, &nearbyActionName),
      row<&R::nearbyActionTargetData_>(", nbTg %@", Print::Hex),
      row<&R::nearbyActionV2Flags_>(", n2AF %@", Print::Flags, kLXNearbyActionV2FlagsNames.data()),
      row<&R::nearbyActionV2TargetData_>(", n2Tg %@", Print::Hex),
      row<&R::nearbyActionV2Type_>(", n2Ac %s", Print::Name, nullptr, &nearbyActionName),
      row<&R::nearbyInfoFlags_>(", niFl %@", Print::Flags, kLXNearbyInfoFlagsNames.data()),
      row<&R::nearbyInfoStatusProgress_>(", nsPr %.0f%%", Print::Percent),
      row<&R::nearbyInfoStatusTime_>(", nsTi %s", Print::Name, nullptr, &nameOf<kLXRemainingTimeNames>),
      row<&R::nearbyInfoStatusType_>(", nsTy %s", Print::Name, nullptr, &nameOf<kLXNearbyInfoStatusNames>),
      row<&R::nearbyInfoV2Flags_>(", nb2F %@", Print::Flags, kLXNearbyInfoV2FlagsNames.data()),
      row<&R::nearbyInfoV2DecryptedFlags_>(", nb2E %@", Print::Flags, kLXNearbyInfoV2DecryptedFlagsNames.data()),
      row<&R::nearbyInfoV2AuthTagData_>(", nb2A %@", Print::Hex),
      row<&R::nearbyInfoV2AuthIntegrityTagData_>(", nb2Ai %@", Print::Hex),
      row<&R::nearbyInfoV2InvitationCounter_>(", nb2Ic %u", Print::Int),
      row<&R::nearbyInfoV2InvitationTypes_>(", nb2It %@", Print::Flags, kLXNearbyInfoV2InvitationTypesNames.data()),
      row<&R::nearbyInfoV2InvitationRouteType_>(", nb2Ir %s", Print::Name, nullptr, &nameOf<kLXInvitationRouteNames>),
      row<&R::nearbyActionNoWakeType_>(", nawT %s", Print::Name, nullptr, &nameOf<kLXNearbyActionNoWakeTypeNames>),
      row<&R::safetyAlertsAlertData_>(", saAd <%@>", Print::Hex),
      row<&R::safetyAlertsAlertID_>(", saAi <%@>", Print::Hex),
      row<&R::safetyAlertsSignature_>(", saSg <%@>", Print::Hex),
      row<&R::safetyAlertsVersion_>(", saVs %s", Print::Name, nullptr, &nameOf<kLXSafetyAlertsVersionNames>),
      row<&R::softwareUpdateActionType_>(", suA %d", Print::Int),
      row<&R::softwareUpdateDataArray_>(", suD %@", Print::OneLine),
      row<&R::softwareUpdateLimit_>(", suDMs %d", Print::Int),
      row<&R::wristelSetupData_>(", wsDa %@", Print::Hex),
      row<&R::nearbyActionNWPrecisionFindingStatus_>(", nawS %@", Print::Flags,
                                                     kLXNearbyActionNWPrecisionFindingStatusNames.data()),
      row<&R::nearbyActionNoWakeAuthTagData_>(", nawA <%@>", Print::Hex),
      row<&R::nearbyActionNoWakeConfigData_>(", nawC <%@>", Print::Hex),
  };


// The merge's 63 fields in merge order, each with its change item (old value first).
constexpr LXAdvertiser::Items::Row LXAdvertiser::Items::kMerge[] = {
      row<&R::advertiseRate_>("AdvR: %s -> %s", Print::RateName),
      row<&R::useCase_>("ucas: %s -> %s", Print::UseCase),
      row<&R::useCaseClientIDs_>("ucid: %@ -> %@", Print::OneLine),
      row<&R::enableEPAForLEAdvertisement_>("naEE: %d -> %d", Print::Int),
      row<&R::quipsendFlags_>("adFl: 0x%2X -> 0x%2X", Print::Int),
      row<&R::quipsendTempAuthTagData_>("adTa: <%@> -> <%@>", Print::Hex),
      row<&R::quipsendModel_>("adMl: 0x%2X -> 0x%2X", Print::Int),
      row<&R::quipsendVersion_>("adVs: %d -> %d", Print::Int),
      row<&R::quipsendHash1_>("adH1: 0x%04X -> 0x%04X", Print::Int),
      row<&R::quipsendHash2_>("adH2: 0x%04X -> 0x%04X", Print::Int),
      row<&R::quipsendHash3_>("adH3: 0x%04X -> 0x%04X", Print::Int),
      row<&R::quipsendHash4_>("adH4: 0x%04X -> 0x%04X", Print::Int),
      row<&R::quipsendConfigData_>("adCd: 0x%02X -> 0x%02X", Print::Int),
      row<&R::castrelleSourceAuthTagData_>("apTA: <%@> -> <%@>", Print::Hex),
      row<&R::castrelleSourceFlags_>("apSF: %@ -> %@", Print::Flags, kLXCastrelleSourceFlagsNames.data()),
      row<&R::castrelleSourceUWBConfigData_>("apUW: %@ -> %@", Print::Hex),
      row<&R::castrelleTargetConfigSeed_>("apCS: %u -> %u", Print::Int),
      row<&R::castrelleTargetFlags_>("apTF: %@ -> %@", Print::Flags, kLXCastrelleTargetFlagsNames.data()),
      row<&R::castrelleTargetIPv4_>("apTI: %@ -> %@", Print::IPv4),
      row<&R::castrelleTargetPort_>("apTP: %u -> %u", Print::Int),
      row<&R::dsActionFlags_>("dsAF: %@ -> %@", Print::Flags, kLXDsActionFlagsNames.data()),
      row<&R::dsActionMeasuredPower_>("dsAP: %d -> %d", Print::Int),
      row<&R::dsActionTieBreaker_>("dsAT: 0x%02X -> 0x%02X", Print::Int),
      row<&R::dsInfoVehicleConfidence_>("dsVC: %u -> %u", Print::Int),
      row<&R::dsInfoVehicleState_>("dsVS: %s -> %s", Print::Name, nullptr, &nameOf<kLXDsInfoVehicleStateNames>),
      row<&R::fidoPayloadData_>("fdPD: <%@> -> <%@>", Print::Hex),
      row<&R::heyVocraConfidence_>("hsCf: %u -> %u", Print::Int),
      row<&R::heyVocraDeviceClass_>("hsDC: %s -> %s", Print::Name, nullptr,
                                    &nameFromUnknown<kLXHeyVocraDeviceClassNames>),
      row<&R::heyVocraPerceptualHash_>("hsPH: 0x%04X -> 0x%04X", Print::Int),
      row<&R::heyVocraProductType_>("hsPT: %s -> %s", Print::Name, nullptr,
                                    &nameFromUnknown<kLXHeyVocraProductTypeNames>),
      row<&R::heyVocraRandom_>("hsRn: 0x%02X -> 0x%02X", Print::Int),
      row<&R::heyVocraSNR_>("hsSN: %u -> %u", Print::Int),
      row<&R::nearbyActionAuthTagData_>("nbAT: <%@> -> <%@>", Print::Hex),
      row<&R::nearbyActionColorCode_>("naCC: %u -> %u", Print::Int),
      row<&R::nearbyActionExtraData_>("naED: <%@> -> <%@>", Print::Hex),
      row<&R::nearbyActionFlags_>("nbAF: %@ -> %@", Print::Flags, kLXNearbyActionFlagsNames.data()),
      row<&R::nearbyActionType_>("nbAc: %s -> %s", Print::Name, nullptr, &nearbyActionName),
      row<&R::nearbyActionTargetData_>("nbTg: <%@> -> <%@>", Print::Hex),
      row<&R::nearbyActionV2Flags_>("n2AF: %@ -> %@", Print::Flags, kLXNearbyActionV2FlagsNames.data()),
      row<&R::nearbyActionV2TargetData_>("n2Tg: <%@> -> <%@>", Print::Hex),
      row<&R::nearbyActionV2Type_>("n2Ac: %s -> %s", Print::Name, nullptr, &nearbyActionName),
      row<&R::nearbyInfoFlags_>("niFl: %@ -> %@", Print::Flags, kLXNearbyInfoFlagsNames.data()),
      row<&R::nearbyInfoStatusProgress_>("nsPr: %.0f%% -> %.0f%%", Print::Percent),
      row<&R::nearbyInfoStatusTime_>("nsTi: %s -> %s", Print::Name, nullptr, &nameFromUnknown<kLXRemainingTimeNames>),
      row<&R::nearbyInfoStatusType_>("nsTy: %s -> %s", Print::Name, nullptr,
                                     &nameFromUnknown<kLXNearbyInfoStatusNames>),
      row<&R::nearbyInfoV2DecryptedFlags_>("nb2Fe: %@ -> %@", Print::Flags, kLXNearbyInfoV2DecryptedFlagsNames.data()),
      row<&R::nearbyInfoV2Flags_>("nb2F: %@ -> %@", Print::Flags, kLXNearbyInfoV2FlagsNames.data()),
      row<&R::nearbyInfoV2AuthIntegrityTagData_>("nb2Ai: <%@> -> <%@>", Print::Hex),
      row<&R::nearbyInfoV2AuthTagData_>("nb2A: <%@> -> <%@>", Print::Hex),
      row<&R::nearbyInfoV2InvitationCounter_>("nb2IC: %u -> %u", Print::Int),
      row<&R::nearbyInfoV2InvitationTypes_>("nb2It: %u -> %u", Print::Int),
      row<&R::nearbyInfoV2InvitationRouteType_>("nb2Ir: %u -> %u", Print::Int),
      row<&R::nearbyActionNoWakeType_>("nawT: %s -> %s", Print::Name, nullptr, &noWakeTypeFromUnspecified),
      row<&R::nearbyActionNWPrecisionFindingStatus_>("nawS: %@ -> %@", Print::Flags,
                                                     kLXNearbyActionNWPrecisionFindingStatusNames.data()),
      row<&R::nearbyActionNoWakeAuthTagData_>("nawA: <%@> -> <%@>", Print::Hex),
      row<&R::nearbyActionNoWakeConfigData_>("nawC: <%@> -> <%@>", Print::Hex),
      row<&R::safetyAlertsAlertData_>("saAd: %@ -> %@", Print::Hex),
      row<&R::safetyAlertsAlertID_>("saAi: %@ -> %@", Print::Hex),
      row<&R::safetyAlertsSignature_>("saSg: %@ -> %@", Print::Hex),
      row<&R::safetyAlertsVersion_>("saVs: %d -> %d", Print::Int),
      row<&R::softwareUpdateActionType_>("suA: %d -> %d", Print::Int),
      row<&R::softwareUpdateDataArray_>("suD: %@ -> %@", Print::OneLine),
      row<&R::wristelSetupData_>("wsDa: <%@> -> <%@>", Print::Hex),
  };


std::string LXAdvertiser::Items::describe(const R& r) {
  static_assert(std::size(kDescription) == 69 && std::size(kMerge) == 63);
  std::string text = platform::format("LXAdvertiser: CID 0x%X", r.clientID());
  platform::MutexLock guard(r.sessionLock_);
  for (const Row& item : kDescription) {
    if (!item.isSet(r)) continue;
    if (item.show == &noValue) text += item.label;
    else put(text, item.label, item.show(r, item));
  }
  return text;
}

std::string LXAdvertiser::description() const { return Items::describe(*this); }

std::string LXAdvertiser::descriptionWithLevel(int) const { return Items::describe(*this); }

bool LXAdvertiser::updateWithLXAdvertiser(const Ref<LXAdvertiser>& other) {
  if (!other) return false;
  // A snapshot of the other's fields under its lock, then the comparison and the stores under
  // this one's: never both locks at once, so merging an advertiser into itself, or two into
  // each other from two threads, cannot deadlock.
  Ref<LXAdvertiser> snapshot(new LXAdvertiser());
  {
    platform::MutexLock guard(other->sessionLock_);
    for (const Items::Row& row : Items::kMerge) row.copy(*snapshot, *other);
  }
  const auto& log = _log();
  const bool logChanges = log.numericEnabled(tolvane::kLogLevelInfo);
  std::string changes;
  tolvane::SeparatorState separator;
  bool changed = false;
  {
    platform::MutexLock guard(sessionLock_);
    for (const Items::Row& row : Items::kMerge) {
      if (row.same(*this, *snapshot)) continue;
      changed = true;
      if (logChanges) {
        std::string item;
        Items::put(item, row.label, row.show(*this, row), row.show(*snapshot, row));
        tolvane::appendSeparatedF(changes, separator, "%s", item);
      }
      row.copy(*this, *snapshot);  // a plain store: no update is scheduled, no handler runs
    }
  }
  if (changed) {
    if (logChanges) log.ulog(tolvane::kLogLevelInfo, "%@ changed: %@", description(), changes);
  } else if (log.numericEnabled(tolvane::kLogLevelVerbose)) {
    log.ulog(tolvane::kLogLevelVerbose, "%@ unchanged", description());
  }
  return changed;
}

bool LXAdvertiser::needsIdentify() const {
  platform::MutexLock guard(sessionLock_);
  return (nearbyInfoV2Flags_ & kNearbyInfoV2FlagInvitation) != 0 ||
         (nearbyInfoV2DecryptedFlags_ & kNearbyInfoV2DecryptedIdentifyMask) != 0;
}
