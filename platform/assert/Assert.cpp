/*
 * Holds one atomic mode for the process and reads it on each report, after the message is logged,
 * so a throw still leaves its log entry behind.
 */
#include "platform/assert/Assert.h"

#include <luxwire/platform/log/LogHandles.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<AssertionMode> gMode{AssertionMode::Log};
}  // namespace

void setAssertionMode(AssertionMode mode) { gMode.store(mode); }

AssertionMode assertionMode() { return gMode.load(); }

// The exchange takes the old mode and sets the new one in a single atomic step. Nested scopes must
// end in reverse order, or an outdated mode is put back.
ScopedAssertionMode::ScopedAssertionMode(AssertionMode mode) : previous_(gMode.exchange(mode)) {}

ScopedAssertionMode::~ScopedAssertionMode() { gMode.store(previous_); }

AssertionFailure::AssertionFailure(const std::string& message, const char* file, int line)
    : Exception("AssertionFailure", message), file_(file), line_(line) {}

bool reportAssertion(const std::string& message, const char* file, int line) {
  log::luxwireLog().fault("%s", message);
  if (gMode.load() == AssertionMode::Throw) throw AssertionFailure(message, file, line);
  return false;
}

}  // namespace platform
