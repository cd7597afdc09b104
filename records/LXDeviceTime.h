#pragma once
// Local-time text of the records' descriptions: "yyyy-MM-dd HH:mm:ss.SSS" in the process's
// time zone. Safe to call from any thread.
#include <chrono>
#include <string>

// Seconds between 1970-01-01 and 2001-01-01 00:00:00 UTC, the epoch of record timestamps.
inline constexpr double kLXReferenceDateOffsetSeconds = 978307200.0;

// The moment given in seconds since 1970-01-01 UTC; empty when it cannot be shown (NaN,
// infinite or beyond the calendar the C library can express).
std::string LXLocalTimestampString(double secondsSince1970);

// The current moment.
std::string LXLocalTimestampStringNow();
