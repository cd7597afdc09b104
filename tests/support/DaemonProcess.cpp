#include "tests/support/DaemonProcess.h"

#include <string>

#include "tests/support/Wait.h"

namespace lxtest {

::testing::AssertionResult DaemonProcess::start() {
  std::string failure;
  if (process_.start({LX_TEST_DAEMON_PROCESS}, std::nullopt, kDeadline, &failure)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure;
}

}  // namespace lxtest
