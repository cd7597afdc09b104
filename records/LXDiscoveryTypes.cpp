#include <luxwire/records/LXDiscoveryTypes.h>

#include <cstring>

#include "tolvane/Printers.h"

namespace {

constexpr bool isNamedType(uint32_t type) { return type >= 1 && type <= kLXDiscoveryTypeMaxNamed; }

// Calls f(row) for each row of the name table whose type is in 1 to 43, in table order.
template <class F>
constexpr void forEachNamedRow(F&& f) {
  for (const LXDiscoveryTypeNameValue* row = LXDiscoveryTypeNameValues; row->name; ++row) {
    if (isNamedType(row->type)) f(*row);
  }
}

// The fixed set of one row flag. Built while compiling, so it exists before any call and
// never changes.
constexpr LXDiscoveryTypesInternal setWithRowFlag(uint32_t flag) {
  LXDiscoveryTypesInternal set{};
  forEachNamedRow([&](const LXDiscoveryTypeNameValue& row) {
    if (row.flags & flag) LXDiscoveryTypesAddType(&set, row.type);
  });
  return set;
}

constexpr LXDiscoveryTypesInternal kBLEScan = setWithRowFlag(kLXDiscoveryTypeFlagBLEScan);
constexpr LXDiscoveryTypesInternal kNearbyActionV1 = setWithRowFlag(kLXDiscoveryTypeFlagNearbyActionV1);
constexpr LXDiscoveryTypesInternal kNearbyActionV2 = setWithRowFlag(kLXDiscoveryTypeFlagNearbyActionV2);
constexpr LXDiscoveryTypesInternal kNeedsAdvertisingAddress =
    setWithRowFlag(kLXDiscoveryTypeFlagNeedsAdvertisingAddress);
constexpr LXDiscoveryTypesInternal kNeedsIdentify = setWithRowFlag(kLXDiscoveryTypeFlagNeedsIdentify);
constexpr LXDiscoveryTypesInternal kNearbyInfoV2 = setWithRowFlag(kLXDiscoveryTypeFlagNearbyInfoV2);
constexpr LXDiscoveryTypesInternal kBuffer = setWithRowFlag(kLXDiscoveryTypeFlagBuffer);
constexpr LXDiscoveryTypesInternal kNearbyActionNoWake = setWithRowFlag(kLXDiscoveryTypeFlagNearbyActionNoWake);
constexpr LXDiscoveryTypesInternal kNeedsObjectLocator = setWithRowFlag(kLXDiscoveryTypeFlagNeedsObjectLocator);
constexpr LXDiscoveryTypesInternal kProximityService = setWithRowFlag(kLXDiscoveryTypeFlagProximityService);
constexpr LXDiscoveryTypesInternal kSoftwareUpdate = setWithRowFlag(kLXDiscoveryTypeFlagSoftwareUpdate);

// One row per type: a second row would print twice and make name lookups ambiguous.
constexpr bool rowTypesUnique() {
  for (const LXDiscoveryTypeNameValue* a = LXDiscoveryTypeNameValues; a->name; ++a) {
    for (const LXDiscoveryTypeNameValue* b = a + 1; b->name; ++b) {
      if (a->type == b->type) return false;
    }
  }
  return true;
}
static_assert(rowTypesUnique(), "each discovery type has one row");

constexpr const char* kAliasName = "GenericServiceUUIDs";
constexpr uint32_t kAliasType = 27;

// "<", one item per named type of the set in table order, separated by ", ", ">".
template <class AppendItem>
std::string bracketed(const LXDiscoveryTypesInternal* set, AppendItem&& appendItem) {
  std::string out = "<";
  tolvane::SeparatorState state;
  forEachNamedRow([&](const LXDiscoveryTypeNameValue& row) {
    if (LXDiscoveryTypesContainsType(set, row.type)) appendItem(out, state, row);
  });
  out += ">";
  return out;
}

}  // namespace

void LXDiscoveryTypesAddTypes(LXDiscoveryTypesInternal* set, const LXDiscoveryTypesInternal* other) {
  for (size_t i = 0; i < set->size(); ++i) (*set)[i] |= (*other)[i];
}

void LXDiscoveryTypesRemoveTypes(LXDiscoveryTypesInternal* set, const LXDiscoveryTypesInternal* other) {
  for (size_t i = 0; i < set->size(); ++i) (*set)[i] &= static_cast<uint8_t>(~(*other)[i]);
}

void LXDiscoveryTypesRemoveTypesAndReportChanges(LXDiscoveryTypesInternal* set,
                                                 const LXDiscoveryTypesInternal* remove,
                                                 LXDiscoveryTypesInternal* changed) {
  for (size_t i = 0; i < set->size(); ++i) {
    const uint8_t removed = (*set)[i] & (*remove)[i];
    (*set)[i] &= static_cast<uint8_t>(~(*remove)[i]);
    (*changed)[i] |= removed;
  }
}

void LXDiscoveryTypesAddChangedTypes(LXDiscoveryTypesInternal* changed, const LXDiscoveryTypesInternal* a,
                                     const LXDiscoveryTypesInternal* b) {
  for (size_t i = 0; i < changed->size(); ++i) (*changed)[i] |= (*a)[i] ^ (*b)[i];
}

bool LXDiscoveryTypesContainTypes(const LXDiscoveryTypesInternal* a, const LXDiscoveryTypesInternal* b) {
  for (size_t i = 0; i < a->size(); ++i) {
    if ((*a)[i] & (*b)[i]) return true;
  }
  return false;
}

uint32_t LXDiscoveryTypeFromCString(const char* name) {
  if (!name) return 0;
  for (const LXDiscoveryTypeNameValue* row = LXDiscoveryTypeNameValues; row->name; ++row) {
    if (std::strcmp(row->name, name) == 0) return row->type;
  }
  if (std::strcmp(name, kAliasName) == 0) return kAliasType;
  return 0;
}

std::string LXDiscoveryTypesToString(const LXDiscoveryTypesInternal* set) {
  return bracketed(set, [](std::string& out, tolvane::SeparatorState& state, const LXDiscoveryTypeNameValue& row) {
    tolvane::appendSeparatedF(out, state, "%s", row.name);
  });
}

std::string LXDiscoveryTypesEnumToString(const LXDiscoveryTypesInternal* set) {
  return bracketed(set, [](std::string& out, tolvane::SeparatorState& state, const LXDiscoveryTypeNameValue& row) {
    tolvane::appendSeparatedF(out, state, "%d", row.type);
  });
}

void LXDiscoveryTypesAppendString(std::string& text, const char* label, const LXDiscoveryTypesInternal* set) {
  bool first = true;
  forEachNamedRow([&](const LXDiscoveryTypeNameValue& row) {
    if (!LXDiscoveryTypesContainsType(set, row.type)) return;
    if (first) {
      tolvane::appendF(text, "%s <%s", label, row.name);
      first = false;
    } else {
      tolvane::appendF(text, ", %s", row.name);
    }
  });
  if (!first) text += ">";
}

const LXDiscoveryTypesInternal* LXDiscoveryTypesBLEScan() { return &kBLEScan; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyActionV1() { return &kNearbyActionV1; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyActionV2() { return &kNearbyActionV2; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesNeedsAdvertisingAddress() { return &kNeedsAdvertisingAddress; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesNeedsIdentify() { return &kNeedsIdentify; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyInfoV2() { return &kNearbyInfoV2; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesBuffer() { return &kBuffer; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyActionNoWake() { return &kNearbyActionNoWake; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesNeedsObjectLocator() { return &kNeedsObjectLocator; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesProximityService() { return &kProximityService; }
const LXDiscoveryTypesInternal* LXDiscoveryTypesSoftwareUpdate() { return &kSoftwareUpdate; }

void LXIPCEncodeDiscoveryTypes(platform::IpcValue& dict, std::string_view key, const LXDiscoveryTypesInternal* set) {
  const LXDiscoveryTypesInternal empty{};
  if (*set == empty) {
    const uint8_t zero = 0;
    dict.set(key, platform::IpcValue::data(&zero, 1));
  } else {
    dict.set(key, platform::IpcValue::data(set->data(), set->size()));
  }
}

bool LXIPCDecodeDiscoveryTypes(const platform::IpcValue& dict, std::string_view key, LXDiscoveryTypesInternal* set,
                               platform::Ref<platform::Error>* /*error: never set*/) {
  const platform::IpcValue* value = dict.get(key);
  const platform::Data* bytes = value ? value->asData() : nullptr;
  if (!bytes) return true;
  const size_t n = bytes->size() < set->size() ? bytes->size() : set->size();
  if (n > 0) std::memcpy(set->data(), bytes->data(), n);
  return true;
}
