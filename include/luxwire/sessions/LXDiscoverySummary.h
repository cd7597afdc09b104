#pragma once
// The result of a discovery's finish: how long the scan ran.
#include <cstdint>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXRecord.h>

class LX_EXPORT LXDiscoverySummary : public LXRecord<LXDiscoverySummary> {
 public:
  static constexpr std::string_view kClassName = "LXDiscoverySummary";
  // Descriptions at this level flag leave out the class name.
  static constexpr int32_t kDescriptionNoClassName = 0x8000000;

  // Level 50.
  std::string description() const override { return descriptionWithLevel(50); }
  // "LXDiscoverySummary scanTime: <duration>" (without the class name under the flag above).
  std::string descriptionWithLevel(int32_t level) const;

  static const tolvane::IpcFieldTable<LXDiscoverySummary>& ipcFields();

 protected:
  LXDiscoverySummary() = default;

  // Seconds; "scTm" when not 0.0.
  LX_RECORD_SCALAR(double, scanTime, setScanTime)
};
