// Forwarding mode (internal flag 0x20) against the simulated LE world: a relayed message that
// arrives in a "CnxF" reaches this host's daemon through the private central manager, and the
// daemon's messages to that manager go back as "CnxF", through ipcSendEventHandler or on the
// daemon connection; the receive handler set before activation is replaced; a relayed
// message naming another device is dropped both ways.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXAttProtocol.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tests/services/connection/ConnectionTestSupport.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"

using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;

constexpr const char* kHeart = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01";  // the peer
constexpr const char* kThermo = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E02";  // another device
// Relay identifiers of the connect request (79) and its completion (92).
constexpr int64_t kRelayConnect = 65;
constexpr int64_t kRelayConnectionCompleted = 74;

// A relayed message: the relay id and the device as text.
IpcValue relayed(int64_t relayId, const char* device) {
  IpcValue message = IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(relayId)}});
  if (device) message.set(kLXMsgArgs, IpcValue::makeDictionary({{kLXMsgArgDeviceUUID, IpcValue::string(device)}}));
  return message;
}

IpcValue forwardEvent(const IpcValue& inner) {
  return IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string("CnxF")}, {"fwdM", inner}});
}

int64_t innerId(const IpcValue& cnxF) { return cnxF["fwdM"][kLXMsgId].integerAsInt64().value_or(-1); }

class ForwardingConnection : public DaemonFixture {
 protected:
  ForwardingConnection() : DaemonFixture({lxdaemon::kLEAttributeService, lxdaemon::kSessionService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    queue = platform::Queue::makeSerial("test.connection.forwarding");
    daemon().setWorld(lxdaemon::kLEAttributeService, lxdaemon::LEWorld::make());
  }
  void TearDown() override {
    for (auto& c : connections) c->invalidate();
    for (auto& c : connections) EXPECT_TRUE(drainQueue(c->dispatchQueue()));
    connections.clear();
    DaemonFixture::TearDown();
  }

  // A forwarding-mode connection to the heart strap, as a daemon makes one.
  Ref<LXConnection> make() {
    auto c = LXConnection::init();
    c->setDispatchQueue(queue);
    auto device = LXDevice::init();
    device->setIdentifier(kHeart);
    c->setPeerDevice(device);
    c->setInternalFlags(kLXConnectionInternalForwarding);
    connections.push_back(c);
    return c;
  }
  ::testing::AssertionResult activate(const Ref<LXConnection>& c) {
    auto events = std::make_shared<Events>();
    c->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add(codeText(e)); });
    if (!events->waitForCount(1, "activation")) return ::testing::AssertionFailure() << "no activation";
    if (events->values()[0] != "0") return ::testing::AssertionFailure() << "activation: " << events->values()[0];
    return ::testing::AssertionSuccess();
  }
  // Delivers a "CnxF" as a host delivers it: ipcReceivedMessage on the dispatch queue.
  void deliver(const Ref<LXConnection>& c, const IpcValue& inner) {
    queue->async([c, event = forwardEvent(inner)] { c->ipcReceivedMessage(event); });
  }
  // Connect requests (79) the LE world received for `device`.
  size_t connectsFor(const char* device) {
    size_t n = 0;
    const platform::Uuid wanted = *platform::Uuid::parse(device);
    for (const auto& frame : daemon().history()) {
      if (frame.service != lxdaemon::kLEAttributeService ||
          LXManagerFrame::msgId(frame.message) != kLXMsgIdConnectPeripheral)
        continue;
      const IpcValue* args = LXManagerFrame::ipcArgs(frame.message);
      const platform::Uuid* uuid = args ? (*args)[kLXMsgArgDeviceUUID].asUuid() : nullptr;
      if (uuid && *uuid == wanted) ++n;
    }
    return n;
  }
  // The LE client of the private central manager.
  uint64_t managerClient() {
    auto clients = daemon().clients(lxdaemon::kLEAttributeService);
    EXPECT_EQ(clients.size(), 1u);
    return clients.empty() ? 0 : clients.front().id;
  }

  Ref<platform::Queue> queue;
  std::vector<Ref<LXConnection>> connections;
};

TEST_F(ForwardingConnection, RelayedMessagesReachTheDaemonAndItsAnswersComeBackThroughTheSendHandler) {
  auto c = make();
  auto before = std::make_shared<EventRecorder<IpcValue>>();
  c->setIpcForwardMessageReceiveHandler([before](const IpcValue& inner) { before->add(inner); });
  auto sent = std::make_shared<EventRecorder<IpcValue>>();
  c->setIpcSendEventHandler([sent](const IpcValue& dict) { sent->add(dict); });
  ASSERT_TRUE(activate(c));
  // The manager's own connect is answered, and the answer goes back in relay form.
  auto relayedCompletion = [](const IpcValue& d) { return innerId(d) == kRelayConnectionCompleted; };
  ASSERT_TRUE(sent->waitForMatch(relayedCompletion, "the relayed connection completion"));
  const size_t sentAfterActivation = sent->values().size();
  EXPECT_EQ(*sent->values().back()["mTyp"].asString(), "CnxF");
  EXPECT_EQ(*sent->values().back()["fwdM"][kLXMsgArgs][kLXMsgArgDeviceUUID].asString(), kHeart);

  // A relayed connect reaches the daemon as 79 with the peer as a UUID, and the world, which
  // has the peer connected already, answers again.
  platform::log::CaptureSink sink;
  const size_t connects = connectsFor(kHeart);
  deliver(c, relayed(kRelayConnect, kHeart));
  ASSERT_TRUE(sink.waitFor("Received msg intended for LXManager:", kDeadline));
  ASSERT_TRUE(sent->waitForCount(sentAfterActivation + 1, "the second completion"));
  EXPECT_EQ(innerId(sent->values().back()), kRelayConnectionCompleted);
  EXPECT_EQ(connectsFor(kHeart), connects + 1);
  EXPECT_TRUE(before->values().empty()) << "the handler set before activation was replaced";

  // Another device, in either direction, is dropped.
  deliver(c, relayed(kRelayConnect, kThermo));
  ASSERT_TRUE(sink.waitFor("WHB forwarded msg 79 names a device other than the relay's peer", kDeadline));
  EXPECT_EQ(connectsFor(kThermo), 0u);
  daemon().push(managerClient(),
                LXManagerFrame::make(
                    kLXMsgIdPeripheralConnectionCompleted,
                    platform::Value::Dictionary{{kLXMsgArgDeviceUUID, platform::Value(*platform::Uuid::parse(kThermo))},
                                                {kLXMsgArgResult, platform::Value(int64_t{0})}}));
  ASSERT_TRUE(sink.waitFor("WHB reply 92 names a device other than the relay's peer", kDeadline));
  ASSERT_TRUE(drainQueue(queue));
  EXPECT_EQ(sent->values().size(), sentAfterActivation + 1);
  EXPECT_EQ(daemon().connectionCount(lxdaemon::kSessionService), 0u) << "the send handler took everything";
}

TEST_F(ForwardingConnection, WithoutASendHandlerForwardingUsesTheDaemonConnection) {
  auto c = make();
  ASSERT_TRUE(activate(c));
  // The relayed completion of the manager's own connect opens the daemon connection.
  lxdaemon::ReceivedFrame frame;
  do {
    frame = nextFrame(lxdaemon::kSessionService);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame.message["mTyp"].asString(), "CnxF");
    EXPECT_FALSE(frame.wantsReply);
  } while (innerId(frame.message) != kRelayConnectionCompleted);

  // A "CnxF" from the daemon goes the same way as one a host delivers.
  const size_t connects = connectsFor(kHeart);
  daemon().push(frame.clientId, forwardEvent(relayed(kRelayConnect, kHeart)));
  auto again = nextFrame(lxdaemon::kSessionService);
  ASSERT_TRUE(again);
  EXPECT_EQ(innerId(again.message), kRelayConnectionCompleted);
  EXPECT_EQ(connectsFor(kHeart), connects + 1);
}

}  // namespace
}  // namespace lxtest
