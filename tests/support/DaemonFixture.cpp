#include "DaemonFixture.h"  // same folder: the support library has no include path of its own

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/ipc/IpcConnection.h"

namespace lxtest {

using platform::IpcValue;

ScopedSocketDirectory::ScopedSocketDirectory() {
  char pattern[] = "/tmp/luxwire-ipc-XXXXXX";  // mkdtemp makes it 0700
  if (const char* made = ::mkdtemp(pattern)) path_ = made;
  if (const char* old = std::getenv(platform::IpcConnection::kSocketDirectoryVariable)) previous_ = old;
  ::setenv(platform::IpcConnection::kSocketDirectoryVariable, path_.c_str(), 1);
}

ScopedSocketDirectory::~ScopedSocketDirectory() {
  if (previous_) {
    ::setenv(platform::IpcConnection::kSocketDirectoryVariable, previous_->c_str(), 1);
  } else {
    ::unsetenv(platform::IpcConnection::kSocketDirectoryVariable);
  }
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

::testing::AssertionResult waitForSignal(platform::Semaphore& semaphore, const char* what,
                                         std::chrono::milliseconds timeout) {
  if (semaphore.waitFor(timeout)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "timed out after " << timeout.count() << " ms waiting for " << what;
}

::testing::AssertionResult drainQueue(const platform::Ref<platform::Queue>& queue, std::chrono::milliseconds timeout) {
  auto done = std::make_shared<platform::Semaphore>();
  queue->async([done] { done->signal(); });
  if (done->waitFor(timeout)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "queue " << queue->label() << " did not drain within " << timeout.count()
                                       << " ms";
}

namespace {

std::string shown(const IpcValue& v) {
  return std::string(IpcValue::kindName(v.kind())) + " " + v.description();
}

// The first difference between two values, as "path: expected X, got Y"; empty when equal.
std::string firstDifference(const IpcValue& expected, const IpcValue& actual, const std::string& path) {
  if (expected == actual) return {};
  const std::string where = path.empty() ? std::string("(top)") : path;
  if (expected.kind() != actual.kind())
    return where + ": expected " + shown(expected) + ", got " + shown(actual);
  if (const auto* e = expected.asDictionary()) {
    const auto* a = actual.asDictionary();
    for (const auto& [key, value] : *e) {
      const IpcValue* have = actual.get(key);
      std::string sub = path.empty() ? key : path + "." + key;
      if (!have) return sub + ": expected " + shown(value) + ", missing";
      if (auto d = firstDifference(value, *have, sub); !d.empty()) return d;
    }
    for (const auto& [key, value] : *a)
      if (!expected.contains(key)) return (path.empty() ? key : path + "." + key) + ": unexpected " + shown(value);
  }
  if (const auto* e = expected.asArray()) {
    const auto* a = actual.asArray();
    for (size_t i = 0; i < std::min(e->size(), a->size()); ++i)
      if (auto d = firstDifference((*e)[i], (*a)[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    return where + ": expected " + std::to_string(e->size()) + " elements, got " + std::to_string(a->size());
  }
  return where + ": expected " + shown(expected) + ", got " + shown(actual);
}

}  // namespace

::testing::AssertionResult ipcEqual(const IpcValue& expected, const IpcValue& actual) {
  auto d = firstDifference(expected, actual, "");
  if (d.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << d << "\n  expected: " << expected.description()
                                       << "\n  actual:   " << actual.description();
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

DaemonFixture::DaemonFixture() : DaemonFixture(lxdaemon::allServices()) {}

DaemonFixture::DaemonFixture(std::vector<std::string> services) : services_(std::move(services)) {}

void DaemonFixture::SetUp() {
  directory_ = std::make_unique<ScopedSocketDirectory>();
  ASSERT_FALSE(directory_->path().empty()) << "cannot make a socket directory";
  std::string error;
  daemon_ = lxdaemon::StandInDaemon::start(services_, &error);
  ASSERT_TRUE(daemon_) << "the stand-in daemon did not start: " << error;
}

void DaemonFixture::TearDown() {
  if (daemon_) {
    auto left = daemon_->unconsumedExpectations();
    if (!left.empty()) {
      std::string list;
      for (const auto& e : left) list += "\n  " + e;
      ADD_FAILURE() << left.size() << " scripted expectation(s) never met:" << list;
    }
    daemon_->stop();
    daemon_.reset();
  }
  directory_.reset();
}

lxdaemon::ReceivedFrame DaemonFixture::nextFrame(std::string_view service, std::chrono::milliseconds timeout) {
  std::string failure;
  if (auto frame = daemon_->waitForFrame(timeout, &failure, service)) return std::move(*frame);
  ADD_FAILURE() << failure;
  return {};
}

::testing::AssertionResult DaemonFixture::waitForConnections(size_t count, std::string_view service,
                                                             std::chrono::milliseconds timeout) {
  std::string failure;
  if (daemon_->waitForConnectionCount(count, timeout, service, &failure)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure;
}

}  // namespace lxtest
