/*
 * Messages enter through the handler overrides, which append to vectors under one mutex and signal
 * one condition variable; the test thread blocks in the waitFor methods or takes copies. Peers
 * that peerWithInfo creates go into a map under the same mutex, where handleMsg later finds them
 * by UUID. That mutex is not recursive, so calls into a peer are made with it released.
 */
#pragma once
// A minimal role manager for tests of the manager core: it starts the link for a chosen
// session type, records every message the base hands to the role, answers the send-gate hooks
// from sets the test chooses, and keeps a weak peer cache that routes the per-peer messages.
#include <condition_variable>
#include <ostream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/LXManager.h"
#include "core/LXManagerProtocol.h"
#include "core/LXPeer.h"

namespace lxtest {

class TestManager : public LXManager {
 public:
  struct Received {
    uint16_t msgId;
    platform::Value::Dictionary args;
  };

  static platform::Ref<TestManager> make(LXManagerSessionType sessionType,
                                         const platform::Value::Dictionary& options = {},
                                         platform::Ref<platform::Queue> queue = nullptr,
                                         std::set<uint16_t> allowedWhenOff = {}, std::set<uint16_t> allowedAlways = {}) {
    // The sets are fixed before the link starts and stay const, so the gate hooks can read them
    // without the mutex.
    platform::Ref<TestManager> manager(new TestManager(std::move(allowedWhenOff), std::move(allowedAlways)));
    manager->startWithQueue(std::move(queue), options, sessionType);
    return manager;
  }

  std::string className() const override { return "TestManager"; }

  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override {
    // This is a numeric range test, so every id between the two constants is routed. A message
    // without a UUID, or for a peer that is gone, is still recorded below. The peer runs first, so
    // once waitForReceived counts a message, its peer has already handled it.
    if (msgId >= kLXMsgIdPeerMTUChanged && msgId <= kLXMsgIdPeerLinkEncryptionChanged) {
      if (const platform::Uuid* id = LXArg(args, kLXMsgArgDeviceUUID).uuid())
        if (auto peer = cachedPeer(*id)) peer->handleMsg(msgId, args);
    }
    std::lock_guard lock(mutex_);
    received_.push_back({msgId, args});
    changed_.notify_all();
  }

  platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) override {
    const platform::Uuid* id = LXArg(info, kLXMsgArgDeviceUUID).uuid();
    if (!id) return nullptr;
    if (auto peer = cachedPeer(*id)) return peer;
    auto peer = LXPeer::initWithInfo(info, self<LXManager>());
    std::lock_guard lock(mutex_);
    // Assignment also replaces an expired entry for the same UUID. The map holds only a weak
    // reference, so the caller must keep the returned peer alive.
    peers_[*id] = peer;
    return peer;
  }

  // Replaces the base answer entirely: with the default empty set, no id passes.
  // isMsgAllowedAlways instead only adds ids to those the base allows.
  bool isMsgAllowedWhenOff(uint16_t msgId) override { return allowedWhenOff_.count(msgId) > 0; }
  bool isMsgAllowedAlways(uint16_t msgId) override {
    return allowedAlways_.count(msgId) > 0 || LXManager::isMsgAllowedAlways(msgId);
  }

  void handleLocalDeviceStateUpdatedMsg(const platform::Value::Dictionary& args) override {
    std::lock_guard lock(mutex_);
    stateUpdates_.push_back(args);
    changed_.notify_all();
  }

  platform::Ref<LXPeer> cachedPeer(const platform::Uuid& id) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    // An entry outlives its peer, so a known UUID can still give null.
    return it == peers_.end() ? nullptr : it->second.lock();
  }

  // Waits until the role has received `count` messages; false at the deadline.
  bool waitForReceived(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The count runs from the manager's creation, because received_ is never cleared: after
    // waiting for 2 messages, wait for 3 to see the next one.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  }
  bool waitForStateUpdates(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stateUpdates_.size() >= count; });
  }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<platform::Value::Dictionary> stateUpdates() const {
    std::lock_guard lock(mutex_);
    return stateUpdates_;
  }

  using LXManager::_handleAdvertisingAddressChanged;

 private:
  TestManager(std::set<uint16_t> allowedWhenOff, std::set<uint16_t> allowedAlways)
      : allowedWhenOff_(std::move(allowedWhenOff)), allowedAlways_(std::move(allowedAlways)) {}

  const std::set<uint16_t> allowedWhenOff_;
  const std::set<uint16_t> allowedAlways_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  std::vector<platform::Value::Dictionary> stateUpdates_;
  std::map<platform::Uuid, platform::Weak<LXPeer>> peers_;
};

}  // namespace lxtest

namespace platform {
// Readable values in test failure messages.
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace platform
