#pragma once
// Fixture of the central-role tests: a stand-in daemon serving the LE attribute service, a
// caller queue, a delegate that records what it is told (and whether it was told on the
// caller's queue), and helpers to start a manager, bring it to a state and push daemon
// messages to it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXDescriptor.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/le/LXService.h>
#include <luxwire/le/LXUUIDKeyedDictionary.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/ManagerFixture.h"

namespace lxtest {

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

// The delegate calls a test looks at.
struct Recorder {
  struct Discovery {
    Ref<LXPeripheral> peripheral;
    Value::Dictionary advertisementData;
    Value rssi;
    bool onCallerQueue;
  };
  EventRecorder<LXManagerState> states;
  EventRecorder<bool> statesOnCallerQueue;
  EventRecorder<Discovery> discoveries;
  EventRecorder<Value> batches;  // nil for an empty batch
  EventRecorder<Ref<platform::Error>> scanFailures;
  EventRecorder<Value::Dictionary> scanParams;
};

// Which optional delegate members a test's delegate has.
enum DelegateMembers : unsigned {
  kNone = 0,
  kDiscover = 1 << 0,
  kBatch = 1 << 1,
  kScanFailure = 1 << 2,
  kScanParams = 1 << 3,
};

class CentralTest : public DaemonFixture {
 protected:
  CentralTest() : DaemonFixture({lxdaemon::kLEAttributeService}) {}

  // The delegate always reports states; `members` adds the others.
  Ref<LXCentralManagerDelegate> makeDelegate(unsigned members) {
    auto d = std::make_shared<LXCentralManagerDelegate>();
    std::weak_ptr<Recorder> rec = recorder;
    Ref<platform::Queue> q = queue;
    d->centralManagerDidUpdateState = [rec, q](const Ref<LXCentralManager>& m) {
      if (auto r = rec.lock()) {
        r->statesOnCallerQueue.add(q->isCurrent());
        r->states.add(m->state());
      }
    };
    if (members & kDiscover)
      d->didDiscoverPeripheral = [rec, q](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& p,
                                          const Value::Dictionary& adv, const Value& rssi) {
        if (auto r = rec.lock()) r->discoveries.add({p, adv, rssi, q->isCurrent()});
      };
    if (members & kBatch)
      d->didDiscoverMultiplePeripherals = [rec](const Ref<LXCentralManager>&, const Value& batch) {
        if (auto r = rec.lock()) r->batches.add(batch);
      };
    if (members & kScanFailure)
      d->didFailToScanWithError = [rec](const Ref<LXCentralManager>&, const Ref<platform::Error>& e) {
        if (auto r = rec.lock()) r->scanFailures.add(e);
      };
    if (members & kScanParams)
      d->didUpdateScanParams = [rec](const Ref<LXCentralManager>&, const Value::Dictionary& p) {
        if (auto r = rec.lock()) r->scanParams.add(p);
      };
    return d;
  }

  // A manager with `delegate` on the test's caller queue; its check-in frame is kept in
  // `checkIn` and its client id in `client`.
  Ref<LXCentralManager> start(const Ref<LXCentralManagerDelegate>& delegate,
                              const Value::Dictionary& options = {}) {
    delegate_ = delegate;
    auto manager = LXCentralManager::initWithDelegate(delegate, queue, options);
    checkIn = nextFrame(lxdaemon::kLEAttributeService);
    EXPECT_EQ(msgIdOf(checkIn), kLXMsgIdCheckIn);
    client = checkIn.clientId;
    return manager;
  }

  // Answers the manager's next request `msgId` with `reply` (requestExpectation).
  void expectRequest(uint16_t msgId, const Value& reply = Value(Value::Dictionary{})) {
    daemon().expect(requestExpectation(lxdaemon::kLEAttributeService, msgId, reply));
  }

  // Pushes a daemon message to the manager.
  void push(uint16_t msgId, const Value::Dictionary& args = {}) { daemon().push(client, managerMessage(msgId, args)); }

  // Sets the manager state with message 6 and waits until the delegate has been told: every
  // message pushed before has then been handled too.
  ::testing::AssertionResult setState(LXManagerState state) {
    const size_t before = recorder->states.count();
    push(kLXMsgIdStateUpdated, {{kLXMsgArgState, Value(state)}});
    return recorder->states.waitForCount(before + 1, "the state callback");
  }
  // Waits until everything pushed so far has been handled (the current state again; outside
  // PoweredOn that disconnects the cached peripherals once more).
  ::testing::AssertionResult settle(LXManagerState state = LXManagerStatePoweredOn) { return setState(state); }
  // The same without a state change, for a delegate made with kScanParams: message 141 is
  // handled in every state and changes nothing.
  ::testing::AssertionResult barrier() {
    const size_t before = recorder->scanParams.count();
    push(kLXMsgIdScanParamsUpdated);
    return recorder->scanParams.waitForCount(before + 1, "the barrier");
  }

  // The next frame the manager sent, skipping consent answers (4).
  lxdaemon::ReceivedFrame nextRequest() {
    for (;;) {
      auto frame = nextFrame(lxdaemon::kLEAttributeService);
      if (!frame || msgIdOf(frame) != kLXMsgIdConsentDone) return frame;
    }
  }

  // A report of a live advertisement from device `n`.
  static Value::Dictionary report(uint8_t n, Value::Dictionary adv = {}, int64_t rssi = -50) {
    return {{kLXMsgArgDeviceUUID, Value(deviceId(n))}, {kLXMsgArgRssi, Value(rssi)},
            {kLXMsgArgAdvertisementData, Value(std::move(adv))}};
  }
  // A report from the controller's advertisement buffer; no device when `n` is 0.
  static Value::Dictionary buffered(uint8_t n, int64_t moreAvailable) {
    Value::Dictionary args = n ? report(n) : Value::Dictionary{};
    args.emplace(kLXMsgArgAdvertisingIsFromADVBuff, Value(1));
    args.emplace(kLXMsgArgAdvertisingMoreAvailable, Value(moreAvailable));
    return args;
  }

  Ref<platform::Queue> queue = platform::Queue::makeSerial("letest.caller");
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  lxdaemon::ReceivedFrame checkIn;
  uint64_t client = 0;

 private:
  Ref<LXCentralManagerDelegate> delegate_;  // the manager holds it weakly
};

}  // namespace lxtest
