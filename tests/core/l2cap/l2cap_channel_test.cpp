// The L2CAP channel over the real transport: creation and its socket rule, socket mode over a
// real socketpair (bytes both ways through the streams, descriptors owned exactly once),
// packet mode (the queue limit, the waiting reader, sends with their replies), release.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <climits>
#include <thread>

#include <gtest/gtest.h>

#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "platform/assert/Assert.h"
#include "tests/support/ManagerFixture.h"

namespace {

using lxtest::argsOf;
using lxtest::EventRecorder;
using lxtest::kDeadline;
using lxtest::ManagerDaemon;
using lxtest::msgIdOf;
using lxtest::StateRecorder;
using lxtest::TestManager;
using platform::Data;
using platform::log::CaptureSink;
using platform::Ref;
using platform::Value;
using Dict = platform::Value::Dictionary;

const platform::Uuid kPeerId = *platform::Uuid::parse("0C2F7A10-5E3B-4A8D-9B61-7D2E4F8A1C05");

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

size_t openDescriptorCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Hands the channel's end over: the channel closes it from now on.
  int release() { return std::exchange(fds[0], -1); }
  int fds[2] = {-1, -1};
};

Dict channelInfo(Value socket, Dict extra = {}) {
  Dict info{{kLXMsgArgPSM, Value(0x80)},
            {kLXMsgArgCID, Value(0x41)},
            {kLXMsgArgOutMTU, Value(512)},
            {kLXMsgArgIsIncoming, Value(0)},
            {kLXMsgArgSocket, std::move(socket)}};
  for (auto& [k, v] : extra) info.insert_or_assign(k, v);
  return info;
}

// A manager on the LE attribute service, powered on, and a peer of it.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = TestManager::make(LXManagerSessionTypeCentral, {}, queue);
    ASSERT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
    setState(LXManagerStatePoweredOn);
    peer = manager->peerWithInfo({{kLXMsgArgDeviceUUID, Value(kPeerId)}});
    ASSERT_TRUE(peer);
  }
  void setState(LXManagerState state) {
    StateRecorder recorder(manager);
    service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(state)}});
    ASSERT_TRUE(recorder.waitFor(state));
  }
  Ref<LXL2CAPChannel> packetChannel(uint16_t limit) {
    return LXL2CAPChannel::initWithPeer(peer, manager,
                                        channelInfo(Value(-1), {{kLXMsgArgMaxQueuedPacketLength, Value(limit)}}));
  }
  // Hands a packet in as the owner does for message 32, and waits until it is queued.
  void receive(const Ref<LXL2CAPChannel>& channel, size_t length, uint8_t fill) {
    channel->handleDataReceived({{kLXMsgArgData, Value(Data(length, fill))}});
    ASSERT_TRUE(lxtest::drainQueue(queue));
  }
  // The next frame with `msgId`, skipping the consent answer.
  lxdaemon::ReceivedFrame frame(uint16_t msgId) { return service.nextFrameWithId(msgId); }

  using Read = std::pair<LXL2CAPChannel::PacketList, Ref<platform::Error>>;
  std::shared_ptr<EventRecorder<Read>> reads = std::make_shared<EventRecorder<Read>>();
  LXL2CAPChannel::ReadHandler reader() {
    auto r = reads;
    return [r](const LXL2CAPChannel::PacketList& p, const Ref<platform::Error>& e) { r->add({p, e}); };
  }

  ManagerDaemon service{lxdaemon::kLEAttributeService};
  Ref<platform::Queue> queue = platform::Queue::makeSerial("l2cap.caller");
  Ref<TestManager> manager;
  Ref<LXPeer> peer;
};

TEST_F(ChannelTest, CreationReadsTheInformationAndTheSocketRule) {
  SocketPair owned;
  SocketPair plain;
  SocketPair taken;
  auto takenObject = LXIpcFileDescriptor::adopt(taken.release());
  const int takenFd = takenObject->take();  // now the test's: closed below
  ASSERT_GE(takenFd, 0);
  struct Case {
    const char* name;
    Value socket;
    bool made;
    bool packet;
  };
  const int plainFd = plain.release();
  const Case cases[] = {
      {"-1 selects packet mode", Value(-1), true, true},
      {"a received descriptor object gives socket mode", Value(LXIpcFileDescriptor::adopt(owned.release())), true, false},
      {"a plain number from an in-process owner", Value(plainFd), true, false},
      {"no socket key", Value(), false, false},
      {"a string", Value("3"), false, false},
      {"below -1", Value(-2), false, false},
      {"beyond INT32_MAX", Value(static_cast<int64_t>(INT32_MAX) + 1), false, false},
      {"a descriptor object already taken", Value(takenObject), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSink capture;
    Dict info = channelInfo(c.socket, {{kLXMsgArgPSM, Value(0x10081)},
                                       {kLXMsgArgCID, Value(0x20042)},
                                       {kLXMsgArgOutMTU, Value(0x100F0)},
                                       {kLXMsgArgIsIncoming, Value(2)},
                                       {kLXMsgArgMaxQueuedPacketLength, Value(0x10064)}});
    if (c.socket.isNil()) info.erase(kLXMsgArgSocket);
    auto channel = LXL2CAPChannel::initWithPeer(peer, manager, info);
    EXPECT_TRUE(capture.contains("Init LXL2CAPChannel with psm : 129"));
    if (!c.made) {
      EXPECT_FALSE(channel);
      EXPECT_TRUE(capture.contains("Strata unsupported with le l2cap channels"));
      continue;
    }
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->peer(), peer);
    EXPECT_EQ(channel->manager(), manager);
    EXPECT_EQ(channel->PSM(), 0x81);
    EXPECT_EQ(channel->cid(), 0x42);
    EXPECT_EQ(channel->outgoingMTU(), 0xF0);
    EXPECT_TRUE(channel->isIncoming());
    EXPECT_EQ(channel->maxQueuePayloadSize(), 100);
    EXPECT_EQ(channel->isPacketBased(), c.packet);
    EXPECT_EQ(channel->socketFD() == -1, c.packet);
    EXPECT_EQ(channel->inputStream() == nullptr, c.packet);
    EXPECT_EQ(channel->outputStream() == nullptr, c.packet);
    EXPECT_EQ(channel->description(),
              platform::format("<LXL2CAPChannel: %p peer = %@, psm = %d>", channel.get(), peer, 0x81));
  }
  EXPECT_FALSE(isOpen(plainFd)) << "the channel owned the plain descriptor and closed it on release";
  EXPECT_TRUE(isOpen(takenFd)) << "a descriptor the channel did not take stays open";
  ::close(takenFd);
}

TEST_F(ChannelTest, SocketModeMovesBytesBothWaysAndClosesItsDescriptorOnce) {
  SocketPair pair;
  const int channelFd = pair.release();
  auto channel = LXL2CAPChannel::initWithPeer(peer, manager, channelInfo(Value(LXIpcFileDescriptor::adopt(channelFd))));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->socketFD(), channelFd);

  auto input = channel->inputStream();
  auto output = channel->outputStream();
  auto events = std::make_shared<EventRecorder<platform::StreamEvent>>();
  input->schedule(queue, [events](platform::StreamEvent e) { events->add(e); });
  input->open();
  output->open();

  const std::string out = "to the peer";
  ASSERT_EQ(output->write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), static_cast<long>(out.size()));
  char got[32] = {};
  ASSERT_EQ(::read(pair.fds[1], got, sizeof got), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(std::string(got, out.size()), out);

  const std::string in = "from the peer";
  ASSERT_EQ(::write(pair.fds[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(events->waitForMatch([](auto e) { return e == platform::StreamEvent::HasBytesAvailable; }, "bytes"));
  uint8_t buffer[32];
  long n = 0;
  ASSERT_TRUE(lxtest::drainQueue(queue));
  queue->sync([&] { n = input->read(buffer, sizeof buffer); });
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)), in);

  channel.reset();
  input.reset();
  output.reset();
  EXPECT_FALSE(isOpen(channelFd));
  auto close = frame(kLXMsgIdL2CAPClose);
  ASSERT_TRUE(close);
  EXPECT_EQ(argsOf(close), Value(Dict{{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgDeviceUUID, Value(kPeerId)}}));

  // The number is free again: whatever reuses it now must stay open, so the channel did not
  // close it a second time, and the peer's end sees the end of the stream.
  int reuse[2];
  ASSERT_EQ(pipe(reuse), 0);
  ASSERT_TRUE(lxtest::drainQueue(queue));
  EXPECT_TRUE(isOpen(reuse[0]));
  EXPECT_TRUE(isOpen(reuse[1]));
  ::close(reuse[0]);
  ::close(reuse[1]);
  EXPECT_EQ(::read(pair.fds[1], got, sizeof got), 0);
}

TEST_F(ChannelTest, NoDescriptorLeaksAcrossOpensFailedOpensAndReleases) {
  const size_t before = openDescriptorCount();
  for (int round = 0; round < 20; ++round) {
    SocketPair pair;
    auto object = LXIpcFileDescriptor::adopt(pair.release());
    {
      auto channel = LXL2CAPChannel::initWithPeer(peer, manager, channelInfo(Value(object)));
      ASSERT_TRUE(channel);
    }
    // A failed open takes nothing: the object still owns nothing more, and closes nothing.
    EXPECT_FALSE(LXL2CAPChannel::initWithPeer(peer, manager, channelInfo(Value(object))));
    EXPECT_FALSE(LXL2CAPChannel::initWithPeer(peer, manager, channelInfo(Value("x"))));
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(ChannelTest, TheQueueLimitKeepsTheNewestPackets) {
  struct Case {
    const char* name;
    uint16_t limit;
    std::vector<size_t> arriving;
    std::vector<size_t> kept;
  };
  const Case cases[] = {
      {"three of 40 under 100 keep the last two", 100, {40, 40, 40}, {40, 40}},
      {"one larger than the limit stays alone", 100, {150}, {150}},
      {"a large newest drops every older one", 100, {10, 20, 150}, {150}},
      {"a total that reaches the limit exactly is too much", 100, {50, 50}, {50}},
      {"limit 0 keeps only the newest", 0, {1, 2, 3}, {3}},
      {"a small run fits whole", 100, {10, 20, 30}, {10, 20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = packetChannel(c.limit);
    ASSERT_TRUE(channel);
    for (size_t i = 0; i < c.arriving.size(); ++i) receive(channel, c.arriving[i], static_cast<uint8_t>(i + 1));
    reads->clear();
    channel->readPacketsWithCompletionHandler(reader());
    ASSERT_TRUE(reads->waitForCount(1, "the read"));
    auto [packets, error] = reads->values().at(0);
    EXPECT_FALSE(error);
    std::vector<size_t> lengths;
    for (const auto& p : packets) lengths.push_back(p.size());
    EXPECT_EQ(lengths, c.kept);
    // Oldest first: the last packet is the newest one that arrived.
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().at(0), static_cast<uint8_t>(c.arriving.size()));
  }
}

TEST_F(ChannelTest, AWaitingReaderGetsTheNextPacketAndASecondReaderIsRefused) {
  auto channel = packetChannel(100);
  channel->readPacketsWithCompletionHandler(reader());
  channel->readPacketsWithCompletionHandler(reader());
  ASSERT_TRUE(reads->waitForCount(1, "the refusal of the second read"));
  {
    auto [packets, error] = reads->values().at(0);
    EXPECT_TRUE(packets.empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXInternalErrorDomain);
    EXPECT_EQ(error->code(), 10);
    EXPECT_EQ(error->localizedDescription(), "Operation is not allowed");
  }
  receive(channel, 7, 0xAB);
  ASSERT_TRUE(reads->waitForCount(2, "the first read"));
  auto [packets, error] = reads->values().at(1);
  EXPECT_FALSE(error);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], Data(7, 0xAB));

  // The queue was emptied: the next read waits again, and the close report completes it.
  channel->readPacketsWithCompletionHandler(reader());
  ASSERT_TRUE(lxtest::drainQueue(queue));
  EXPECT_EQ(reads->count(), 2u);
  queue->async([channel] { channel->handleChannelClosed({}); });
  ASSERT_TRUE(reads->waitForCount(3, "the reader released by the close report"));
  EXPECT_TRUE(reads->values().at(2).first.empty());
  EXPECT_FALSE(reads->values().at(2).second);
}

TEST_F(ChannelTest, ReleaseCompletesTheWaitingReaderAndClosesTowardsTheDaemon) {
  auto channel = packetChannel(100);
  channel->readPacketsWithCompletionHandler(reader());
  ASSERT_TRUE(lxtest::drainQueue(queue));
  channel.reset();
  ASSERT_TRUE(reads->waitForCount(1, "the reader completed at release"));
  EXPECT_TRUE(reads->values().at(0).first.empty());
  EXPECT_FALSE(reads->values().at(0).second);
  auto close = frame(kLXMsgIdL2CAPClose);
  ASSERT_TRUE(close);
  EXPECT_EQ(argsOf(close), Value(Dict{{kLXMsgArgPSM, Value(0x80)}, {kLXMsgArgDeviceUUID, Value(kPeerId)}}));
}

TEST_F(ChannelTest, SendDataCompletesWithTheReply) {
  struct Case {
    const char* name;
    Dict reply;
    int64_t code;  // 0: no error
    uint16_t sent;
  };
  const Case cases[] = {
      {"sent", {{kLXMsgArgResult, Value(0)}, {kLXMsgArgDataLength, Value(0x10005)}}, 0, 5},
      {"no length with result 0", {{kLXMsgArgResult, Value(0)}}, 0, 0},
      {"a failure keeps the reported length", {{kLXMsgArgResult, Value(1807)}, {kLXMsgArgDataLength, Value(3)}}, 59, 3},
  };
  auto channel = packetChannel(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.expectRequest(kLXMsgIdL2CAPSendData, Value(c.reply));
    struct Result {
      Ref<platform::Error> error;
      uint16_t sent, reserved;
      bool onEventQueue;
    };
    auto done = std::make_shared<EventRecorder<Result>>();
    auto link = manager->connection();
    channel->sendData(Data{1, 2, 3, 4, 5}, [done, link](const Ref<platform::Error>& e, uint16_t sent, uint16_t r) {
      done->add({e, sent, r, link->getEventQueue()->isCurrent()});
    });
    auto sent = frame(kLXMsgIdL2CAPSendData);
    ASSERT_TRUE(sent);
    EXPECT_EQ(argsOf(sent), Value(Dict{{kLXMsgArgData, Value(Data{1, 2, 3, 4, 5})},
                                      {kLXMsgArgDeviceUUID, Value(kPeerId)},
                                      {kLXMsgArgPSM, Value(0x80)}}));
    ASSERT_TRUE(done->waitForCount(1, "the send completion"));
    Result r = done->values().at(0);
    EXPECT_EQ(r.error ? r.error->code() : 0, c.code);
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(r.reserved, 0);
    EXPECT_TRUE(r.onEventQueue);
  }
}

TEST_F(ChannelTest, ARefusedSendStillCompletesOnceAsynchronously) {
  setState(LXManagerStatePoweredOff);
  auto channel = packetChannel(100);
  CaptureSink capture;
  auto done = std::make_shared<EventRecorder<Ref<platform::Error>>>();
  const auto caller = std::this_thread::get_id();
  channel->sendData(Data{1}, [done, caller](const Ref<platform::Error>& e, uint16_t sent, uint16_t) {
    EXPECT_NE(std::this_thread::get_id(), caller) << "the completion ran inside sendData";
    EXPECT_EQ(sent, 0);
    done->add(e);
  });
  ASSERT_TRUE(done->waitForCount(1, "the refused send's completion"));
  EXPECT_TRUE(capture.contains("Failed to send sendData ipc message, invalid manager set"));
  auto error = done->values().at(0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), LXInternalErrorDomain);
  EXPECT_EQ(error->code(), 12);
  ASSERT_TRUE(lxtest::settle(queue, std::chrono::milliseconds(20)));
  EXPECT_EQ(done->count(), 1u);
}

TEST_F(ChannelTest, MisuseAndAMissingManager) {
  auto channel = packetChannel(100);
  {
    platform::ScopedAssertionMode mode(platform::AssertionMode::Throw);
    EXPECT_THROW(channel->sendData(Data{1}, nullptr), platform::AssertionFailure);
  }
  CaptureSink capture;
  channel->handleDataReceived({{kLXMsgArgData, Value("not bytes")}});
  EXPECT_TRUE(capture.contains("Dropping L2CAP data without bytes"));

  channel->setManager(nullptr);
  channel->handleDataReceived({{kLXMsgArgData, Value(Data{9})}});
  EXPECT_TRUE(capture.contains("has no manager"));
  channel->readPacketsWithCompletionHandler(reader());
  ASSERT_TRUE(reads->waitForCount(1, "the read without a manager"));
  auto [packets, error] = reads->values().at(0);
  EXPECT_TRUE(packets.empty());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 12);
  EXPECT_FALSE(channel->sendMsg(kLXMsgIdL2CAPSendData, Value(Dict{}), nullptr));
}

}  // namespace
