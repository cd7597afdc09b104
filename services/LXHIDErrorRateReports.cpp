#include "services/LXHIDErrorRateReports.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <luxwire/core/LXError.h>
#include "platform/localize/Localize.h"
#include "platform/machine/MachineRoot.h"
#include <luxwire/platform/thread/Mutex.h>
#include <luxwire/tolvane/LogCategory.h>
#include <luxwire/tolvane/TolvaneError.h>

namespace {

using platform::Ref;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

constexpr size_t kOldHIDCount = 16;
constexpr std::chrono::milliseconds kDriverTimeout{1000};
constexpr int32_t kNoHIDErr = -6762;

const tolvane::LogCategory& log() { return tolvane::logCategory(tolvane::kLogCategoryHIDPerf); }

LXHIDProductTable loadTable() {
  const auto path = platform::localize::resourceDirectory() / "com.vantor.Luxwire" / "HIDErrorRateProducts.json";
  LXHIDProductTable table;
  auto text = platform::machine::readFile(path, 64 << 10);
  if (!text) return table;
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  auto ids = [](const nlohmann::json& array, std::vector<uint16_t>& out) {
    if (!array.is_array()) return false;
    for (const auto& e : array) {
      if (!e.is_number_unsigned() || e.get<uint64_t>() > 0xFFFF) return false;
      out.push_back(static_cast<uint16_t>(e.get<uint64_t>()));
    }
    return true;
  };
  bool ok = j.is_object() && j.contains("rows") && j["rows"].is_array() && j.contains("oldHIDs");
  if (ok && !j["rows"].empty()) ok = j["rows"].size() == 5;
  for (size_t i = 0; ok && i < j["rows"].size(); ++i) ok = ids(j["rows"][i], table.rows[i]);
  if (ok) ok = ids(j["oldHIDs"], table.oldHIDs);
  std::string problem = ok ? table.structureProblem() : "not a table";
  if (!problem.empty()) {
    log().ulog(kLogLevelError, "### HID product table refused: %s", problem);
    return {};
  }
  return table;
}

struct TableSetting {
  platform::Mutex mutex;
  std::optional<LXHIDProductTable> installed LX_GUARDED_BY(mutex);
};
TableSetting& setting() {
  static TableSetting s;
  return s;
}

bool fail(Ref<platform::Error>* out, Ref<platform::Error> error) {
  if (out) *out = std::move(error);
  return false;
}

}  // namespace

std::optional<LXHIDErrorRateRow> LXHIDProductTable::rowFor(uint16_t productID) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::find(rows[i].begin(), rows[i].end(), productID) != rows[i].end()) return kLXHIDErrorRateRows[i];
  }
  return std::nullopt;
}

bool LXHIDProductTable::isOldHID(uint16_t productID) const {
  return std::find(oldHIDs.begin(), oldHIDs.end(), productID) != oldHIDs.end();
}

std::string LXHIDProductTable::structureProblem() const {
  const bool empty = std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.empty(); });
  if (empty) return oldHIDs.empty() || oldHIDs.size() == kOldHIDCount ? "" : "old HIDs without a table";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != kLXHIDErrorRateRows[i].productCount) return "row " + std::to_string(i + 1) + " has the wrong size";
  }
  if (rows[2][0] != rows[1][0] + 1) return "row 3 does not follow row 2";
  if (oldHIDs.size() != kOldHIDCount) return "not 16 old HIDs";
  for (size_t i = 0; i < 3; ++i) {
    for (uint16_t id : rows[i]) {
      if (!isOldHID(id)) return "a product of rows 1 to 3 is not an old HID";
    }
  }
  return {};
}

LXHIDProductTable LXHIDProductTableCurrent() {
  {
    TableSetting& s = setting();
    platform::MutexLock lock(s.mutex);
    if (s.installed) return *s.installed;
  }
  static const LXHIDProductTable loaded = loadTable();
  return loaded;
}

LXHIDProductTableScope::LXHIDProductTableScope(LXHIDProductTable table) {
  TableSetting& s = setting();
  platform::MutexLock lock(s.mutex);
  s.installed = std::move(table);
}

LXHIDProductTableScope::~LXHIDProductTableScope() {
  TableSetting& s = setting();
  platform::MutexLock lock(s.mutex);
  s.installed.reset();
}

bool LXHIDStartErrorRateMode(LXHIDErrorRateState& state, LXHIDPerformanceStats& stats, Ref<platform::Error>* error) {
  auto row = LXHIDProductTableCurrent().rowFor(state.hidProductID);
  if (!row) return fail(error, LXErrorF(tolvane::kTolvaneUnsupportedErr, "Unsupported HID: PID 0x%04X", state.hidProductID));
  stats.startWait = false;
  if (!LXHIDSetFeatureReport(state, row->reportID, row->modeOnValue, error)) return false;
  state.hidStartedErrorRateMode = true;
  stats.statsPacketIntervalMicsMax = 0;
  stats.statsPacketMicsStart = stats.statsPacketMicsEnd = stats.statsPacketMicsPrevious = 0;
  stats.statsPacketCountActual = stats.statsPacketCountExpected = 0;
  return true;
}

bool LXHIDStopErrorRateMode(LXHIDErrorRateState& state, Ref<platform::Error>* error) {
  state.hidStartedErrorRateMode = false;
  auto row = LXHIDProductTableCurrent().rowFor(state.hidProductID);
  if (!row) return fail(error, LXErrorF(tolvane::kTolvaneUnsupportedErr, "Unsupported HID: PID 0x%04X", state.hidProductID));
  return LXHIDSetFeatureReport(state, row->reportID, row->modeOffValue, error);
}

bool LXHIDSetFeatureReport(LXHIDErrorRateState& state, uint8_t reportID, uint8_t value, Ref<platform::Error>* error) {
  const uint8_t report[2] = {reportID, value};
  if (!state.managerPath) {
    if (!state.hidInterface) return fail(error, LXErrorF(kNoHIDErr, "No HID interface"));
    if (int result = state.hidInterface->setFeatureReport(reportID, report, sizeof report, kDriverTimeout); result != 0)
      return fail(error, LXErrorF(result, "SetFeature failed"));
  } else {
    if (!state.hidManager) return fail(error, LXErrorF(kNoHIDErr, "No HID Manager"));
    auto devices = state.hidManager->copyDevices();
    if (!devices) return fail(error, LXErrorF(kNoHIDErr, "No HID devices"));
    // A report must reach a device that takes it: none matched is "HID not found", and when
    // every matched device refused, the last refusal.
    int matched = 0, taken = 0, lastRefusal = 0;
    for (const auto& device : *devices) {
      const auto properties = device->properties();
      auto it = properties.find(state.targetBTAddrKey);
      const std::string* address = it == properties.end() ? nullptr : it->second.string();
      if (!address || !platform::hid::matchesProperties({{"a", platform::Value(*address)}},
                                                        {{"a", platform::Value(state.targetBTAddrData)}}))
        continue;
      ++matched;
      if (int result = device->setFeatureReport(0, report, sizeof report); result == 0) ++taken;
      else lastRefusal = result;
    }
    if (matched == 0) return fail(error, LXErrorF(tolvane::kTolvaneNotFoundErr, "HID not found"));
    if (taken == 0) return fail(error, LXErrorF(lastRefusal, "SetFeature failed"));
  }
  log().ulog(kLogLevelInfo, "SetReport: PID 0x%X, ReportID 0x%X, Value 0x%X", state.hidProductID, reportID, value);
  return true;
}
