#pragma once
// Fixture of the peripheral-role tests: a stand-in daemon serving the LE attribute service with
// its LE world (whose simulated centrals act on the published database), a caller queue, and a
// delegate that records every call (and whether it came on the caller's queue) and answers
// reads and writes through replaceable handlers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXPeripheralManager.h>
#include <luxwire/platform/log/Log.h>
#include "platform/assert/Assert.h"
#include <luxwire/platform/queue/Queue.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/ManagerFixture.h"

namespace lxtest {

using lxdaemon::ATTAnswer;
using lxdaemon::SimulatedCentral;
using lxdaemon::SimulatedWrite;
using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

inline platform::Uuid centralId(uint8_t n) {
  platform::Uuid::Bytes b{0xC0, 0x2E, 0x11, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, n};
  return platform::Uuid(b);
}

inline SimulatedCentral central(uint8_t n, uint64_t mtu = 185) { return SimulatedCentral{centralId(n), mtu}; }

inline Ref<LXUUID> uuid(const char* text) { return LXUUID::UUIDWithString(text); }

// The delegate calls a test looks at.
struct PeripheralRecorder {
  struct Added {
    Ref<LXMutableService> service;
    Ref<platform::Error> error;
  };
  struct Subscription {
    Ref<LXCentral> central;
    Ref<LXCharacteristic> characteristic;
  };
  EventRecorder<LXManagerState> states;
  EventRecorder<bool> onCallerQueue;  // one entry per delegate call
  EventRecorder<Added> added;
  EventRecorder<Ref<LXATTRequest>> reads;
  EventRecorder<std::vector<Ref<LXATTRequest>>> writes;
  EventRecorder<Subscription> subscribed;
  EventRecorder<Subscription> unsubscribed;
  EventRecorder<int> ready;
  EventRecorder<Value::Dictionary> barriers;
};

class PeripheralManagerTest : public DaemonFixture {
 protected:
  PeripheralManagerTest() : DaemonFixture({lxdaemon::kLEAttributeService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    lxdaemon::LEWorld::Options options;
    options.updateTransmitTime.reset();  // tests give the token back themselves
    world = lxdaemon::LEWorld::make({}, options);
    daemon().setWorld(world);
  }

  // A delegate that records every call; reads and writes go to onRead / onWrite.
  Ref<LXPeripheralManagerDelegate> makeDelegate() {
    auto d = std::make_shared<LXPeripheralManagerDelegate>();
    std::weak_ptr<PeripheralRecorder> weak = recorder;
    std::weak_ptr<Handlers> handlers = handlers_;
    Ref<platform::Queue> q = queue;
    auto note = [weak, q](auto&& record) {
      if (auto r = weak.lock()) {
        r->onCallerQueue.add(q->isCurrent());
        record(*r);
      }
    };
    d->peripheralManagerDidUpdateState = [note](const Ref<LXPeripheralManager>& m) {
      note([&](PeripheralRecorder& r) { r.states.add(m->state()); });
    };
    d->didAddService = [note](auto&, const Ref<LXMutableService>& s, const Ref<platform::Error>& e) {
      note([&](PeripheralRecorder& r) { r.added.add({s, e}); });
    };
    d->didReceiveReadRequest = [note, handlers](const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& request) {
      note([&](PeripheralRecorder& r) { r.reads.add(request); });
      if (auto h = handlers.lock())
        if (h->onRead) h->onRead(m, request);
    };
    d->didReceiveWriteRequests = [note, handlers](const Ref<LXPeripheralManager>& m,
                                                  const std::vector<Ref<LXATTRequest>>& requests) {
      note([&](PeripheralRecorder& r) { r.writes.add(requests); });
      if (auto h = handlers.lock())
        if (h->onWrite) h->onWrite(m, requests);
    };
    d->centralDidSubscribeToCharacteristic = [note](auto&, const Ref<LXCentral>& c, const Ref<LXCharacteristic>& ch) {
      note([&](PeripheralRecorder& r) { r.subscribed.add({c, ch}); });
    };
    d->centralDidUnsubscribeFromCharacteristic = [note](auto&, const Ref<LXCentral>& c,
                                                        const Ref<LXCharacteristic>& ch) {
      note([&](PeripheralRecorder& r) { r.unsubscribed.add({c, ch}); });
    };
    d->peripheralManagerIsReadyToUpdateSubscribers = [note](auto&) { note([&](PeripheralRecorder& r) { r.ready.add(1); }); };
    // Message 217 is the fixture's barrier: it is handled in every state and changes nothing.
    d->didUpdateControllerBTClockDict = [note](auto&, const Value::Dictionary& args) {
      note([&](PeripheralRecorder& r) { r.barriers.add(args); });
    };
    return d;
  }

  // A manager on the caller queue with `delegate` (the fixture's when null), checked in and in
  // state 5 (PoweredOn).
  Ref<LXPeripheralManager> start(Ref<LXPeripheralManagerDelegate> d = nullptr, const Value::Dictionary& options = {}) {
    delegate = d ? d : makeDelegate();
    auto m = options.empty() ? LXPeripheralManager::initWithDelegate(delegate, queue)
                             : LXPeripheralManager::initWithDelegate(delegate, queue, options);
    auto id = world->waitForPeripheralClient(kDeadline, client);
    EXPECT_TRUE(id) << "the peripheral manager never checked in";
    client = id.value_or(0);
    EXPECT_TRUE(recorder->states.waitForCount(1, "the first state"));
    return m;
  }

  // Changes the controller state and waits until the delegate heard of it.
  ::testing::AssertionResult setPower(LXManagerState state) {
    const size_t before = recorder->states.count();
    world->setPowerState(state);
    return recorder->states.waitForCount(before + 1, "the state callback");
  }

  // Pushes a daemon message to the manager.
  void push(uint16_t msgId, const Value::Dictionary& args = {}) {
    daemon().push(client, managerMessage(msgId, args));
  }
  // Waits until every message pushed before has been handled.
  ::testing::AssertionResult barrier() {
    // Other 217 messages may be in flight: wait for this barrier's own mark.
    const int64_t mark = ++barrierMark_;
    const size_t before = recorder->barriers.count();
    push(kLXMsgIdControllerBTClockUpdated, {{"barrier", Value(mark)}});
    for (size_t want = before + 1;; ++want) {
      auto arrived = recorder->barriers.waitForCount(want, "the barrier");
      if (!arrived) return arrived;
      for (const auto& args : recorder->barriers.values())
        if (LXArg(args, "barrier").asInt64() == mark) return ::testing::AssertionSuccess();
    }
  }

  // A published battery-like service: one read/notify characteristic answered by the delegate
  // (ID 2) and one writable characteristic (ID 3); the service takes ID 1.
  Ref<LXMutableService> publishSimpleService(const Ref<LXPeripheralManager>& m) {
    auto service = LXMutableService::initWithType(uuid("180F"), true);
    level = LXMutableCharacteristic::initWithType(uuid("2A19"), 0x12, Value(), LXAttributePermissionsReadable);
    control = LXMutableCharacteristic::initWithType(uuid("2A1A"), 0x0C, Value(), LXAttributePermissionsWriteable);
    service->setCharacteristics(std::vector<Ref<LXCharacteristic>>{level, control});
    const size_t before = recorder->added.count();
    m->addService(service);
    EXPECT_TRUE(recorder->added.waitForCount(before + 1, "the service-added report"));
    return service;
  }

  // The read and write handlers of the fixture's delegate (run on the caller queue, under the
  // manager's database lock).
  struct Handlers {
    std::function<void(const Ref<LXPeripheralManager>&, const Ref<LXATTRequest>&)> onRead;
    std::function<void(const Ref<LXPeripheralManager>&, const std::vector<Ref<LXATTRequest>>&)> onWrite;
  };
  Handlers& handlers() { return *handlers_; }

  // Answers reads from `value` at the request's offset, at most MTU - 1 bytes per piece.
  static void answerFrom(const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& request, const Data& value) {
    const size_t offset = std::min<size_t>(request->offset(), value.size());
    const size_t piece = std::min<size_t>(value.size() - offset, request->central()->mtuLength() - 1);
    request->setValue(Value(Data(value.begin() + static_cast<std::ptrdiff_t>(offset),
                                 value.begin() + static_cast<std::ptrdiff_t>(offset + piece))));
    m->respondToRequest(request, LXATTErrorSuccess);
  }

  Ref<platform::Queue> queue = platform::Queue::makeSerial("pmtest.caller");
  std::shared_ptr<PeripheralRecorder> recorder = std::make_shared<PeripheralRecorder>();
  std::shared_ptr<lxdaemon::LEWorld> world;
  Ref<LXPeripheralManagerDelegate> delegate;  // the manager holds it weakly
  uint64_t client = 0;
  Ref<LXMutableCharacteristic> level;
  Ref<LXMutableCharacteristic> control;

 private:
  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
  int64_t barrierMark_ = 0;
};

}  // namespace lxtest
