#pragma once
// A stand-in daemon in a process of its own, in the socket directory of the environment,
// until killed: tests/support/daemon_process_main.cpp (the LE attribute service with the
// simulated LE world), for tests that kill a daemon outright and start another; or the
// luxwire-standin program with every service, for tests of the program as users run it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/StandInProcess.h"

namespace lxtest {

class DaemonProcess {
 public:
  DaemonProcess() = default;
  // Kills the process if it still runs.
  ~DaemonProcess() = default;
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts the process and waits (at most the deadline) until it listens.
  ::testing::AssertionResult start();
  // The same with luxwire-standin and its arguments.
  ::testing::AssertionResult startProgram(const std::vector<std::string>& arguments = {});
  // SIGKILL, as a crash looks to clients (its socket file stays behind), and reaps it.
  void kill() { process_.kill(); }
  bool running() const { return process_.running(); }

 private:
  lxdaemon::StandInProcess process_;
};

}  // namespace lxtest
