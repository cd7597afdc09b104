// The fixture family itself: scripted answers count as expectations, and the process state a
// fixture changes comes back when it ends.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/ManagerFixture.h"

namespace lxtest {
namespace {

using platform::Value;
using Dict = Value::Dictionary;

std::optional<std::string> socketVariable() {
  const char* v = std::getenv(platform::IpcConnection::kSocketDirectoryVariable);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A scripted answer nobody asks for fails the test, naming it; one that is asked for does not.
TEST(ScriptedAnswers, AnUnconsumedAnswerFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        ManagerDaemon service(kLXLEAttributeServiceName);
        service.expectRequest(90, Value(Dict{{"answer", Value(42)}}));
        auto manager = TestManager::make(LXManagerSessionTypeCentral);
        EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
        manager->sendSyncMsg(91);  // another id: the answer stays
      },
      "1 scripted expectation(s) never met:\n  an answer to request 90 on com.vantor.server.bluetooth.le.att.ipc");

  ManagerDaemon service(kLXLEAttributeServiceName);
  service.expectRequest(90, Value(Dict{{"answer", Value(42)}}));
  auto manager = TestManager::make(LXManagerSessionTypeCentral);
  EXPECT_EQ(manager->sendSyncMsg(90), Value(Dict{{"answer", Value(42)}}));
  // Used once: the next request of the same id gets the empty answer.
  EXPECT_EQ(manager->sendSyncMsg(90), Value(Dict{}));
  EXPECT_TRUE(service.daemon().unconsumedExpectations().empty());
}

// An answered request still reaches the test, in its place among the other frames.
TEST(ScriptedAnswers, AnsweredRequestsKeepTheirPlaceAmongTheFrames) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  service.expectRequest(90, Value(Dict{{"answer", Value(42)}}));
  auto manager = TestManager::make(LXManagerSessionTypeCentral);
  manager->sendMsg(kLXMsgIdConsentDone, Value(Dict{}));
  EXPECT_EQ(manager->sendSyncMsg(90, Value(Dict{{"q", Value(1)}})), Value(Dict{{"answer", Value(42)}}));
  manager->sendSyncMsg(250);
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdConsentDone);
  auto answered = service.nextFrame();
  EXPECT_EQ(msgIdOf(answered), 90);
  EXPECT_TRUE(answered.wantsReply);
  EXPECT_EQ(argsOf(answered), Value(Dict{{"q", Value(1)}}));
  EXPECT_EQ(msgIdOf(service.nextFrame()), 250);
  EXPECT_EQ(service.pendingCount(), 0u);
}

// Scopes nest: each points the transport at its own private directory and gives back the
// value it found, and its directory goes with it.
TEST(ScopedState, SocketDirectoriesNestAndRestoreTheEnvironment) {
  ScopedEnvironment outer(platform::IpcConnection::kSocketDirectoryVariable, "/tmp/lx-outer");
  std::string firstPath;
  {
    DaemonScope first({lxdaemon::kSessionService});
    firstPath = first.socketDirectory();
    EXPECT_EQ(socketVariable(), firstPath);
    struct stat st {};
    ASSERT_EQ(::stat(firstPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    {
      ManagerDaemon second(kLXClassicServiceName);
      EXPECT_NE(second.socketDirectory(), firstPath);
      EXPECT_EQ(socketVariable(), second.socketDirectory());
    }
    EXPECT_EQ(socketVariable(), firstPath);
  }
  EXPECT_EQ(socketVariable(), "/tmp/lx-outer");
  struct stat st {};
  EXPECT_NE(::stat(firstPath.c_str(), &st), 0);
  {
    ScopedEnvironment unset(platform::IpcConnection::kSocketDirectoryVariable, nullptr);
    EXPECT_FALSE(socketVariable());
  }
  EXPECT_EQ(socketVariable(), "/tmp/lx-outer");
}

// A directory that cannot be made fails the test that needs it: nothing falls back to a
// fixed path or to the daemon's own socket directory.
TEST(ScopedState, ATemporaryDirectoryThatCannotBeMadeFails) {
  EXPECT_THROW(TemporaryDirectory("no-such-parent-directory/luxwire"), std::runtime_error);
}

// The transport's trusted servers and a handle's threshold come back as they were found.
TEST(ScopedState, TrustedServersAndThresholdsAreRestored) {
  const auto defaults = platform::IpcConnection::trustedServerUids();
  {
    ScopedTrustedServerUids outer({4242});
    {
      ScopedTrustedServerUids inner({});
      EXPECT_EQ(platform::IpcConnection::trustedServerUids(), defaults);
    }
    EXPECT_EQ(platform::IpcConnection::trustedServerUids(), std::vector<uid_t>{4242});
  }
  EXPECT_EQ(platform::IpcConnection::trustedServerUids(), defaults);

  const auto& handle = platform::log::Handle::get("com.vantor.test", "ScopedThreshold");
  {
    ScopedNumericThreshold outer(handle, 60);
    {
      ScopedNumericThreshold inner(handle, 9);
      EXPECT_EQ(handle.numericThreshold(), 9);
    }
    EXPECT_EQ(handle.ownNumericThreshold(), 60);
  }
  EXPECT_FALSE(handle.ownNumericThreshold());
}

// The gtest fixture ends its scope in TearDown: an expectation left there fails the test.
class UnmetAtTearDown : public DaemonFixture {
 protected:
  UnmetAtTearDown() : DaemonFixture({lxdaemon::kSessionService}) {}
  void TearDown() override {
    EXPECT_NONFATAL_FAILURE(DaemonFixture::TearDown(), "scripted expectation(s) never met:\n  left for the teardown");
  }
};

TEST_F(UnmetAtTearDown, FailsTheTest) {
  lxdaemon::Expectation left;
  left.description = "left for the teardown";
  left.matches = [](const platform::IpcValue&) { return true; };
  daemon().expect(left);
}

}  // namespace
}  // namespace lxtest
