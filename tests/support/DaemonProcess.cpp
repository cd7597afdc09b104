#include "tests/support/DaemonProcess.h"

#include <string>

#include "tests/support/Wait.h"

namespace lxtest {

::testing::AssertionResult DaemonProcess::start() {
  std::string failure;
  if (process_.start({LX_TEST_DAEMON_PROCESS}, std::nullopt, kDeadline, &failure)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure;
}

::testing::AssertionResult DaemonProcess::startProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{LX_STANDIN_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string failure;
  if (process_.start(argv, std::nullopt, kDeadline, &failure)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure;
}

}  // namespace lxtest
