#pragma once
// Fixture of the classic-role tests: a stand-in daemon serving the classic service (scripted
// answers, or the classic world), a caller queue, and helpers to start a classic manager,
// bring it to a state, push daemon messages to it and wait until they are handled.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <luxwire/classic/LXClassicManager.h>
#include <luxwire/classic/LXClassicPeer.h>
#include <luxwire/classic/LXClassicProtocol.h>
#include <luxwire/classic/LXRFCOMMChannel.h>
#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include "tests/support/ManagerFixture.h"

namespace lxtest {

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

inline platform::Uuid classicDeviceId(uint8_t n) {
  platform::Uuid::Bytes b{0xC1, 0xA5, 0x51, 0xC0, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, n};
  return platform::Uuid(b);
}

// An info dictionary of device `n`, with `extra` entries.
inline Value::Dictionary classicInfo(uint8_t n, Value::Dictionary extra = {}) {
  extra.insert_or_assign(kLXMsgArgDeviceUUID, Value(classicDeviceId(n)));
  return extra;
}

// Counts the change notices of one key of an object.
class NoticeCounter {
 public:
  NoticeCounter(const Ref<platform::Object>& object, std::string key)
      : count_(std::make_shared<std::atomic<size_t>>(0)) {
    auto count = count_;
    observation_ = object->observe(std::move(key), [count](const platform::ChangeNotice&) { count->fetch_add(1); });
  }
  size_t count() const { return count_->load(); }

 private:
  std::shared_ptr<std::atomic<size_t>> count_;
  platform::Observation observation_;
};

class ClassicTest : public ::testing::Test {
 protected:
  // The options of a manager that claims consent (most tests); the consent tests pass their own.
  static Value::Dictionary shim() { return {{LXManagerIsPortwireShim, Value(true)}}; }

  // A manager on the caller queue whose synchronous state query is answered with `state`;
  // its check-in and state-query frames are taken.
  Ref<LXClassicManager> start(const Value::Dictionary& options = shim(),
                              Value::Dictionary state = {{kLXMsgArgState, Value(LXManagerStatePoweredOn)}}) {
    daemon.expectRequest(kLXMsgIdLocalStateQuery, Value(std::move(state)));
    auto manager = LXClassicManager::initWithQueue(queue, options);
    checkIn = daemon.nextFrameWithId(kLXMsgIdCheckIn);
    EXPECT_TRUE(checkIn);
    EXPECT_TRUE(daemon.nextFrameWithId(kLXMsgIdLocalStateQuery));
    std::weak_ptr<EventRecorder<LXManagerState>> notices = stateNotices;
    LXClassicManager* m = manager.get();
    stateObservation = manager->observe("state", [notices, m](const platform::ChangeNotice&) {
      if (auto n = notices.lock()) n->add(m->state());
    });
    return manager;
  }

  void push(uint16_t msgId, const Value::Dictionary& args = {}) { daemon.push(msgId, Value(args)); }

  // Pushes the state message for `state` and waits until the manager has taken it: every
  // message pushed before has been handled then.
  ::testing::AssertionResult setState(LXManagerState state, Value::Dictionary extra = {}) {
    const size_t before = stateNotices->count();
    extra.insert_or_assign(kLXMsgArgState, Value(state));
    push(kLXMsgIdStateUpdated, extra);
    auto taken = stateNotices->waitForCount(before + 1, "the state message");
    if (!taken) return taken;
    return drainQueue(queue);  // the rest of the message's handling, after the notice
  }

  // The next frame the manager sent with `msgId`, skipping the frames before it.
  lxdaemon::ReceivedFrame frame(uint16_t msgId) { return daemon.nextFrameWithId(msgId); }

  // The marker nextSentId sends: secure mode (66) passes the gate in every state.
  static constexpr uint16_t kMarker = kLXMsgIdClassicSecureBluetooth;
  // Sends the marker and returns the id of the next request after the frames already taken,
  // leaving out consent answers (4) and the state queries of new peers (47): kMarker when
  // nothing was sent in between.
  uint16_t nextSentId(const Ref<LXClassicManager>& manager) {
    manager->secureBluetooth(false, Data{});
    for (;;) {
      auto f = daemon.nextFrame();
      if (!f) return 0xFFFF;
      const uint16_t id = msgIdOf(f);
      if (id == kLXMsgIdConsentDone || id == kLXMsgIdClassicGetPeerState) continue;
      return id;
    }
  }

  ManagerDaemon daemon{lxdaemon::kClassicService};
  Ref<platform::Queue> queue = platform::Queue::makeSerial("classictest.caller");
  lxdaemon::ReceivedFrame checkIn;
  std::shared_ptr<EventRecorder<LXManagerState>> stateNotices = std::make_shared<EventRecorder<LXManagerState>>();
  platform::Observation stateObservation;
};

}  // namespace lxtest
