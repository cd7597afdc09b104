/*
 * Builds the text form of a spatial-interaction timestamp record: the time, the reason flags and
 * the duplicate count, each left out when zero. Times are printed as local time with milliseconds,
 * or as plain seconds at levels above 5.
 */
#include <luxwire/sessions/LXSpatialInteractionDeviceTimestampInfo.h>

#include <cmath>
#include <ctime>
#include <mutex>

#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXFlagNames.h>
#include "tolvane/Printers.h"

namespace {

// The local-time formatter, set up once per process (the time zone is read then).
class DateFormatter {
 public:
  static const DateFormatter& shared() {
    static const DateFormatter formatter;
    return formatter;
  }
  std::string format(double seconds) const {
    if (!std::isfinite(seconds)) return "?";
    double whole = std::floor(seconds);
    // Rounding can reach a full second: 12.9996 gives whole 12 and millis 1000, which the carry
    // below turns into 13.000. The floor keeps the fraction non-negative for negative times too:
    // -0.25 becomes whole -1 and millis 750.
    int millis = static_cast<int>(std::lround((seconds - whole) * 1000.0));
    if (millis == 1000) {
      whole += 1;
      millis = 0;
    }
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!localtime_r(&t, &local)) return "?";
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return platform::format("%s.%03d", std::string(text, n), millis);
  }

 private:
  // localtime_r need not read the time zone by itself, so tzset has to run before its first use.
  DateFormatter() { tzset(); }
};

}  // namespace

platform::Ref<LXSpatialInteractionDeviceTimestampInfo> LXSpatialInteractionDeviceTimestampInfo::init() {
  return platform::Ref<LXSpatialInteractionDeviceTimestampInfo>(new LXSpatialInteractionDeviceTimestampInfo());
}

std::string LXSpatialInteractionDeviceTimestampInfo::descriptionWithLevel(int level) const {
  std::string text;
  if (timestamp_ != 0) {
    const std::string time =
        level > 5 ? platform::format("%f", timestamp_) : DateFormatter::shared().format(timestamp_);
    tolvane::appendF(text, "siTT %@", time);
  }
  if (reason_) {
    tolvane::appendF(text, " siTR %@",
                     tolvane::printFlags32(reason_, kLXSpatialInteractionTimestampReasonNames.data()));
  }
  if (duplicateCount_) tolvane::appendF(text, " siTD %d", duplicateCount_);
  return text;
}
