#include "records/LXDeviceTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

std::string LXLocalTimestampString(double secondsSince1970) {
  if (!std::isfinite(secondsSince1970)) return {};
  const double whole = std::floor(secondsSince1970);
  // time_t is 64-bit here; keep far inside its range so the conversion is defined.
  if (whole < -1.0e15 || whole > 1.0e15) return {};
  int millis = static_cast<int>((secondsSince1970 - whole) * 1000.0);
  if (millis > 999) millis = 999;
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  char stamp[64];
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm) == 0) return {};
  char out[80];
  std::snprintf(out, sizeof out, "%s.%03d", stamp, millis);
  return out;
}

std::string LXLocalTimestampStringNow() {
  using namespace std::chrono;
  const auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return LXLocalTimestampString(static_cast<double>(now) / 1.0e6);
}
