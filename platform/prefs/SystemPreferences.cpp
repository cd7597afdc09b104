/*
 * Keeps a session's private copy of one JSON settings file, loaded by create, edited in memory by
 * setValue and written back by commitChanges, with applyChanges syncing the directory afterwards.
 * Edits reach the disk at commitChanges, so a session dropped before that loses them. The
 * directory and the injected faults are process-wide, shared by all sessions under one mutex. The
 * session's own values have no lock, so threads sharing one session must synchronise themselves.
 */
#include "platform/prefs/SystemPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/prefs/Preferences.h"
#include "platform/prefs/PrefsJson.h"
#include <luxwire/platform/thread/Mutex.h>

namespace platform::prefs {

namespace {

namespace fs = std::filesystem;

struct Settings {
  platform::Mutex mutex;
  fs::path directory LX_GUARDED_BY(mutex) = kSystemPreferencesDirectory;
  // Indexed by the Step enumerator's value, so a new Step needs a larger array.
  std::array<int, 4> faults LX_GUARDED_BY(mutex) = {0, 0, 0, 0};  // by Step; 0 = none
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
Settings& settings() {
  static Settings s;
  return s;
}

int faultFor(SystemPreferences::Step step) {
  Settings& s = settings();
  platform::MutexLock guard(s.mutex);
  return s.faults[static_cast<size_t>(step)];
}

bool fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

std::unique_ptr<SystemPreferences> failCreate(int* error, int code) {
  fail(error, code);
  return nullptr;
}

// Root or this process's user owns it, and neither group nor others may write it.
bool trusted(const struct stat& st) {
  // Mode 0644 passes, while 0664 fails on the group write bit even when root is the owner.
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}


}  // namespace

// Returns a copy made under the lock, so a ScopedDirectory ending later cannot change what the
// caller holds.
fs::path SystemPreferences::directory() {
  Settings& s = settings();
  platform::MutexLock guard(s.mutex);
  return s.directory;
}

std::unique_ptr<SystemPreferences> SystemPreferences::create(std::string_view name, std::string_view identifier,
                                                             int* error) {
  if (int fault = faultFor(Step::Create)) return failCreate(error, fault);
  if (!isValidDomain(identifier)) return failCreate(error, EINVAL);
  const fs::path dir = directory();
  const fs::path file = dir / (std::string(identifier) + ".json");

  struct stat st;
  // An absent directory is not an error: the open below then also gives ENOENT and the session
  // starts empty.
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return failCreate(error, ENOTDIR);
    if (!trusted(st)) return failCreate(error, EPERM);
  } else if (errno != ENOENT) {
    return failCreate(error, errno);
  }

  Value::Dictionary values;
  // O_NOFOLLOW makes a symbolic link in the file's place fail with ELOOP.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) return failCreate(error, errno);
  } else {
    std::string text;
    // fstat looks at the descriptor already open, so the ownership and mode checked belong to the
    // very file being read.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || !trusted(st))) {
      ::close(fd);
      return failCreate(error, EPERM);
    }
    char buffer[4096];
    while (ok) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
    // Saved before close, which may overwrite errno.
    const int readError = errno;
    ::close(fd);
    if (!ok) return failCreate(error, readError ? readError : EIO);
    // A zero-length file counts as an empty store, but malformed JSON or a top-level value that
    // isn't an object is refused with EINVAL.
    if (!text.empty()) {
      nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (j.is_discarded() || !j.is_object()) return failCreate(error, EINVAL);
      values = json::dictionaryFromJson(j);
    }
  }
  return std::unique_ptr<SystemPreferences>(new SystemPreferences(std::string(name), file, std::move(values)));
}

Value SystemPreferences::value(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? Value() : it->second;
}

bool SystemPreferences::setValue(std::string_view key, const Value& value, int* error) {
  if (int fault = faultFor(Step::SetValue)) return fail(error, fault);
  if (value.isNil()) {
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    return true;
  }
  // The converted result is thrown away; the trial keeps a value the file can't hold out of
  // values_, where it would make each later commit fail.
  nlohmann::json probe;
  if (!json::toJson(value, probe)) return fail(error, EINVAL);
  values_.insert_or_assign(std::string(key), value);
  return true;
}

bool SystemPreferences::commitChanges(int* error) {
  if (int fault = faultFor(Step::Commit)) return fail(error, fault);
  auto text = json::serialize(Value(values_));
  if (!text) return fail(error, EINVAL);
  // The name for "net" is ".net.json.XXXXXX", in the target's own directory because rename can't
  // cross file systems.
  std::string temp = (file_.parent_path() / ("." + file_.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(error, errno);
  // mkostemp creates the file as 0600, so the mode is widened to let other users read it. The
  // fsync must come before the rename, or a crash could leave the new name on incomplete data.
  bool ok = ::fchmod(fd, 0644) == 0 && json::writeAll(fd, *text) && ::fsync(fd) == 0;
  // Taken now because the close and unlink below can change errno.
  int code = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::rename(temp.c_str(), file_.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(error, code ? code : EIO);
  }
  return true;
}

bool SystemPreferences::applyChanges(int* error) {
  if (int fault = faultFor(Step::Apply)) return fail(error, fault);
  int dir = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(error, errno);
  bool ok = ::fsync(dir) == 0;
  int code = ok ? 0 : errno;
  ::close(dir);
  // fail returns false, so a failed sync both stores its code and gives the result.
  return ok || fail(error, code);
}

SystemPreferences::ScopedDirectory::ScopedDirectory(fs::path directory) {
  Settings& s = settings();
  platform::MutexLock guard(s.mutex);
  // The old path is kept for the destructor, so nested guards must end in reverse order.
  previous_ = std::exchange(s.directory, std::move(directory));
}

SystemPreferences::ScopedDirectory::~ScopedDirectory() {
  Settings& s = settings();
  platform::MutexLock guard(s.mutex);
  s.directory = std::move(previous_);
}

SystemPreferences::ScopedFault::ScopedFault(Step step, int error) : step_(step) {
  Settings& s = settings();
  platform::MutexLock guard(s.mutex);
  s.faults[static_cast<size_t>(step)] = error;
}

SystemPreferences::ScopedFault::~ScopedFault() {
  Settings& s = settings();
  platform::MutexLock guard(s.mutex);
  // Clears the step instead of restoring an earlier fault, so use one guard per step at a time.
  s.faults[static_cast<size_t>(step_)] = 0;
}

}  // namespace platform::prefs
