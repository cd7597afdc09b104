#pragma once
// A point in time: seconds since 1970-01-01 00:00:00 UTC, with fractions, before 1970 too.
// Compares by its seconds; carried in a Value as an object (class "Date" in archives).
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>

namespace platform {

class LX_EXPORT Date final : public Object {
 public:
  // Null for a value that is no point in time (NaN, infinite).
  static Ref<Date> withSecondsSince1970(double seconds);
  static Ref<Date> now();

  double secondsSince1970() const { return seconds_; }

  std::string className() const override { return "Date"; }
  // "2026-12-29 15:37:56.250 +0000" (UTC, milliseconds).
  std::string description() const override;
  bool isEqual(const Object& other) const override;
  size_t hash() const override;

 private:
  explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_;
};

}  // namespace platform
