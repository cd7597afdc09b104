#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <luxwire/records/LXFlagNames.h>
#include "tolvane/Printers.h"

namespace {

using Rows = std::vector<std::pair<int, std::string>>;

// Reads a packed table back into rows: [bit][name][0] ... up to the entry with an empty name.
Rows unpack(const char* table, size_t size) {
  Rows rows;
  size_t i = 0;
  while (i + 1 < size && table[i + 1] != '\0') {
    const int bit = static_cast<unsigned char>(table[i++]);
    std::string name;
    while (i < size && table[i] != '\0') name += table[i++];
    ++i;
    rows.emplace_back(bit, name);
  }
  EXPECT_EQ(i + 2, size) << "the end entry closes the table";
  return rows;
}

template <size_t N>
Rows rowsOf(const LXFlagName (&rows)[N]) {
  Rows out;
  for (const LXFlagName& r : rows) out.emplace_back(r.bit, r.name);
  return out;
}

// The names a flag printer listed, in order, and the value it printed first.
struct Printed {
  std::string value;
  std::vector<std::string> names;
};

Printed parse(const std::string& text) {
  Printed p;
  const size_t open = text.find('<');
  p.value = text.substr(0, open == std::string::npos ? text.size() : open);
  while (!p.value.empty() && p.value.back() == ' ') p.value.pop_back();
  for (auto& c : p.value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (open == std::string::npos) return p;
  const size_t close = text.find('>', open);
  std::string word;
  for (char c : text.substr(open + 1, close - open - 1)) {
    if (c == ' ' || c == ',') {
      if (!word.empty()) p.names.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) p.names.push_back(word);
  return p;
}

template <size_t N>
std::vector<std::string> namesOf(const LXFlagName (&rows)[N]) {
  std::vector<std::string> out;
  for (const LXFlagName& r : rows) out.emplace_back(r.name);
  return out;
}

}  // namespace

TEST(FlagNameTables, PackedFormMatchesTheRows) {
  // One exact byte run, then every table read back row by row.
  const std::string quipsend(kLXQuipsendFlagsNames.data(), kLXQuipsendFlagsNames.size());
  EXPECT_EQ(quipsend, std::string("\x06" "TempAuthTag\0" "\x07" "ModelInfo\0" "\0\0", 26));

#define CHECK_TABLE(rows, packed) EXPECT_EQ(unpack(packed.data(), packed.size()), rowsOf(rows)) << #rows
  CHECK_TABLE(kLXDeviceFlagsRows, kLXDeviceFlagsNames);
  CHECK_TABLE(kLXDiscoveryFlagsRows, kLXDiscoveryFlagsNames);
  CHECK_TABLE(kLXServiceFlagsRows, kLXServiceFlagsNames);
  CHECK_TABLE(kLXInternalFlagsRows, kLXInternalFlagsNames);
  CHECK_TABLE(kLXAttributeInternalFlagsRows, kLXAttributeInternalFlagsNames);
  CHECK_TABLE(kLXGapaFlagsRows, kLXGapaFlagsNames);
  CHECK_TABLE(kLXListeningModeConfigsRows, kLXListeningModeConfigsNames);
  CHECK_TABLE(kLXAccessoryStatusFlagsRows, kLXAccessoryStatusFlagsNames);
  CHECK_TABLE(kLXQuipsendConfigDataRows, kLXQuipsendConfigDataNames);
  CHECK_TABLE(kLXCastrelleSourceFlagsRows, kLXCastrelleSourceFlagsNames);
  CHECK_TABLE(kLXCastrelleTargetFlagsRows, kLXCastrelleTargetFlagsNames);
  CHECK_TABLE(kLXDsActionFlagsRows, kLXDsActionFlagsNames);
  CHECK_TABLE(kLXDwellnetV1FlagsRows, kLXDwellnetV1FlagsNames);
  CHECK_TABLE(kLXNearbyActionFlagsRows, kLXNearbyActionFlagsNames);
  CHECK_TABLE(kLXNearbyActionV2FlagsRows, kLXNearbyActionV2FlagsNames);
  CHECK_TABLE(kLXNearbyInfoFlagsRows, kLXNearbyInfoFlagsNames);
  CHECK_TABLE(kLXNearbyInfoV2FlagsRows, kLXNearbyInfoV2FlagsNames);
  CHECK_TABLE(kLXNearbyInfoV2DecryptedFlagsRows, kLXNearbyInfoV2DecryptedFlagsNames);
  CHECK_TABLE(kLXNearbyInfoV2InvitationTypesRows, kLXNearbyInfoV2InvitationTypesNames);
  CHECK_TABLE(kLXNearbyActionNWPrecisionFindingStatusRows, kLXNearbyActionNWPrecisionFindingStatusNames);
  CHECK_TABLE(kLXProximityServiceFlagsRows, kLXProximityServiceFlagsNames);
  CHECK_TABLE(kLXSpatialInteractionFlagsRows, kLXSpatialInteractionFlagsNames);
  CHECK_TABLE(kLXSpatialInteractionConfigFlagsRows, kLXSpatialInteractionConfigFlagsNames);
  CHECK_TABLE(kLXTipiStateRows, kLXTipiStateNames);
#undef CHECK_TABLE
}

TEST(FlagNamePrinters, PublicFlagWords) {
  struct Case {
    const char* what;
    std::string text;
    const char* value;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"service 0x30", LXServiceFlagsToString(0x30), "0x30", {"A2DP", "HID"}},
      {"service top named bit and unnamed bits", LXServiceFlagsToString(0xFF000000u), "0xff000000", {"SCO"}},
      {"service none", LXServiceFlagsToString(0), "0x0", {}},
      {"discovery bit 63", LXDiscoveryFlagsToString(uint64_t{1} << 63), "0x8000000000000000", {"RetainDups"}},
      {"discovery 0 and 35", LXDiscoveryFlagsToString((uint64_t{1} << 35) | 1), "0x800000001",
       {"VantorPay", "DiscoveryFlags"}},
      {"device bits 44 to 63 only", LXDeviceFlagsToString(0xFFFFF00000000000ull), "0xfffff00000000000", {}},
      {"device first and last named", LXDeviceFlagsToString((uint64_t{1} << 43) | 1), "0x80000000001",
       {"Kapsel", "MyEarletsCase"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + std::string(": ") + c.text);
    const Printed p = parse(c.text);
    EXPECT_EQ(p.value, c.value);
    EXPECT_EQ(p.names, c.names);
  }

  // Every bit: all names, in table order.
  EXPECT_EQ(parse(LXDiscoveryFlagsToString(~uint64_t{0})).names, namesOf(kLXDiscoveryFlagsRows));
  EXPECT_EQ(parse(LXDeviceFlagsToString(~uint64_t{0})).names, namesOf(kLXDeviceFlagsRows));
  EXPECT_EQ(parse(LXServiceFlagsToString(~uint32_t{0})).names, namesOf(kLXServiceFlagsRows));
}

TEST(FlagNamePrinters, FieldTables) {
  struct Case {
    const char* what;
    uint32_t value;
    const char* table;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"nearby info v2: bits 4 and 5 share a name", 0x30, kLXNearbyInfoV2FlagsNames.data(),
       {"LegacyTempAuthTag", "LegacyTempAuthTag"}},
      {"tipi state: bit numbers, an 8-bit field shows three", 0xFF, kLXTipiStateNames.data(),
       {"Tipi", "Ownership", "LastPlayedAudio"}},
      {"tipi state bit 8", 0x100, kLXTipiStateNames.data(), {"USBConnected"}},
      {"gapa flags with a gap", 0x707, kLXGapaFlagsNames.data(),
       {"Real", "Fake", "NonVantorMfg", "InvalidCertConfig", "AuthFail", "InvalidAuthConfig"}},
      {"nearby action low bits unnamed", 0x7, kLXNearbyActionFlagsNames.data(), {}},
      {"internal flags sources", (1u << 1) | (1u << 12), kLXInternalFlagsNames.data(),
       {"BLEScannerPresent", "BLEFromIdlecore"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(tolvane::printFlags32(c.value, c.table)).names, c.names);
  }
}
