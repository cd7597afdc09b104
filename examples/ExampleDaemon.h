#pragma once
// What the examples share: a quiet log, and the stand-in daemon started in this process in a
// private socket directory that is removed again at the end.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "daemon/StandInDaemon.h"
#include "platform/ipc/IpcConnection.h"
#include "platform/log/Log.h"

namespace lxexample {

// Quiet unless asked otherwise: the library logs to stderr.
inline void quietLog() {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
}

class ExampleDaemon {
 public:
  // Serves `service`; check ok() (the reason went to stderr).
  explicit ExampleDaemon(const char* service) {
    char pattern[] = "/tmp/lx-example-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) {
      directory_ = made;
    } else {
      std::perror("mkdtemp");
      return;
    }
    ::setenv(platform::IpcConnection::kSocketDirectoryVariable, directory_.c_str(), 1);
    std::string error;
    daemon_ = lxdaemon::StandInDaemon::start({service}, &error);
    if (!daemon_) {
      std::fprintf(stderr, "the stand-in daemon did not start: %s\n", error.c_str());
      return;
    }
    std::printf("Stand-in daemon serving %s in %s\n", service, directory_.c_str());
  }
  ~ExampleDaemon() {
    if (daemon_) daemon_->stop();
    daemon_.reset();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  ExampleDaemon(const ExampleDaemon&) = delete;
  ExampleDaemon& operator=(const ExampleDaemon&) = delete;

  bool ok() const { return daemon_ != nullptr; }
  lxdaemon::StandInDaemon& daemon() { return *daemon_; }

 private:
  std::string directory_;
  platform::Ref<lxdaemon::StandInDaemon> daemon_;
};

}  // namespace lxexample
