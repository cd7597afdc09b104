// Two clients of the LE world meeting: a peripheral manager advertises and publishes PSMs, a
// central manager finds it by scanning, connects, pairs with it (both asked about one value),
// and opens channels whose far end is the peripheral manager's: bytes over one socketpair, or
// packets relayed by the world; closing either end, and power off, tell the other side.
#include <sys/socket.h>

#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/platform/stream/ByteStream.h>
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

using lxdaemon::LEWorld;
using ErrorRef = Ref<platform::Error>;
using Agent = LXPairingAgentDelegate::Agent;
using Peer = LXPairingAgentDelegate::Peer;

// The host advertises these raw bytes, and the central builds its scan filter from them with
// UUIDWithData, so the two sides cannot drift apart.
const Data kServiceUUID{0xFE, 0xED};

// One pairing request as an agent's delegate received it. A comparison prompt carries the value to
// compare in `passkey`, read as an integer.
struct Prompt {
  Ref<LXPeer> peer;
  int64_t type = -1;
  Value passkey;
};
// How one pairing ended for one side. A failure reported without an error object is stored as -1,
// so it cannot pass for the 0 that means paired.
struct Outcome {
  Ref<LXPeer> peer;
  int64_t errorCode = 0;  // 0: paired
};
// What an open callback delivered. Both members are null when no callback was awaited or none came
// in time, so a null `error` alone does not prove that a channel opened; check `channel` too.
struct Opened {
  Ref<LXL2CAPChannel> channel;
  ErrorRef error;
};

// One side's pairing agent and what it heard.
struct Side {
  Ref<LXPairingAgent> agent;
  Ref<LXPairingAgentDelegate> delegate;  // held weakly by the agent
  // Delegate callbacks hold their own shared pointers to these recorders, so a late callback still
  // has a live recorder to write to after the Side has been reset.
  std::shared_ptr<EventRecorder<Prompt>> prompts = std::make_shared<EventRecorder<Prompt>>();
  std::shared_ptr<EventRecorder<Outcome>> outcomes = std::make_shared<EventRecorder<Outcome>>();

  // Answers every prompt with `accept`; without `programmatic` the system prompt answers.
  void install(const Ref<LXPairingAgent>& a, bool accept, bool programmatic = true) {
    // Installing again replaces agent and delegate but keeps both recorders, so outcomes pile up
    // over several pairings until a test clears them.
    agent = a;
    auto d = std::make_shared<LXPairingAgentDelegate>();
    auto o = outcomes;
    d->peerDidCompletePairing = [o](const Agent&, const Peer& p) { o->add({p, 0}); };
    d->peerDidFailToCompletePairing = [o](const Agent&, const Peer& p, const ErrorRef& e) {
      o->add({p, e ? e->code() : -1});
    };
    // Without programmatic answers the request handler stays unset: `prompts` remains empty and
    // the world's system prompt answer decides for this side.
    if (programmatic) {
      auto pr = prompts;
      d->peerDidRequestPairing = [pr, accept](const Agent& agent, const Peer& p, int64_t type, const Value& passkey) {
        // The prompt is recorded before the answer leaves, so whoever sees an outcome this answer
        // brought about will also find the prompt counted. awaitOutcomes relies on that when it
        // adds up the answers to expect.
        pr->add({p, type, passkey});
        agent->respondToPairingRequest(p, type, accept, nullptr);
      };
    }
    // The member has to own the delegate before this function returns; with the agent's weak
    // reference alone it would die with the local `d` and no callback would arrive.
    delegate = d;
    agent->setDelegate(delegate);
  }
};

// Fixture with both ends in one process: `host` is the peripheral manager known to the world as
// `client`, `central` is the second client, known as `centralClient`. Callbacks only fill
// recorders; the test thread waits on those and does the checking.
class WorldClientsTest : public PeripheralManagerTest {
 protected:
  void SetUp() override {
    PeripheralManagerTest::SetUp();
    // A world with pairing enabled takes the daemon over before either manager is made, so both
    // meet in this one. The short advertising interval keeps the wait for discovery short.
    LEWorld::Options options;
    options.pairing = true;
    options.advertisingInterval = std::chrono::milliseconds(10);
    world = LEWorld::make({}, options);
    daemon().setWorld(world);

    auto d = makeDelegate();
    // The lambdas capture copies of the recorder pointers rather than `this`, so they do not
    // depend on the fixture's lifetime. The central's callbacks below follow the same pattern.
    auto ho = hostOpened;
    auto hc = hostClosed;
    d->didOpenL2CAPChannel = [ho](auto&, const Ref<LXL2CAPChannel>& ch, const ErrorRef& e) { ho->add({ch, e}); };
    d->didCloseL2CAPChannel = [hc](auto&, const Ref<LXL2CAPChannel>& ch) { hc->add(ch); };
    auto pub = published;
    // A failed publish is recorded as PSM 0, which advertiseFindAndConnect then reports as a
    // failure.
    d->didPublishL2CAPChannel = [pub](auto&, uint16_t psm, const ErrorRef& e) { pub->add(e ? 0 : psm); };
    host = start(d);
    ASSERT_TRUE(host);

    centralDelegate = std::make_shared<LXCentralManagerDelegate>();
    auto found = discovered;
    auto connected = connections;
    auto states = centralStates;
    centralDelegate->centralManagerDidUpdateState = [states](const Ref<LXCentralManager>& m) {
      states->add(m->state());
    };
    centralDelegate->didDiscoverPeripheral = [found](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& p,
                                                     const Value::Dictionary& adv, const Value&) {
      found->add({p, adv});
    };
    centralDelegate->didConnectPeripheral = [connected](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& p) {
      connected->add(p);
    };
    central = LXCentralManager::initWithDelegate(centralDelegate, queue, {});
    peripheralDelegate = std::make_shared<LXPeripheralDelegate>();
    auto co = centralOpened;
    auto cc = centralClosed;
    peripheralDelegate->didOpenL2CAPChannel = [co](const Ref<LXPeripheral>&, const Ref<LXL2CAPChannel>& c,
                                                   const ErrorRef& e) {
      co->add({c, e});
    };
    peripheralDelegate->didCloseL2CAPChannel = [cc](const Ref<LXPeripheral>&, const Ref<LXL2CAPChannel>& c) {
      cc->add(c);
    };
    // The first state callback shows that the central has reached the daemon; reading the client
    // list earlier could miss it.
    ASSERT_TRUE(centralStates->waitForCount(1, "the central's state"));
    auto clients = daemon().clients(lxdaemon::kLEAttributeService);
    // The host's id is already known, so the other client of the service is the central.
    // `centralClient` stays 0 if there is none, which the assertion below catches.
    for (const auto& info : clients)
      if (info.id != client) centralClient = info.id;
    ASSERT_NE(centralClient, 0u);
  }
  void TearDown() override {
    // Agents and delegates go first, then the peripheral and the managers, and only then the world
    // they talk to. The base fixture is torn down last, mirroring SetUp.
    hostSide = {};
    centralSide = {};
    peripheral.reset();
    central.reset();
    host.reset();
    daemon().setWorld(nullptr);
    world.reset();
    PeripheralManagerTest::TearDown();
  }

  // The host advertises a name and a service and publishes a PSM; the central finds it by the
  // service, connects and returns the PSM.
  uint16_t advertiseFindAndConnect(bool requiresEncryption, const Value::Dictionary* publishOptions = nullptr,
                                   const Value::Dictionary& connectOptions = {}) {
    // Meant to be called once per test: it reads the first entry of recorders it never clears, so
    // a second call would pick up the results of the first.
    const Value::Dictionary advertisement{
        {LXAdvertisementDataLocalNameKey, Value("Lux Host")},
        {LXAdvertisementDataServiceUUIDsKey, Value(Value::Array{Value(kServiceUUID)})}};
    host->startAdvertising(&advertisement);
    host->publishL2CAPChannel(0, requiresEncryption, publishOptions);
    // A function returning a value cannot use ASSERT, so a timeout is only noted here. The at(0)
    // that follows then throws on the empty list instead of reading past its end.
    EXPECT_TRUE(published->waitForCount(1, "the published PSM"));
    const uint16_t psm = published->values().at(0);
    EXPECT_NE(psm, 0u);
    central->scanForPeripheralsWithServices({Value(LXUUID::UUIDWithData(kServiceUUID))});
    EXPECT_TRUE(discovered->waitForCount(1, "the host's advertisement"));
    auto [p, adv] = discovered->values().at(0);
    EXPECT_EQ(LXArg(adv, LXAdvertisementDataLocalNameKey), Value("Lux Host"));
    // The identifier the central sees is the one the world derives from the host's client id,
    // which proves that the discovered peripheral is this host.
    EXPECT_EQ(p->identifier(), LEWorld::hostIdentifier(client));
    central->stopScan();
    peripheral = p;
    // The delegate is set before connecting, so it is in place for every channel event that
    // follows.
    peripheral->setDelegate(peripheralDelegate);
    central->connectPeripheral(peripheral, connectOptions);
    EXPECT_TRUE(connections->waitForCount(1, "the connection"));
    return psm;
  }

  // Opens `psm` from the central; both ends' channels, or the central's error.
  std::pair<Opened, Opened> open(uint16_t psm, bool packet = false) {
    // Clearing makes entry 0 below belong to this call. It also drops the recorders' references to
    // earlier channels, so a test that wants to keep one open must hold it itself.
    centralOpened->clear();
    hostOpened->clear();
    if (packet)
      peripheral->openPacketL2CAPChannel(psm, 64, {});
    else
      peripheral->openL2CAPChannel(psm);
    Opened atCentral, atHost;
    if (centralOpened->waitForCount(1, "the central's channel")) atCentral = centralOpened->values()[0];
    // After a refusal the host has no channel to report, and waiting for one would use up the
    // whole deadline. For example, error 15 at the central returns at once with an empty host
    // half.
    if (!atCentral.error && hostOpened->waitForCount(1, "the host's channel")) atHost = hostOpened->values()[0];
    return {atCentral, atHost};
  }

  // Both agents answer as told; the central starts the pairing once both registrations are in
  // (they travel on two connections).
  void pair(bool centralAccepts, bool hostAccepts, bool hostProgrammatic = true) {
    for (auto [side, manager, id, accepts, programmatic] :
         {std::tuple{&centralSide, Ref<LXManager>(central), centralClient, centralAccepts, true},
          std::tuple{&hostSide, Ref<LXManager>(host), client, hostAccepts, hostProgrammatic}}) {
      // Making the agent ends with a synchronous round trip: its own registration is in.
      auto agent = manager->sharedPairingAgent();
      // Counted after the agent exists, so the registration made by its creation is not mistaken
      // for the one install causes. Frames accumulate over the test, hence `before + 1` rather
      // than a fixed number.
      const size_t before = world->receivedArgs(id, kLXMsgIdPairingRegister).size();
      side->install(agent, accepts, programmatic);
      ASSERT_TRUE(world->waitForFrames(id, kLXMsgIdPairingRegister, before + 1, kDeadline));
    }
    // Only the central initiates; the host learns of the pairing through its delegate or leaves it
    // to the system prompt.
    centralSide.agent->pairPeer(peripheral);
  }
  // Waits until both outcomes are in and the world has every answer the prompts brought, so
  // no late answer meets the next pairing.
  void awaitOutcomes() {
    ASSERT_TRUE(centralSide.outcomes->waitForCount(1, "the central's outcome"));
    ASSERT_TRUE(hostSide.outcomes->waitForCount(1, "the host's outcome"));
    // waitForFrames counts from the start of the test, so `answers` holds running totals. In the
    // refusal test the host's total goes 1, 2 and then stays 2 for the two cases the system prompt
    // answers.
    answers[0] += centralSide.prompts->count();
    answers[1] += hostSide.prompts->count();
    centralSide.prompts->clear();
    hostSide.prompts->clear();
    ASSERT_TRUE(world->waitForFrames(centralClient, kLXMsgIdPairingResponse, answers[0], kDeadline));
    ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdPairingResponse, answers[1], kDeadline));
  }

  // Writes `text` into one end's output and reads it whole from the other end's input.
  static std::string carry(const Ref<LXL2CAPChannel>& from, const Ref<LXL2CAPChannel>& to, const std::string& text) {
    // One thread plays both ends, so writes and reads alternate: sending a long text whole before
    // reading could fill the transport and stall. A write may take only part of the rest, and
    // `written` remembers where to resume. At the deadline the text received so far is returned,
    // and the caller's comparison fails.
    auto out = from->outputStream();
    auto in = to->inputStream();
    out->open();
    in->open();
    size_t written = 0;
    std::string got;
    uint8_t buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
      if (written < text.size()) {
        const long n = out->write(reinterpret_cast<const uint8_t*>(text.data()) + written, text.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
      }
      // At most 4096 bytes arrive per turn, so the 50000 byte text needs at least 13 reads. Zero
      // or a negative result counts as nothing yet, and the loop tries again until the deadline.
      const long n = in->read(buffer, sizeof buffer);
      if (n > 0)
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      else
        std::this_thread::yield();
    }
    return got;
  }

  Ref<LXPeripheralManager> host;
  Ref<LXCentralManager> central;
  Ref<LXCentralManagerDelegate> centralDelegate;
  Ref<LXPeripheralDelegate> peripheralDelegate;
  Ref<LXPeripheral> peripheral;
  uint64_t centralClient = 0;
  Side hostSide, centralSide;
  size_t answers[2] = {0, 0};  // 14 frames the world had from the central and the host
  std::shared_ptr<EventRecorder<LXManagerState>> centralStates = std::make_shared<EventRecorder<LXManagerState>>();
  std::shared_ptr<EventRecorder<uint16_t>> published = std::make_shared<EventRecorder<uint16_t>>();
  std::shared_ptr<EventRecorder<std::pair<Ref<LXPeripheral>, Value::Dictionary>>> discovered =
      std::make_shared<EventRecorder<std::pair<Ref<LXPeripheral>, Value::Dictionary>>>();
  std::shared_ptr<EventRecorder<Ref<LXPeripheral>>> connections = std::make_shared<EventRecorder<Ref<LXPeripheral>>>();
  std::shared_ptr<EventRecorder<Opened>> centralOpened = std::make_shared<EventRecorder<Opened>>();
  std::shared_ptr<EventRecorder<Opened>> hostOpened = std::make_shared<EventRecorder<Opened>>();
  std::shared_ptr<EventRecorder<Ref<LXL2CAPChannel>>> centralClosed =
      std::make_shared<EventRecorder<Ref<LXL2CAPChannel>>>();
  std::shared_ptr<EventRecorder<Ref<LXL2CAPChannel>>> hostClosed =
      std::make_shared<EventRecorder<Ref<LXL2CAPChannel>>>();
};

TEST_F(WorldClientsTest, BothSidesComparePromptsOfOneValueThenTheEncryptedPsmOpensAndCarriesBytes) {
  const uint16_t psm = advertiseFindAndConnect(/*requiresEncryption=*/true);
  // Not paired yet: the encrypted PSM stays shut.
  auto [refused, none] = open(psm);
  EXPECT_FALSE(refused.channel);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), 15) << "Encryption is insufficient.";

  // Every log line at debug level, private values shown: the compared value never appears.
  platform::log::setPrivateLogging(true);
  // The sink is in place before pairing begins, so the lines logged while the value is created,
  // shown and answered are all searched.
  auto logs = std::make_unique<platform::log::CaptureSink>();
  pair(true, true);
  // awaitOutcomes is not used here because it clears the prompts, which are examined below.
  ASSERT_TRUE(centralSide.outcomes->waitForCount(1, "the central's outcome"));
  ASSERT_TRUE(hostSide.outcomes->waitForCount(1, "the host's outcome"));
  // Callbacks still queued may log too; they have to run before private logging is switched off
  // and the messages are copied.
  ASSERT_TRUE(drainQueue(queue));
  platform::log::setPrivateLogging(false);
  const std::vector<std::string> lines = logs->messages();
  logs.reset();
  ASSERT_EQ(centralSide.prompts->count(), 1u);
  ASSERT_EQ(hostSide.prompts->count(), 1u);
  const Prompt atCentral = centralSide.prompts->values()[0];
  const Prompt atHost = hostSide.prompts->values()[0];
  EXPECT_EQ(atCentral.type, LXPairingTypeComparison);
  EXPECT_EQ(atHost.type, LXPairingTypeComparison);
  ASSERT_TRUE(atCentral.passkey.asInt64());
  EXPECT_EQ(atCentral.passkey, atHost.passkey) << "both sides compare one value";
  const std::string shown = std::to_string(*atCentral.passkey.asInt64());
  if (shown.size() >= 4) {  // shorter values would match unrelated numbers
    for (const std::string& line : lines) EXPECT_EQ(line.find(shown), std::string::npos) << line;
  }
  // Each side is asked about the other.
  EXPECT_EQ(atCentral.peer, peripheral);
  // The host never discovered the central, so the peer is checked by the identifier the world
  // derives from the central's client id.
  EXPECT_EQ(atHost.peer->identifier(), LEWorld::centralIdentifier(centralClient));
  EXPECT_EQ(centralSide.outcomes->values()[0].errorCode, 0);
  EXPECT_EQ(hostSide.outcomes->values()[0].errorCode, 0);
  EXPECT_TRUE(LXPairingAgent::isPeerPaired(peripheral));
  EXPECT_TRUE(LXPairingAgent::isPeerPaired(atHost.peer));
  EXPECT_EQ(centralSide.agent->retrievePairedPeers(), std::vector<Ref<LXPeer>>{peripheral});
  EXPECT_EQ(hostSide.agent->retrievePairedPeers(), std::vector<Ref<LXPeer>>{atHost.peer});

  // The PSM refused above opens now without being published again or reconnected to: pairing alone
  // made the difference.
  auto [mine, theirs] = open(psm);
  ASSERT_FALSE(mine.error);
  ASSERT_TRUE(mine.channel && theirs.channel);
  EXPECT_FALSE(theirs.error);
  EXPECT_FALSE(mine.channel->isPacketBased());
  EXPECT_EQ(theirs.channel->peer(), atHost.peer);
  EXPECT_NE(mine.channel->cid(), theirs.channel->cid());
  const std::string there(50000, 'q');
  EXPECT_EQ(carry(mine.channel, theirs.channel, there), there);
  EXPECT_EQ(carry(theirs.channel, mine.channel, "and back"), "and back");

  // The central lets go (30): the host hears of the close.
  mine = {};
  // The recorder holds a second reference to the channel. Both must go before the central's end is
  // released and the host is told.
  centralOpened->clear();
  ASSERT_TRUE(hostClosed->waitForCount(1, "the host's close"));
  EXPECT_EQ(hostClosed->values()[0], theirs.channel);
}

TEST_F(WorldClientsTest, ARefusalOnEitherSideFailsBoth) {
  struct Case {
    const char* what;
    bool centralAccepts, hostAccepts, hostProgrammatic, systemPromptAccepts;
    bool paired;
  };
  // `systemPromptAccepts` matters only in the rows where `hostProgrammatic` is false; elsewhere
  // the host's delegate answers.
  const Case cases[] = {
      {"the central refuses", false, true, true, true, false},
      {"the host refuses", true, false, true, true, false},
      {"the system prompt accepts for the host", true, true, false, true, true},
      {"the system prompt refuses for the host", true, true, false, false, false},
  };
  advertiseFindAndConnect(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world->setSystemPromptAnswer(c.systemPromptAccepts);
    // The recorders survive each install, so without clearing, entry 0 would still be the previous
    // case's outcome.
    centralSide.outcomes->clear();
    hostSide.outcomes->clear();
    pair(c.centralAccepts, c.hostAccepts, c.hostProgrammatic);
    // Only awaitOutcomes changes `answers`, so reading the total here, even after pair, gives the
    // count before this case. The difference below is the number of prompts the host's delegate
    // saw.
    const size_t hostPrompts = answers[1];
    awaitOutcomes();
    const int64_t expected = c.paired ? 0 : 6;  // the error of result 174, numeric comparison failed
    EXPECT_EQ(centralSide.outcomes->values()[0].errorCode, expected);
    EXPECT_EQ(hostSide.outcomes->values()[0].errorCode, expected);
    EXPECT_EQ(answers[1] - hostPrompts, c.hostProgrammatic ? 1u : 0u);
    EXPECT_EQ(LXPairingAgent::isPeerPaired(peripheral), c.paired);
    // The next case must start unpaired, so a successful pairing is undone. The wait for one
    // unpair frame fits a single paired row; a second such row would need a count of 2.
    if (c.paired) {
      // Unpairing is each side's own: the central forgets the host.
      centralSide.agent->unpairPeer(peripheral);
      ASSERT_TRUE(world->waitForFrames(centralClient, kLXMsgIdUnpairPeer, 1, kDeadline));
      EXPECT_TRUE(centralSide.agent->retrievePairedPeers().empty());
    }
    // Leftover callbacks of this case run now, so they cannot land in the recorders after the next
    // case has cleared them.
    ASSERT_TRUE(drainQueue(queue));
  }
}

TEST_F(WorldClientsTest, AnEncryptedPsmOpensForACentralHoldingTheHostsTemporaryKey) {
  const Data key(16, 0x3C);
  auto agent = host->sharedPairingAgent();
  agent->setGlobalTemporaryLTK(key, 1);
  // The key travels on the host's connection and the open request on the central's, so nothing
  // orders them except this wait.
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdSetTemporaryLTK, 1, kDeadline));
  // No pairing takes place in this test: the central presents the same key bytes as a connect
  // option, and that alone satisfies the encrypted PSM.
  const uint16_t psm = advertiseFindAndConnect(true, nullptr, {{LXConnectPeripheralOptionUseTempLTK, Value(key)}});
  auto [mine, theirs] = open(psm);
  ASSERT_FALSE(mine.error);
  EXPECT_TRUE(theirs.channel);

  // Without the host's key (removed), a second channel is refused.
  agent->removeGlobalTemporaryLTK();
  ASSERT_TRUE(world->waitForFrames(client, kLXMsgIdRemoveTemporaryLTK, 1, kDeadline));
  // The connection is still the one made with the key, so this refusal shows that the key is
  // checked at each open and not just when connecting.
  auto [refused, none] = open(psm);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), 15);
}

TEST_F(WorldClientsTest, PacketsRelayBothWaysAndPowerOffClosesEveryChannelOnBothSides) {
  const uint16_t psm = advertiseFindAndConnect(false);
  auto [packetMine, packetTheirs] = open(psm, /*packet=*/true);
  ASSERT_FALSE(packetMine.error);
  ASSERT_TRUE(packetMine.channel && packetTheirs.channel);
  EXPECT_TRUE(packetMine.channel->isPacketBased());
  EXPECT_TRUE(packetTheirs.channel->isPacketBased());
  // A stream channel on the same PSM lives beside the packet channel. The local variables hold all
  // four ends, so the closes seen later come from the power change and not from a released
  // channel.
  auto [streamMine, streamTheirs] = open(psm);
  ASSERT_TRUE(streamMine.channel && streamTheirs.channel);

  using Reads = EventRecorder<LXL2CAPChannel::PacketList>;
  using Sends = EventRecorder<std::pair<ErrorRef, uint16_t>>;
  struct Direction {
    const char* what;
    Ref<LXL2CAPChannel> from, to;
    Data packet;
  };
  const Direction directions[] = {
      {"central to host", packetMine.channel, packetTheirs.channel, Data{1, 2, 3, 4}},
      {"host to central", packetTheirs.channel, packetMine.channel, Data(300, 0x77)},
  };
  // The reader is registered before the packet is sent, and each direction has fresh recorders, so
  // entry 0 is that direction's own packet.
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.what);
    auto reads = std::make_shared<Reads>();
    d.to->readPacketsWithCompletionHandler([reads](const auto& packets, const auto&) { reads->add(packets); });
    auto sends = std::make_shared<Sends>();
    d.from->sendData(d.packet, [sends](const ErrorRef& e, uint16_t n, uint16_t) { sends->add({e, n}); });
    ASSERT_TRUE(sends->waitForCount(1, "the send's reply"));
    EXPECT_FALSE(sends->values()[0].first);
    // The second value of the reply is the number of bytes sent: 4 for the first direction, 300
    // for the second.
    EXPECT_EQ(sends->values()[0].second, d.packet.size());
    ASSERT_TRUE(reads->waitForCount(1, "the relayed packet"));
    EXPECT_EQ(reads->values()[0], LXL2CAPChannel::PacketList{d.packet});
  }
  EXPECT_EQ(world->relayedPackets(), 2u);
  // Each end counts separately: two channels with two ends make 4. The relay count of 2 is one
  // packet for each direction.
  EXPECT_EQ(world->openChannelCount(), 4u);

  // A reader waiting on the host's end completes when power goes.
  auto waiting = std::make_shared<Reads>();
  // Both packets have been consumed, so this reader has nothing to take and stays pending until
  // the channel closes, when it completes with an empty list.
  packetTheirs.channel->readPacketsWithCompletionHandler([waiting](const auto& p, const auto&) { waiting->add(p); });
  world->setPowerState(4);
  ASSERT_TRUE(centralClosed->waitForCount(2, "the central's closes"));
  ASSERT_TRUE(hostClosed->waitForCount(2, "the host's closes"));
  ASSERT_TRUE(waiting->waitForCount(1, "the waiting reader"));
  EXPECT_TRUE(waiting->values()[0].empty());
  EXPECT_EQ(world->openChannelCount(), 0u);
  const auto centralValues = centralClosed->values();
  const auto hostValues = hostClosed->values();
  // The order of the closes is not fixed, so sets are compared. They also expose a channel
  // reported twice: two equal entries would shrink to one and fail the comparison.
  const std::set<Ref<LXL2CAPChannel>> centralEnds(centralValues.begin(), centralValues.end());
  const std::set<Ref<LXL2CAPChannel>> hostEnds(hostValues.begin(), hostValues.end());
  EXPECT_EQ(centralEnds, (std::set<Ref<LXL2CAPChannel>>{packetMine.channel, streamMine.channel}));
  EXPECT_EQ(hostEnds, (std::set<Ref<LXL2CAPChannel>>{packetTheirs.channel, streamTheirs.channel}));
}

}  // namespace
}  // namespace lxtest
