// Pairing end to end against the simulated LE world through a central manager's pairing agent:
// each pairing method accepted and refused, a wrong passkey and wrong OOB data, the system
// prompt for a client that does not pair itself, unpairing and the paired list, OOB mode and
// the temporary key, and key material kept out of every log line.
#include <map>
#include <set>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXHelpers.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/core/LXPeer.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "tests/support/CentralFixture.h"

namespace lxtest {
namespace {

using lxdaemon::LEWorld;
using lxdaemon::PairingMethod;
using platform::log::CaptureSink;
using Agent = LXPairingAgentDelegate::Agent;
using Peer = LXPairingAgentDelegate::Peer;

// One call to the pairing delegate. The defaults mark what does not apply: type -1 for anything
// other than a prompt, a nil passkey when none was passed, and error code 0 when there was no
// error.
struct Call {
  std::string what;
  int64_t type = -1;
  Value passkey;
  int64_t errorCode = 0;
};

// How the test answers the prompt (18).
enum class Answer { Accept, Refuse, WrongPasskey, WrongOOB };

// Pairs through one manager and its agent, and checks the results both in the delegate's recorded
// calls and in the world's own view of this client.
class WorldPairingTest : public CentralTest {
 protected:
  void SetUp() override {
    CentralTest::SetUp();
    // The tests choose a pairing method by device index: 1 compares, 2 enters a passkey and 3 uses
    // OOB data. Device 0 keeps its default, which the tests expect to be Just Works. The list has
    // to be changed before the world is made from it.
    auto devices = LEWorld::defaultPeripherals();
    devices[1].pairingMethod = PairingMethod::Comparison;
    devices[2].pairingMethod = PairingMethod::Entry;
    devices[3].pairingMethod = PairingMethod::OutOfBand;
    LEWorld::Options options;
    options.pairing = true;
    world = LEWorld::make(std::move(devices), options);
    daemon().setWorld(world);
    centralDelegate = makeDelegate(kNone);  // held weakly by the manager
    manager = LXCentralManager::initWithDelegate(centralDelegate, queue, {});
    ASSERT_TRUE(recorder->states.waitForCount(1, "the world's state message"));
    // The world keys its pairing state by client, so the test needs this manager's id. It is
    // looked up after the state message, when the manager is known to be connected, and it must be
    // the sole client.
    auto clients = daemon().clients(lxdaemon::kLEAttributeService);
    ASSERT_EQ(clients.size(), 1u);
    client = clients[0].id;
    agent = manager->sharedPairingAgent();
  }
  // The agent and the peers came from the manager and are released before it; the world is
  // detached from the daemon once the manager has gone.
  void TearDown() override {
    agent.reset();
    peers.clear();
    manager.reset();
    daemon().setWorld(nullptr);
    world.reset();
    CentralTest::TearDown();
  }

  Ref<LXPeer> peer(size_t index) {
    // operator[] creates a null entry on first use, which is then filled. Keeping the peer means
    // that later calls for an index return the same object, which the tests compare by reference.
    auto& held = peers[index];
    if (!held) held = manager->peerWithInfo({{kLXMsgArgDeviceUUID, Value(world->peripherals()[index].identifier)}});
    return held;
  }

  // A delegate that answers every prompt as `answer` says, with what the world gives the test.
  void installDelegate(Answer answer, bool programmatic = true) {
    // The delegate is completed before it is handed to the agent: whether it has a pairing request
    // callback decides if the client is registered as answering prompts itself.
    auto d = std::make_shared<LXPairingAgentDelegate>();
    auto rec = calls;
    d->peerDidCompletePairing = [rec](const Agent&, const Peer&) { rec->add({"complete", -1, Value(), 0}); };
    d->peerDidFailToCompletePairing = [rec](const Agent&, const Peer&, const Ref<platform::Error>& e) {
      // A missing error is recorded as 0, the value the other calls use.
      rec->add({"fail", -1, Value(), e ? e->code() : 0});
    };
    d->peerDidUnpair = [rec](const Agent&, const Peer&) { rec->add({"unpair", -1, Value(), 0}); };
    if (programmatic) {
      // The callback holds the world weakly, so a delegate that outlives the test does not keep
      // the world alive.
      std::weak_ptr<LEWorld> weakWorld = world;
      const uint64_t id = client;
      d->peerDidRequestPairing = [rec, answer, weakWorld, id](const Agent& agent, const Peer& p, int64_t type,
                                                              const Value& passkey) {
        // Recorded before the response is sent, so the prompt comes ahead of the outcome in
        // `calls`.
        rec->add({"request", type, passkey});
        auto w = weakWorld.lock();
        if (!w) return;
        Value::Dictionary data;
        if (type == LXPairingTypeEntry) {
          // Reads the passkey from the world as a user would read it off the device, because the
          // prompt does not carry it for this method.
          const uint32_t shown = w->shownPasskey(id, p->identifier()).value_or(0);
          // The wrong passkey is the next one, wrapped to stay within six digits: 123456 becomes
          // 123457 and 999999 becomes 0.
          data.emplace(LXPairingAgentPairingDataPasskeyKey,
                       Value(int64_t{answer == Answer::WrongPasskey ? (shown + 1) % 1000000 : shown}));
        } else if (type == LXPairingTypeOOB) {
          platform::Data oob = w->deviceOOBData(p->identifier());
          // Inverting the first byte changes it whatever it was, for example 0x12 to 0xED, while
          // the length stays valid.
          if (answer == Answer::WrongOOB) oob[0] ^= 0xFF;
          data.emplace(LXPairingAgentPairingDataOOBTKKey, Value(oob));
        }
        // Refuse alone sends a negative answer. The two wrong answers accept with bad data, so
        // those pairings fail in the check and not by refusal. Just Works and comparison send an
        // empty dictionary.
        agent->respondToPairingRequest(p, type, answer != Answer::Refuse, &data);
      };
    }
    delegate = d;
    agent->setDelegate(delegate);
    // Setting a delegate registers again, and pairing has to wait until the world has seen it. The
    // frame count is cumulative: the agent's creation was the first, so the first delegate waits
    // for 2 and the next for 3.
    ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdPairingRegister, ++registrations, std::chrono::seconds(10)));
  }

  // Returns the first outcome in `calls`, so the list must be cleared before each new pairing or
  // an earlier result would be returned. After a timeout the result is an empty Call, which
  // matches neither outcome.
  Call finalCall() {
    EXPECT_TRUE(
        calls->waitForMatch([](const Call& c) { return c.what == "complete" || c.what == "fail"; }, "the outcome"));
    for (const Call& c : calls->values())
      if (c.what == "complete" || c.what == "fail") return c;
    return {};
  }

  std::shared_ptr<LEWorld> world;
  Ref<LXCentralManagerDelegate> centralDelegate;
  Ref<LXCentralManager> manager;
  Ref<LXPairingAgent> agent;
  Ref<LXPairingAgentDelegate> delegate;
  uint64_t client = 0;
  size_t registrations = 1;  // the agent registers once when it is made
  std::map<size_t, Ref<LXPeer>> peers;
  std::shared_ptr<EventRecorder<Call>> calls = std::make_shared<EventRecorder<Call>>();
};

TEST_F(WorldPairingTest, EachMethodPairsOrFailsAsTheAnswerSays) {
  struct Case {
    size_t device;
    Answer answer;
    int64_t promptType;
    int64_t errorCode;  // 0: paired
  };
  // Each device is accepted once and then made to fail once. The error column holds the daemon's
  // result code; the delegate's error is compared after translation through LXError.
  const Case cases[] = {
      {0, Answer::Accept, LXPairingTypeJustWorks, 0},  {0, Answer::Refuse, LXPairingTypeJustWorks, 161},
      {1, Answer::Accept, LXPairingTypeComparison, 0}, {1, Answer::Refuse, LXPairingTypeComparison, 174},
      {2, Answer::Accept, LXPairingTypeEntry, 0},      {2, Answer::WrongPasskey, LXPairingTypeEntry, 167},
      {3, Answer::Accept, LXPairingTypeOOB, 0},        {3, Answer::WrongOOB, LXPairingTypeOOB, 170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " answer " << static_cast<int>(c.answer));
    calls->clear();
    installDelegate(c.answer);
    // Confirms that the world will send the prompt to this client; otherwise the system prompt
    // would answer and no request would be recorded.
    ASSERT_TRUE(world->pairsProgrammatically(client));
    agent->pairPeer(peer(c.device));
    const Call outcome = finalCall();
    auto all = calls->values();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].what, "request");
    EXPECT_EQ(all[0].type, c.promptType);
    // Only comparison shows the value to the client; entry keeps it on the device.
    EXPECT_EQ(all[0].passkey.isNil(), c.promptType != LXPairingTypeComparison);
    if (c.errorCode == 0) {
      EXPECT_EQ(outcome.what, "complete");
      // Success has to show in three places: the delegate's call, the world's pairing record and
      // the client's own isPeerPaired().
      EXPECT_TRUE(world->isPaired(client, world->peripherals()[c.device].identifier));
      EXPECT_TRUE(LXPairingAgent::isPeerPaired(peer(c.device)));
      // Unpair again so the next case starts clean; the world reports it as 20.
      calls->clear();
      agent->unpairPeer(peer(c.device));
      ASSERT_TRUE(calls->waitForCount(1, "the unpairing"));
      EXPECT_EQ(calls->values()[0].what, "unpair");
      EXPECT_FALSE(LXPairingAgent::isPeerPaired(peer(c.device)));
    } else {
      EXPECT_EQ(outcome.what, "fail");
      // The delegate gets the error the daemon's result translates to.
      EXPECT_EQ(outcome.errorCode, LXError::errorWithResult(c.errorCode)->code());
      // A failed pairing must leave nothing behind in the world or in the client, so this device
      // needs no unpairing.
      EXPECT_FALSE(world->isPaired(client, world->peripherals()[c.device].identifier));
      EXPECT_FALSE(LXPairingAgent::isPeerPaired(peer(c.device)));
    }
  }
}

TEST_F(WorldPairingTest, SystemPromptAnswersForAClientThatDoesNotPairItself) {
  // Without a request callback the client registers as not pairing itself, and the world's system
  // prompt decides. It accepts until setSystemPromptAnswer(false) below.
  installDelegate(Answer::Accept, /*programmatic=*/false);
  EXPECT_FALSE(world->pairsProgrammatically(client));
  agent->pairPeer(peer(1));
  EXPECT_EQ(finalCall().what, "complete");

  calls->clear();
  world->setSystemPromptAnswer(false);
  agent->pairPeer(peer(2));
  EXPECT_EQ(finalCall().what, "fail");
  for (const Call& c : calls->values()) EXPECT_NE(c.what, "request");
}

TEST_F(WorldPairingTest, PairedListUnpairingOOBModeAndTemporaryKey) {
  installDelegate(Answer::Accept);
  agent->pairPeer(peer(0));
  EXPECT_EQ(finalCall().what, "complete");
  // Clears the first completion, which finalCall() would otherwise return before the second device
  // had paired.
  calls->clear();
  agent->pairPeer(peer(1));
  EXPECT_EQ(finalCall().what, "complete");

  auto paired = agent->retrievePairedPeers();
  ASSERT_EQ(paired.size(), 2u);
  // A set is used because the order of the returned list does not matter here; membership is
  // tested by reference.
  std::set<Ref<LXPeer>> pairedSet(paired.begin(), paired.end());
  EXPECT_TRUE(pairedSet.count(peer(0)) && pairedSet.count(peer(1)));

  // A 15 naming no device unpairs nothing.
  calls->clear();
  agent->unpairPeer(nullptr, nullptr);
  agent->unpairPeer(peer(0));
  // Two requests were sent but one "unpair" call is expected, since the request without a peer
  // changes nothing. The frame count that follows shows that the world received both.
  ASSERT_TRUE(calls->waitForCount(1, "the unpairing"));
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdUnpairPeer, 2, std::chrono::seconds(10)));
  EXPECT_EQ(agent->retrievePairedPeers(), std::vector<Ref<LXPeer>>{peer(1)});
  // Unpairing a device that is not paired reports nothing.
  agent->unpairPeer(peer(3));
  // This request gives no callback, so the test waits for the third unpair frame. The list and the
  // number of recorded calls must then be unchanged.
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdUnpairPeer, 3, std::chrono::seconds(10)));
  EXPECT_EQ(agent->retrievePairedPeers().size(), 1u);
  EXPECT_EQ(calls->values().size(), 1u);

  agent->setUseOOBMode(true);
  // A null peer asks for the client's own OOB data. The call is answered synchronously, so the
  // mode change sent before it has been handled by the time usesOOBMode() is checked.
  auto local = agent->retrieveOOBDataForPeer(nullptr);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->size(), 16u);
  EXPECT_EQ(agent->retrieveOOBDataForPeer(nullptr), local);  // the client's data stays the same
  EXPECT_TRUE(world->usesOOBMode(client));

  agent->setGlobalTemporaryLTK(platform::Data(16, 0x5C), 1);
  // Setting and removing the key are not answered, so the frame count tells when the world has the
  // message and its state can be checked.
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdSetTemporaryLTK, 1, std::chrono::seconds(10)));
  EXPECT_TRUE(world->hasTemporaryLTK(client));
  agent->removeGlobalTemporaryLTK();
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdRemoveTemporaryLTK, 1, std::chrono::seconds(10)));
  EXPECT_FALSE(world->hasTemporaryLTK(client));
}

TEST_F(WorldPairingTest, KeyMaterialNeverReachesTheLogs) {
  // Private logging is on while the secrets are in use, so the check covers what is written in
  // that mode. It is switched off again after the last request.
  platform::log::setPrivateLogging(true);
  CaptureSink logs;
  std::vector<std::string> secrets;
  // Both rounds use the passkey device, so the logs cover a successful entry and a failed one. The
  // outcome itself is not checked here.
  for (Answer answer : {Answer::Accept, Answer::WrongPasskey}) {
    calls->clear();
    // Records the shown value before the delegate answers with it.
    installDelegate(answer);
    // Copies the installed callback before replacing it, so the wrapper can call the original and
    // not itself. The agent uses the same delegate object and therefore sees the replacement.
    auto inner = delegate->peerDidRequestPairing;
    auto w = world;
    const uint64_t id = client;
    delegate->peerDidRequestPairing = [&secrets, inner, w, id](const Agent& a, const Peer& p, int64_t type,
                                                               const Value& passkey) {
      // The passkey is stored without leading zeros, so a search for 4321 also finds a padded
      // 004321. The vector is filled inside the callback; finalCall() waits for the outcome that
      // follows, so the test reads it afterwards.
      if (auto shown = w->shownPasskey(id, p->identifier())) secrets.push_back(std::to_string(*shown));
      inner(a, p, type, passkey);
    };
    agent->pairPeer(peer(2));
    finalCall();
  }
  calls->clear();
  installDelegate(Answer::Accept);
  agent->pairPeer(peer(3));
  finalCall();
  const platform::Data ltk(16, 0xA7);
  agent->setGlobalTemporaryLTK(ltk, 1);
  auto local = agent->retrieveOOBDataForPeer(nullptr);
  ASSERT_TRUE(local);
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdSetTemporaryLTK, 1, std::chrono::seconds(10)));
  agent->retrievePairedPeers();  // a round trip after everything sent before it
  platform::log::setPrivateLogging(false);

  const platform::Data deviceOOB = world->deviceOOBData(world->peripherals()[3].identifier);
  // Each of the three keys is searched for in two forms: as hex text and as raw bytes.
  for (const platform::Data* bytes : std::initializer_list<const platform::Data*>{&ltk, &*local, &deviceOOB}) {
    secrets.push_back(LXGetHexString(bytes->data(), bytes->size()));
    secrets.emplace_back(bytes->begin(), bytes->end());
  }
  // Two passkeys plus three keys in two forms make 8. Without this check the search could pass
  // simply because no prompt had come and no passkey was collected.
  ASSERT_GE(secrets.size(), 2u + 6u);
  for (const std::string& line : logs.messages()) {
    SCOPED_TRACE(line);
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace lxtest
