#pragma once
// Shared fixtures for tests that talk to the stand-in daemon over the real transport.
//
// DaemonFixture gives each test a private socket directory (LUXWIRE_IPC_DIR points
// at it for the test's duration), a stand-in daemon serving the chosen names, and
// checks at the end that every scripted expectation was taken. The helpers below
// wait with deadlines and fail with a message that says what was awaited.
//
// Include it as "tests/support/DaemonFixture.h", and include a daemon header
// ("daemon/StandInDaemon.h") in the test source itself: that is what makes the
// build link the test with the fixtures and the stand-in daemon.
//
//   class SessionTest : public lxtest::DaemonFixture {
//    protected:
//     SessionTest() : DaemonFixture({lxdaemon::kSessionService}) {}
//   };
//   TEST_F(SessionTest, Activates) {
//     ... start a client ...
//     auto frame = nextFrame(lxdaemon::kSessionService);
//     ASSERT_TRUE(frame);
//     EXPECT_TRUE(lxtest::ipcEqual(expected, frame.message));
//     daemon().reply(frame, reply);
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/StandInDaemon.h"
#include "platform/ipc/IpcValue.h"
#include "platform/queue/Queue.h"
#include "platform/queue/Semaphore.h"

namespace lxtest {

inline constexpr std::chrono::milliseconds kDeadline{10000};

// A private socket directory (mode 0700) that LUXWIRE_IPC_DIR points at while this
// lives; the previous value is restored and the directory removed afterwards.
class ScopedSocketDirectory {
 public:
  ScopedSocketDirectory();
  ~ScopedSocketDirectory();
  ScopedSocketDirectory(const ScopedSocketDirectory&) = delete;
  ScopedSocketDirectory& operator=(const ScopedSocketDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// Values a callback delivers, for a test to wait on. Hold it in a shared_ptr and
// capture that in handlers: they may run after the test body has returned.
template <class T>
class EventRecorder {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();  // under the lock: a waiter may destroy us once it wakes
  }
  // Success once at least `count` values arrived, else a failure naming `what`.
  ::testing::AssertionResult waitForCount(size_t count, const char* what,
                                          std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, timeout, [&] { return values_.size() >= count; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "timed out after " << timeout.count() << " ms waiting for " << what
                                         << ": " << values_.size() << " of " << count << " arrived";
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

using IpcEventRecorder = EventRecorder<platform::IpcValue>;

// Waits for one signal; a failure naming `what` at the deadline.
::testing::AssertionResult waitForSignal(platform::Semaphore& semaphore, const char* what,
                                         std::chrono::milliseconds timeout = kDeadline);

// Waits for a future; a failure naming `what` at the deadline.
template <class T>
::testing::AssertionResult waitForFuture(std::future<T>& future, const char* what,
                                         std::chrono::milliseconds timeout = kDeadline) {
  if (future.wait_for(timeout) == std::future_status::ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "timed out after " << timeout.count() << " ms waiting for " << what;
}

// Runs an empty item on `queue` and waits for it: everything queued before has run.
::testing::AssertionResult drainQueue(const platform::Ref<platform::Queue>& queue,
                                      std::chrono::milliseconds timeout = kDeadline);

// Exact equality of IPC values, kinds included (int64 5 is not uint64 5); on a
// difference the failure names the first differing path and both values.
::testing::AssertionResult ipcEqual(const platform::IpcValue& expected, const platform::IpcValue& actual);

// Descriptors open in this process now.
int openDescriptorCount();

class DaemonFixture : public ::testing::Test {
 protected:
  // Serves every daemon service, or the names given.
  DaemonFixture();
  explicit DaemonFixture(std::vector<std::string> services);

  void SetUp() override;
  void TearDown() override;

  lxdaemon::StandInDaemon& daemon() { return *daemon_; }
  const platform::Ref<lxdaemon::StandInDaemon>& daemonRef() const { return daemon_; }
  const std::string& socketDirectory() const { return directory_->path(); }

  // The next frame the test has to deal with (of `service` when given). On the
  // deadline: a test failure with the daemon's account of what it saw, and an
  // empty frame (false in a condition).
  lxdaemon::ReceivedFrame nextFrame(std::string_view service = {}, std::chrono::milliseconds timeout = kDeadline);
  // Waits until exactly `count` clients are connected (to `service` when given).
  ::testing::AssertionResult waitForConnections(size_t count, std::string_view service = {},
                                                std::chrono::milliseconds timeout = kDeadline);

 private:
  std::vector<std::string> services_;
  std::unique_ptr<ScopedSocketDirectory> directory_;
  platform::Ref<lxdaemon::StandInDaemon> daemon_;
};

}  // namespace lxtest
