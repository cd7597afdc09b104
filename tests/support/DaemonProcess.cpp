#include "tests/support/DaemonProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/Wait.h"

extern char** environ;

namespace lxtest {

DaemonProcess::~DaemonProcess() { kill(); }

::testing::AssertionResult DaemonProcess::start() {
  if (running()) return ::testing::AssertionFailure() << "the daemon process runs already";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char program[] = LX_TEST_DAEMON_PROCESS;
  char* argv[] = {program, nullptr};
  const int rc = ::posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    return ::testing::AssertionFailure() << "cannot start " << program << ": " << std::strerror(rc);
  }
  // Its "ready" line says it listens.
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (got.find("ready\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (got.find("ready\n") != std::string::npos) return ::testing::AssertionSuccess();
  kill();
  return timedOut(kDeadline, "the daemon process to listen") << " (it wrote \"" << got << "\")";
}

void DaemonProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace lxtest
