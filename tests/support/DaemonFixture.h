#pragma once
// The fixture family of tests that talk to the stand-in daemon over the real transport.
//
// DaemonScope is the one mechanism: while it lives, a private socket directory
// (LUXWIRE_IPC_DIR points at it, restored afterwards) and a stand-in daemon serving the
// chosen names. Scripted answers are the daemon's expectations, and they count: when the
// scope ends, every expectation no frame took is a test failure. Everything else builds on it:
//   - DaemonFixture: a gtest fixture holding one scope for the test (TEST_F);
//   - ManagerDaemon (ManagerFixture.h): a scope serving one manager service, for tests that
//     make several daemons in one test or hold one inside a helper struct;
//   - CentralTest (CentralFixture.h): the central-role fixture over DaemonFixture.
// Waiting helpers and the one deadline are in Wait.h.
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/StandInDaemon.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "tests/support/Assertions.h"
#include "tests/support/Environment.h"
#include "tests/support/Wait.h"

namespace lxtest {

using IpcEventRecorder = EventRecorder<platform::IpcValue>;

class DaemonScope {
 public:
  // Serves every daemon service, or the names given. A daemon that does not start is a
  // test failure (and started() is false); a socket directory that cannot be made throws.
  DaemonScope();
  explicit DaemonScope(std::vector<std::string> services);
  // finish(), then the socket directory goes.
  ~DaemonScope();
  DaemonScope(const DaemonScope&) = delete;
  DaemonScope& operator=(const DaemonScope&) = delete;

  bool started() const { return daemon_ != nullptr; }
  lxdaemon::StandInDaemon& daemon() { return *daemon_; }
  const platform::Ref<lxdaemon::StandInDaemon>& daemonRef() const { return daemon_; }
  const std::string& socketDirectory() const { return directory_.path(); }

  // The next frame the test has to deal with (of `service` when given). On the deadline: a
  // test failure with the daemon's account of what it saw, and an empty frame (false in a
  // condition).
  lxdaemon::ReceivedFrame nextFrame(std::string_view service = {}, std::chrono::milliseconds timeout = kDeadline);
  // Waits until exactly `count` clients are connected (to `service` when given).
  ::testing::AssertionResult waitForConnections(size_t count, std::string_view service = {},
                                                std::chrono::milliseconds timeout = kDeadline);

  // Fails the test for every scripted expectation still unmet, and stops the daemon. Runs
  // once (the destructor calls it); a fixture calls it from TearDown.
  void finish();

 private:
  ScopedSocketDirectory directory_;
  platform::Ref<lxdaemon::StandInDaemon> daemon_;
};

class DaemonFixture : public ::testing::Test {
 protected:
  // Serves every daemon service, or the names given.
  DaemonFixture();
  explicit DaemonFixture(std::vector<std::string> services);

  void SetUp() override;
  void TearDown() override;

  lxdaemon::StandInDaemon& daemon() { return scope_->daemon(); }
  const platform::Ref<lxdaemon::StandInDaemon>& daemonRef() const { return scope_->daemonRef(); }
  const std::string& socketDirectory() const { return scope_->socketDirectory(); }
  lxdaemon::ReceivedFrame nextFrame(std::string_view service = {}, std::chrono::milliseconds timeout = kDeadline) {
    return scope_->nextFrame(service, timeout);
  }
  ::testing::AssertionResult waitForConnections(size_t count, std::string_view service = {},
                                                std::chrono::milliseconds timeout = kDeadline) {
    return scope_->waitForConnections(count, service, timeout);
  }

 private:
  std::vector<std::string> services_;
  std::optional<DaemonScope> scope_;
};

}  // namespace lxtest
