#pragma once
// Manager tests: manager frames as tests build and read them, one manager service of the
// stand-in daemon (ManagerDaemon), a minimal role manager (TestManager) and a recorder of the
// states a manager takes (StateRecorder).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXPeer.h>
#include "daemon/StandInDaemon.h"
#include "tests/support/DaemonFixture.h"

namespace lxtest {

// ---- manager frames ----

// A manager message as the daemon sends it: the id, and the arguments when given.
inline platform::IpcValue managerMessage(uint16_t msgId, const platform::Value::Dictionary& args) {
  return LXManagerFrame::make(msgId, platform::Value(args));
}
inline platform::IpcValue managerMessage(uint16_t msgId) { return LXManagerFrame::make(msgId); }

// The id of a frame a client sent; 65535 for the empty frame of a timed-out wait.
inline uint16_t msgIdOf(const lxdaemon::ReceivedFrame& frame) {
  return frame.message.contains(kLXMsgId) ? LXManagerFrame::msgId(frame.message) : uint16_t{0xFFFF};
}
inline bool hasArgs(const lxdaemon::ReceivedFrame& frame) { return LXManagerFrame::ipcArgs(frame.message) != nullptr; }
// The arguments as sent, and on the object side (nil when the frame has none).
inline const platform::IpcValue& ipcArgsOf(const lxdaemon::ReceivedFrame& frame) { return frame.message[kLXMsgArgs]; }
inline platform::Value argsOf(const lxdaemon::ReceivedFrame& frame) { return LXManagerFrame::args(frame.message); }

// The expectation that answers the next request `msgId` on `service` with `reply` (a
// dictionary; nil answers an empty one) and keeps the frame for the test.
lxdaemon::Expectation requestExpectation(const std::string& service, uint16_t msgId, const platform::Value& reply);

// The identifier of remote device `n` of a test.
inline platform::Uuid deviceId(uint8_t n) {
  platform::Uuid::Bytes b{0xA0, 0x1E, 0x5C, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, n};
  return platform::Uuid(b);
}

// ---- one manager service ----

// A daemon scope serving one manager service: every frame clients send is kept for the test
// in order (nextFrame); a request is answered by the answer scripted for it (expectRequest),
// else at once with an empty dictionary; messages are pushed to every client, clients are
// dropped (a daemon restart: they see an interruption) and the service stops (clients that
// were connected wait for it until it listens again). An answer nobody asked for fails the
// test when the scope ends.
class ManagerDaemon : public DaemonScope {
 public:
  explicit ManagerDaemon(std::string service);

  // Answers the next request with id `msgId` with `reply` (a dictionary; nil answers an
  // empty one). The request still reaches nextFrame() in its place.
  void expectRequest(uint16_t msgId, const platform::Value& reply);

  // The next frame with id `msgId`, dropping the frames before it.
  lxdaemon::ReceivedFrame nextFrameWithId(uint16_t msgId, std::chrono::milliseconds timeout = kDeadline);
  // Frames received and not yet taken by the test.
  size_t pendingCount() { return daemon().pendingFrameCount(); }

  // Sends a manager message to every client (without arguments when `args` is nil).
  void push(uint16_t msgId, const platform::Value& args = platform::Value());
  void pushRaw(const platform::IpcValue& frame) { daemon().pushAll(frame, service_); }

  // A daemon restart as clients see it: every connection drops, the service keeps listening.
  void dropClients() { daemon().restart(); }
  // The service goes away: no socket to connect to, until daemon().listenAgain().
  void stop() { daemon().stop(); }

  // Clients that connected over the life of the service.
  size_t acceptedCount() { return world_->accepted.count(); }
  ::testing::AssertionResult waitForAccepted(size_t count) {
    return world_->accepted.waitForCount(count, "clients to connect");
  }

 private:
  // Answers every request no expectation took with an empty dictionary, and leaves every
  // frame to the test.
  struct EmptyAnswers : lxdaemon::World {
    bool handleFrame(lxdaemon::StandInDaemon& daemon, const lxdaemon::ReceivedFrame& frame) override;
    void clientConnected(lxdaemon::StandInDaemon&, const lxdaemon::ClientInfo& client) override {
      accepted.add(client.id);
    }
    EventRecorder<uint64_t> accepted;
  };

  const std::string service_;
  std::shared_ptr<EmptyAnswers> world_;
};

// ---- a minimal role ----

// A role manager for tests of the manager core: it starts the link for a chosen session
// type, records every message the base hands to the role, answers the send-gate hooks from
// sets the test chooses, and keeps a weak peer cache that routes the per-peer messages.
class TestManager : public LXManager {
 public:
  struct Received {
    uint16_t msgId;
    platform::Value::Dictionary args;
  };

  static platform::Ref<TestManager> make(LXManagerSessionType sessionType,
                                         const platform::Value::Dictionary& options = {},
                                         platform::Ref<platform::Queue> queue = nullptr,
                                         std::set<uint16_t> allowedWhenOff = {}, std::set<uint16_t> allowedAlways = {});

  std::string className() const override { return "TestManager"; }
  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override;
  platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) override;
  bool isMsgAllowedWhenOff(uint16_t msgId) override { return allowedWhenOff_.count(msgId) > 0; }
  bool isMsgAllowedAlways(uint16_t msgId) override {
    return allowedAlways_.count(msgId) > 0 || LXManager::isMsgAllowedAlways(msgId);
  }
  void handleLocalDeviceStateUpdatedMsg(const platform::Value::Dictionary& args) override {
    stateUpdates_.add(args);
  }

  platform::Ref<LXPeer> cachedPeer(const platform::Uuid& id);

  // Waits until the role has received `count` messages / state updates.
  ::testing::AssertionResult waitForReceived(size_t count) {
    return received_.waitForCount(count, "messages handed to the role");
  }
  ::testing::AssertionResult waitForStateUpdates(size_t count) {
    return stateUpdates_.waitForCount(count, "state updates handed to the role");
  }
  std::vector<Received> received() const { return received_.values(); }
  std::vector<platform::Value::Dictionary> stateUpdates() const { return stateUpdates_.values(); }

  using LXManager::_handleAdvertisingAddressChanged;

 private:
  TestManager(std::set<uint16_t> allowedWhenOff, std::set<uint16_t> allowedAlways)
      : allowedWhenOff_(std::move(allowedWhenOff)), allowedAlways_(std::move(allowedAlways)) {}

  const std::set<uint16_t> allowedWhenOff_;
  const std::set<uint16_t> allowedAlways_;
  EventRecorder<Received> received_;
  EventRecorder<platform::Value::Dictionary> stateUpdates_;
  std::mutex peersMutex_;
  std::map<platform::Uuid, platform::Weak<LXPeer>> peers_;
};

// Records every value the manager's "state" takes, as announced to observers.
class StateRecorder {
 public:
  explicit StateRecorder(const platform::Ref<LXManager>& manager);
  // Waits until the state has been set to `state` (at any point since recording began).
  ::testing::AssertionResult waitFor(LXManagerState state);
  std::vector<LXManagerState> states() const { return states_->values(); }
  void clear() { states_->clear(); }

 private:
  std::shared_ptr<EventRecorder<LXManagerState>> states_;
  platform::Observation observation_;
};

}  // namespace lxtest
