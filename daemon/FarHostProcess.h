#pragma once
// The stand-in program acting as a second host (luxwire-standin --far-host ID) in a child
// process, serving in a socket directory of its own, for the two-host tests and benchmarks.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace lxdaemon {

class FarHostProcess {
 public:
  FarHostProcess() = default;
  // Kills the process if it still runs.
  ~FarHostProcess();
  FarHostProcess(const FarHostProcess&) = delete;
  FarHostProcess& operator=(const FarHostProcess&) = delete;

  // Starts `program` as host `hostId` in `directory` (the rest of the environment as ours)
  // and waits at most `timeout` for its "ready" line. False, with the reason in `failure`,
  // when it does not get there.
  bool start(const std::string& program, const std::string& hostId, const std::string& directory,
             std::chrono::milliseconds timeout, std::string* failure = nullptr);
  // SIGKILL, as a crash looks to the link, and reaps it.
  void kill();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace lxdaemon
