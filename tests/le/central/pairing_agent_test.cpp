// The pairing agent of an LE central manager against the stand-in daemon: creation on the
// first pairing message, registration per delegate shape and after a daemon restart, every
// operation's frame and the send gate, the pairing messages 18 to 20 and their mends, and key
// material kept out of the logs.
#include <map>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/core/LXPeer.h>
#include "daemon/StandInDaemon.h"
#include "platform/assert/Assert.h"
#include <luxwire/core/LXHelpers.h>
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using Agent = LXPairingAgentDelegate::Agent;
using Peer = LXPairingAgentDelegate::Peer;

struct Call {
  std::string what;
  platform::Uuid peer;
  int64_t type = -1;
  Value passkey;
  int64_t errorCode = 0;
};

class PairingAgentTest : public CentralTest {
 protected:
  // A powered-on manager whose agent is made, with the creation frames (10, 12) consumed.
  Ref<LXPairingAgent> startAgent(LXManagerState state = LXManagerStatePoweredOn) {
    manager = start(makeDelegate(kNone));
    EXPECT_TRUE(setState(state));
    expectRequest(kLXMsgIdPairedPeers, Value(Value::Dictionary{}));
    auto agent = manager->sharedPairingAgent();
    EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdPairingRegister);
    EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdPairedPeers);
    return agent;
  }
  // The manager caches peers weakly: the test holds every peer it asks for.
  Ref<LXPeer> peer(uint8_t n) {
    auto& held = peers[n];
    if (!held) held = manager->peerWithInfo({{kLXMsgArgDeviceUUID, Value(deviceId(n))}});
    return held;
  }
  void holdPeers(std::initializer_list<uint8_t> ns) {
    for (uint8_t n : ns) peer(n);
  }

  // A delegate recording every call; `withRequest` decides whether it pairs programmatically.
  Ref<LXPairingAgentDelegate> recordingDelegate(bool withRequest = true) {
    auto d = std::make_shared<LXPairingAgentDelegate>();
    auto rec = calls;
    d->peerDidCompletePairing = [rec](const Agent&, const Peer& p) { rec->add({"complete", p->identifier(), -1, Value(), 0}); };
    d->peerDidFailToCompletePairing = [rec](const Agent&, const Peer& p, const Ref<platform::Error>& e) {
      rec->add({"fail", p->identifier(), -1, Value(), e ? e->code() : 0});
    };
    d->peerDidUnpair = [rec](const Agent&, const Peer& p) { rec->add({"unpair", p->identifier(), -1, Value(), 0}); };
    if (withRequest) {
      d->peerDidRequestPairing = [rec](const Agent&, const Peer& p, int64_t type, const Value& passkey) {
        rec->add({"request", p->identifier(), type, passkey});
      };
    }
    return d;
  }

  // The next frame's id and arguments.
  std::pair<uint16_t, Value> nextSent() {
    auto frame = nextRequest();
    return {msgIdOf(frame), argsOf(frame)};
  }

  Ref<LXCentralManager> manager;
  std::map<uint8_t, Ref<LXPeer>> peers;
  std::shared_ptr<EventRecorder<Call>> calls = std::make_shared<EventRecorder<Call>>();
};

TEST_F(PairingAgentTest, FirstPairingMessageMakesTheAgentOnTheEventQueue) {
  manager = start(makeDelegate(kNone));
  ASSERT_TRUE(setState(LXManagerStatePoweredOn));
  holdPeers({1, 2, 3, 4});
  Value::Array devices{Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(deviceId(1))}, {kLXMsgArgPairingState, Value(2)}}),
                       Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(deviceId(2))}, {kLXMsgArgPairingState, Value(3)}}),
                       Value(Value::Dictionary{{kLXMsgArgPairingState, Value(1)}}),  // names no peer: skipped
                       Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(deviceId(4))}})};
  expectRequest(kLXMsgIdPairedPeers, Value(Value::Dictionary{{kLXMsgArgDevices, Value(devices)}}));
  push(kLXMsgIdPairingCompleted, {{kLXMsgArgDeviceUUID, Value(deviceId(3))}, {kLXMsgArgResult, Value(0)},
                                  {kLXMsgArgPairingState, Value(1)}});
  auto reg = nextSent();
  EXPECT_EQ(reg.first, kLXMsgIdPairingRegister);
  EXPECT_EQ(reg.second, Value(Value::Dictionary{}));
  EXPECT_EQ(nextSent().first, kLXMsgIdPairedPeers);
  ASSERT_TRUE(settle());

  auto agent = manager->sharedPairingAgent();
  EXPECT_TRUE(LXPairingAgent::isPeerCloudPaired(peer(1)));
  EXPECT_TRUE(LXPairingAgent::isPeerSuavelPaired(peer(2)));
  EXPECT_EQ(peer(3)->pairingState(), 1);
  EXPECT_TRUE(LXPairingAgent::isPeerPaired(peer(3)));
  EXPECT_FALSE(LXPairingAgent::isPeerPaired(peer(4)));  // an entry without a state keeps the peer's
  EXPECT_FALSE(LXPairingAgent::isPeerCloudPaired(nullptr));

  // The paired list: one peer per entry the parent can name.
  expectRequest(kLXMsgIdPairedPeers, Value(Value::Dictionary{{kLXMsgArgDevices, Value(devices)}}));
  auto paired = agent->retrievePairedPeers();
  ASSERT_EQ(paired.size(), 3u);
  EXPECT_EQ(paired[0], peer(1));
  EXPECT_EQ(paired[2], peer(4));
}

TEST_F(PairingAgentTest, RegistrationFollowsTheDelegateAndADaemonRestart) {
  auto agent = startAgent();
  auto programmatic = recordingDelegate(true);
  auto prompted = recordingDelegate(false);
  struct Case {
    const char* name;
    Ref<LXPairingAgentDelegate> delegate;
    Value expected;
  };
  const Case cases[] = {
      {"programmatic", programmatic, Value(Value::Dictionary{{kLXMsgArgProgrammaticPairing, Value(true)}})},
      {"same again", programmatic, Value(Value::Dictionary{{kLXMsgArgProgrammaticPairing, Value(true)}})},
      {"without prompts", prompted, Value(Value::Dictionary{{kLXMsgArgProgrammaticPairing, Value(false)}})},
      {"none", nullptr, Value(Value::Dictionary{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent->setDelegate(c.delegate);
    auto sent = nextSent();
    EXPECT_EQ(sent.first, kLXMsgIdPairingRegister);
    EXPECT_EQ(sent.second, c.expected);
  }

  // After a restart the agent registers again and prompts reach the delegate.
  agent->setDelegate(programmatic);
  EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdPairingRegister);
  daemon().dropClient(client);
  auto checkIn = nextRequest();
  ASSERT_EQ(msgIdOf(checkIn), kLXMsgIdCheckIn);
  client = checkIn.clientId;
  auto again = nextSent();
  EXPECT_EQ(again.first, kLXMsgIdPairingRegister);
  EXPECT_EQ(again.second, Value(Value::Dictionary{{kLXMsgArgProgrammaticPairing, Value(true)}}));
  push(kLXMsgIdPairingRequested, {{kLXMsgArgDeviceUUID, Value(deviceId(7))}, {kLXMsgArgPairingType, Value(0)}});
  ASSERT_TRUE(calls->waitForCount(1, "the prompt after the restart"));
  EXPECT_EQ(calls->values()[0].what, "request");
}

TEST_F(PairingAgentTest, OperationsSendTheirFramesThroughTheGate) {
  auto agent = startAgent();
  const Ref<LXPeer> p = peer(1);
  const Value id(deviceId(1));
  const Value::Dictionary extra{{"k", Value("v")}};
  const platform::Data ltk(16, 0x42);
  struct Case {
    const char* name;
    std::function<void()> call;
    uint16_t msgId;
    Value args;
    bool passesWhenOff;
  };
  const Case cases[] = {
      {"pairPeer", [&] { agent->pairPeer(p); }, kLXMsgIdPairPeer,
       Value({{LXPairingOptionsUseMITMAuthentication, Value(true)}, {LXPairingOptionsDistributeIRK, Value(true)},
              {kLXMsgArgDeviceUUID, id}}),
       false},
      {"pairPeerUseMITM", [&] { agent->pairPeerUseMITM(p, false); }, kLXMsgIdPairPeer,
       Value({{LXPairingOptionsUseMITMAuthentication, Value(false)}, {LXPairingOptionsDistributeIRK, Value(true)},
              {kLXMsgArgDeviceUUID, id}}),
       false},
      {"pairPeer options", [&] { agent->pairPeer(p, &extra); }, kLXMsgIdPairPeer,
       Value({{"k", Value("v")}, {kLXMsgArgDeviceUUID, id}}), false},
      {"pairPeer no options", [&] { agent->pairPeer(p, nullptr); }, kLXMsgIdPairPeer,
       Value({{kLXMsgArgDeviceUUID, id}}), false},
      {"unpairPeer", [&] { agent->unpairPeer(p); }, kLXMsgIdUnpairPeer, Value({{kLXMsgArgDeviceUUID, id}}), false},
      {"unpairPeer options", [&] { agent->unpairPeer(p, &extra); }, kLXMsgIdUnpairPeer,
       Value({{"k", Value("v")}, {kLXMsgArgDeviceUUID, id}}), false},
      {"unpairPeer no peer", [&] { agent->unpairPeer(nullptr, &extra); }, kLXMsgIdUnpairPeer,
       Value({{"k", Value("v")}}), false},
      {"respond", [&] { agent->respondToPairingRequest(p, LXPairingTypeEntry, true, nullptr); },
       kLXMsgIdPairingResponse,
       Value({{kLXMsgArgDeviceUUID, id}, {kLXMsgArgPairingType, Value(2)}, {kLXMsgArgPairingAccept, Value(true)}}),
       false},
      {"respond with data",
       [&] {
         const Value::Dictionary data{{LXPairingAgentPairingDataPasskeyKey, Value(123456)}};
         agent->respondToPairingRequest(p, LXPairingTypeEntry, false, &data);
       },
       kLXMsgIdPairingResponse,
       Value({{kLXMsgArgPairingPasskey, Value(123456)}, {kLXMsgArgDeviceUUID, id}, {kLXMsgArgPairingType, Value(2)},
              {kLXMsgArgPairingAccept, Value(false)}}),
       false},
      {"OOB for a peer", [&] { agent->setOOBPairingEnabled(true, p); }, kLXMsgIdOOBMode,
       Value({{kLXMsgArgUseOOBPairing, Value(true)}, {kLXMsgArgDeviceUUID, id}}), true},
      {"OOB for all", [&] { agent->setOOBPairingEnabled(false, nullptr); }, kLXMsgIdOOBMode,
       Value({{kLXMsgArgUseOOBPairing, Value(false)}}), true},
      {"temporary LTK", [&] { agent->setGlobalTemporaryLTK(ltk, 0x80000001u); }, kLXMsgIdSetTemporaryLTK,
       Value({{kLXGlobalTemporaryLTK, Value(ltk)}, {kLXOptionUseCase, Value(0x80000001u)}}), false},
      {"remove LTK", [&] { agent->removeGlobalTemporaryLTK(); }, kLXMsgIdRemoveTemporaryLTK, Value(Value::Dictionary{}),
       false},
  };
  for (LXManagerState state : {LXManagerStatePoweredOn, LXManagerStatePoweredOff}) {
    ASSERT_TRUE(setState(state));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(state));
      c.call();
      // A marker frame after each call shows whether the call sent anything.
      agent->setOOBPairingEnabled(true, nullptr);
      auto sent = nextSent();
      if (state == LXManagerStatePoweredOn || c.passesWhenOff) {
        EXPECT_EQ(sent.first, c.msgId);
        EXPECT_EQ(sent.second, c.args);
        sent = nextSent();
      }
      EXPECT_EQ(sent.first, kLXMsgIdOOBMode);
      EXPECT_EQ(sent.second, Value({{kLXMsgArgUseOOBPairing, Value(true)}}));
    }
  }
}

TEST_F(PairingAgentTest, OperationsWithoutAPeerAssert) {
  auto agent = startAgent();
  platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);
  EXPECT_THROW(agent->pairPeer(nullptr), platform::AssertionFailure);
  EXPECT_THROW(agent->pairPeerUseMITM(nullptr, true), platform::AssertionFailure);
  EXPECT_THROW(agent->pairPeer(nullptr, nullptr), platform::AssertionFailure);
  EXPECT_THROW(agent->unpairPeer(nullptr), platform::AssertionFailure);
  EXPECT_THROW(agent->respondToPairingRequest(nullptr, 0, true, nullptr), platform::AssertionFailure);
}

TEST_F(PairingAgentTest, OOBModeIsSentOnChangeAndARefusedChangeIsRetried) {
  // Before the first state the gate refuses even message 16.
  manager = start(makeDelegate(kNone));
  expectRequest(kLXMsgIdPairedPeers, Value(Value::Dictionary{}));
  auto agent = manager->sharedPairingAgent();
  EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdPairingRegister);
  EXPECT_EQ(msgIdOf(nextRequest()), kLXMsgIdPairedPeers);
  agent->setUseOOBMode(true);
  EXPECT_FALSE(agent->useOOBMode());
  ASSERT_TRUE(setState(LXManagerStatePoweredOff));
  agent->setUseOOBMode(false);  // the current value: nothing sent
  agent->setUseOOBMode(true);   // the refused change, sent now
  EXPECT_TRUE(agent->useOOBMode());
  agent->setUseOOBMode(true);
  agent->setUseOOBMode(false);
  EXPECT_EQ(nextSent().second, Value({{kLXMsgArgUseOOBPairing, Value(true)}}));
  EXPECT_EQ(nextSent().second, Value({{kLXMsgArgUseOOBPairing, Value(false)}}));
  EXPECT_FALSE(agent->useOOBMode());

  expectRequest(kLXMsgIdOOBData, Value({{kLXMsgArgPairingData, Value(platform::Data{1, 2, 3})}}));
  EXPECT_EQ(agent->retrieveOOBDataForPeer(peer(1)), (platform::Data{1, 2, 3}));
  EXPECT_EQ(nextSent().second, Value({{kLXMsgArgDeviceUUID, Value(deviceId(1))}}));
  expectRequest(kLXMsgIdOOBData, Value(Value::Dictionary{}));
  EXPECT_EQ(agent->retrieveOOBDataForPeer(nullptr), std::nullopt);
  EXPECT_EQ(nextSent().second, Value(Value::Dictionary{}));
}

TEST_F(PairingAgentTest, PairingMessagesReachTheDelegateAndThePeer) {
  auto agent = startAgent();
  auto delegate = recordingDelegate(true);
  agent->setDelegate(delegate);
  nextRequest();
  holdPeers({1, 2, 3, 4});
  auto info = [](uint8_t n, Value::Dictionary more) {
    more.emplace(kLXMsgArgDeviceUUID, Value(deviceId(n)));
    return more;
  };
  peer(2)->setPairingState(1);
  peer(3)->setPairingState(2);
  peer(4)->setPairingState(1);
  push(kLXMsgIdPairingRequested, info(1, {{kLXMsgArgPairingType, Value(4)}, {kLXMsgArgPairingPasskey, Value(654321)}}));
  push(kLXMsgIdPairingRequested, info(1, {{kLXMsgArgPairingType, Value(0)}}));
  push(kLXMsgIdPairingCompleted, info(1, {{kLXMsgArgResult, Value(0)}, {kLXMsgArgPairingState, Value(1)}}));
  push(kLXMsgIdPairingCompleted, info(2, {{kLXMsgArgResult, Value(167)}, {kLXMsgArgPairingState, Value(0)}}));
  push(kLXMsgIdPairingCompleted, info(3, {{kLXMsgArgResult, Value(0)}}));  // no state: kept
  push(kLXMsgIdUnpaired, info(4, {}));
  // A message naming no peer is dropped.
  push(kLXMsgIdPairingCompleted, {{kLXMsgArgResult, Value(0)}, {kLXMsgArgPairingState, Value(1)}});
  push(kLXMsgIdUnpaired, {{kLXMsgArgDeviceUUID, Value("not a uuid")}});
  ASSERT_TRUE(settle());
  auto got = calls->values();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].what, "request");
  EXPECT_EQ(got[0].type, 4);
  EXPECT_EQ(got[0].passkey, Value(654321));
  EXPECT_TRUE(got[1].passkey.isNil());
  EXPECT_EQ(got[2].what, "complete");
  EXPECT_EQ(got[3].what, "fail");
  EXPECT_EQ(got[3].errorCode, LXError::errorWithInfo({{kLXMsgArgResult, Value(167)}})->code());
  EXPECT_EQ(got[4].what, "complete");
  EXPECT_EQ(got[5].what, "unpair");
  EXPECT_EQ(peer(1)->pairingState(), 1);
  EXPECT_EQ(peer(2)->pairingState(), 1);  // a failure leaves the state
  EXPECT_EQ(peer(3)->pairingState(), 2);
  EXPECT_EQ(peer(4)->pairingState(), 0);

  // Without delegate members, 20 still clears the state; an unknown id is logged.
  agent->setDelegate(std::make_shared<LXPairingAgentDelegate>());
  peer(4)->setPairingState(1);
  push(kLXMsgIdUnpaired, info(4, {}));
  ASSERT_TRUE(settle());
  EXPECT_EQ(peer(4)->pairingState(), 0);
  CaptureSink logs;
  agent->handlePairingMessage(kLXMsgIdOOBData, {});
  EXPECT_TRUE(logs.contains("Unhandled IPC message: 17"));
}

TEST_F(PairingAgentTest, KeyMaterialNeverReachesTheLogs) {
  platform::log::setPrivateLogging(true);
  CaptureSink logs;
  auto agent = startAgent();
  auto delegate = recordingDelegate(true);
  agent->setDelegate(delegate);
  const platform::Data ltk{0xC3, 0x5A, 0x99, 0x17, 0xE2, 0x04, 0x6B, 0xD8, 0x31, 0xAF, 0x70, 0x0E, 0x55, 0xB9, 0x26, 0x8C};
  const platform::Data oob{0x9E, 0x41, 0xD7, 0x3C, 0x08, 0xF5, 0x62, 0xAB};
  agent->setGlobalTemporaryLTK(ltk, 1);
  const Value::Dictionary data{{LXPairingAgentPairingDataPasskeyKey, Value(834201)},
                               {LXPairingAgentPairingDataOOBTKKey, Value(oob)}};
  agent->respondToPairingRequest(peer(1), LXPairingTypeEntry, true, &data);
  push(kLXMsgIdPairingRequested,
       {{kLXMsgArgDeviceUUID, Value(deviceId(1))}, {kLXMsgArgPairingType, Value(4)}, {kLXMsgArgPairingPasskey, Value(834201)}});
  expectRequest(kLXMsgIdOOBData, Value({{kLXMsgArgPairingData, Value(oob)}}));
  EXPECT_TRUE(agent->retrieveOOBDataForPeer(peer(1)));
  ASSERT_TRUE(calls->waitForCount(1, "the prompt"));
  ASSERT_TRUE(settle());
  platform::log::setPrivateLogging(false);
  for (const std::string& line : logs.messages()) {
    SCOPED_TRACE(line);
    for (const std::string& secret : {std::string("834201"), LXGetHexString(ltk.data(), 16), LXGetHexString(oob.data(), 8),
                                      std::string(ltk.begin(), ltk.end()), std::string(oob.begin(), oob.end())}) {
      EXPECT_EQ(line.find(secret), std::string::npos);
    }
  }
  EXPECT_STREQ(LXPairingTypeName(4), "Comparison");
  EXPECT_STREQ(LXPairingTypeName(3), "?");
  EXPECT_STREQ(LXPairingTypeName(7), "?");
  EXPECT_STREQ(LXPairingTypeName(-1), "?");
}

}  // namespace
}  // namespace lxtest
