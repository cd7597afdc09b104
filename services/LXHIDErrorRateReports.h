#pragma once
// The HID performance monitor's error-rate feature reports: the vendor test mode is switched
// on and off with a two-byte feature report [report id, value] chosen by the device's product
// identifier, over either HID access path (platform/hid/HidBackend.h).
//
// The table's report ids and values are constants; its product identifiers (20 in five rows)
// and the 16 old HIDs (always reached through the driver path) are data loaded once from the
// resource directory ("com.vantor.Luxwire/HIDErrorRateProducts.json"), empty as shipped: a
// device the library cannot know understands the report gets none (-6735). A table that breaks
// the structure (row sizes 6, 1, 1, 4, 8; row 3's identifier right after row 2's; rows 1 to 3
// among the old HIDs) is refused with a log. Tests install a table with LXHIDProductTableScope.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/HidBackend.h"
#include <luxwire/platform/object/Error.h>
#include "services/LXHIDPerformanceTrace.h"

struct LXHIDErrorRateRow {
  uint8_t reportID;
  uint8_t modeOnValue;
  uint8_t modeOffValue;
  size_t productCount;
};
inline constexpr std::array<LXHIDErrorRateRow, 5> kLXHIDErrorRateRows = {{
    {0xD5, 0x07, 0x00, 6},
    {0xD5, 0x0C, 0x00, 1},
    {0xD5, 0x0F, 0x00, 1},
    {0xD6, 0x34, 0x00, 4},
    {0xD6, 0x0A, 0x00, 8},
}};

struct LXHIDProductTable {
  std::array<std::vector<uint16_t>, 5> rows;  // product identifiers per row of kLXHIDErrorRateRows
  std::vector<uint16_t> oldHIDs;              // 16 identifiers

  // The row of a product identifier; none when unsupported.
  std::optional<LXHIDErrorRateRow> rowFor(uint16_t productID) const;
  bool isOldHID(uint16_t productID) const;
  // Why the table breaks the structure; empty when it holds (an empty table holds).
  std::string structureProblem() const;
};

// The table in effect (loaded on first use unless a scope installed one).
LXHIDProductTable LXHIDProductTableCurrent();

class LXHIDProductTableScope {
 public:
  explicit LXHIDProductTableScope(LXHIDProductTable table);
  ~LXHIDProductTableScope();
  LXHIDProductTableScope(const LXHIDProductTableScope&) = delete;
  LXHIDProductTableScope& operator=(const LXHIDProductTableScope&) = delete;
};

// The monitor's fields these operations use (it embeds them in its guarded state).
struct LXHIDErrorRateState {
  uint16_t hidProductID = 0;
  bool hidStartedErrorRateMode = false;
  bool managerPath = false;  // the HID-manager path (else the driver path)
  platform::Ref<platform::hid::HidDriverService> hidInterface;
  platform::Ref<platform::hid::HidManager> hidManager;
  std::string targetBTAddrKey;   // the property the manager path matches the target by
  std::string targetBTAddrData;  // its value, compared ignoring case
};

// Switches the mode on: clears startWait, sends the mode-on report, then resets the statistics.
bool LXHIDStartErrorRateMode(LXHIDErrorRateState& state, LXHIDPerformanceStats& stats,
                             platform::Ref<platform::Error>* error);
// Switches the mode off (the mode flag is cleared first, whatever follows).
bool LXHIDStopErrorRateMode(LXHIDErrorRateState& state, platform::Ref<platform::Error>* error);
// Sends one feature report over the state's path.
bool LXHIDSetFeatureReport(LXHIDErrorRateState& state, uint8_t reportID, uint8_t value,
                           platform::Ref<platform::Error>* error);
