#include "Environment.h"  // same folder: the support library has no include path of its own

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "platform/ipc/IpcConnection.h"

namespace lxtest {

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";  // mkdtemp makes it 0700
  if (const char* made = ::mkdtemp(pattern.data())) path_ = made;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ScopedSocketDirectory::ScopedSocketDirectory() : directory_("luxwire-ipc") {
  if (!path().empty()) variable_.emplace(platform::IpcConnection::kSocketDirectoryVariable, path().c_str());
}

int openDescriptorCount() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  while (auto* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n - 1;  // the directory stream's own descriptor
}

}  // namespace lxtest

namespace lxtest {

ScopedIpcSettings::ScopedIpcSettings(const std::function<void(platform::IpcConnection::Settings&)>& change)
    : previous_(platform::IpcConnection::settings()) {
  auto settings = previous_;
  change(settings);
  platform::IpcConnection::setSettings(settings);
}

ScopedIpcSettings::~ScopedIpcSettings() { platform::IpcConnection::setSettings(previous_); }

}  // namespace lxtest
