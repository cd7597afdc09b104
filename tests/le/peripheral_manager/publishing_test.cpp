// L2CAP channel publishing of the peripheral manager against the stand-in daemon's LE world:
// the publish forms, the published and unpublished reports, and the channels centrals open,
// over a real socket pair or in packet mode, including reports that arrive after the central
// cache emptied and channels that cannot be made.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXL2CAPChannel.h>
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

using platform::log::CaptureSink;
using ErrorRef = Ref<platform::Error>;
using Dict = Value::Dictionary;

size_t openDescriptorCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class PublishingTest : public PeripheralManagerTest {
 protected:
  struct Opened {
    Ref<LXL2CAPChannel> channel;
    ErrorRef error;
  };
  struct Psm {
    uint16_t psm;
    ErrorRef error;
  };

  Ref<LXPeripheralManager> startPublisher() {
    auto d = makeDelegate();
    auto p = published, u = unpublished;
    auto o = opened;
    auto c = closed;
    d->didPublishL2CAPChannel = [p](auto&, uint16_t psm, const ErrorRef& e) { p->add({psm, e}); };
    d->didUnpublishL2CAPChannel = [u](auto&, uint16_t psm, const ErrorRef& e) { u->add({psm, e}); };
    d->didOpenL2CAPChannel = [o](auto&, const Ref<LXL2CAPChannel>& ch, const ErrorRef& e) { o->add({ch, e}); };
    d->didCloseL2CAPChannel = [c](auto&, const Ref<LXL2CAPChannel>& ch) { c->add(ch); };
    return start(d);
  }

  // The arguments of the next frame of `msgId` the manager sent, as the world received them.
  Value sent(uint16_t msgId) {
    const size_t n = ++seen_[msgId];
    if (!world->waitForFrames(client, msgId, n, kDeadline)) return Value();
    return LXIpcCreateObObjectWithIpcObject(world->receivedArgs(client, msgId)[n - 1]);
  }
  bool nothingSent(uint16_t msgId) {
    return barrier() && !world->waitForFrames(client, msgId, seen_[msgId] + 1, std::chrono::milliseconds(0));
  }

  // Message 27 for central `n` with a socket of a fresh pair (the test keeps the other end) or,
  // with `packet`, the packet-mode marker.
  int pushOpened(uint8_t n, uint16_t psm, uint16_t cid, bool packet = false) {
    Dict info{{kLXMsgArgDeviceUUID, Value(centralId(n))}, {kLXMsgArgPSM, Value(psm)}, {kLXMsgArgCID, Value(cid)},
              {kLXMsgArgOutMTU, Value(512)},         {kLXMsgArgResult, Value(0)}};
    if (packet) {
      info.emplace(kLXMsgArgSocket, Value(-1));
      push(kLXMsgIdL2CAPChannelOpened, info);
      return -1;
    }
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    IpcValue message = managerMessage(kLXMsgIdL2CAPChannelOpened, info);
    message.getMutable(kLXMsgArgs)->set(kLXMsgArgSocket, IpcValue::adoptFd(ends[1]));
    daemon().push(client, message);
    return ends[0];
  }
  // The channel of the one open report pushed since the last call (its error must be none).
  Ref<LXL2CAPChannel> nextOpened() {
    if (!opened->waitForCount(1, "the opened channel")) return nullptr;
    const Opened o = opened->values()[0];
    opened->clear();
    EXPECT_FALSE(o.error);
    return o.channel;
  }

  std::shared_ptr<EventRecorder<Psm>> published = std::make_shared<EventRecorder<Psm>>();
  std::shared_ptr<EventRecorder<Psm>> unpublished = std::make_shared<EventRecorder<Psm>>();
  std::shared_ptr<EventRecorder<Opened>> opened = std::make_shared<EventRecorder<Opened>>();
  std::shared_ptr<EventRecorder<Ref<LXL2CAPChannel>>> closed = std::make_shared<EventRecorder<Ref<LXL2CAPChannel>>>();

 private:
  std::map<uint16_t, size_t> seen_;
};

TEST_F(PublishingTest, EveryPublishFormSendsItsPsmEncryptionAndOptions) {
  auto m = startPublisher();
  const Dict custom{{"kLXCustom", Value(7)}};
  const Dict packetKeys{{kLXManagerRequiresPacketBasedLEL2CAPInterface, Value(true)},
                        {kLXL2CAPChannelMaxIncomingPayloadSize, Value(1000)}};
  Dict customPacket = packetKeys;
  customPacket.emplace("kLXCustom", Value(7));
  struct Case {
    const char* name;
    std::function<void()> call;
    uint16_t psm;
    bool encryption;
    Dict options;
  };
  const Case cases[] = {
      {"psm, encryption, options", [&] { m->publishL2CAPChannel(0x91, true, &custom); }, 0x91, true, custom},
      {"psm, encryption, no options", [&] { m->publishL2CAPChannel(0x92, false, nullptr); }, 0x92, false, {}},
      {"psm, encryption", [&] { m->publishL2CAPChannel(0x93, true); }, 0x93, true, {}},
      {"encryption only", [&] { m->publishL2CAPChannelWithEncryption(true); }, 0, true, {}},
      {"priority", [&] { m->publishL2CAPChannelPriority(0x94, false, -3); }, 0x94, false,
       {{kLXL2CAPChannelPriority, Value(-3)}}},
      {"encryption and priority", [&] { m->publishL2CAPChannelWithEncryptionPriority(false, 2); }, 0, false,
       {{kLXL2CAPChannelPriority, Value(2)}}},
      {"packet, no options", [&] { m->publishPacketL2CAPChannel(0x95, false, 1000, nullptr); }, 0x95, false, packetKeys},
      {"packet, options", [&] { m->publishPacketL2CAPChannel(0x96, true, 1000, &custom); }, 0x96, true, customPacket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSink logs;
    c.call();
    EXPECT_EQ(sent(kLXMsgIdPublishL2CAPChannel),
              Value(Dict{{kLXMsgArgPSM, Value(c.psm)},
                         {kLXMsgArgRequiresEncryption, Value(c.encryption)},
                         {kLXMsgArgOptions, Value(c.options)}}));
    EXPECT_TRUE(logs.contains(platform::format("Publish L2CAP channel with psm : %u and encryptionRequirement:%d",
                                               c.psm, c.encryption)));
  }

  m->unpublishL2CAPChannel(0x91);
  EXPECT_EQ(sent(kLXMsgIdUnpublishL2CAPChannel), Value(Dict{{kLXMsgArgPSM, Value(0x91)}}));
  {
    platform::ScopedAssertionMode throwing(platform::AssertionMode::Throw);
    EXPECT_THROW(m->unpublishL2CAPChannel(0), platform::AssertionFailure);
  }
  EXPECT_TRUE(nothingSent(kLXMsgIdUnpublishL2CAPChannel));

  // Both requests pass the gate in PoweredOn and Restricted only.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  CaptureSink logs;
  m->publishL2CAPChannel(0x97, false);
  m->unpublishL2CAPChannel(0x97);
  EXPECT_TRUE(nothingSent(kLXMsgIdPublishL2CAPChannel));
  EXPECT_TRUE(nothingSent(kLXMsgIdUnpublishL2CAPChannel));
  EXPECT_TRUE(logs.contains("can only accept this command while in the powered on state"));
}

TEST_F(PublishingTest, TheWorldConfirmsPublishingAndRefusesATakenPsm) {
  auto m = startPublisher();
  m->publishL2CAPChannelWithEncryption(false);  // the world picks the first dynamic PSM
  m->publishL2CAPChannel(0xA0, false);
  m->publishL2CAPChannel(0xA0, true);  // taken
  ASSERT_TRUE(published->waitForCount(3, "three publish reports"));
  const auto p = published->values();
  EXPECT_EQ(p[0].psm, 0x80);
  EXPECT_FALSE(p[0].error);
  EXPECT_EQ(p[1].psm, 0xA0);
  EXPECT_FALSE(p[1].error);
  EXPECT_EQ(p[2].psm, 0xA0);
  ASSERT_TRUE(p[2].error);
  EXPECT_EQ(p[2].error->code(), LXError::errorWithResult(kLXResultL2CAPInvalidPSM)->code());

  CaptureSink logs;
  m->unpublishL2CAPChannel(0xA0);
  m->unpublishL2CAPChannel(0xA1);  // never published
  ASSERT_TRUE(unpublished->waitForCount(2, "two unpublish reports"));
  EXPECT_EQ(unpublished->values()[0].psm, 0xA0);
  EXPECT_FALSE(unpublished->values()[0].error);
  EXPECT_EQ(unpublished->values()[1].psm, 0xA1);
  EXPECT_TRUE(unpublished->values()[1].error);
  EXPECT_TRUE(logs.contains("l2CAP channel unpublished : psm : 160, result : 0"));
  EXPECT_TRUE(logs.contains("l2CAP channel unpublished : psm : 161, result : 1800"));

  // The PSM is free again; reports read the PSM's low 16 bits.
  m->publishL2CAPChannel(0xA0, false);
  ASSERT_TRUE(published->waitForCount(4, "the publish after the unpublish"));
  EXPECT_FALSE(published->values()[3].error);
  push(kLXMsgIdL2CAPChannelPublished, {{kLXMsgArgPSM, Value(0x100A5)}, {kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(published->waitForCount(5, "the scripted report"));
  EXPECT_EQ(published->values()[4].psm, 0xA5);
}

TEST_F(PublishingTest, SocketChannelsCarryBytesBothWaysAndAreToldApartByChannelId) {
  auto m = startPublisher();
  // Central 1 is cached by a connection; central 2 is not, and the open report makes it.
  Ref<LXCentral> cached = m->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(1))}});
  CaptureSink logs;
  const int farA = pushOpened(1, 0x80, 0x41);
  Ref<LXL2CAPChannel> a = nextOpened();
  const int farB = pushOpened(1, 0x80, 0x42);
  Ref<LXL2CAPChannel> b = nextOpened();
  EXPECT_FALSE(logs.contains("No central present!"));
  const int farC = pushOpened(2, 0x80, 0x43);
  Ref<LXL2CAPChannel> c = nextOpened();
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(logs.contains("No central present! Creating a new object. This shouldn't happen."));
  EXPECT_EQ(a->peer(), cached);
  EXPECT_EQ(b->peer(), cached);
  EXPECT_EQ(c->peer(), m->centralWithIdentifier(centralId(2))) << "the new central is cached";
  EXPECT_EQ(m->l2capChannels().size(), 3u);
  EXPECT_EQ(m->l2capChannelForPeerWithCID(cached, 0x42), b);
  EXPECT_EQ(m->l2capChannelForPeerWithPsm(cached, 0x80), a);
  EXPECT_FALSE(m->l2capChannelForPeerWithCID(cached, 0x43)) << "another central's channel";

  // Bytes both ways over channel b's streams.
  auto input = b->inputStream();
  auto output = b->outputStream();
  auto events = std::make_shared<EventRecorder<platform::StreamEvent>>();
  input->schedule(queue, [events](platform::StreamEvent e) { events->add(e); });
  input->open();
  output->open();
  const std::string out = "from the host";
  ASSERT_EQ(output->write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), static_cast<long>(out.size()));
  char got[32] = {};
  ASSERT_EQ(::read(farB, got, sizeof got), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(std::string(got, out.size()), out);
  const std::string in = "from the central";
  ASSERT_EQ(::write(farB, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(events->waitForMatch([](auto e) { return e == platform::StreamEvent::HasBytesAvailable; }, "bytes"));
  uint8_t buffer[32];
  long n = 0;
  queue->sync([&] { n = input->read(buffer, sizeof buffer); });
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0L))), in);
  input->close();
  output->close();

  // A close whose channel id matches none falls back to the PSM: the first channel of the central.
  logs.clear();
  push(kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgPSM, Value(0x80)},
                                    {kLXMsgArgCID, Value(0x99)}, {kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(closed->waitForCount(1, "the close"));
  EXPECT_EQ(closed->values()[0], a);
  EXPECT_TRUE(logs.contains("No known channel matching peer"));
  push(kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgPSM, Value(0x80)},
                                    {kLXMsgArgCID, Value(0x42)}, {kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(closed->waitForCount(2, "the close by channel id"));
  EXPECT_EQ(closed->values()[1], b);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(m->l2capChannels(), std::vector<Ref<LXL2CAPChannel>>{c});

  // Nothing matches: logged and dropped.
  push(kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgDeviceUUID, Value(centralId(1))}, {kLXMsgArgPSM, Value(0x90)},
                                    {kLXMsgArgCID, Value(0x90)}});
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(logs.contains("Cannot find l2CAP channel closed with psm:144 cid:144 and result:"));
  EXPECT_EQ(closed->count(), 2u);

  // Releasing the caller's channel c closes its socket and tells the daemon (30); a and b were
  // closed by the daemon and send nothing.
  opened->clear();
  input.reset();
  output.reset();
  a.reset();
  b.reset();
  c.reset();
  closed->clear();
  EXPECT_EQ(sent(kLXMsgIdL2CAPClose), Value(Dict{{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgDeviceUUID, Value(centralId(2))}}));
  EXPECT_TRUE(nothingSent(kLXMsgIdL2CAPClose));
  EXPECT_TRUE(m->l2capChannels().empty());
  for (int far : {farA, farB, farC}) {
    EXPECT_EQ(::read(far, got, sizeof got), 0) << "the host's end is closed";
    ::close(far);
  }
}

TEST_F(PublishingTest, PacketChannelsReceiveTheirPacketsAndLearnOfTheClose) {
  auto m = startPublisher();
  pushOpened(3, 0x85, 0x50, true);
  Ref<LXL2CAPChannel> channel = nextOpened();
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->isPacketBased());
  auto reads = std::make_shared<EventRecorder<std::pair<size_t, bool>>>();
  auto read = [&] {
    channel->readPacketsWithCompletionHandler(
        [reads](const auto& packets, const ErrorRef& e) { reads->add({packets.size(), static_cast<bool>(e)}); });
  };
  read();
  push(kLXMsgIdL2CAPDataReceived, {{kLXMsgArgDeviceUUID, Value(centralId(3))}, {kLXMsgArgPSM, Value(0x85)},
                                   {kLXMsgArgCID, Value(0x50)}, {kLXMsgArgData, Value(Data{1, 2, 3})}});
  ASSERT_TRUE(reads->waitForCount(1, "the packet"));
  EXPECT_EQ(reads->values()[0].first, 1u);

  // The cache empties when the state leaves PoweredOn; a close that arrives then still finds
  // the channel through its central's identifier, and a waiting reader completes.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOff));
  EXPECT_FALSE(m->centralWithIdentifier(centralId(3)));
  read();
  push(kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgDeviceUUID, Value(centralId(3))}, {kLXMsgArgPSM, Value(0x85)},
                                    {kLXMsgArgCID, Value(0x50)}, {kLXMsgArgResult, Value(0)}});
  ASSERT_TRUE(closed->waitForCount(1, "the close after the cache emptied"));
  EXPECT_EQ(closed->values()[0], channel);
  ASSERT_TRUE(reads->waitForCount(2, "the waiting reader"));
  EXPECT_TRUE(channel->closedByDaemon());

  // A packet for a channel the caller no longer keeps is logged and dropped.
  ASSERT_TRUE(setPower(LXManagerStatePoweredOn));
  pushOpened(4, 0x86, 0x51, true);
  Ref<LXL2CAPChannel> dropped = nextOpened();
  ASSERT_TRUE(dropped);
  opened->clear();
  dropped.reset();
  CaptureSink logs;
  push(kLXMsgIdL2CAPDataReceived, {{kLXMsgArgDeviceUUID, Value(centralId(4))}, {kLXMsgArgPSM, Value(0x86)},
                                   {kLXMsgArgCID, Value(0x51)}, {kLXMsgArgData, Value(Data{9})}});
  ASSERT_TRUE(barrier());
  EXPECT_TRUE(logs.contains("Cannot find l2CAP channel received Data with psm:134 cid:81 and result:"));
}

TEST_F(PublishingTest, AChannelThatCannotBeMadeFailsWithItsErrorAndClosesTheDaemonsEnd) {
  auto m = startPublisher();
  struct Case {
    const char* name;
    Dict args;
    int64_t result;  // of the error the delegate gets
    bool closes;     // message 30 follows
  };
  const Value device(centralId(5));
  const Case cases[] = {
      {"no socket", {{kLXMsgArgDeviceUUID, device}, {kLXMsgArgPSM, Value(0x80)}}, kLXResultL2CAPSocketFailed, true},
      {"a socket that is no descriptor",
       {{kLXMsgArgDeviceUUID, device}, {kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgSocket, Value("fd")}},
       kLXResultL2CAPSocketFailed, true},
      {"the daemon's failure", {{kLXMsgArgDeviceUUID, device}, {kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgResult, Value(1800)}},
       kLXResultL2CAPInvalidPSM, false},
      {"no central identifier", {{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgSocket, Value(-1)}}, kLXResultL2CAPSocketFailed,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened->clear();
    CaptureSink logs;
    push(kLXMsgIdL2CAPChannelOpened, c.args);
    ASSERT_TRUE(opened->waitForCount(1, "the open report"));
    const Opened o = opened->values()[0];
    EXPECT_FALSE(o.channel);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code(), LXError::errorWithResult(c.result)->code());
    if (c.closes) {
      EXPECT_EQ(o.error->localizedDescription(), "L2CAP - failed to register socket pipe");
      EXPECT_EQ(sent(kLXMsgIdL2CAPClose), Value(Dict{{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgDeviceUUID, device}}));
    } else {
      EXPECT_TRUE(nothingSent(kLXMsgIdL2CAPClose));
    }
    if (c.result == kLXResultL2CAPInvalidPSM) {
      EXPECT_TRUE(logs.contains("Failed to open L2CAP channel"));
    }
  }
  EXPECT_TRUE(m->l2capChannels().empty());
}

TEST_F(PublishingTest, NoDescriptorLeaksAcrossOpensCloseReportsAndReleases) {
  auto m = startPublisher();
  const size_t before = openDescriptorCount();
  for (int round = 0; round < 3; ++round) {
    const int farA = pushOpened(6, 0x80, 0x60);
    Ref<LXL2CAPChannel> a = nextOpened();
    const int farB = pushOpened(6, 0x80, 0x61);
    Ref<LXL2CAPChannel> b = nextOpened();
    ASSERT_TRUE(a && b);
    push(kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgDeviceUUID, Value(centralId(6))}, {kLXMsgArgPSM, Value(0x80)},
                                      {kLXMsgArgCID, Value(0x60)}, {kLXMsgArgResult, Value(0)}});
    ASSERT_TRUE(closed->waitForCount(1, "the close"));
    opened->clear();
    closed->clear();
    a.reset();
    b.reset();
    ASSERT_TRUE(barrier());
    ::close(farA);
    ::close(farB);
  }
  ASSERT_TRUE(barrier());
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(PublishingTest, PublishingAndLookupsWhileReportsArrive) {
  auto m = startPublisher();
  Ref<LXCentral> central = m->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(7))}});
  std::atomic<bool> stop{false};
  // Bounded: every publish brings a report (25), and an unbounded stream of them would only
  // queue the channel reports behind it.
  std::thread caller([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      m->publishL2CAPChannel(0xB0, false);
      m->l2capChannelForPeerWithCID(central, 0x70);
      m->l2capChannelForPeerWithPsm(central, 0xB0);
      (void)m->l2capChannels();
    }
  });
  for (uint16_t i = 0; i < 40; ++i) {
    pushOpened(7, 0xB0, static_cast<uint16_t>(0x70 + i % 4), true);
    push(kLXMsgIdL2CAPChannelClosed, {{kLXMsgArgDeviceUUID, Value(centralId(7))}, {kLXMsgArgPSM, Value(0xB0)},
                                      {kLXMsgArgCID, Value(0x70 + i % 4)}});
  }
  ASSERT_TRUE(opened->waitForCount(40, "every open report"));
  stop.store(true);
  caller.join();
  ASSERT_TRUE(barrier());
  opened->clear();
  closed->clear();
  EXPECT_TRUE(m->l2capChannels().empty());
}

}  // namespace
}  // namespace lxtest
