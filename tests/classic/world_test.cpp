// The classic role end to end against the classic world: consent decided by the world,
// inquiry, connections, and L2CAP and RFCOMM channels whose bytes move over the socketpair
// the world hands over, with every descriptor closed once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <future>
#include <thread>

#include "daemon/world/ClassicWorld.h"
#include <luxwire/platform/consent/Consent.h>
#include "tests/support/ClassicFixture.h"

namespace lxtest {
namespace {

using lxdaemon::ClassicWorld;

// Counts the entries of /proc/self/fd. The total includes "." and ".." and the descriptor opendir
// itself holds, so it is too high by the same amount on each call. Compare two counts and do not
// read one as an exact number. If the directory cannot be opened the result is 0.
size_t openDescriptorCount() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

// The identifier is copied once into a static, so the returned reference stays valid for the whole
// run and does not depend on the temporary device list.
const platform::Uuid& serialAdapter() {
  static const platform::Uuid id = ClassicWorld::defaultDevices()[0].identifier;
  return id;
}

// Runs a real manager against a simulated world behind the daemon in the same process. Tests act
// through the manager and its peers or make the world act as the remote device. They then check
// callbacks, the daemon's frame history and the world's own record of what it received. Since
// answers arrive asynchronously, nearly every check follows a bounded wait.
class ClassicWorldTest : public ::testing::Test {
 protected:
  // The world is attached before any test creates a manager, so the manager's first messages
  // already find it.
  ClassicWorldTest() {
    scope.daemon().setWorld(lxdaemon::kClassicService, world);
  }

  // A manager that went through the world's consent question with a granting service.
  Ref<LXClassicManager> start(bool userSaidYes = true) {
    // The answer is stored under this process's user id before the manager exists, because the
    // manager's start leads to the consent question.
    world->recordConsent(::getuid(), userSaidYes);
    auto manager = LXClassicManager::initWithQueue(queue);
    auto approved = waitUntil([&] { return manager->prvComplete(); });
    // EXPECT is used because the ASSERT macros return void and cannot stand in a function that
    // returns a value.
    EXPECT_TRUE(approved);
    return manager;
  }

  // Waits for a condition the manager's queue makes true (checked after each drain).
  ::testing::AssertionResult waitUntil(const std::function<bool()>& condition) {
    // The condition is tested before the first drain, so one that already holds costs nothing. The
    // limit is 2000 rounds with 5 ms passed to settle, about ten seconds if the rounds use their
    // full time.
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return ::testing::AssertionSuccess();
      // A drain that fails ends the wait at once with its own message, which says more than a
      // timeout would.
      auto drained = settle(queue, std::chrono::milliseconds(5));
      if (!drained) return drained;
    }
    return ::testing::AssertionFailure() << "condition not reached";
  }

  // The serial adapter, connected.
  Ref<LXClassicPeer> connectedAdapter(const Ref<LXClassicManager>& manager) {
    auto connected = std::make_shared<EventRecorder<int64_t>>();
    // The callback is installed before connectPeer so that the answer cannot arrive unobserved.
    manager->setConnectCallback([connected](const Ref<LXClassicPeer>&, int64_t code) { connected->add(code); });
    Ref<LXClassicPeer> peer = manager->retrievePeerWithAddress("00:1B:DC:10:00:01");
    EXPECT_NE(peer, nullptr);
    // The EXPECT above records the failure but does not stop the helper, so the null peer must be
    // caught before it is used.
    if (!peer) return nullptr;
    manager->connectPeer(peer);
    EXPECT_TRUE(connected->waitForCount(1, "the connection"));
    // If the wait above failed the list may be empty; at() then throws instead of reading past its
    // end.
    EXPECT_EQ(connected->values().at(0), 0);
    EXPECT_EQ(peer->state(), 2);
    return peer;
  }

  // Sends the marker (66, which passes the gate always) and waits until the world saw it: every
  // request sent before has reached the daemon then.
  uint16_t nextSentIdAfter(const Ref<LXClassicManager>& manager) {
    // Markers from earlier calls stay in the history, so the wait looks for growth beyond this
    // count and not for the mere presence of a marker.
    const size_t before = framesWithId(kLXMsgIdClassicSecureBluetooth);
    manager->secureBluetooth(false, Data{});
    // On timeout the value 0xFFFF fails a caller's comparison with the marker id. Success means
    // that the daemon has the frame, not that the world has already handled it, so tests that read
    // recorded() wait once more.
    if (!waitUntil([&] { return framesWithId(kLXMsgIdClassicSecureBluetooth) > before; })) return 0xFFFF;
    return kLXMsgIdClassicSecureBluetooth;
  }

  // The history covers the whole test, so callers take a count before an action and compare it
  // with a count afterwards.
  size_t framesWithId(uint16_t msgId) {
    size_t n = 0;
    for (const auto& f : scope.daemon().history()) n += msgIdOf(f) == msgId ? 1 : 0;
    return n;
  }

  // Members are built in this order and destroyed in reverse. The installation takes the consent
  // service and so must follow it; it is then also removed before this reference to the service
  // goes away.
  Ref<platform::consent::TestService> consent = platform::consent::TestService::make();
  platform::consent::Installation installed{consent};
  DaemonScope scope{{lxdaemon::kClassicService}};
  std::shared_ptr<ClassicWorld> world = ClassicWorld::make();
  Ref<platform::Queue> queue = platform::Queue::makeSerial("classicworld.caller");
};

TEST_F(ClassicWorldTest, TheWorldsConsentDecidesResultsRetrievalsAndConnections) {
  // Both answers run against the same world, each with a new manager, and the refusal comes first.
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "the user said yes" : "the user said no");
    auto manager = start(yes);
    ASSERT_TRUE(manager->prvApproved());  // the library's own gate passed: the world decides
    auto found = std::make_shared<EventRecorder<Ref<LXClassicPeer>>>();
    // An inquiry is refused unless the manager is powered on, so the state has to arrive first.
    ASSERT_TRUE(waitUntil([&] { return manager->state() == LXManagerStatePoweredOn; }));
    manager->startInquiryWithOptions({{LXInquiryLengthKey, Value(3)}},
                                     [found](const auto&, const Ref<LXClassicPeer>& p, const auto&) { found->add(p); });
    auto paired = manager->retrievePairedPeersWithOptions({});
    // A refusal by the world shows as an empty list and not as a missing one: the retrieval itself
    // still succeeds.
    ASSERT_TRUE(paired.has_value());
    EXPECT_EQ(paired->size(), yes ? 2u : 0u);
    auto codes = std::make_shared<EventRecorder<int64_t>>();
    manager->setConnectCallback([codes](const Ref<LXClassicPeer>&, int64_t code) { codes->add(code); });
    // The peer is built from its identifier because after a "no" the retrieval gives none, and the
    // connection attempt needs one in both rounds.
    Ref<LXClassicPeer> peer = manager->classicPeerWithInfo({{kLXMsgArgDeviceUUID, Value(serialAdapter())}});
    manager->connectPeer(peer);
    ASSERT_TRUE(codes->waitForCount(1, "the connection answer"));
    EXPECT_EQ(codes->values()[0], yes ? 0 : 10);  // result 17: not allowed
    // In the "no" round the count condition holds from the start, so it is the end of the inquiry
    // that makes a count of zero meaningful.
    ASSERT_TRUE(waitUntil([&] { return !manager->inquiryState() && found->count() >= (yes ? 3u : 0u); }));
    EXPECT_EQ(found->count(), yes ? 3u : 0u);
  }
}

TEST_F(ClassicWorldTest, InquiryFiltersByServiceAndSignal) {
  auto manager = start();
  ASSERT_TRUE(waitUntil([&] { return manager->state() == LXManagerStatePoweredOn; }));
  // The expected names form a set because the order in which devices are reported is not part of
  // the check.
  struct Row {
    Value::Dictionary options;
    std::set<std::string> names;  // names or addresses
  };
  // One device offers service 1101, two pass the -70 threshold and three appear without a filter.
  // The third has no name of its own, so its address is expected in that place.
  const Row rows[] = {
      {{{LXInquiryServicesKey, Value(Value::Array{Value(LXUUID::UUIDWithString("1101"))})}, {LXInquiryLengthKey, Value(4)}},
       {"Bench Serial Adapter"}},
      {{{LXInquiryRSSIThresholdKey, Value(-70)}, {LXInquiryLengthKey, Value(4)}}, {"Bench Serial Adapter", "Studio Headphones"}},
      {{{LXInquiryLengthKey, Value(4)}}, {"Bench Serial Adapter", "Studio Headphones", "00:1B:DC:10:00:03"}},
  };
  for (const Row& row : rows) {
    auto found = std::make_shared<EventRecorder<std::string>>();
    manager->startInquiryWithOptions(row.options, [found](const auto&, const Ref<LXClassicPeer>& p, const auto&) {
      found->add(p->name().value_or("?"));
    });
    // The wait for the inquiry to begin must come before the wait for its end. The state is also
    // false before the start, so the second wait alone could pass at once.
    ASSERT_TRUE(waitUntil([&] { return manager->inquiryState(); }));
    ASSERT_TRUE(waitUntil([&] { return !manager->inquiryState(); }));
    const auto values = found->values();
    EXPECT_EQ(std::set<std::string>(values.begin(), values.end()), row.names);
    // The set above hides repeats; comparing the number of reports with the number of names
    // reveals them.
    EXPECT_EQ(values.size(), row.names.size());  // no duplicates unless asked
    manager->stopInquiry();
  }
  auto repeats = std::make_shared<EventRecorder<std::string>>();
  // The service filter leaves a single matching device, so three reports can only be the same
  // device reported again. The inquiry is infinite and has to be stopped explicitly below.
  manager->startInquiryWithOptions({{LXInquiryServicesKey, Value(Value::Array{Value(LXUUID::UUIDWithString("1101"))})},
                                    {LXInquiryReportDuplicates, Value(true)},
                                    {LXInquiryInfiniteKey, Value(true)}},
                                   [repeats](const auto&, const Ref<LXClassicPeer>& p, const auto&) {
                                     repeats->add(p->name().value_or("?"));
                                   });
  ASSERT_TRUE(repeats->waitForCount(3, "repeated reports"));
  manager->stopInquiry();
}

TEST_F(ClassicWorldTest, ControllerSettersAreReportedBack) {
  auto manager = start();
  ASSERT_TRUE(waitUntil([&] { return manager->powerState() == LXClassicPowerStateOn; }));
  // The returned true does not mean the power is already off. The new state comes back as a report
  // from the daemon, which is why each setter is followed by a wait.
  EXPECT_TRUE(manager->setBTPowerState(false));
  ASSERT_TRUE(waitUntil([&] { return manager->state() == LXManagerStatePoweredOff; }));
  EXPECT_EQ(manager->powerState(), LXClassicPowerStateOff);
  EXPECT_TRUE(manager->setBTPowerState(true));  // 33 passes while off
  ASSERT_TRUE(waitUntil([&] { return manager->state() == LXManagerStatePoweredOn; }));
  manager->setBTDiscoverable(true);
  ASSERT_TRUE(waitUntil([&] { return manager->discoverable(); }));
}

TEST_F(ClassicWorldTest, RFCOMMBytesBothWaysAndOneCloseOfEachDescriptor) {
  auto manager = start();
  Ref<LXClassicPeer> peer = connectedAdapter(manager);
  ASSERT_NE(peer, nullptr);
  const size_t before = openDescriptorCount();  // the link's sockets stay with the manager
  {
    // The inner block limits the life of the recorder, the streams and the received data, so that
    // they are gone before the descriptors are counted again.
    auto opened = std::make_shared<EventRecorder<std::pair<Ref<LXRFCOMMChannel>, int64_t>>>();
    peer->setConnectRFCOMMCallback([opened](const Ref<LXRFCOMMChannel>& c, int64_t code) { opened->add({c, code}); });
    peer->openRFCOMMChannel(3);
    ASSERT_TRUE(opened->waitForCount(1, "the RFCOMM opening"));
    Ref<LXRFCOMMChannel> channel = opened->values()[0].first;
    // The recorder holds a reference to the channel as well. Without this clear, the later reset
    // would not drop the last one and the channel would stay open.
    opened->clear();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(opened->values().size(), 0u);
    EXPECT_EQ(channel->channelID(), 3);
    EXPECT_EQ(channel->mtu(), 1011);
    EXPECT_EQ(channel->serviceUUID()->UUIDString(), "1101");
    EXPECT_NE(channel->description().find("CID: 3, MTU: 1011, outgoing"), std::string::npos);
    // The peer's table must give the same object the callback delivered, not a second wrapper for
    // the same id.
    EXPECT_EQ(peer->channelWithID(3), channel);

    // Echo through the world's end.
    auto input = channel->inputStream();
    auto output = channel->outputStream();
    auto streamQueue = platform::Queue::makeSerial("classicworld.streams");
    auto received = std::make_shared<std::string>();
    auto done = std::make_shared<platform::Semaphore>();
    // This runs on the stream queue and not on the test thread, so the text is shared through a
    // pointer and its completion is signalled. The echo may arrive in several pieces; they are
    // appended until the newline shows that the line is complete.
    input->schedule(streamQueue, [input, received, done](platform::StreamEvent event) {
      if (event != platform::StreamEvent::HasBytesAvailable) return;
      uint8_t buffer[256];
      long n = input->read(buffer, sizeof buffer);
      if (n > 0) received->append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      if (received->find('\n') != std::string::npos) done->signal();
    });
    input->open();
    output->open();
    const std::string line = "hello over rfcomm\n";
    // The write is expected to take all 18 bytes at once, as there is no loop for a remainder.
    ASSERT_EQ(output->write(reinterpret_cast<const uint8_t*>(line.data()), line.size()), static_cast<long>(line.size()));
    ASSERT_TRUE(waitForSignal(*done, "the echo"));
    // The signal is given from inside the handler. Draining the queue lets that handler finish
    // before the test thread reads the text it was filling.
    ASSERT_TRUE(drainQueue(streamQueue));
    EXPECT_EQ(*received, line);

    channel->configureChannelPortParams(9600, 8, 0, 1);
    EXPECT_EQ(channel->baudRate(), 9600u);

    // Released: the descriptor closes and the daemon is asked once to close the channel.
    const size_t closesBefore = framesWithId(kLXMsgIdClassicCloseRFCOMMChannel);
    // The handler is taken off its queue first, so it does not run while the release closes the
    // channel beneath it.
    input->unschedule();
    // This drops the test's last reference. `input` is deliberately still held, to check what a
    // surviving stream does after the channel is gone.
    channel.reset();
    ASSERT_TRUE(waitUntil([&] { return world->openChannelCount() == 0; }));
    // Exactly one more close frame is expected; a second would mean that the release and another
    // path both closed the channel.
    EXPECT_EQ(framesWithId(kLXMsgIdClassicCloseRFCOMMChannel), closesBefore + 1);
    EXPECT_TRUE(peer->RFCOMMChannels().empty());
    EXPECT_EQ(input->status(), platform::StreamStatus::Closed);  // a stream still held fails
    uint8_t byte;
    // A read on the closed stream may return 0 or a negative number, but it must not deliver a
    // byte.
    EXPECT_LE(input->read(&byte, 1), 0);
    world->drain();
    auto recorded = world->recorded();
    ASSERT_FALSE(recorded.empty());
    // The port parameters are still the last thing the world recorded, even though the channel has
    // been closed since.
    EXPECT_EQ(recorded.back().second.at(kLXMsgArgRFCOMMBaudRate), Value(9600));
  }
  world->drain();
  // Descriptors are released asynchronously, so the count is polled until it returns to the level
  // taken after connecting. Both numbers are printed if it does not.
  ASSERT_TRUE(waitUntil([&] { return openDescriptorCount() == before; })) << openDescriptorCount() << " vs " << before;
}

TEST_F(ClassicWorldTest, OpeningsWithoutADescriptorGiveNoChannelAndAFailure) {
  auto manager = start();
  Ref<LXClassicPeer> peer = connectedAdapter(manager);
  const size_t before = openDescriptorCount();
  {
    auto rfcomm = std::make_shared<EventRecorder<std::pair<Ref<LXRFCOMMChannel>, int64_t>>>();
    auto l2cap = std::make_shared<EventRecorder<std::pair<Ref<LXL2CAPChannel>, int64_t>>>();
    peer->setConnectRFCOMMCallback([rfcomm](const Ref<LXRFCOMMChannel>& c, int64_t code) { rfcomm->add({c, code}); });
    peer->setConnectL2CAPCallback([l2cap](const Ref<LXL2CAPChannel>& c, int64_t code) { l2cap->add({c, code}); });
    // Counts the finished rounds. The recorders are never cleared here, so round n waits for the
    // nth answer and reads it with back().
    size_t n = 0;
    for (auto kind : {ClassicWorld::SocketKind::None, ClassicWorld::SocketKind::Integer, ClassicWorld::SocketKind::Uuid}) {
      // The kind applies to the openings that follow, so it is set before both channels are
      // requested.
      world->setSocketKind(kind);
      ++n;
      // The close counts are taken again in each round, so that each kind must produce its own
      // closes.
      const size_t rfcommCloses = framesWithId(kLXMsgIdClassicCloseRFCOMMChannel);
      const size_t l2capCloses = framesWithId(kLXMsgIdL2CAPClose);
      peer->openRFCOMMChannel(3);
      peer->openL2CAPChannel(0x1001);
      ASSERT_TRUE(rfcomm->waitForCount(n, "the RFCOMM opening"));
      ASSERT_TRUE(l2cap->waitForCount(n, "the L2CAP opening"));
      EXPECT_EQ(rfcomm->values().back().first, nullptr);
      // The caller gets a failure code although the daemon did answer: 30 for RFCOMM and 26 for
      // L2CAP, the codes that results 1903 and 1805 translate to.
      EXPECT_EQ(rfcomm->values().back().second, 30);
      EXPECT_EQ(l2cap->values().back().first, nullptr);
      EXPECT_EQ(l2cap->values().back().second, 26);
      // The half-made RFCOMM channel's release, and the refused L2CAP opening, close the
      // daemon's side.
      ASSERT_TRUE(waitUntil([&] {
        // The closes may reach the daemon after the callbacks have run, so they are waited for.
        // Without them the daemon would keep a channel open that the client never received.
        return framesWithId(kLXMsgIdClassicCloseRFCOMMChannel) == rfcommCloses + 1 &&
               framesWithId(kLXMsgIdL2CAPClose) == l2capCloses + 1;
      }));
    }
    // A daemon failure: no channel, the failure's code.
    world->setSocketKind(ClassicWorld::SocketKind::Descriptor);
    peer->openRFCOMMChannel(7);  // no such service on the device
    // Three answers came from the loop above, so this refusal is the fourth.
    ASSERT_TRUE(rfcomm->waitForCount(4, "the refused opening"));
    EXPECT_EQ(rfcomm->values().back().first, nullptr);
    EXPECT_EQ(rfcomm->values().back().second, 27);  // result 1900
    // Failed openings must leave no entry behind, or a later lookup by id or PSM would find a dead
    // channel.
    EXPECT_TRUE(peer->RFCOMMChannels().empty());
    EXPECT_TRUE(peer->L2CAPChannels().empty());
  }
  world->drain();
  ASSERT_TRUE(waitUntil([&] { return openDescriptorCount() == before; })) << openDescriptorCount() << " vs " << before;
}

TEST_F(ClassicWorldTest, ARemoteCloseMarksTheChannelSoItsReleaseClosesNoNewerOne) {
  auto manager = start();
  Ref<LXClassicPeer> peer = connectedAdapter(manager);
  auto rfcomm = std::make_shared<EventRecorder<Ref<LXRFCOMMChannel>>>();
  auto rfcommClosed = std::make_shared<EventRecorder<std::pair<Ref<LXRFCOMMChannel>, int64_t>>>();
  auto l2cap = std::make_shared<EventRecorder<Ref<LXL2CAPChannel>>>();
  auto l2capClosed = std::make_shared<EventRecorder<Ref<LXL2CAPChannel>>>();
  peer->setConnectRFCOMMCallback([rfcomm](const Ref<LXRFCOMMChannel>& c, int64_t) { rfcomm->add(c); });
  peer->setDisconnectRFCOMMCallback(
      [rfcommClosed](const Ref<LXRFCOMMChannel>& c, int64_t code) { rfcommClosed->add({c, code}); });
  peer->setConnectL2CAPCallback([l2cap](const Ref<LXL2CAPChannel>& c, int64_t) { l2cap->add(c); });
  peer->setDisconnectL2CAPCallback([l2capClosed](const Ref<LXL2CAPChannel>& c, int64_t) { l2capClosed->add(c); });

  peer->openRFCOMMChannel(3);
  peer->openL2CAPChannel(0x1001);
  ASSERT_TRUE(rfcomm->waitForCount(1, "the RFCOMM channel"));
  ASSERT_TRUE(l2cap->waitForCount(1, "the L2CAP channel"));
  // From here the test holds the channels itself, and the recorders are cleared so that they keep
  // no further references. The releases below depend on that.
  Ref<LXRFCOMMChannel> channel = rfcomm->values()[0];
  Ref<LXL2CAPChannel> l2capChannel = l2cap->values()[0];
  rfcomm->clear();
  l2cap->clear();
  ASSERT_NE(l2capChannel, nullptr);
  EXPECT_EQ(l2capChannel->serviceUUID()->UUIDString(), "6A1D1001-3C44-4B1E-8D27-5C0B1E2F3A10");
  EXPECT_EQ(peer->channelWithPSM(0x1001), l2capChannel);

  // Both closings start at the remote end; the client has asked for nothing.
  world->closeRemoteRFCOMM(serialAdapter(), 3);
  world->closeRemoteL2CAP(serialAdapter(), 0x1001);
  ASSERT_TRUE(rfcommClosed->waitForCount(1, "the RFCOMM closing"));
  ASSERT_TRUE(l2capClosed->waitForCount(1, "the L2CAP closing"));
  // The closing callback receives the very object that was opened, so a caller can match it by
  // reference.
  EXPECT_EQ(rfcommClosed->values()[0].first, channel);
  EXPECT_EQ(rfcommClosed->values()[0].second, 0);
  // This mark is what keeps the later release silent towards the daemon.
  EXPECT_TRUE(channel->closedByDaemon());
  EXPECT_TRUE(l2capChannel->closedByDaemon());
  EXPECT_TRUE(peer->RFCOMMChannels().empty());
  // The closing events handed over references too. They must go before the resets below, or the
  // channels would outlive them.
  rfcommClosed->clear();
  l2capClosed->clear();

  const size_t rfcommCloses = framesWithId(kLXMsgIdClassicCloseRFCOMMChannel);
  const size_t l2capCloses = framesWithId(kLXMsgIdL2CAPClose);
  channel.reset();
  l2capChannel.reset();
  // The marker is sent after the releases, so once it has arrived any close they had sent would
  // already be in the history. The two equal counts below then prove that there was none. A late
  // close names only the channel number, and could hit a newer channel using the same one.
  EXPECT_EQ(nextSentIdAfter(manager), kLXMsgIdClassicSecureBluetooth);
  EXPECT_EQ(framesWithId(kLXMsgIdClassicCloseRFCOMMChannel), rfcommCloses);
  EXPECT_EQ(framesWithId(kLXMsgIdL2CAPClose), l2capCloses);

  // A close event for a channel not in the table: logged, the callback gets no channel.
  platform::log::CaptureSink capture;
  world->closeRemoteRFCOMM(serialAdapter(), 3);  // the world has none open: nothing is sent
  peer->closeRFCOMMChannel(3);                    // the world answers 63 with a failure
  ASSERT_TRUE(rfcommClosed->waitForCount(1, "the stray closing"));
  // The callback still runs for an unknown channel, so its channel argument can be null and
  // handlers must allow for that.
  EXPECT_EQ(rfcommClosed->values()[0].first, nullptr);
  EXPECT_EQ(rfcommClosed->values()[0].second, 28);  // result 1901
  EXPECT_TRUE(capture.contains("No known channel on "));
}

TEST_F(ClassicWorldTest, IncomingChannelsAndEventsWhileNotConnected) {
  auto manager = start();
  Ref<LXClassicPeer> peer = connectedAdapter(manager);
  auto rfcomm = std::make_shared<EventRecorder<Ref<LXRFCOMMChannel>>>();
  peer->setConnectRFCOMMCallback([rfcomm](const Ref<LXRFCOMMChannel>& c, int64_t) { rfcomm->add(c); });
  // The client opens nothing here. An incoming channel arrives through the same callback as an
  // outgoing one and differs by isIncoming.
  world->openIncomingRFCOMM(serialAdapter(), 3);
  ASSERT_TRUE(rfcomm->waitForCount(1, "the incoming channel"));
  EXPECT_TRUE(rfcomm->values()[0]->isIncoming());
  rfcomm->clear();

  // The device drops the link: events for its channels are dropped until it reconnects.
  world->remoteDisconnect(serialAdapter());
  // The client must have seen the disconnection before the next event is produced, or that event
  // would still count as one for a connected peer.
  ASSERT_TRUE(waitUntil([&] { return peer->state() == 0; }));
  platform::log::CaptureSink capture;
  world->openIncomingRFCOMM(serialAdapter(), 3);
  // The log line is the only sign that the event arrived and was dropped. Waiting for it gives the
  // zero count below its meaning.
  ASSERT_TRUE(waitForLog(capture, "is not connected, ignoring message: 62"));
  EXPECT_EQ(rfcomm->count(), 0u);
}

// Updates are applied while the test thread reads the same peer and replaces handlers. The values
// read in between are ignored, as they may come from any update; only the final state is checked.
TEST_F(ClassicWorldTest, UpdatesArriveWhileTheCallerReadsAndSetsHandlers) {
  auto manager = start();
  Ref<LXClassicPeer> peer = connectedAdapter(manager);
  constexpr int kUpdates = 200;
  for (int i = 0; i < kUpdates; ++i)
    world->pushPeerUpdate(serialAdapter(), {{kLXMsgArgBatteryPercent, Value(i % 100)},
                                            {kLXMsgArgName, Value("Adapter " + std::to_string(i))},
                                            {kLXMsgArgRssi, Value(-40 - i % 10)}});
  for (int i = 0; i < kUpdates; ++i) {
    (void)peer->name();
    (void)peer->batteryPercentSingle();
    (void)peer->RSSI();
    (void)peer->description();
    peer->setConnectRFCOMMCallback([](const Ref<LXRFCOMMChannel>&, int64_t) {});
    manager->setConnectionStatusHandler([](const Ref<LXClassicPeer>&, int64_t) {});
  }
  // Updates keep their order, so the name from the last one, i = 199, means that all have been
  // applied. Its battery value is 199 % 100 = 99.
  ASSERT_TRUE(waitUntil([&] { return peer->name() == std::optional<std::string>("Adapter 199"); }));
  EXPECT_EQ(peer->batteryPercentSingle(), 99);
}

// ---- Accessory settings ----

// The maker's headphones, connected.
Ref<LXClassicPeer> connectedHeadphones(const Ref<LXClassicManager>& manager) {
  // Does for the headphones what connectedAdapter does for the serial adapter, with the callback
  // again installed before the connection is requested.
  auto connected = std::make_shared<EventRecorder<int64_t>>();
  manager->setConnectCallback([connected](const Ref<LXClassicPeer>&, int64_t code) { connected->add(code); });
  Ref<LXClassicPeer> peer = manager->retrievePeerWithAddress("00:1B:DC:10:00:02");
  EXPECT_NE(peer, nullptr);
  if (!peer) return nullptr;
  manager->connectPeer(peer);
  EXPECT_TRUE(connected->waitForCount(1, "the connection"));
  return peer;
}

// What message 48 carries for `row` set to `v`, the other members at the peer's values.
Value::Dictionary expectedSettingArgs(const Ref<LXClassicPeer>& p, LXClassicPeerSetting field, uint64_t v) {
  using S = LXClassicSettingSend;
  using F = LXClassicPeerSetting;
  // The enum value is used directly as an index, so the order of the enum and of the table rows
  // must stay the same.
  const auto& row = lx_classic_detail::kSettingFields[static_cast<size_t>(field)];
  // Gives the new value for the field under test and the peer's present value for any other.
  // Grouped settings need this because they send their neighbours along.
  auto cur = [&](F f) { return f == field ? v : p->setting(f); };
  switch (row.send) {
    // A flag travels as the integer 0 or 1, not as a boolean value.
    case S::Bool: return {{row.key, Value(int64_t{v != 0})}};
    case S::Unsigned8: return {{row.key, Value(static_cast<int64_t>(v & 0xFF))}};
    // The low byte is read as signed: 0xFF is expected as -1 and 0x80 as -128.
    case S::Signed8: return {{row.key, Value(static_cast<int64_t>(static_cast<int8_t>(v)))}};
    case S::Unsigned32: return {{row.key, Value(static_cast<int64_t>(v))}};
    // A change to any one of the four equalizer members sends all four together.
    case S::EQGroup:
      return {{kLXMsgArgEQModeEnabled, Value(static_cast<int64_t>(cur(F::EQConfigEnabled)))},
              {kLXMsgArgEQTreble, Value(static_cast<int64_t>(cur(F::EQConfigTreble)))},
              {kLXMsgArgEQMid, Value(static_cast<int64_t>(cur(F::EQConfigMid)))},
              {kLXMsgArgEQBass, Value(static_cast<int64_t>(cur(F::EQConfigBass)))}};
    case S::ClickHoldPair:
      // The left side takes the high byte. With the accessory's starting values, left 1 and right
      // 2, the result is 0x0102, or 258.
      return {{kLXMsgArgClickHoldMode, Value(static_cast<int64_t>((cur(F::ClickHoldModeLeft) << 8) | cur(F::ClickHoldModeRight)))}};
    // The right side is cut to 8 bits so that it cannot spill into the left: left 2 with right
    // 0x1FF gives 0x2FF, where the uncut value would give 0x3FF.
    case S::DoubleTapPair:
      return {{kLXMsgArgDoubleTapActionEx,
               Value(static_cast<int64_t>((cur(F::DoubleTapActionLeft) << 8) | (cur(F::DoubleTapActionRight) & 0xFF)))}};
    case S::None: break;
  }
  return {};
}

// Every setter: what the accessory received at 0, the sign boundary and the largest value of
// the width, the field and one notice afterwards; the accessory's 51 then changes nothing.
TEST_F(ClassicWorldTest, EverySettingReachesTheAccessory) {
  auto manager = start();
  auto peer = connectedHeadphones(manager);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->listeningMode(), 1);  // the accessory's own values came with its info
  EXPECT_EQ(peer->clickHoldModeLeft(), 1);
  EXPECT_EQ(peer->clickHoldModeRight(), 2);
  EXPECT_EQ(peer->getConnectedServices(), 0x3u);
  // The accessory takes each value without answering: no update races the next setter.
  world->setSettingAnswer(ClassicWorld::SettingAnswer::Silent);
  for (size_t i = 0; i < lx_classic_detail::kSettingFields.size(); ++i) {
    const auto field = static_cast<LXClassicPeerSetting>(i);
    const auto& row = lx_classic_detail::kSettingFields[i];
    // Right of the double-tap pair comes back in 8 bits: its own test below.
    const uint8_t bits = field == LXClassicPeerSetting::DoubleTapActionRight ? 8 : row.width;
    // For a width of 8 these are 0xFF, 0x80, 0 and 0x7F, the places where a wrong mask or sign
    // would show. A one-bit field gets 1, 0, 0, 1, and its repeated 0 is skipped below.
    const uint64_t values[] = {bits == 1 ? 1 : lx_classic_detail::maskOf(bits), bits == 1 ? 0 : uint64_t{1} << (bits - 1),
                               0, uint64_t{bits == 1 ? 1u : 0x7Fu}};
    for (uint64_t v : values) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(v));
      // Setting an equal value sends nothing, so without this skip the wait for a new record would
      // run into its limit.
      if (peer->setting(field) == v) continue;
      const Value::Dictionary expected = expectedSettingArgs(peer, field, v);
      const size_t before = world->recorded().size();
      NoticeCounter notices(peer, row.name);
      peer->setSetting(field, v);
      // The field and its notice are there as soon as the setter returns, without waiting for the
      // accessory.
      EXPECT_EQ(peer->setting(field), v);
      EXPECT_EQ(notices.count(), 1u);
      ASSERT_TRUE(waitUntil([&] { return world->recorded().size() > before; }));
      const auto recorded = world->recorded();
      ASSERT_EQ(recorded.size(), before + 1);
      Value::Dictionary got = recorded.back().second;
      EXPECT_EQ(recorded.back().first, kLXMsgIdClassicPeerSetting);
      // The device identifier is checked for presence and then removed, because the expected
      // dictionary holds the setting's own keys only.
      EXPECT_EQ(got.count(kLXMsgArgDeviceUUID), 1u);
      got.erase(kLXMsgArgDeviceUUID);
      EXPECT_EQ(Value(got), Value(expected));
      // Checked again once the world has the message: the delivery must neither change the value
      // nor raise a second notice.
      EXPECT_EQ(peer->setting(field), v);
      EXPECT_EQ(notices.count(), 1u);
    }
  }
  // An equal value: nothing sent, nobody notified.
  const size_t before = world->recorded().size();
  NoticeCounter notices(peer, "micMode");
  peer->setMicMode(peer->micMode());
  nextSentIdAfter(manager);
  // The daemon has the marker; wait until the world has handled it too.
  ASSERT_TRUE(waitUntil([&] {
    auto r = world->recorded();
    return r.size() > before && r.back().first == kLXMsgIdClassicSecureBluetooth;
  }));
  EXPECT_EQ(world->recorded().size(), before + 1);  // the marker only
  EXPECT_EQ(world->recorded().back().first, kLXMsgIdClassicSecureBluetooth);
  EXPECT_EQ(notices.count(), 0u);
}

TEST_F(ClassicWorldTest, SettingsToADisconnectedPeerAndAnOrphan) {
  auto manager = start();
  Ref<LXClassicPeer> peer = manager->retrievePeerWithAddress("00:1B:DC:10:00:02");
  ASSERT_NE(peer, nullptr);
  platform::log::CaptureSink capture;
  const uint8_t before = peer->micMode();
  // The peer was retrieved but never connected. The setter logs this, yet it stores the value and
  // the message still goes out, as the record before the marker shows below.
  peer->setMicMode(static_cast<uint8_t>(before + 1));
  EXPECT_TRUE(capture.contains("can only accept commands while in the connected state"));
  EXPECT_EQ(peer->getConnectedServices(), 0u);  // not connected: nothing sent
  EXPECT_TRUE(capture.contains("is not connected"));
  nextSentIdAfter(manager);
  // The daemon has the marker; wait until the world has handled it too.
  ASSERT_TRUE(waitUntil([&] {
    auto r = world->recorded();
    return r.size() >= 2u && r.back().first == kLXMsgIdClassicSecureBluetooth;
  }));
  EXPECT_EQ(world->recorded()[world->recorded().size() - 2].first, kLXMsgIdClassicPeerSetting);  // recorded only
  EXPECT_EQ(peer->micMode(), before + 1);

  peer->setOrphan();
  // The baseline is taken after the peer became an orphan. From then on a setter still changes the
  // local field but must send nothing.
  const size_t sent = world->recorded().size();
  peer->setMicMode(static_cast<uint8_t>(before + 2));
  EXPECT_TRUE(capture.contains("is not a valid peer"));
  EXPECT_EQ(peer->micMode(), before + 2);  // stored all the same
  EXPECT_EQ(world->recorded().size(), sent);
}

TEST_F(ClassicWorldTest, ConnectedServicesAnswers) {
  auto manager = start();
  auto peer = connectedHeadphones(manager);
  ASSERT_NE(peer, nullptr);
  struct Case {
    ClassicWorld::ConnectedServicesAnswer answer;
    uint32_t mask;
  };
  // An answer without the key and one of the wrong kind both read as 0, so a caller cannot tell a
  // malformed answer from a device with no connected services.
  for (Case c : {Case{ClassicWorld::ConnectedServicesAnswer::Mask, 3}, Case{ClassicWorld::ConnectedServicesAnswer::NoKey, 0},
                 Case{ClassicWorld::ConnectedServicesAnswer::OtherKind, 0}}) {
    world->setConnectedServicesAnswer(c.answer);
    EXPECT_EQ(peer->getConnectedServices(), c.mask);
  }
  world->setConnectedServicesAnswer(ClassicWorld::ConnectedServicesAnswer::Mask);
}

TEST(ClassicPeerName, Cleaning) {
  struct Case {
    std::string in, out;
  };
  // The limit is 248 bytes. The 246 letters and one two-byte character fill it exactly, and the
  // second such character would make 250, so it is dropped whole.
  const std::string longName = std::string(246, 'a') + "\xC3\xA9\xC3\xA9";  // 250 bytes
  // Spaces at the ends are kept, unlike controls and format characters. Some literals are split in
  // two because a hexadecimal escape takes in every hex digit that follows: "\x8D" directly before
  // "B" would be read as one longer escape.
  const Case cases[] = {
      {"\tName\r\n", "Name"},
      {"  Name", "  Name"},
      {"\nName\xE2\x80\xA8", "Name"},
      {"\xC2\x85Name\xE2\x80\xA9", "Name"},
      {"\xE2\x80\x8BName\xEF\xBB\xBF", "Name"},   // format characters at both ends
      {"\x7FName\x1B", "Name"},                    // controls
      {"\r\n\xE2\x80\x8E Name \xE2\x80\x8F\n", " Name "},
      {"Na\tme", "Na\tme"},                        // inner characters stay
      {"A\xE2\x80\x8D" "B", "A\xE2\x80\x8D" "B"},  // joiner kept
      {"\xE2\x80\xAB" "abc\xE2\x80\xAC", "abc"},   // embeddings at the ends are format characters
      {"x\xE2\x80\xAB" "abc\xE2\x80\xAC" "y", "x\xE2\x80\xAB" "abc\xE2\x80\xAC" "y"},
      {"evil\xE2\x80\xAE" "gpj.exe", "evilgpj.exe"},  // overrides removed
      {"a\xE2\x80\xAD" "b", "ab"},
      {longName, std::string(246, 'a') + "\xC3\xA9"},  // 248 bytes, never half a character
      {"", ""},
  };
  // PrintToString escapes unprintable bytes, so a failing case can be recognised although many of
  // these characters are invisible.
  for (const Case& c : cases) EXPECT_EQ(LXClassicPeerCleanName(c.in), c.out) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace lxtest
