#pragma once
// Fixture of the scalable-pipe tests: a stand-in daemon serving the LE pipe service with a
// pipe world, a caller queue, a delegate that records what it is told (and whether on the
// caller's queue), and helpers to start a manager, change its state and wait for the frames
// it sent.
//
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "classic/LXPipeProtocol.h"
#include <luxwire/classic/LXScalablePipe.h>
#include <luxwire/classic/LXScalablePipeManager.h>
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/PipeWorld.h"
#include <luxwire/platform/channel/PacketChannel.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include "tests/support/Assertions.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Environment.h"
#include "tests/support/ManagerFixture.h"
#include "tests/support/Wait.h"

namespace lxtest::pipes {

using lxdaemon::PipeWorld;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

// The delegate calls a test looks at.
struct Recorder {
  struct Registered {
    std::string name;
    Ref<platform::Error> error;
  };
  struct PipeEvent {
    Ref<LXScalablePipe> pipe;
    Ref<platform::Error> error;
  };
  EventRecorder<LXManagerState> states;
  EventRecorder<bool> onCallerQueue;  // one entry per delegate call
  EventRecorder<Registered> registered;
  EventRecorder<std::string> unregistered;
  EventRecorder<Ref<LXScalablePipe>> connected;
  EventRecorder<PipeEvent> disconnected;
};

// Which optional delegate members a test's delegate has.
enum DelegateMembers : unsigned {
  kNone = 0,
  kRegister = 1 << 0,
  kUnregister = 1 << 1,
  kConnect = 1 << 2,
  kDisconnect = 1 << 3,
  kAll = kRegister | kUnregister | kConnect | kDisconnect,
};

// A packet-channel provider that opens every channel, counting opens and closes.
struct CountingChannels : platform::PacketChannelProvider {
  struct Counts {
    int opened = 0;
    int closed = 0;
    platform::Uuid lastUuid;
    platform::PacketChannelOptions lastOptions;
  };
  Handle open(const platform::Uuid& uuid, const platform::PacketChannelOptions& options) override {
    return counts.update([&](Counts& c) {
      c.lastUuid = uuid;
      c.lastOptions = options;
      return reinterpret_cast<Handle>(static_cast<uintptr_t>(0x1000 + ++c.opened));
    });
  }
  void close(Handle) override {
    counts.update([](Counts& c) { ++c.closed; });
  }
  platform::Guarded<Counts> counts;
};

class PipeTest : public DaemonFixture {
 protected:
  PipeTest() : DaemonFixture({lxdaemon::kLEPipeService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    world = PipeWorld::make(worldOptions());
    daemon().setWorld(lxdaemon::kLEPipeService, world);
  }
  void TearDown() override {
    platform::setPacketChannelProvider(nullptr);
    DaemonFixture::TearDown();
  }
  virtual PipeWorld::Options worldOptions() { return {}; }

  // The delegate always reports states; `members` adds the others.
  Ref<LXScalablePipeManagerDelegate> makeDelegate(unsigned members) {
    auto d = std::make_shared<LXScalablePipeManagerDelegate>();
    std::weak_ptr<Recorder> rec = recorder;
    Ref<platform::Queue> q = queue;
    auto onQueue = [rec, q] {
      if (auto r = rec.lock()) r->onCallerQueue.add(q->isCurrent());
    };
    d->scalablePipeManagerDidUpdateState = [rec, onQueue](const Ref<LXScalablePipeManager>& m) {
      onQueue();
      if (auto r = rec.lock()) r->states.add(m->state());
    };
    if (members & kRegister)
      d->didRegisterEndpoint = [rec, onQueue](const Ref<LXScalablePipeManager>&, const std::string& name,
                                              const Ref<platform::Error>& error) {
        onQueue();
        if (auto r = rec.lock()) r->registered.add({name, error});
      };
    if (members & kUnregister)
      d->didUnregisterEndpoint = [rec, onQueue](const Ref<LXScalablePipeManager>&, const std::string& name) {
        onQueue();
        if (auto r = rec.lock()) r->unregistered.add(name);
      };
    if (members & kConnect)
      d->pipeDidConnect = [rec, onQueue](const Ref<LXScalablePipeManager>&, const Ref<LXScalablePipe>& pipe) {
        onQueue();
        if (auto r = rec.lock()) r->connected.add(pipe);
      };
    if (members & kDisconnect)
      d->pipeDidDisconnect = [rec, onQueue](const Ref<LXScalablePipeManager>&, const Ref<LXScalablePipe>& pipe,
                                            const Ref<platform::Error>& error) {
        onQueue();
        if (auto r = rec.lock()) r->disconnected.add({pipe, error});
      };
    return d;
  }

  // A manager with `delegate` on the caller queue, checked in and told the world's state.
  Ref<LXScalablePipeManager> start(const Ref<LXScalablePipeManagerDelegate>& delegate) {
    delegate_ = delegate;
    const size_t before = recorder->states.count();
    auto manager = LXScalablePipeManager::initWithDelegate(delegate, queue);
    EXPECT_TRUE(recorder->states.waitForCount(before + 1, "the first state report"));
    return manager;
  }

  // The world changes the state; waits until the delegate has heard of it.
  ::testing::AssertionResult setState(LXManagerState state) {
    const size_t before = recorder->states.count();
    world->setPowerState(state);
    return recorder->states.waitForCount(before + 1, "the state callback");
  }

  // A round trip that passes the gate in every state (message 37): everything the manager
  // sent before has reached the daemon, and everything the world answered before the reply
  // has been handled.
  ::testing::AssertionResult barrier(const Ref<LXScalablePipeManager>& manager) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    manager->retrieveBundle(Value(), [done](uint16_t) { done->set_value(); });
    return waitForFuture(future, "the barrier round trip");
  }

  // Sends a daemon message to the manager, as the daemon would.
  void push(uint16_t msgId, const IpcValue& args) {
    IpcValue frame = LXManagerFrame::make(msgId);
    frame.set(kLXMsgArgs, args);
    daemon().pushAll(frame, lxdaemon::kLEPipeService);
  }
  void push(uint16_t msgId, const Value::Dictionary& args) {
    daemon().pushAll(managerMessage(msgId, args), lxdaemon::kLEPipeService);
  }

  // The frames with `msgId` the pipe service received, in order.
  std::vector<IpcValue> framesWithId(uint16_t msgId) {
    std::vector<IpcValue> out;
    for (const auto& f : daemon().history())
      if (f.service == lxdaemon::kLEPipeService && msgIdOf(f) == msgId) out.push_back(ipcArgsOf(f));
    return out;
  }

  // Registers `name` and waits for the world's answer (a delegate with kRegister).
  ::testing::AssertionResult registerAndWait(const Ref<LXScalablePipeManager>& manager, const std::string& name,
                                             LXScalablePipeType type = LXScalablePipeTypeServer) {
    const size_t before = recorder->registered.count();
    manager->registerEndpoint(name, type, LXScalablePipePriorityHigh);
    return recorder->registered.waitForCount(before + 1, "the endpoint-added report");
  }

  // Connects device `n` to `endpoint` and waits for the pipe (a delegate with kConnect).
  Ref<LXScalablePipe> connect(uint8_t n, const std::string& endpoint, PipeWorld::Connection c = {}) {
    c.device = deviceId(n);
    c.endpoint = endpoint;
    const size_t before = recorder->connected.count();
    EXPECT_TRUE(world->connectDevice(c)) << "no client registered " << endpoint;
    if (!recorder->connected.waitForCount(before + 1, "the pipe")) return nullptr;
    // The report has returned: from here the recorder's reference is the only one.
    EXPECT_TRUE(drainQueue(queue));
    return recorder->connected.values().back();
  }

  Ref<platform::Queue> queue = platform::Queue::makeSerial("pipetest.caller");
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<PipeWorld> world;

 private:
  Ref<LXScalablePipeManagerDelegate> delegate_;  // the manager holds it weakly
};

}  // namespace lxtest::pipes
