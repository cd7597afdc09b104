#pragma once
// A stand-in daemon in a process of its own (tests/support/daemon_process_main.cpp), for
// tests that kill a daemon outright and start another: it serves the LE attribute service
// with the simulated LE world in the socket directory of the environment, until killed.
#include <sys/types.h>

#include <gtest/gtest.h>

namespace lxtest {

class DaemonProcess {
 public:
  DaemonProcess() = default;
  // Kills the process if it still runs.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts the process and waits (at most the deadline) until it listens.
  ::testing::AssertionResult start();
  // SIGKILL, as a crash looks to clients (its socket file stays behind), and reaps it.
  void kill();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace lxtest
