#pragma once
// Process state a test changes for its own duration and gives back at the end: environment
// variables, the private socket directory of the transport, the servers the transport
// trusts, the transport's settings and a log handle's numeric threshold. Each restores what it
// found when it goes, so they nest (last in, first out) and never leak into the next test or a
// repeated run.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/platform/log/Log.h>

#include <luxwire/platform/ipc/IpcConnection.h>

namespace lxtest {

// Sets (or, given a null value, unsets) one environment variable while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A new private directory (mode 0700) under /tmp, named "<prefix>-XXXXXX", removed with
// everything in it when this goes. Throws std::runtime_error when no directory can be made,
// which fails the test that needed it instead of letting it run somewhere else.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A temporary directory that LUXWIRE_IPC_DIR points at while this lives; the previous value
// comes back and the directory is removed afterwards.
class ScopedSocketDirectory {
 public:
  ScopedSocketDirectory();
  const std::string& path() const { return directory_.path(); }

 private:
  TemporaryDirectory directory_;
  std::optional<ScopedEnvironment> variable_;
};

// The server users the transport trusts, replaced while this lives (an empty list: the
// default, root and this process's user).
class ScopedTrustedServerUids {
 public:
  explicit ScopedTrustedServerUids(std::vector<uid_t> uids);
  ~ScopedTrustedServerUids();
  ScopedTrustedServerUids(const ScopedTrustedServerUids&) = delete;
  ScopedTrustedServerUids& operator=(const ScopedTrustedServerUids&) = delete;

 private:
  std::vector<uid_t> previous_;
};

// A log handle's own numeric threshold while this lives; then the handle's own threshold
// it had before, or none.
class ScopedNumericThreshold {
 public:
  ScopedNumericThreshold(const platform::log::Handle& handle, int threshold);
  ~ScopedNumericThreshold();
  ScopedNumericThreshold(const ScopedNumericThreshold&) = delete;
  ScopedNumericThreshold& operator=(const ScopedNumericThreshold&) = delete;

 private:
  const platform::log::Handle& handle_;
  std::optional<int> previous_;
};

// The transport's settings as `change` leaves them, while this lives.
//   lxtest::ScopedIpcSettings fast([](auto& s) { s.syncReplyTimeout = 100ms; });
class ScopedIpcSettings {
 public:
  explicit ScopedIpcSettings(const std::function<void(platform::IpcConnection::Settings&)>& change);
  ~ScopedIpcSettings();
  ScopedIpcSettings(const ScopedIpcSettings&) = delete;
  ScopedIpcSettings& operator=(const ScopedIpcSettings&) = delete;

 private:
  platform::IpcConnection::Settings previous_;
};

// Descriptors open in this process now.
int openDescriptorCount();

}  // namespace lxtest
