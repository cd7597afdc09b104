/*
 * Holds a moment as seconds since 1970 and prints, compares and hashes it by that number alone.
 * The checked factory returns null for NaN and infinities, so description() can floor and convert
 * the number.
 */
#include <luxwire/platform/object/Date.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <luxwire/platform/object/Hash.h>

namespace platform {

Ref<Date> Date::withSecondsSince1970(double seconds) {
  if (!std::isfinite(seconds)) return nullptr;
  return Ref<Date>(new Date(seconds));
}

Ref<Date> Date::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Ref<Date>(new Date(std::chrono::duration<double>(since).count()));
}

std::string Date::description() const {
  const double whole = std::floor(seconds_);
  // Flooring keeps the fraction non-negative before 1970 too: -0.25 gives whole -1 and 750 ms,
  // printed as 23:59:59.750 of the day before.
  int millis = static_cast<int>(std::lround((seconds_ - whole) * 1000));
  double base = whole;
  // A fraction of 0.9996 rounds to 1000, which does not fit three digits, so it carries into the
  // seconds.
  if (millis == 1000) {
    millis = 0;
    base += 1;
  }
  // Years outside what the calendar functions take print as plain seconds.
  if (base < -6.2e10 || base > 2.5e11) return std::to_string(seconds_) + " s since 1970";
  const std::time_t t = static_cast<std::time_t>(base);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

bool Date::isEqual(const Object& other) const {
  auto o = dynamic_cast<const Date*>(&other);
  return o && o->seconds_ == seconds_;
}

size_t Date::hash() const { return hashDouble(seconds_); }

}  // namespace platform
