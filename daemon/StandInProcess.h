#pragma once
// A stand-in daemon program in a child process, for tests and benchmarks that need a daemon
// of its own process: one to kill outright, or a second host (luxwire-standin --far-host) in a
// socket directory of its own.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lxdaemon {

class StandInProcess {
 public:
  StandInProcess() = default;
  // Kills the process if it still runs.
  ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  // Starts `argv` (the program first) with the environment of this process, LUXWIRE_IPC_DIR
  // replaced by `socketDirectory` when given, and waits at most `timeout` for the line it
  // prints once it listens ("ready..."). False, with the reason in `failure`, when it does not
  // get there.
  bool start(const std::vector<std::string>& argv, const std::optional<std::string>& socketDirectory,
             std::chrono::milliseconds timeout, std::string* failure = nullptr);
  // SIGKILL, as a crash looks to its clients (its socket files stay behind), and reaps it.
  void kill();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace lxdaemon
