/*
 * Checks the packed flag-name tables at compile time and turns flag words into text. Each
 * static_assert runs one table's bytes through isValidFlagNameTable, so a malformed table stops
 * the build instead of being misread when a description is printed. The functions at the end hold
 * no state: they pass their word and the matching table to the same 64-bit printer.
 */
#include <luxwire/records/LXFlagNames.h>

#include "tolvane/Printers.h"

// Every packed table must read cleanly with the printers' own rules.
static_assert(tolvane::isValidFlagNameTable(kLXDeviceFlagsNames.bytes));
// The list is kept by hand: a new table gets no check until a line for it is added here.
static_assert(tolvane::isValidFlagNameTable(kLXDiscoveryFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXServiceFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXInternalFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXAttributeInternalFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXGapaFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXListeningModeConfigsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXAccessoryStatusFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXQuipsendFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXQuipsendConfigDataNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXCastrelleSourceFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXCastrelleTargetFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXDsActionFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXDwellnetV1FlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXNearbyActionFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXNearbyActionV2FlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXNearbyInfoFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXNearbyInfoV2FlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXNearbyInfoV2DecryptedFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXNearbyInfoV2InvitationTypesNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXNearbyActionNWPrecisionFindingStatusNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXProximityServiceFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXSpatialInteractionFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXSpatialInteractionConfigFlagsNames.bytes));
static_assert(tolvane::isValidFlagNameTable(kLXTipiStateNames.bytes));

// The printer receives a bare pointer and no length, so it has to find the end of the table from
// the bytes themselves.
std::string LXDeviceFlagsToString(uint64_t flags) { return tolvane::printFlags64(flags, kLXDeviceFlagsNames.data()); }

std::string LXDiscoveryFlagsToString(uint64_t flags) {
  return tolvane::printFlags64(flags, kLXDiscoveryFlagsNames.data());
}

// Service flags are 32 bits wide and are widened without sign extension: 0x80000000 reaches the
// printer as 0x0000000080000000, with bits 32 to 63 clear.
std::string LXServiceFlagsToString(uint32_t flags) {
  return tolvane::printFlags64(uint64_t{flags}, kLXServiceFlagsNames.data());
}
