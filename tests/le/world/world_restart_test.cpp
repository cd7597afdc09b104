// A daemon that dies and comes back seconds later, as a user meets it: every manager waits
// for it (Resetting), rejoins it by itself and takes its state, and a scan that ran before
// runs again, started from the state callback as applications do.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/platform/log/Log.h>
#include "tests/support/DaemonProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/Wait.h"

namespace lxtest {
namespace {

using platform::Ref;
using platform::Value;

// A daemon serving the LE world that can die and be replaced: in this process (its listener
// stopped, then a new daemon on the same name) or as a child process killed outright.
class RestartingDaemon {
 public:
  explicit RestartingDaemon(bool childProcess) : childProcess_(childProcess) {}
  ::testing::AssertionResult start() {
    if (childProcess_) return process_.start();
    std::string error;
    lxdaemon::LEWorld::Options options;
    options.advertisingInterval = std::chrono::milliseconds(10);
    daemon_ = lxdaemon::StandInDaemon::start({lxdaemon::kLEAttributeService}, &error,
                                             lxdaemon::LEWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options));
    if (!daemon_) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
  }
  void die() {
    if (childProcess_) {
      process_.kill();
    } else if (daemon_) {
      daemon_->stop();
      daemon_.reset();
    }
  }

 private:
  const bool childProcess_;
  DaemonProcess process_;
  platform::Ref<lxdaemon::StandInDaemon> daemon_;
};

struct Central {
  struct Seen {
    EventRecorder<LXManagerState> states;
    EventRecorder<platform::Uuid> discoveries;
  };
  explicit Central(bool scans) : seen(std::make_shared<Seen>()), delegate(std::make_shared<LXCentralManagerDelegate>()) {
    std::weak_ptr<Seen> weak = seen;
    delegate->centralManagerDidUpdateState = [weak, scans](const Ref<LXCentralManager>& central) {
      if (scans && central->state() == LXManagerStatePoweredOn) central->scanForPeripheralsWithServices();
      if (auto s = weak.lock()) s->states.add(central->state());
    };
    delegate->didDiscoverPeripheral = [weak](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& peripheral,
                                             const Value::Dictionary&, const Value&) {
      if (auto s = weak.lock()) s->discoveries.add(peripheral->identifier());
    };
    manager = LXCentralManager::initWithDelegate(delegate, queue, {});
  }
  ::testing::AssertionResult waitForStates(std::vector<LXManagerState> expected) {
    auto result = seen->states.waitForCount(expected.size(), "state callbacks");
    if (!result) return result;
    auto got = seen->states.values();
    if (got != expected) {
      auto failure = ::testing::AssertionFailure() << "states:";
      for (auto s : got) failure << " " << s;
      return failure;
    }
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<Seen> seen;
  Ref<LXCentralManagerDelegate> delegate;
  Ref<platform::Queue> queue = platform::Queue::makeSerial("restart.caller");
  Ref<LXCentralManager> manager;
};

TEST(DaemonRestart, EveryManagerRejoinsADaemonThatCameBackLaterAndItsScanRunsAgain) {
  for (bool childProcess : {false, true}) {
    SCOPED_TRACE(childProcess ? "a killed child process, then another" : "a stopped listener, then a new daemon");
    ScopedSocketDirectory directory;
    ScopedIpcSettings fast([](auto& settings) {
      settings.reconnectInitialDelay = std::chrono::milliseconds(5);
      settings.reconnectMaxDelay = std::chrono::milliseconds(40);
    });
    RestartingDaemon daemon(childProcess);
    ASSERT_TRUE(daemon.start());
    Central scanning(true), idle(false);
    ASSERT_TRUE(scanning.waitForStates({LXManagerStatePoweredOn}));
    ASSERT_TRUE(idle.waitForStates({LXManagerStatePoweredOn}));
    ASSERT_TRUE(scanning.seen->discoveries.waitForCount(1, "a report of the first scan"));

    platform::log::CaptureSink log;
    daemon.die();
    // A dying process may still take a connection on its way out: a link can reset twice.
    for (Central* central : {&scanning, &idle}) {
      ASSERT_TRUE(central->seen->states.waitForMatch([](LXManagerState s) { return s == LXManagerStateResetting; },
                                                     "Resetting"));
    }
    // The daemon stays away while the links try again and again.
    ASSERT_TRUE(waitForLog(log, "still unavailable"));
    EXPECT_EQ(log.count("IPC connection invalid"), 0u);
    EXPECT_FALSE(scanning.manager->isScanning());
    scanning.seen->discoveries.clear();
    scanning.seen->states.clear();
    idle.seen->states.clear();

    ASSERT_TRUE(daemon.start());
    for (Central* central : {&scanning, &idle}) {
      EXPECT_TRUE(central->seen->states.waitForMatch([](LXManagerState s) { return s == LXManagerStatePoweredOn; },
                                                     "PoweredOn after the restart", kDeadline));
      for (LXManagerState s : central->seen->states.values())
        EXPECT_TRUE(s == LXManagerStatePoweredOn || s == LXManagerStateResetting) << "state " << s;
    }
    EXPECT_TRUE(scanning.seen->discoveries.waitForCount(1, "a report of the scan after the restart"));
    EXPECT_TRUE(idle.seen->discoveries.values().empty());
    scanning.manager.reset();
    idle.manager.reset();
    daemon.die();
  }
}

}  // namespace
}  // namespace lxtest
