/*
 * Gives readers of kernel files one switchable root and small helpers to read files and list
 * directories beneath it. The root is a single process-wide path behind a mutex; a scoped guard
 * swaps it and later puts the old one back. Failures come back as none or as an empty list.
 */
#include "platform/machine/MachineRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <luxwire/platform/thread/Mutex.h>

namespace platform::machine {

namespace {

struct RootSetting {
  platform::Mutex mutex;
  std::filesystem::path root LX_GUARDED_BY(mutex) = "/";
};

RootSetting& setting() {
  static RootSetting s;
  return s;
}

}  // namespace

std::filesystem::path root() {
  RootSetting& s = setting();
  platform::MutexLock guard(s.mutex);
  return s.root;
}

// `relative` must not start with "/": joining an absolute path discards the root, so
// "/proc/net/tcp" would bypass a fake tree.
std::filesystem::path pathUnderRoot(std::string_view relative) { return root() / relative; }

std::optional<std::string> readFile(const std::filesystem::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Reaching the limit truncates the text and still counts as success, so the last line may be
    // cut short.
    if (text.size() >= limit) {
      text.resize(limit);
      break;
    }
  }
  ::close(fd);
  return text;
}

std::vector<std::string> listDirectory(const std::filesystem::path& path) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ScopedMachineRoot::ScopedMachineRoot(std::filesystem::path root) {
  RootSetting& s = setting();
  platform::MutexLock guard(s.mutex);
  previous_ = std::exchange(s.root, std::move(root));
}

// Guards must end in reverse order of creation, since each one restores the root it found.
ScopedMachineRoot::~ScopedMachineRoot() {
  RootSetting& s = setting();
  platform::MutexLock guard(s.mutex);
  s.root = std::move(previous_);
}

}  // namespace platform::machine
