/*
 * Translates use-case numbers to names and back through one constant table. Each row's flags say
 * in which direction it takes part, so a value can have an extra name for lookup only, and a name
 * can be printed without being accepted as input. The search by value relies on the sort order to
 * stop early; the search by name walks the rows and ignores case. The table's rules are checked at
 * compile time, so a row that breaks them stops the build. Nothing here changes at run time, and
 * returned names are string literals that stay valid for the life of the program.
 */
#include <luxwire/records/LXUseCase.h>

#include <array>
#include <cstddef>

namespace {

// These are bits, so a row is tested with & for the direction being searched. "SystemConnect2" has
// only kLookup: it parses to 258, but 258 prints as "SystemConnect".
enum : uint8_t {
  kNamed = 1,   // LXUseCaseToString gives the name
  kLookup = 2,  // LXUseCaseFromString finds the value by it
  kBoth = kNamed | kLookup,
};

// Ties one value to one name. A value may fill several rows, as 258 does, provided that at most
// one of them has kNamed.
struct Row {
  LXUseCase useCase;
  const char* name;
  uint8_t flags;
};

// The group fills the upper 16 bits and the index the lower 16: uc(2, 18) is 0x20012, or 131090.
// An index of 0x10000 or more would spill into the group.
constexpr LXUseCase uc(uint32_t group, uint32_t index) { return (group << 16) | index; }

// Sorted by value; the lookup searches in this order.
constexpr Row kRows[] = {
    {uc(0, 0), "Unspecified", kNamed},
    {uc(0, 1), "Generic", kBoth},
    {uc(0, 2), "FindDevice", kBoth},
    {uc(0, 3), "DataTransfer", kBoth},
    {uc(0, 4), "Proximity", kBoth},
    {uc(0, 5), "AccessorySetup", kBoth},
    {uc(0, 6), "AudioStreaming", kBoth},
    {uc(0, 7), "Keyboard", kBoth},
    {uc(0, 8), "Mouse", kBoth},
    {uc(0, 9), "GameController", kBoth},
    {uc(0, 10), "HealthSensor", kBoth},
    {uc(0, 11), "FitnessSensor", kBoth},
    {uc(0, 12), "SmartHome", kBoth},
    {uc(0, 13), "Lighting", kBoth},
    {uc(0, 14), "Beacon", kBoth},
    {uc(0, 15), "Tracker", kBoth},
    {uc(0, 16), "Wearable", kBoth},
    {uc(0, 17), "Watch", kBoth},
    {uc(0, 18), "Vehicle", kBoth},
    {uc(0, 19), "Printer", kBoth},
    {uc(0, 20), "Medical", kBoth},
    {uc(0, 21), "Industrial", kBoth},
    {uc(0, 22), "Retail", kBoth},
    {uc(0, 23), "Education", kBoth},
    {uc(0, 24), "Diagnostics", kBoth},
    {uc(0, 256), "SystemScan", kBoth},
    {uc(0, 257), "SystemAdvertise", kBoth},
    {uc(0, 258), "SystemConnect", kBoth},
    {uc(0, 258), "SystemConnect2", kLookup},
    {uc(0, 259), "SystemPairing", kBoth},
    {uc(0, 260), "SystemRecovery", kBoth},
    {uc(0, 263), "SystemUpdate", kBoth},
    {uc(0, 264), "SystemSync", kBoth},
    {uc(0, 265), "SystemMigration", kBoth},
    {uc(0, 266), "SystemBackup", kBoth},
    {uc(0, 267), "SystemLogging", kBoth},
    {uc(0, 268), "SystemMetrics", kBoth},
    {uc(0, 269), "SystemProbe", kBoth},
    {uc(0, 270), "SystemLegacy", kNamed},
    {uc(1, 0), "TrovaraGeneric", kBoth},
    {uc(1, 1), "TrovaraSetup", kBoth},
    {uc(1, 2), "TrovaraFind", kBoth},
    {uc(1, 3), "TrovaraSeparation", kBoth},
    {uc(1, 4), "TrovaraOwner", kBoth},
    {uc(1, 5), "TrovaraNonOwner", kBoth},
    {uc(1, 6), "TrovaraPairing", kBoth},
    {uc(1, 7), "TrovaraUnpairing", kBoth},
    {uc(1, 8), "TrovaraFirmware", kBoth},
    {uc(1, 9), "TrovaraSound", kBoth},
    {uc(1, 10), "TrovaraPrecision", kBoth},
    {uc(1, 11), "TrovaraLostMode", kBoth},
    {uc(1, 12), "TrovaraNearOwner", kBoth},
    {uc(1, 13), "TrovaraCrowd", kBoth},
    {uc(1, 14), "TrovaraKeyRoll", kBoth},
    {uc(1, 15), "TrovaraBattery", kBoth},
    {uc(1, 16), "TrovaraShare", kBoth},
    {uc(1, 17), "TrovaraUnshare", kBoth},
    {uc(1, 18), "TrovaraAccessory", kBoth},
    {uc(1, 19), "TrovaraCase", kBoth},
    {uc(1, 20), "TrovaraLeft", kBoth},
    {uc(1, 21), "TrovaraRight", kBoth},
    {uc(1, 22), "TrovaraStatus", kBoth},
    {uc(1, 23), "TrovaraMaintenance", kBoth},
    {uc(1, 24), "TrovaraRecovery", kBoth},
    {uc(1, 25), "TrovaraDiagnostics", kBoth},
    {uc(1, 26), "TrovaraTest", kBoth},
    {uc(1, 27), "TrovaraBeacon", kBoth},
    {uc(1, 28), "TrovaraSafety", kBoth},
    {uc(1, 29), "TrovaraLegacy", kBoth},
    {uc(2, 0), "SharingGeneric", kBoth},
    {uc(2, 1), "SharingNearby", kBoth},
    {uc(2, 2), "SharingDrop", kBoth},
    {uc(2, 3), "SharingContinuity", kBoth},
    {uc(2, 4), "SharingHandoff", kBoth},
    {uc(2, 5), "SharingClipboard", kBoth},
    {uc(2, 6), "SharingHotspot", kBoth},
    {uc(2, 7), "SharingUnlock", kBoth},
    {uc(2, 8), "SharingAutofill", kBoth},
    {uc(2, 9), "SharingPassword", kBoth},
    {uc(2, 10), "SharingContacts", kBoth},
    {uc(2, 11), "SharingWifi", kBoth},
    {uc(2, 12), "SharingSetup", kBoth},
    {uc(2, 13), "SharingMigration", kBoth},
    {uc(2, 14), "SharingScreen", kBoth},
    {uc(2, 15), "SharingAudio", kBoth},
    {uc(2, 16), "SharingCall", kBoth},
    {uc(2, 18), "SharingMessage", kBoth},
    {uc(2, 19), "SharingPhoto", kBoth},
    {uc(2, 20), "SharingDocument", kBoth},
    {uc(2, 21), "SharingInvite", kBoth},
    {uc(2, 22), "SharingHome", kBoth},
    {uc(2, 23), "SharingFamily", kBoth},
    {uc(2, 24), "SharingGuest", kBoth},
    {uc(2, 25), "SharingPayment", kBoth},
    {uc(2, 26), "SharingIdentity", kBoth},
    {uc(2, 27), "SharingKey", kBoth},
    {uc(2, 28), "SharingVehicle", kBoth},
    {uc(2, 29), "SharingRemote", kBoth},
    {uc(2, 30), "SharingLegacy", kBoth},
    {uc(3, 0), "ScalablePipe", kBoth},
    {uc(4, 0), "ClassicAudio", kBoth},
    {uc(5, 0), "HIDReport", kBoth},
    {uc(6, 0), "SpatialGeneric", kBoth},
    {uc(6, 1), "SpatialRanging", kBoth},
    {uc(6, 2), "SpatialPresence", kBoth},
    {uc(6, 3), "SpatialHandoff", kBoth},
    {uc(6, 4), "SpatialLegacy", kBoth},
    {uc(7, 0), "RelayGeneric", kBoth},
    {uc(7, 1), "RelayConnect", kBoth},
    {uc(7, 2), "RelayLegacy", kNamed},
    {uc(8, 0), "LocationGeneric", kBoth},
    {uc(8, 1), "LocationBeacon", kBoth},
    {uc(8, 2), "MicroLocation", kBoth},
    {uc(8, 3), "LocationLegacy", kBoth},
    {uc(9, 0), "UpdateGeneric", kBoth},
    {uc(9, 1), "UpdateCheck", kBoth},
    {uc(10, 0), "RangingSession", kBoth},
    {uc(11, 0), "SoftwareUpdateOutbox", kBoth},
    {uc(11, 1), "SofrwareUpdateOutboxControllerAuth", kBoth},
    {uc(12, 0), "HealthRelay", kBoth},
    {uc(13, 0), "AccessibilityGeneric", kBoth},
    {uc(13, 1), "AccessibilitySwitch", kBoth},
    {uc(0x7FFF, 0), "InternalTestAlpha", kBoth},
    {uc(0x7FFF, 1), "InternalTestBravo", kBoth},
    {uc(0x7FFF, 2), "InternalTestCharlie", kBoth},
    {uc(0x7FFF, 3), "InternalTestDelta", kBoth},
    {uc(0x7FFF, 4), "InternalTestEcho", kBoth},
    {uc(0x7FFF, 5), "InternalTestFoxtrot", kBoth},
    {uc(0x7FFF, 6), "InternalTestGolf", kBoth},
    {uc(0x7FFF, 7), "InternalTestHotel", kBoth},
    {uc(0x7FFF, 8), "InternalTestIndia", kBoth},
};

// Folds ASCII letters only and uses no locale, so it can run in a constant expression; other
// characters pass unchanged.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // The length test keeps b[i] in range below and rules out prefix matches: "Find" does not match
  // "FindDevice".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

constexpr size_t countNamed() {
  size_t n = 0;
  // Rows with only kLookup add nothing, so a second name for a value does not raise the count.
  for (const Row& r : kRows) n += (r.flags & kNamed) ? 1 : 0;
  return n;
}

// Names are unique (ignoring case, so the lookup is unambiguous), upper-camel-case ASCII
// words; each value is named once; the rows are sorted by value.
constexpr bool tableIsSound() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    std::string_view name = kRows[i].name;
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    for (char c : name)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    // Equal neighbours pass, which lets a second name share its value; only a step down fails. The
    // early stop in LXUseCaseToString depends on this order.
    if (i > 0 && kRows[i].useCase < kRows[i - 1].useCase) return false;
    // Looking only at later rows visits each pair once. A name clash fails whatever the flags, but
    // a repeated value fails only if both rows have kNamed, since LXUseCaseToString would never
    // reach the second one.
    for (size_t j = i + 1; j < std::size(kRows); ++j) {
      if (equalIgnoringCase(name, kRows[j].name)) return false;
      if ((kRows[i].flags & kNamed) && (kRows[j].flags & kNamed) && kRows[i].useCase == kRows[j].useCase)
        return false;
    }
  }
  return true;
}

// Adding or removing a row with kNamed means changing this number as well; a row with only kLookup
// leaves it alone.
static_assert(countNamed() == 130, "the library names 130 use cases");
static_assert(tableIsSound());

}  // namespace

const char* LXUseCaseToString(LXUseCase useCase) {
  for (const Row& r : kRows) {
    // Sorted rows let the search end at the first larger value: 261 has no row, so the loop stops
    // at 263 and the result is "?".
    if (r.useCase > useCase) break;
    if (r.useCase == useCase && (r.flags & kNamed)) return r.name;
  }
  return "?";
}

// Returns 0 for an unknown or empty name, which is also the value of "Unspecified", so the caller
// cannot tell the two apart. "finddevice" gives 2, while "SystemLegacy" gives 0 because its row
// lacks kLookup, although 270 prints under that name.
LXUseCase LXUseCaseFromString(std::string_view name) {
  for (const Row& r : kRows)
    if ((r.flags & kLookup) && equalIgnoringCase(name, r.name)) return r.useCase;
  return 0;
}

size_t LXUseCaseNamedCount() { return countNamed(); }
