// Both halves of the relay in the manager core: the initiating host against a fake relay
// connection, the receiving host over the transport, and the two back to back.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "tests/support/FakeRelayConnection.h"
#include "tests/support/ManagerFixture.h"

using lxtest::FakeRelayConnection;
using lxtest::FakeRelayFactory;
using lxtest::ManagerDaemon;
using lxtest::msgIdOf;
using lxtest::TestManager;
using platform::IpcValue;
using platform::Ref;
using platform::Uuid;
using platform::Value;
using platform::log::CaptureSink;
using Dict = platform::Value::Dictionary;

namespace {

// A relay-form frame as the far host sends it.
IpcValue relayFrame(int64_t relayId, std::optional<Value> device = std::nullopt) {
  IpcValue frame = IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(relayId)}});
  if (device) frame.set(kLXMsgArgs, LXManagerFrame::make(0, Value(Dict{{kLXMsgArgDeviceUUID, *device}}))[kLXMsgArgs]);
  return frame;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A manager of the LE attribute service, powered on, past its check-in.
struct ManagerOnDaemon {
  ManagerOnDaemon() {
    EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
    service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(LXManagerStatePoweredOn)}});
    EXPECT_TRUE(manager->waitForStateUpdates(1));
  }
  // The ids of the frames the daemon received since the last call (a synchronous marker
  // proves that every frame sent before it has arrived).
  std::vector<lxdaemon::ReceivedFrame> drainFrames() {
    service.expectRequest(250, Value(Dict{}));
    manager->sendSyncMsg(250);
    std::vector<lxdaemon::ReceivedFrame> frames;
    for (;;) {
      auto f = service.nextFrame();
      if (msgIdOf(f) == 250 || f.message.isNone()) break;
      frames.push_back(f);
    }
    return frames;
  }
  ManagerDaemon service{kLXLEAttributeServiceName};
  Ref<TestManager> manager = TestManager::make(LXManagerSessionTypeCentral);
};

// The initiating host: a manager with one relay connection (a fake) for device `local`, whose
// far identifier is `remote`, and the identifier pair recorded as the central manager does.
struct Initiator : ManagerOnDaemon {
  Initiator() {
    cnx = std::static_pointer_cast<FakeRelayConnection>(
        manager->createCnxWithInfo({{kLXMsgArgDeviceUUID, Value(local)},
                                    {kLXMsgArgWhbRemoteDeviceUUID, Value(remote)},
                                    {kLXMsgArgWhbRemoteControllerId, Value("host-2")}}));
    EXPECT_TRUE(cnx);
    manager->setWhbLocalId(local, remote);
  }
  // Delivers `answer` through the relay, then a marker, and returns what reached the role
  // between the two.
  std::vector<TestManager::Received> deliver(const IpcValue& answer) {
    const size_t before = manager->received().size();
    cnx->answer(answer);
    cnx->answer(relayFrame(153));  // marker: 153 comes back as 153, without arguments
    EXPECT_TRUE(manager->waitForReceived(before + 1));
    std::vector<TestManager::Received> all = manager->received();
    while (all.size() < before + 1 || all.back().msgId != 153 || !all.back().args.empty()) {
      if (!manager->waitForReceived(all.size() + 1)) break;
      all = manager->received();
    }
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end() - 1};
  }
  FakeRelayFactory factory;
  const Uuid local = Uuid::random();
  const std::string remote = Uuid::random().string();
  std::shared_ptr<FakeRelayConnection> cnx;
};

// ---- Initiating host ----

TEST(RelayInitiator, GatedSendsAboutTheDeviceLeaveInRelayFormAndRefusedIdsAnswerNo) {
  Initiator s;
  EXPECT_EQ(s.cnx->dispatchQueue(), s.manager->getCurrentQueue());
  EXPECT_EQ(s.cnx->remoteDeviceIdentifier(), "host-2");
  struct Case {
    uint16_t msgId;
    int64_t relayId;  // 0: refused
  };
  const Case cases[] = {{79, 65}, {65, 54}, {153, 153}, {152, 117}, {211, 168},
                        {7, 0},   {100, 0}, {1, 0},     {5, 0},     {6, 0}};
  CaptureSink log;
  size_t forwarded = 0;
  for (const Case& c : cases) {
    const Dict args{{kLXMsgArgDeviceUUID, Value(s.local)}, {kLXMsgArgOptions, Value(Dict{{"k", Value(1)}})}};
    EXPECT_EQ(s.manager->sendMsg(c.msgId, Value(args)), c.relayId != 0) << "id " << c.msgId;
    const auto frames = s.cnx->forwarded();
    if (c.relayId == 0) {
      EXPECT_EQ(frames.size(), forwarded) << "id " << c.msgId;
      EXPECT_TRUE(log.contains("Invalid WHMsgId " + std::to_string(c.msgId) + ". Ignoring forwarding"));
      continue;
    }
    ASSERT_EQ(frames.size(), ++forwarded) << "id " << c.msgId;
    EXPECT_EQ(frames.back()[kLXMsgId].asInt64(), c.relayId);
    // The device travels as the far host's identifier, as text; other arguments unchanged.
    EXPECT_EQ(LXManagerFrame::argsDictionary(frames.back()),
              (Dict{{kLXMsgArgDeviceUUID, Value(s.remote)}, {kLXMsgArgOptions, Value(Dict{{"k", Value(1)}})}}));
  }
  // Nothing about the device reached this host's daemon, relayed or refused.
  EXPECT_TRUE(s.drainFrames().empty());
  // Without arguments the relayed frame has none.
  ASSERT_TRUE(s.manager->connection()->forwardWhbMsg(80, Value(), s.cnx));
  EXPECT_EQ(s.cnx->forwarded().back()[kLXMsgId].asInt64(), 66);
  EXPECT_FALSE(LXManagerFrame::ipcArgs(s.cnx->forwarded().back()));
  // Sends with a reply and synchronous sends are never relayed.
  s.service.expectRequest(79, Value(Dict{}));
  s.manager->sendSyncMsg(79, Value(Dict{{kLXMsgArgDeviceUUID, Value(s.local)}}));
  EXPECT_EQ(s.cnx->forwarded().size(), forwarded + 1);
}

TEST(RelayInitiator, AnswersComeBackAsDaemonMessagesAboutTheLocalDeviceOrAreDropped) {
  Initiator s;
  const Uuid other = Uuid::random();
  struct Case {
    const char* what;
    IpcValue answer;
    int delivered;  // manager id delivered, or 0 when dropped
  };
  const Case cases[] = {
      {"79 about the peer", relayFrame(65, Value(s.remote)), 79},
      {"65 about the peer", relayFrame(54, Value(s.remote)), 65},
      {"id in the low 16 bits", relayFrame(0x10000 + 65, Value(s.remote)), 79},
      {"peer spelled in upper case", relayFrame(65, Value(upper(s.remote))), 79},
      {"peer spelled in lower case", relayFrame(65, Value(lower(s.remote))), 79},
      {"no arguments", relayFrame(76), 94},
      {"another device", relayFrame(65, Value(other.string())), 0},
      {"a device that is no UUID", relayFrame(65, Value("host-2")), 0},
      {"no partner", relayFrame(79, Value(s.remote)), 0},
      {"check-in", relayFrame(1), 0},
      {"check-out", relayFrame(2), 0},
      {"consent required", relayFrame(3, Value(s.remote)), 0},
      {"consent done", relayFrame(4), 0},
      {"state", relayFrame(6), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = s.deliver(c.answer);
    if (c.delivered == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msgId, c.delivered);
    if (LXManagerFrame::ipcArgs(c.answer))
      EXPECT_EQ(got[0].args, (Dict{{kLXMsgArgDeviceUUID, Value(s.local)}}));
    else
      EXPECT_TRUE(got[0].args.empty());
  }
  // No relayed state ever changed this host's manager.
  EXPECT_EQ(s.manager->state(), LXManagerStatePoweredOn);
  // A far identifier no pair records comes back without a device.
  s.manager->removeWhbRemoteId(s.remote);
  const auto got = s.deliver(relayFrame(65, Value(s.remote)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, Dict{});
}

TEST(RelayInitiator, ARelayedFinalisationEndsThatRelayOnlyAndTheLinkStaysUsable) {
  Initiator s;
  s.cnx->answer(relayFrame(5));
  ASSERT_TRUE(lxtest::pollUntil([&] { return s.cnx->invalidated(); }, "the relay to be invalidated"));
  EXPECT_FALSE(s.manager->getCnxInstanceForIdentifier(s.local));
  // The relay's end forgets the far identifier just after it invalidates the relay.
  EXPECT_TRUE(lxtest::pollUntil([&] { return !s.manager->getWhbLocalIdForRemoteId(s.remote); },
                                "the far identifier to be forgotten"));
  // The daemon's own messages still arrive, and messages about the device go to it again.
  s.service.push(120);
  EXPECT_TRUE(s.manager->waitForReceived(1));
  EXPECT_TRUE(s.manager->sendMsg(79, Value(Dict{{kLXMsgArgDeviceUUID, Value(s.local)}})));
  const auto frames = s.drainFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(msgIdOf(frames[0]), 79);
  EXPECT_EQ(s.manager->state(), LXManagerStatePoweredOn);
}

TEST(RelayInitiator, ErrorOrInterruptionEndsTheRelayAndTheDaemonGetsTheDeviceAgain) {
  for (bool byError : {true, false}) {
    SCOPED_TRACE(byError ? "error" : "interruption");
    Initiator s;
    CaptureSink log;
    if (byError)
      s.cnx->fail(platform::Error::make("test", 1));
    else
      s.cnx->interrupt();
    ASSERT_TRUE(lxtest::pollUntil([&] { return s.cnx->invalidated(); }, "the relay to be invalidated"));
    EXPECT_TRUE(lxtest::waitForLog(
        log, byError ? "LXCentralManager->WHB shim error" : "LXCentralManager->WHB shim interrupted"));
    EXPECT_FALSE(s.manager->getCnxInstanceForIdentifier(s.local));
    // The relay's end forgets the far identifier just after it invalidates the relay.
    EXPECT_TRUE(lxtest::pollUntil([&] { return !s.manager->getWhbLocalIdForRemoteId(s.remote); },
                                  "the far identifier to be forgotten"));
    EXPECT_TRUE(s.manager->sendMsg(79, Value(Dict{{kLXMsgArgDeviceUUID, Value(s.local)}})));
    const auto frames = s.drainFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(msgIdOf(frames[0]), 79);
  }
}

TEST(RelayInitiator, OneConnectionPerDeviceAndNoneWithoutADeviceOrAFactory) {
  Initiator s;
  const Dict info{{kLXMsgArgDeviceUUID, Value(s.local)}, {kLXMsgArgWhbRemoteControllerId, Value("host-3")}};
  EXPECT_EQ(s.manager->createCnxWithInfo(info), s.cnx);
  EXPECT_EQ(s.factory.made().size(), 1u);
  EXPECT_EQ(s.cnx->remoteDeviceIdentifier(), "host-2");
  // Without a far identifier the peer is named by the device's own identifier, as text.
  const Uuid second = Uuid::random();
  auto made = s.manager->createCnxWithInfo({{kLXMsgArgDeviceUUID, Value(second)}});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->peerDeviceIdentifier(), second.string());
  EXPECT_EQ(made->remoteDeviceIdentifier(), std::nullopt);
  // A device given as text, or none at all: nothing made, nothing cached.
  EXPECT_FALSE(s.manager->createCnxWithInfo({{kLXMsgArgDeviceUUID, Value(Uuid::random().string())}}));
  EXPECT_FALSE(s.manager->createCnxWithInfo({}));
  EXPECT_EQ(s.factory.made().size(), 2u);
  // Removing a device without a connection changes nothing; removing one invalidates it.
  s.manager->removeCnxInstanceForIdentifier(Uuid::random());
  EXPECT_FALSE(s.cnx->invalidated());
  s.manager->removeCnxInstanceForIdentifier(second);
  EXPECT_TRUE(std::static_pointer_cast<FakeRelayConnection>(made)->invalidated());
  EXPECT_FALSE(s.manager->getCnxInstanceForIdentifier(second));
  EXPECT_EQ(s.manager->getCnxInstanceForIdentifier(s.local), s.cnx);
  // A program without the connection layer makes none.
  FakeRelayFactory none(false);
  EXPECT_FALSE(s.manager->createCnxWithInfo({{kLXMsgArgDeviceUUID, Value(Uuid::random())}}));
}

TEST(RelayInitiator, AReleasedManagerInvalidatesItsRelaysAndIsFreed) {
  FakeRelayFactory factory;
  ManagerDaemon service{kLXLEAttributeServiceName};
  Ref<TestManager> manager = TestManager::make(LXManagerSessionTypeCentral);
  const Uuid local = Uuid::random();
  auto cnx =
      std::static_pointer_cast<FakeRelayConnection>(manager->createCnxWithInfo({{kLXMsgArgDeviceUUID, Value(local)}}));
  ASSERT_TRUE(cnx);
  Ref<LXIpcConnection> link = manager->connection();
  manager->setWhbLocalId(local, local.string());
  platform::Weak<TestManager> weak = manager;
  manager.reset();
  // The connection's handlers held the manager weakly: nothing kept it.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(cnx->invalidated());
  EXPECT_FALSE(link->getWhbLocalIdForRemoteId(local.string()));
  ASSERT_TRUE(lxtest::pollUntil([&] { return !cnx->hasForwardReceiveHandler(); }, "the handlers to be released"));
}

// ---- Receiving host ----

struct Receiver : ManagerOnDaemon {
  const Uuid peer = Uuid::random();
};

TEST(RelayReceiver, ForwardedMessagesReachTheDaemonTranslatedExceptRefusedOnes) {
  Receiver s;
  const Uuid other = Uuid::random();
  struct Case {
    const char* what;
    IpcValue forwarded;
    int sent;  // manager id the daemon gets, or 0
    std::optional<Value> device;  // its device argument; none: no such key
  };
  const Case cases[] = {
      {"65 about the peer", relayFrame(65, Value(s.peer.string())), 79, Value(s.peer)},
      {"peer in upper case", relayFrame(65, Value(upper(s.peer.string()))), 79, Value(s.peer)},
      {"device text that is no UUID", relayFrame(141, Value("no uuid")), 183, std::nullopt},
      {"no arguments", relayFrame(153), 153, std::nullopt},
      {"another device", relayFrame(65, Value(other.string())), 0, std::nullopt},
      {"no partner", relayFrame(79, Value(s.peer.string())), 0, std::nullopt},
      {"check-in", relayFrame(1), 0, std::nullopt},
      {"check-out", relayFrame(2), 0, std::nullopt},
      {"consent done", relayFrame(4), 0, std::nullopt},
      {"finalisation", relayFrame(5), 0, std::nullopt},
      {"state", relayFrame(6), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.manager->didReceiveForwardedMessageForLXManager(c.forwarded, s.peer);
    const auto frames = s.drainFrames();
    if (c.sent == 0) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(msgIdOf(frames[0]), c.sent);
    const bool hasArgs = LXManagerFrame::ipcArgs(c.forwarded) != nullptr;
    EXPECT_EQ(LXManagerFrame::ipcArgs(frames[0].message) != nullptr, hasArgs);
    const Dict args = LXManagerFrame::argsDictionary(frames[0].message);
    if (c.device)
      EXPECT_EQ(args, (Dict{{kLXMsgArgDeviceUUID, *c.device}}));
    else
      EXPECT_EQ(args.count(kLXMsgArgDeviceUUID), 0u);
  }
}

TEST(RelayReceiver, TheReplyHandlerRelaysTheDaemonsMessagesAboutThePeerOnly) {
  Receiver s;
  lxtest::EventRecorder<IpcValue> relayed;
  s.manager->setWHBMsgReplyHandler([&](const IpcValue& message) { relayed.add(message); }, s.peer);
  auto about = [](const Uuid& device) { return Value(Dict{{kLXMsgArgDeviceUUID, Value(device)}}); };
  s.service.push(79, about(Uuid::random()));  // another device
  s.service.push(kLXMsgIdConsentRequired, Value(Dict{}));  // this host's own
  s.service.push(kLXMsgIdStateUpdated, Value(Dict{{kLXMsgArgState, Value(5)}}));
  s.service.push(120, about(s.peer));  // no partner
  s.service.push(79, about(s.peer));
  s.service.push(94);
  ASSERT_TRUE(relayed.waitForCount(2, "relayed messages"));
  ASSERT_TRUE(lxtest::drainQueue(s.manager->connection()->getEventQueue()));
  const auto got = relayed.values();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][kLXMsgId].asInt64(), 65);
  EXPECT_EQ(LXManagerFrame::argsDictionary(got[0]), (Dict{{kLXMsgArgDeviceUUID, Value(s.peer.string())}}));
  EXPECT_EQ(got[1][kLXMsgId].asInt64(), 76);
  EXPECT_FALSE(LXManagerFrame::ipcArgs(got[1]));
}

// ---- Both halves ----

TEST(RelayBackToBack, AMessageGoesOutThroughTheFarDaemonAndItsAnswerComesBack) {
  Initiator a;
  // The far host: a second manager on the same stand-in daemon, bound to the peer.
  Ref<TestManager> far = TestManager::make(LXManagerSessionTypeCentral);
  const Uuid peer = *Uuid::parse(a.remote);
  a.cnx->setOnForward(
      [far, peer](const IpcValue& message) { far->didReceiveForwardedMessageForLXManager(message, peer); });
  std::weak_ptr<FakeRelayConnection> weakCnx = a.cnx;
  far->setWHBMsgReplyHandler(
      [weakCnx](const IpcValue& message) {
        if (auto cnx = weakCnx.lock()) cnx->answer(message);
      },
      peer);
  auto checkIn = a.service.nextFrameWithId(kLXMsgIdCheckIn);
  ASSERT_FALSE(checkIn.message.isNone());

  EXPECT_TRUE(a.manager->sendMsg(79, Value(Dict{{kLXMsgArgDeviceUUID, Value(a.local)}})));
  auto connect = a.service.nextFrameWithId(79);
  ASSERT_FALSE(connect.message.isNone());
  EXPECT_EQ(connect.clientId, checkIn.clientId);  // sent by the far manager
  EXPECT_EQ(LXManagerFrame::argsDictionary(connect.message), (Dict{{kLXMsgArgDeviceUUID, Value(peer)}}));

  // The far daemon answers its own client; the initiating manager hears it about its device.
  a.service.daemon().push(connect.clientId, LXManagerFrame::make(92, Value(Dict{{kLXMsgArgDeviceUUID, Value(peer)}})));
  ASSERT_TRUE(a.manager->waitForReceived(1));
  const auto got = a.manager->received();
  EXPECT_EQ(got[0].msgId, 92);
  EXPECT_EQ(got[0].args, (Dict{{kLXMsgArgDeviceUUID, Value(a.local)}}));
}

// ---- Threads ----

TEST(RelayThreads, RelayedSendsFromSeveralThreadsWhileAnswersArriveAndTheRelayEnds) {
  Initiator s;
  constexpr int kThreads = 4;
  constexpr int kSends = 200;
  std::atomic<int> refused{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < kSends; ++i)
        if (!s.manager->sendMsg(79, Value(Dict{{kLXMsgArgDeviceUUID, Value(s.local)}}))) ++refused;
    });
  std::thread answers([&] {
    while (!stop.load()) s.cnx->answer(relayFrame(65, Value(s.remote)));
  });
  std::thread ender([&] {
    while (s.cnx->forwarded().size() < kSends) std::this_thread::yield();
    s.cnx->interrupt();
  });
  for (auto& t : senders) t.join();
  ender.join();
  stop = true;
  answers.join();
  ASSERT_TRUE(lxtest::pollUntil([&] { return s.cnx->invalidated(); }, "the relay to end"));
  // Every send went somewhere: through the relay while it lasted, to the daemon after.
  EXPECT_EQ(refused.load(), 0);
  const size_t toDaemon = s.drainFrames().size();
  EXPECT_EQ(s.cnx->forwarded().size() + toDaemon, static_cast<size_t>(kThreads * kSends));
}

}  // namespace
