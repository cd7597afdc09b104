// The controller session over the transport against the stand-in daemon: the "CtrA" frame,
// the reply and event fields, relay and Tipi decoding, assertions across an interruption,
// and direct mode with a server object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/StandInDaemon.h"
#include "daemon/world/SessionWorld.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/services/LXController.h>
#include "services/LXControllerServer.h"
#include <luxwire/core/LXError.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/tolvane/IpcCodec.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;

std::string typeOf(const lxdaemon::ReceivedFrame& frame) {
  const std::string* type = frame.message[kLXSessionKeyMessageType].asString();
  return type ? *type : std::string();
}

IpcValue event(std::string_view type, IpcValue body = IpcValue::makeDictionary()) {
  body.set(kLXSessionKeyMessageType, IpcValue::string(std::string(type)));
  return body;
}

IpcValue deviceForm(const std::string& identifier) {
  auto device = LXDevice::init();
  device->setIdentifier(identifier);
  IpcValue dict = IpcValue::makeDictionary();
  device->encodeWithIPCObject(dict);
  return dict;
}

uint64_t uintOf(const IpcValue& message, std::string_view key) {
  auto v = message[key].integerAsUInt64();
  return v ? *v : 0;
}

class ControllerSession : public DaemonFixture {
 protected:
  ControllerSession() : DaemonFixture({lxdaemon::kSessionService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue_ = platform::Queue::makeSerial("test.controller");
  }
  void TearDown() override {
    for (auto& c : controllers_) c->invalidate();
    for (auto& c : controllers_) EXPECT_TRUE(drainQueue(c->dispatchQueue()));
    controllers_.clear();
    DaemonFixture::TearDown();
  }

  Ref<LXController> makeController(const std::shared_ptr<Events>& events) {
    auto c = LXController::init();
    c->setDispatchQueue(queue_);
    LXController* raw = c.get();
    c->setBluetoothStateChangedHandler([events, raw] { events->add("state " + std::to_string(raw->bluetoothState())); });
    c->setDiscoverableStateChangedHandler(
        [events, raw] { events->add("discoverable " + std::to_string(raw->discoverableState())); });
    c->setInquiryStateChangedHandler([events, raw] { events->add("inquiry " + std::to_string(raw->inquiryState())); });
    c->setInterruptionHandler([events] { events->add("interrupted"); });
    c->setInvalidationHandler([events] { events->add("invalidated"); });
    c->setErrorHandler([events](const Ref<platform::Error>& e) { events->add("error " + std::to_string(e->code())); });
    controllers_.push_back(c);
    return c;
  }

  // Activates, answers the "CtrA" with `reply` and waits for the completion.
  lxdaemon::ReceivedFrame activate(const Ref<LXController>& c, const std::shared_ptr<Events>& events,
                                   const IpcValue& reply) {
    c->activateWithCompletion([events](const Ref<platform::Error>& e) {
      events->add("activated " + std::to_string(e ? e->code() : 0));
    });
    auto frame = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(frame), "CtrA");
    const size_t before = events->count();
    daemon().reply(frame, reply);
    EXPECT_TRUE(events->waitForCount(before + 1, "the activation"));
    return frame;
  }

  platform::Ref<platform::Queue> queue_;
  std::vector<Ref<LXController>> controllers_;
};

TEST_F(ControllerSession, ActivationFrameAndReplyFields) {
  auto events = std::make_shared<Events>();
  auto c = makeController(events);
  c->setRelayMessageHandler([](const Ref<LXDevice>&, const Ref<LXDevice>&, uint8_t, const Data&) {});
  auto frame = activate(c, events,
                        IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}, {"dsSt", IpcValue::int64(2)}}));
  ASSERT_TRUE(frame);
  // Bit 0 for the state handler, 0x40 for the relay handler; no Tipi handler.
  EXPECT_EQ(uintOf(frame.message, "intF"), 0x41u);
  EXPECT_EQ(uintOf(frame.message, "cid"), c->clientID());
  EXPECT_FALSE(frame.message.contains("asrF"));
  EXPECT_EQ(events->values(), (std::vector<std::string>{"activated 0"}));  // no state handler at activation
  EXPECT_EQ(c->bluetoothState(), 5);
  EXPECT_EQ(c->discoverableState(), 2);
  EXPECT_EQ(c->inquiryState(), 0);  // absent: left as it was

  // A Tipi handler set later changes no flag, also not in a later "CtrA".
  c->setTipiChangedHandler([](const Ref<LXDevice>&) {});
  c->activateAssertionWithFlags(LXControllerAssertionFlagSuppressBLEScans, nullptr);
  auto assertion = nextFrame(lxdaemon::kSessionService);
  EXPECT_EQ(typeOf(assertion), "CtrA");
  EXPECT_EQ(uintOf(assertion.message, "intF"), 0x41u);
  EXPECT_EQ(uintOf(assertion.message, "asrF"), 1u);
}

TEST_F(ControllerSession, StateEventsSetOnlyValidValuesAndAlwaysCallTheHandler) {
  auto events = std::make_shared<Events>();
  auto c = makeController(events);
  auto frame = activate(c, events,
                        IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}, {"dsSt", IpcValue::int64(1)},
                                                  {"inqS", IpcValue::int64(1)}}));
  struct Case {
    IpcValue message;
    const char* expected;
  };
  const Case cases[] = {
      {event("DscC", IpcValue::makeDictionary({{"dsSt", IpcValue::int64(2)}})), "discoverable 2"},
      {event("DscC"), "discoverable 2"},
      {event("DscC", IpcValue::makeDictionary({{"dsSt", IpcValue::string("x")}})), "discoverable 2"},
      {event("DscC", IpcValue::makeDictionary({{"dsSt", IpcValue::int64(INT64_C(1) << 40)}})), "discoverable 2"},
      {event("InqC", IpcValue::makeDictionary({{"inqS", IpcValue::int64(2)}})), "inquiry 2"},
      {event("InqC"), "inquiry 2"},
      {event("PwrC", IpcValue::makeDictionary({{"pwrS", IpcValue::int64(4)}})), "state 4"},
      {event("PwrC"), "state 4"},  // absent: the state stays
      {event("PwrC", IpcValue::makeDictionary({{"pwrS", IpcValue::data(Data{1})}})), "state 4"},
  };
  for (const Case& test : cases) {
    events->clear();
    ASSERT_TRUE(daemon().push(frame.clientId, test.message));
    ASSERT_TRUE(events->waitForCount(1, test.expected));
    EXPECT_EQ(events->values()[0], test.expected) << test.message.description();
  }
}

TEST_F(ControllerSession, RelayAndTipiDecoding) {
  auto events = std::make_shared<Events>();
  auto c = makeController(events);
  c->setRelayMessageHandler([events](const Ref<LXDevice>& conduit, const Ref<LXDevice>& source, uint8_t type,
                                     const Data& data) {
    events->add("relay " + conduit->identifier().value_or("?") + " " + source->identifier().value_or("?") + " " +
                std::to_string(type) + " " + std::to_string(data.size()));
  });
  c->setTipiChangedHandler([events](const Ref<LXDevice>& d) { events->add("tipi " + d->identifier().value_or("?")); });
  auto frame = activate(c, events, IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}}));
  EXPECT_EQ(uintOf(frame.message, "intF"), 0x241u);

  auto relay = [](std::initializer_list<std::pair<const char*, IpcValue>> entries) {
    IpcValue body = IpcValue::makeDictionary();
    for (const auto& [key, value] : entries) body.set(key, value);
    return event("RlMR", body);
  };
  const IpcValue conduit = deviceForm("C");
  const IpcValue source = deviceForm("S");
  const IpcValue data = IpcValue::data(Data{1, 2, 3});
  // Each bad message is dropped; the good one after it proves it was handled in order.
  const IpcValue bad[] = {
      relay({{"srcD", source}, {"rlMD", data}}),                                           // no conduit
      relay({{"cduD", IpcValue::string("x")}, {"srcD", source}, {"rlMD", data}}),          // bad conduit
      relay({{"cduD", conduit}, {"rlMD", data}}),                                          // no source
      relay({{"cduD", conduit}, {"srcD", source}, {"rlMT", IpcValue::uint64(300)}, {"rlMD", data}}),
      relay({{"cduD", conduit}, {"srcD", source}, {"rlMT", IpcValue::string("1")}, {"rlMD", data}}),
      relay({{"cduD", conduit}, {"srcD", source}}),                                        // no data
      relay({{"cduD", conduit}, {"srcD", source}, {"rlMD", IpcValue::string("x")}}),       // data of another kind
      event("TpiC"),                                                                       // no device
      event("TpiC", IpcValue::makeDictionary({{"devi", IpcValue::int64(1)}})),
  };
  for (const IpcValue& message : bad) ASSERT_TRUE(daemon().push(frame.clientId, message));
  ASSERT_TRUE(daemon().push(frame.clientId, relay({{"cduD", conduit}, {"srcD", source}, {"rlMD", data}})));
  ASSERT_TRUE(daemon().push(frame.clientId,
                            relay({{"cduD", conduit}, {"srcD", source}, {"rlMT", IpcValue::uint64(1)}, {"rlMD", data}})));
  ASSERT_TRUE(daemon().push(frame.clientId, event("TpiC", IpcValue::makeDictionary({{"devi", deviceForm("T")}}))));
  ASSERT_TRUE(events->waitForCount(4, "the good messages"));
  EXPECT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(), (std::vector<std::string>{"activated 0", "relay C S 0 3", "relay C S 1 3", "tipi T"}));
}

TEST_F(ControllerSession, InterruptionActivatesThenResendsTheAssertion) {
  auto events = std::make_shared<Events>();
  auto c = makeController(events);
  auto frame = activate(c, events, IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}}));
  c->activateAssertionWithFlags(3, [events](const Ref<platform::Error>& e) {
    events->add("asserted " + std::to_string(e ? e->code() : 0));
  });
  auto assertion = nextFrame(lxdaemon::kSessionService);
  ASSERT_EQ(typeOf(assertion), "CtrA");
  daemon().reply(assertion, IpcValue::makeDictionary());
  ASSERT_TRUE(events->waitForCount(2, "the assertion"));

  events->clear();
  ASSERT_TRUE(daemon().dropClient(frame.clientId));
  auto reactivation = nextFrame(lxdaemon::kSessionService);
  auto again = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(reactivation);
  ASSERT_TRUE(again);
  EXPECT_EQ(typeOf(reactivation), "CtrA");
  EXPECT_EQ(typeOf(again), "CtrA");
  EXPECT_EQ(uintOf(again.message, "asrF"), 3u);
  ASSERT_TRUE(events->waitForCount(2, "the interruption"));
  EXPECT_EQ(events->values(), (std::vector<std::string>{"interrupted", "state 1"}));
  // A failed reply of the re-sent assertion goes to the error handler.
  daemon().reply(reactivation, IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}}));
  IpcValue refused = IpcValue::makeDictionary();
  tolvane::encodeError(refused, LXErrorF(-6700, "refused"));
  daemon().reply(again, refused);
  ASSERT_TRUE(events->waitForCount(3, "the error"));
  EXPECT_EQ(events->values()[2], "error -6700");
}

TEST_F(ControllerSession, InvalidationCallsNoHandlerAfterwards) {
  auto events = std::make_shared<Events>();
  auto c = makeController(events);
  auto frame = activate(c, events, IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}}));
  c->invalidate();
  ASSERT_TRUE(events->waitForCount(2, "the invalidation"));
  daemon().push(frame.clientId, event("DscC", IpcValue::makeDictionary({{"dsSt", IpcValue::int64(2)}})));
  c->invalidate();
  EXPECT_TRUE(drainQueue(queue_));
  EXPECT_EQ(events->values(), (std::vector<std::string>{"activated 0", "invalidated"}));
}

TEST_F(ControllerSession, WorldKeepsAssertionsAcrossARestart) {
  lxdaemon::SessionWorld::Options options;
  options.churnInterval = std::chrono::milliseconds(0);
  auto world = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
  daemon().setWorld(lxdaemon::kSessionService, world);
  auto events = std::make_shared<Events>();
  auto c = makeController(events);
  c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + std::to_string(e ? e->code() : 0)); });
  ASSERT_TRUE(events->waitForCount(1, "the activation"));
  EXPECT_EQ(c->bluetoothState(), 5);
  EXPECT_EQ(c->discoverableState(), 1);
  c->activateAssertionWithFlags(LXControllerAssertionFlagSuppressUIExtensions,
                                [events](const Ref<platform::Error>& e) { events->add("asserted " + std::to_string(e ? e->code() : 0)); });
  ASSERT_TRUE(events->waitForCount(2, "the assertion"));
  EXPECT_EQ(world->controllerAssertionFlags(), 2u);

  world->setDiscoverableState(2);
  ASSERT_TRUE(events->waitForMatch([](const std::string& v) { return v == "discoverable 2"; }, "discoverable"));
  const uint64_t framesBefore = world->controllerFrameCount();
  daemon().restart();
  ASSERT_TRUE(events->waitForMatch([](const std::string& v) { return v == "state 1"; }, "the interruption"));
  // After the restart the world holds what the library re-sent (the activation, then the
  // assertion). Those frames carry no completion: watch the world until it has both.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (world->controllerFrameCount() < framesBefore + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(world->controllerCount(), 1u);
  EXPECT_EQ(world->controllerAssertionFlags(), 2u);
  world->setPowerState(4);
  ASSERT_TRUE(events->waitForMatch([](const std::string& v) { return v == "state 4"; }, "the power change"));
}

// A server object standing in for the daemon's, recording its calls.
class FakeServer : public LXDaemonServer, public LXControllerServer {
 public:
  explicit FakeServer(std::shared_ptr<Events> events) : events_(std::move(events)) {}
  void activateLXController(const Ref<LXController>& c, LXControllerServer::Completion completion) override {
    events_->add("server activate " + std::to_string(c->assertionFlags()));
    completion(nullptr);
  }
  void invalidateLXController(const Ref<LXController>&, std::function<void()> completion) override {
    events_->add("server invalidate");
    completion();
  }

 private:
  std::shared_ptr<Events> events_;
};

TEST_F(ControllerSession, DirectModeIsFixedAtInit) {
  auto events = std::make_shared<Events>();
  FakeServer server(events);
  Ref<LXController> c;
  {
    LXDaemonServerScope scope(&server);
    c = makeController(events);
  }
  auto ipc = makeController(events);
  EXPECT_TRUE(c->direct());
  EXPECT_FALSE(ipc->direct());
  LXDaemonServerScope scope(&server);
  c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + std::to_string(e ? e->code() : 0)); });
  ASSERT_TRUE(events->waitForCount(2, "the activation"));
  c->activateAssertionWithFlags(1, [events](const Ref<platform::Error>& e) {
    events->add("asserted " + std::to_string(e ? e->code() : 0));
  });
  ASSERT_TRUE(events->waitForCount(4, "the assertion"));
  EXPECT_EQ(events->values(),
            (std::vector<std::string>{"server activate 0", "activated 0", "server activate 1", "asserted 0"}));
  events->clear();
  c->invalidate();
  ASSERT_TRUE(events->waitForCount(2, "the invalidation"));
  EXPECT_EQ(events->values(), (std::vector<std::string>{"server invalidate", "invalidated"}));
  EXPECT_EQ(c->mode(), LXSessionMode::Direct);
}

TEST(LXControllerForm, RoundTripAndDescription) {
  auto c = LXController::init();
  c->setAssertionFlags(3);
  c->setInternalFlags(0x41);
  IpcValue form = IpcValue::makeDictionary();
  c->encodeWithIPCObject(form);
  auto back = LXController::initWithIPCObject(form);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->assertionFlags(), 3u);
  EXPECT_EQ(back->clientID(), c->clientID());
  EXPECT_EQ(back->internalFlags(), 0x41u);
  EXPECT_FALSE(LXController::initWithIPCObject(IpcValue::makeDictionary({{"asrF", IpcValue::uint64(UINT64_C(1) << 32)}})));
  EXPECT_FALSE(LXController::initWithIPCObject(IpcValue::makeArray()));
  const std::string text = c->description();
  EXPECT_EQ(text.rfind(platform::format("LXController, CID 0x%X, AsrF 0x3", c->clientID()), 0), 0u) << text;
  EXPECT_NE(text.find("SuppressBLEScans SuppressUIExtensions"), std::string::npos) << text;
}

}  // namespace
}  // namespace lxtest
