#pragma once
// Process state a test changes for its own duration and gives back at the end: environment
// variables and the private socket directory of the transport. Both restore what they
// found when they go, so they nest (last in, first out) and never leak into the next test.
#include <optional>
#include <string>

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

// A private directory (mode 0700) that LUXWIRE_IPC_DIR points at while this lives; the
// previous value comes back and the directory is removed afterwards. The path is empty
// when no directory could be made.
class ScopedSocketDirectory {
 public:
  ScopedSocketDirectory();
  ~ScopedSocketDirectory();
  ScopedSocketDirectory(const ScopedSocketDirectory&) = delete;
  ScopedSocketDirectory& operator=(const ScopedSocketDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<ScopedEnvironment> variable_;
};

// Descriptors open in this process now.
int openDescriptorCount();

}  // namespace lxtest
