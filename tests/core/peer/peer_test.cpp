// The base peer and attribute: creation from daemon info, per-peer messages 171 to 173 through
// a manager, tags and custom properties (175 to 181) on the wire, orphaning.
#include <gtest/gtest.h>

#include <luxwire/core/LXAttribute.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/StandInDaemon.h"
#include "tests/support/ManagerFixture.h"

using lxtest::argsOf;
using lxtest::ManagerDaemon;
using lxtest::msgIdOf;
using lxtest::StateRecorder;
using lxtest::TestManager;
using platform::log::CaptureSink;
using platform::Ref;
using platform::Value;
using Dict = platform::Value::Dictionary;

namespace {

const platform::Uuid kId = *platform::Uuid::parse("6B1A0F4E-93C2-4D7B-8E15-2F0C9A3D7E41");

Dict info(Dict extra = {}) {
  extra[kLXMsgArgDeviceUUID] = Value(kId);
  return extra;
}

TEST(PeerInit, FieldsFromInfo) {
  struct Case {
    const char* name;
    Dict info;
    uint64_t mtu;
    int64_t pairing;
    uint8_t transport;
  };
  const Case cases[] = {
      {"identifier only", info(), 0, 0, 0},
      {"MTU and pairing state", info({{kLXMsgArgATTMTU, Value(185)}, {kLXMsgArgPairingState, Value(3)}}), 185, 3, 0},
      {"transport keeps its low 8 bits", info({{kLXMsgArgConnectionTransport, Value(258)}}), 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = LXPeer::initWithInfo(c.info, nullptr);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->identifier(), kId);
    EXPECT_EQ(peer->UUID(), kId.bytes());
    EXPECT_EQ(peer->mtuLength(), c.mtu);
    EXPECT_EQ(peer->pairingState(), c.pairing);
    EXPECT_EQ(peer->connectedTransport(), c.transport);
    EXPECT_EQ(peer->hostState(), 0);
    EXPECT_EQ(peer->role(), -1);
    EXPECT_FALSE(peer->isLinkEncrypted());
    EXPECT_FALSE(peer->manager());
  }
}

TEST(PeerInit, NoPeerWithoutAPlatformUUID) {
  EXPECT_FALSE(LXPeer::initWithInfo(Dict{}, nullptr));
  EXPECT_FALSE(LXPeer::initWithInfo(Dict{{kLXMsgArgDeviceUUID, Value(kId.string())}}, nullptr));
  EXPECT_FALSE(LXPeer::initWithInfo(Dict{{kLXMsgArgDeviceUUID, Value(platform::Data(16, 1))}}, nullptr));
}

TEST(PeerIdentity, CopyIsItselfEqualityIsIdentityHashIsTheIdentifier) {
  auto a = LXPeer::initWithInfo(info(), nullptr);
  auto b = LXPeer::initWithInfo(info(), nullptr);
  EXPECT_EQ(a->copy(), a);
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_EQ(a->hash(), kId.hash());
  EXPECT_FALSE(a->isEqual(*b));
  EXPECT_TRUE(a->isEqual(*a));
}

TEST(PeerNames, ConnectionStateNames) {
  const std::pair<int64_t, const char*> cases[] = {{0, "disconnected"}, {1, "connecting"}, {2, "connected"},
                                                   {3, "disconnecting"}, {4, "unknown"},     {-1, "unknown"}};
  for (const auto& [state, name] : cases) EXPECT_STREQ(LXPeer::peerStateToString(state), name) << state;
}

TEST(PeerMessages, MtuHostStateAndEncryptionFromTheDaemon) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto manager = TestManager::make(LXManagerSessionTypeCentral);
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  auto peer = manager->peerWithInfo(info());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->manager(), manager);

  service.push(kLXMsgIdPeerMTUChanged, info({{kLXMsgArgATTMTU, Value(247)}}));
  service.push(kLXMsgIdPeerHostStateUpdated, info({{kLXMsgArgState, Value(3)}}));
  service.push(kLXMsgIdPeerLinkEncryptionChanged, info({{kLXMsgArgState, Value(1)}}));
  ASSERT_TRUE(manager->waitForReceived(3));
  EXPECT_EQ(peer->mtuLength(), 247u);
  EXPECT_EQ(peer->hostState(), 3);
  EXPECT_TRUE(peer->isLinkEncrypted());

  // An absent value reads as 0 / NO.
  service.push(kLXMsgIdPeerLinkEncryptionChanged, info());
  service.push(kLXMsgIdPeerHostStateUpdated, info());
  ASSERT_TRUE(manager->waitForReceived(5));
  EXPECT_FALSE(peer->isLinkEncrypted());
  EXPECT_EQ(peer->hostState(), 0);

  CaptureSink log;
  peer->handleMsg(170, info());
  EXPECT_EQ(log.count("Unhandled IPC message: 170"), 1u);
}

struct Connected {
  Connected() : service(kLXLEAttributeServiceName), manager(TestManager::make(LXManagerSessionTypeCentral)) {
    EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
    StateRecorder states(manager);
    service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(5)}});
    EXPECT_TRUE(states.waitFor(5));
    peer = manager->peerWithInfo(info());
  }
  ManagerDaemon service;
  Ref<TestManager> manager;
  Ref<LXPeer> peer;
};

TEST(PeerTags, MessagesOnTheWire) {
  Connected c;
  struct Case {
    const char* name;
    std::function<void(LXPeer&)> call;
    uint16_t msgId;
    bool isRequest;
    Dict args;  // besides the identifier
  };
  const Case cases[] = {
      {"tag", [](LXPeer& p) { p.tag(Value("car")); }, kLXMsgIdPeerTag, false, {{kLXMsgArgName, Value("car")}}},
      {"tag without a tag", [](LXPeer& p) { p.tag(Value()); }, kLXMsgIdPeerTag, false, {}},
      {"untag", [](LXPeer& p) { p.untag(Value("car")); }, kLXMsgIdPeerUntag, false, {{kLXMsgArgName, Value("car")}}},
      {"has tag", [](LXPeer& p) { p.hasTag(Value("car")); }, kLXMsgIdPeerHasTag, true, {{kLXMsgArgName, Value("car")}}},
      {"get tags", [](LXPeer& p) { p.getTags(); }, kLXMsgIdPeerGetTags, true, {}},
      {"set property", [](LXPeer& p) { p.setCustomProperty(Value("k"), Value(9)); }, kLXMsgIdPeerSetCustomProperty,
       false, {{kLXMsgArgName, Value("k")}, {kLXMsgArgValue, Value(9)}}},
      {"set property without a value", [](LXPeer& p) { p.setCustomProperty(Value("k"), Value()); },
       kLXMsgIdPeerSetCustomProperty, false, {{kLXMsgArgName, Value("k")}}},
      {"set property without a name", [](LXPeer& p) { p.setCustomProperty(Value(), Value(9)); },
       kLXMsgIdPeerSetCustomProperty, false, {}},
      {"get property", [](LXPeer& p) { p.customProperty(Value("k")); }, kLXMsgIdPeerGetCustomProperty, true,
       {{kLXMsgArgName, Value("k")}}},
      {"property names", [](LXPeer& p) { p.customPropertyNames(); }, kLXMsgIdPeerCustomPropertyNames, true, {}},
      {"internal message without arguments", [](LXPeer& p) { p.sendInternalMsg(200); }, 200, false, {}},
      {"internal message with the highest 16-bit id", [](LXPeer& p) { p.sendInternalMsg(0xFFFF, {{"x", Value(1)}}); },
       0xFFFF, false, {{"x", Value(1)}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.call(*c.peer);
    auto frame = c.service.nextFrame();
    EXPECT_EQ(msgIdOf(frame), tc.msgId);
    EXPECT_EQ(frame.wantsReply, tc.isRequest);
    Dict expected = tc.args;
    expected[kLXMsgArgDeviceUUID] = Value(kId);
    EXPECT_EQ(argsOf(frame), Value(expected));
  }
}

TEST(PeerTags, RepliesAndMissingReplies) {
  Connected c;
  // No reply keys: NO and nil.
  EXPECT_FALSE(c.peer->hasTag(Value("car")));
  EXPECT_TRUE(c.peer->getTags().isNil());
  EXPECT_TRUE(c.peer->customProperty(Value("k")).isNil());
  EXPECT_TRUE(c.peer->customPropertyNames().isNil());

  c.service.expectRequest(kLXMsgIdPeerHasTag, Value(Dict{{kLXMsgArgData, Value(true)}}));
  c.service.expectRequest(kLXMsgIdPeerGetTags, Value(Dict{{kLXMsgArgData, Value(Value::Array{Value("car"), Value("home")})}}));
  c.service.expectRequest(kLXMsgIdPeerGetCustomProperty, Value(Dict{{kLXMsgArgCustomPropertyValue, Value("blue")}}));
  c.service.expectRequest(kLXMsgIdPeerCustomPropertyNames,
                     Value(Dict{{kLXMsgArgCustomPropertyNames, Value(Value::Array{Value("k")})}}));
  EXPECT_TRUE(c.peer->hasTag(Value("car")));
  EXPECT_EQ(c.peer->getTags(), Value(Value::Array{Value("car"), Value("home")}));
  EXPECT_EQ(c.peer->customProperty(Value("k")), Value("blue"));
  EXPECT_EQ(c.peer->customPropertyNames(), Value(Value::Array{Value("k")}));
}

TEST(PeerTags, GatedMessagesAreRefusedOutsidePoweredOn) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto manager = TestManager::make(LXManagerSessionTypeCentral);
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  auto peer = manager->peerWithInfo(info());
  CaptureSink log;
  peer->tag(Value("car"));  // state 0: refused by the gate
  EXPECT_EQ(log.count("API MISUSE: "), 1u);
  EXPECT_FALSE(peer->hasTag(Value("car")));  // synchronous: not gated
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdPeerHasTag);
}

TEST(PeerOrphan, SendsNothingOnceOrphaned) {
  Connected c;
  c.peer->setManager(nullptr);
  EXPECT_FALSE(c.peer->manager());
  c.service.expectRequest(kLXMsgIdPeerHasTag, Value(Dict{{kLXMsgArgData, Value(true)}}));
  EXPECT_FALSE(c.peer->hasTag(Value("car")));
  EXPECT_TRUE(c.peer->customPropertyNames().isNil());
  c.peer->tag(Value("car"));
  // The answer scripted above is still unused when the manager itself asks: the orphan never
  // asked. The manager's request also comes after anything the orphan could have sent.
  EXPECT_EQ(c.manager->sendSyncMsg(kLXMsgIdPeerHasTag), Value(Dict{{kLXMsgArgData, Value(true)}}));
  EXPECT_EQ(msgIdOf(c.service.nextFrame()), kLXMsgIdPeerHasTag);
  EXPECT_EQ(c.service.pendingCount(), 0u);
}

TEST(PeerCache, PeerGoesWithItsLastHolder) {
  Connected c;
  Ref<LXPeer> again = c.manager->peerWithInfo(info());
  EXPECT_EQ(again, c.peer);
  again.reset();
  c.peer.reset();
  EXPECT_FALSE(c.manager->cachedPeer(kId));
}

TEST(Attribute, KeepsTheGivenUUIDObject) {
  auto uuid = LXUUID::UUIDWithString("2A37");
  auto attribute = LXAttribute::initWithUUID(uuid);
  EXPECT_EQ(attribute->UUID(), uuid);
}

}  // namespace
