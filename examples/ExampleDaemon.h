#pragma once
// The stand-in daemon an example runs in its own process: a private socket directory that the
// library is pointed at, the daemon serving the LE attribute service with a simulated world,
// and the clean-up when the example ends. Also quiets the library's stderr log unless
// LUXWIRE_LOG_LEVEL asks otherwise.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/StandInDaemon.h"
#include "daemon/World.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>

namespace lxexample {

class ExampleDaemon {
 public:
  // Prints why and leaves ok() false when the daemon cannot start.
  ExampleDaemon(const char* name, std::shared_ptr<lxdaemon::World> world) {
    ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
    platform::log::reloadEnvironment();
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return;
    }
    directory_ = pattern;
    ::setenv(platform::IpcConnection::kSocketDirectoryVariable, directory_.c_str(), 1);
    std::string error;
    daemon_ = lxdaemon::StandInDaemon::start({lxdaemon::kLEAttributeService}, &error);
    if (!daemon_) {
      std::fprintf(stderr, "the stand-in daemon did not start: %s\n", error.c_str());
      return;
    }
    daemon_->setWorld(std::move(world));
    std::printf("Stand-in daemon serving %s in %s\n", lxdaemon::kLEAttributeService, directory_.c_str());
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

 private:
  std::string directory_;
  platform::Ref<lxdaemon::StandInDaemon> daemon_;
};

}  // namespace lxexample
