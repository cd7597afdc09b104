#include "Environment.h"  // same folder: the support library has no include path of its own

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <luxwire/platform/ipc/IpcConnection.h>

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
  const char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
  path_ = made;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ScopedSocketDirectory::ScopedSocketDirectory() : directory_("luxwire-ipc") {
  variable_.emplace(platform::IpcConnection::kSocketDirectoryVariable, path().c_str());
}

ScopedTrustedServerUids::ScopedTrustedServerUids(std::vector<uid_t> uids) {
  // An empty list means the default, so a default in force is given back as the empty list.
  const std::vector<uid_t> current = platform::IpcConnection::trustedServerUids();
  if (current != platform::IpcConnection::defaultTrustedServerUids(::geteuid())) previous_ = current;
  platform::IpcConnection::setTrustedServerUids(std::move(uids));
}

ScopedTrustedServerUids::~ScopedTrustedServerUids() { platform::IpcConnection::setTrustedServerUids(previous_); }

ScopedNumericThreshold::ScopedNumericThreshold(const platform::log::Handle& handle, int threshold)
    : handle_(handle), previous_(handle.ownNumericThreshold()) {
  handle_.setNumericThreshold(threshold);
}

ScopedNumericThreshold::~ScopedNumericThreshold() {
  if (previous_) handle_.setNumericThreshold(*previous_);
  else handle_.clearNumericThreshold();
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
