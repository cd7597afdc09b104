// Scalable pipes as the manager makes them from the daemon's pipe-connected message: the
// fields read from the pipe info, each kind of data path, the description, bytes through the
// streams over the real socket, descriptor ownership, and concurrent callers.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "tests/support/PipeFixture.h"

namespace lxtest::pipes {
namespace {

using platform::log::CaptureSink;
using platform::StreamEvent;
using platform::StreamStatus;

bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class PipeObjectTest : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    manager = start(makeDelegate(kAll));
    ASSERT_TRUE(registerAndWait(manager, "ep"));
  }
  Ref<LXScalablePipe> connectWith(uint8_t n, PipeWorld::SocketKind socket,
                                  std::vector<std::pair<std::string, IpcValue>> info = {}) {
    PipeWorld::Connection c;
    c.socket = socket;
    c.info = std::move(info);
    c.channel = *platform::Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0");
    return connect(n, "ep", c);
  }
  // Takes the only reference the recorder kept.
  Ref<LXScalablePipe> takeLastPipe() {
    auto pipe = recorder->connected.values().back();
    recorder->connected.clear();
    return pipe;
  }

  Ref<LXScalablePipeManager> manager;
};

TEST_F(PipeObjectTest, FieldsComeFromThePipeInfoAtTheirWidths) {
  struct Expected {
    std::string name;
    int64_t type, priority;
    bool reliable;
    int64_t peerType;
    uint8_t peerVersion;
    uint32_t peerFeatures;
    uint8_t localVersion;
    uint32_t localFeatures;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, IpcValue>> info;
    Expected expected;
  };
  const IpcValue none;
  const Case cases[] = {
      {"the world's defaults", {}, {"ep", 1, 2, true, 1, 3, 0x0F, 3, 0x1F}},
      {"the low 8 bits of reliability and versions",
       {{kLXLePipeMsgArgReliable, IpcValue::int64(256)},
        {kLXLePipeMsgArgPeerCLVersion, IpcValue::int64(0x1FF)},
        {kLXLePipeMsgArglocalCLVersion, IpcValue::uint64(0xFFFFFFFFFFFFFF02ull)}},
       {"ep", 1, 2, false, 1, 0xFF, 0x0F, 0x02, 0x1F}},
      {"the low 32 bits of features",
       {{kLXLePipeMsgArgPeerCLFeatures, IpcValue::int64(0x123456789)},
        {kLXLePipeMsgArglocalCLFeatures, IpcValue::int64(-1)}},
       {"ep", 1, 2, true, 1, 3, 0x23456789, 3, 0xFFFFFFFF}},
      {"signed 64-bit fields whole",
       {{kLXMsgArgType, IpcValue::int64(-5)},
        {kLXLePipeMsgArgPriority, IpcValue::uint64(std::numeric_limits<uint64_t>::max())},
        {kLXLePipeMsgArgPeerType, IpcValue::int64(std::numeric_limits<int64_t>::min())}},
       {"ep", -5, -1, true, std::numeric_limits<int64_t>::min(), 3, 0x0F, 3, 0x1F}},
      {"a boolean reliability",
       {{kLXLePipeMsgArgReliable, IpcValue::boolean(true)}}, {"ep", 1, 2, true, 1, 3, 0x0F, 3, 0x1F}},
      {"absent keys",
       {{kLXMsgArgName, none}, {kLXMsgArgType, none}, {kLXLePipeMsgArgPriority, none}, {kLXLePipeMsgArgReliable, none},
        {kLXLePipeMsgArgPeerType, none}, {kLXLePipeMsgArgPeerCLVersion, none}, {kLXLePipeMsgArgPeerCLFeatures, none},
        {kLXLePipeMsgArglocalCLVersion, none}, {kLXLePipeMsgArglocalCLFeatures, none}},
       {"", 0, 0, false, 0, 0, 0, 0, 0}},
      {"values of other kinds",
       {{kLXLePipeMsgArgReliable, IpcValue::string("yes")}, {kLXLePipeMsgArgPeerCLVersion, IpcValue::data("\x05", 1)}},
       {"ep", 1, 2, false, 1, 0, 0x0F, 3, 0x1F}},
      {"only the lower-case local keys count",
       {{kLXLePipeMsgArglocalCLVersion, none}, {"kLXLePipeMsgArgLocalCLVersion", IpcValue::int64(9)}},
       {"ep", 1, 2, true, 1, 3, 0x0F, 0, 0x1F}},
  };
  uint8_t device = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pipe = connectWith(device, PipeWorld::SocketKind::None, c.info);
    ASSERT_TRUE(pipe);
    const Expected& e = c.expected;
    EXPECT_EQ(pipe->name(), e.name);
    EXPECT_EQ(pipe->type(), e.type);
    EXPECT_EQ(pipe->priority(), e.priority);
    EXPECT_EQ(pipe->reliablePipe(), e.reliable);
    EXPECT_EQ(pipe->peerType(), e.peerType);
    EXPECT_EQ(pipe->peerCLVersion(), e.peerVersion);
    EXPECT_EQ(pipe->peerCLFeatures(), e.peerFeatures);
    EXPECT_EQ(pipe->localCLVersion(), e.localVersion);
    EXPECT_EQ(pipe->localCLFeatures(), e.localFeatures);
    ASSERT_TRUE(pipe->peer());
    EXPECT_EQ(pipe->peer()->identifier(), deviceId(device));
    EXPECT_EQ(pipe->peer()->manager(), manager);
    EXPECT_EQ(pipe->central(), pipe->peer());
    ++device;
  }
}

TEST_F(PipeObjectTest, TheSocketValueChoosesTheDataPath) {
  enum Path { kStreams, kChannel, kNothing };
  struct Case {
    const char* what;
    PipeWorld::SocketKind socket;
    bool channels;  // a packet-channel provider that opens is installed
    Path path;
    std::string log;  // after the pipe's description
  };
  const std::string channelUuid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0";
  const Case cases[] = {
      {"a descriptor", PipeWorld::SocketKind::Descriptor, false, kStreams, " created socket pipe: fd "},
      {"the zero UUID", PipeWorld::SocketKind::ZeroUuid, true, kNothing,
       " not creating strata channel: UUID 00000000-0000-0000-0000-000000000000"},
      {"a channel UUID", PipeWorld::SocketKind::ChannelUuid, true, kChannel,
       " created strata pipe: UUID " + channelUuid + ", channel yes"},
      {"a channel UUID without channels", PipeWorld::SocketKind::ChannelUuid, false, kNothing,
       " created strata pipe: UUID " + channelUuid + ", channel no"},
      {"a string", PipeWorld::SocketKind::String, false, kNothing, " init with no socket/UUID: socket"},
      {"nothing", PipeWorld::SocketKind::None, false, kNothing, " init with no socket/UUID: (null)"},
  };
  uint8_t device = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto channels = std::make_shared<CountingChannels>();
    platform::setPacketChannelProvider(c.channels ? channels : nullptr);
    CaptureSink logs;
    auto pipe = connectWith(device++, c.socket);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->input() != nullptr, c.path == kStreams);
    EXPECT_EQ(pipe->output() != nullptr, c.path == kStreams);
    EXPECT_EQ(pipe->socket() >= 0, c.path == kStreams);
    EXPECT_EQ(pipe->channel() != nullptr, c.path == kChannel);
    std::string line = c.log;
    if (c.path == kStreams) line += std::to_string(pipe->socket()) + ", in yes, out yes";
    EXPECT_TRUE(logs.contains(pipe->description() + line)) << line;
    if (c.path == kStreams) {
      EXPECT_EQ(pipe->input()->fd(), pipe->socket());
      EXPECT_EQ(pipe->input()->status(), StreamStatus::NotOpen);  // the caller opens them
    }
    if (c.path == kChannel) {
      const CountingChannels::Counts counts = channels->counts.read();
      EXPECT_EQ(counts.lastUuid.string(), channelUuid);
      EXPECT_EQ(counts.lastOptions.port, 0u);
      EXPECT_TRUE(counts.lastOptions.allRings);
      EXPECT_EQ(counts.lastOptions.attributes, (std::vector<std::pair<uint32_t, uint64_t>>{{7, 1}}));
    }
    pipe.reset();
    recorder->connected.clear();  // the last reference: the pipe goes now
    const CountingChannels::Counts counts = channels->counts.read();
    EXPECT_EQ(counts.closed, counts.opened);
  }
}

TEST_F(PipeObjectTest, APlainIntegerIsNeverAdoptedAsADescriptor) {
  int sentinel[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sentinel), 0);
  for (int64_t number : {static_cast<int64_t>(sentinel[0]), int64_t{1}, int64_t{-1}}) {
    SCOPED_TRACE(number);
    CaptureSink logs;
    PipeWorld::Connection c;
    c.socket = PipeWorld::SocketKind::PlainInteger;
    c.plainInteger = number;
    auto pipe = connect(static_cast<uint8_t>(40 + (number & 7)), "ep", c);
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(pipe->input());
    EXPECT_EQ(pipe->socket(), -1);
    EXPECT_TRUE(logs.contains(pipe->description() + " init with no socket/UUID: " + std::to_string(number)));
    pipe.reset();
    recorder->connected.clear();
  }
  EXPECT_TRUE(isOpenDescriptor(sentinel[0]));
  EXPECT_TRUE(isOpenDescriptor(1));
  ::close(sentinel[0]);
  ::close(sentinel[1]);
}

TEST_F(PipeObjectTest, TheDescriptionNamesTypePriorityReliabilitySocketAndChannel) {
  struct Case {
    int64_t type, priority, reliable;
    PipeWorld::SocketKind socket;
    const char* middle;
    const char* channel;
  };
  const Case cases[] = {
      {0, 0, 0, PipeWorld::SocketKind::None, "type = client, priority = low reliability is OFF", "no"},
      {1, 1, 1, PipeWorld::SocketKind::Descriptor, "type = server, priority = medium reliability is ON", "no"},
      {2, 2, 1, PipeWorld::SocketKind::ChannelUuid, "type = peer-to-peer, priority = high reliability is ON", "yes"},
      {7, 9, 256, PipeWorld::SocketKind::None, "type = peer-to-peer, priority = isochronous reliability is OFF", "no"},
      {-1, 3, 1, PipeWorld::SocketKind::None, "type = peer-to-peer, priority = isochronous reliability is ON", "no"},
  };
  platform::setPacketChannelProvider(std::make_shared<CountingChannels>());
  uint8_t device = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.middle);
    auto pipe = connectWith(device++, c.socket,
                            {{kLXMsgArgType, IpcValue::int64(c.type)},
                             {kLXLePipeMsgArgPriority, IpcValue::int64(c.priority)},
                             {kLXLePipeMsgArgReliable, IpcValue::int64(c.reliable)}});
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->description(), "<LXScalablePipe: peer = " + pipe->peer()->description() +
                                       ", name = \"ep\", " + c.middle + ", socket " +
                                       std::to_string(pipe->socket()) + ", channel " + c.channel + ">");
    if (c.socket != PipeWorld::SocketKind::Descriptor) {
      EXPECT_NE(pipe->description().find("socket -1,"), std::string::npos);
    }
  }
}

// Moves bytes through a pipe's streams on a queue, driven by their events: writes `out`
// through the output stream and collects what the input stream reads until `want` bytes came.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  static std::shared_ptr<Transfer> run(const Ref<LXScalablePipe>& pipe, const Ref<platform::Queue>& queue,
                                       std::vector<uint8_t> out, size_t want) {
    auto t = std::shared_ptr<Transfer>(new Transfer(std::move(out), want));
    std::weak_ptr<Transfer> weak = t;
    platform::Weak<platform::OutputStream> output = pipe->output();
    platform::Weak<platform::InputStream> input = pipe->input();
    if (!t->out_.empty()) {
      pipe->output()->schedule(queue, [weak, output](StreamEvent e) {
        auto self = weak.lock();
        auto stream = output.lock();
        if (self && stream && e == StreamEvent::HasSpaceAvailable) self->writeMore(*stream);
      });
      pipe->output()->open();
    }
    if (want) {
      pipe->input()->schedule(queue, [weak, input](StreamEvent e) {
        auto self = weak.lock();
        auto stream = input.lock();
        if (self && stream && e == StreamEvent::HasBytesAvailable) self->readMore(*stream);
      });
      pipe->input()->open();
    } else {
      t->done_.set_value();
    }
    return t;
  }
  ::testing::AssertionResult wait() { return waitForFuture(future_, "the transfer"); }
  const std::vector<uint8_t>& received() const { return in_; }
  size_t written() const { return written_; }

 private:
  Transfer(std::vector<uint8_t> out, size_t want) : out_(std::move(out)), want_(want), future_(done_.get_future()) {}
  void writeMore(platform::OutputStream& stream) {
    while (written_ < out_.size()) {
      long n = stream.write(out_.data() + written_, out_.size() - written_);
      if (n <= 0) return;  // the next space event resumes
      written_ += static_cast<size_t>(n);
    }
  }
  // Stops reading once `want` bytes came: a source that keeps sending then gets no more
  // events, and what was received stays as it is for the test to read.
  void readMore(platform::InputStream& stream) {
    uint8_t buffer[64 * 1024];
    while (!finished_) {
      long n = stream.read(buffer, sizeof buffer);
      if (n <= 0) return;
      in_.insert(in_.end(), buffer, buffer + n);
      if (in_.size() >= want_) {
        finished_ = true;
        done_.set_value();
      }
    }
  }

  std::vector<uint8_t> out_;
  size_t written_ = 0;
  std::vector<uint8_t> in_;
  const size_t want_;
  bool finished_ = false;
  std::promise<void> done_;
  std::future<void> future_;
};

std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 generator(23);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

TEST_F(PipeObjectTest, BytesTravelBothWaysThroughTheStreams) {
  constexpr size_t kSize = 1 << 20;
  {
    SCOPED_TRACE("echo");
    auto pipe = connectWith(1, PipeWorld::SocketKind::Descriptor);
    ASSERT_TRUE(pipe);
    const auto bytes = randomBytes(kSize);
    auto t = Transfer::run(pipe, queue, bytes, kSize);
    ASSERT_TRUE(t->wait());
    ASSERT_TRUE(drainQueue(queue));
    EXPECT_EQ(t->received(), bytes);
    EXPECT_EQ(world->bytesReceived(deviceId(1), "ep"), kSize);
  }
  {
    SCOPED_TRACE("to the device");
    PipeWorld::Connection c;
    c.mode = PipeWorld::EndMode::Sink;
    auto pipe = connect(2, "ep", c);
    ASSERT_TRUE(pipe);
    auto t = Transfer::run(pipe, queue, randomBytes(kSize), 0);
    EXPECT_TRUE(world->waitForBytesReceived(deviceId(2), "ep", kSize, kDeadline));
  }
  {
    SCOPED_TRACE("from the device");
    PipeWorld::Connection c;
    c.mode = PipeWorld::EndMode::Source;
    auto pipe = connect(3, "ep", c);
    ASSERT_TRUE(pipe);
    auto t = Transfer::run(pipe, queue, {}, kSize);
    ASSERT_TRUE(t->wait());
    ASSERT_TRUE(drainQueue(queue));
    ASSERT_GE(t->received().size(), kSize);
    for (size_t i = 0; i < kSize; i += 4099)
      ASSERT_EQ(t->received()[i], static_cast<uint8_t>((i % 65536) * 31 + 7)) << i;
  }
}

TEST_F(PipeObjectTest, NoDescriptorIsLeakedOrClosedTwice) {
  // Every pipe the world makes is an echo: the world's end closes once every copy of the
  // client's end has.
  auto endClosed = [&](uint8_t n) { return world->waitForEndClosed(deviceId(n), "ep", kDeadline); };
  std::vector<int> sentinels;
  // Opened after each release: a descriptor closed twice later would be one of these.
  auto addSentinel = [&] {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    sentinels.insert(sentinels.end(), {fds[0], fds[1]});
  };
  auto full = makeDelegate(kAll);  // the manager holds its delegates weakly
  world->drain();
  ASSERT_TRUE(drainQueue(queue));
  const int baseline = openDescriptorCount();

  {
    SCOPED_TRACE("made and released");
    auto pipe = connectWith(1, PipeWorld::SocketKind::Descriptor);
    ASSERT_TRUE(pipe);
    recorder->connected.clear();
    EXPECT_TRUE(isOpenDescriptor(pipe->socket()));
    // The world's end sees the end of the stream only once every copy of the client's end is
    // closed (the number itself may be reused at once by another thread).
    pipe.reset();
    EXPECT_TRUE(endClosed(1));
    addSentinel();
  }
  {
    SCOPED_TRACE("dropped for lack of pipeDidConnect");
    auto without = makeDelegate(kRegister);
    manager->setDelegate(without);
    PipeWorld::Connection c;
    c.device = deviceId(2);
    c.endpoint = "ep";
    ASSERT_TRUE(world->connectDevice(c));
    EXPECT_TRUE(endClosed(2));
    manager->setDelegate(full);
    addSentinel();
  }
  {
    SCOPED_TRACE("no device identifier");
    CaptureSink logs;
    PipeWorld::Connection c;
    c.device = deviceId(3);
    c.endpoint = "ep";
    c.info = {{kLXMsgArgDeviceUUID, IpcValue()}};
    ASSERT_TRUE(world->connectDevice(c));
    EXPECT_TRUE(endClosed(3));
    ASSERT_TRUE(barrier(manager));
    EXPECT_EQ(recorder->connected.count(), 0u);
    EXPECT_TRUE(logs.contains("Pipe on endpoint \"ep\" has no device identifier, not creating it"));
    addSentinel();
  }
  {
    SCOPED_TRACE("orphaned, then released");
    auto pipe = connectWith(4, PipeWorld::SocketKind::Descriptor);
    ASSERT_TRUE(pipe);
    recorder->connected.clear();
    ASSERT_TRUE(setState(LXManagerStatePoweredOff));
    EXPECT_EQ(pipe->manager(), nullptr);
    EXPECT_TRUE(isOpenDescriptor(pipe->socket()));  // an orphan keeps its data path
    EXPECT_FALSE(world->waitForEndClosed(deviceId(4), "ep", std::chrono::milliseconds(0)));
    pipe.reset();
    EXPECT_TRUE(endClosed(4));
    addSentinel();
  }
  {
    SCOPED_TRACE("dropped in the wrong state");
    PipeWorld::Connection c;
    c.device = deviceId(5);
    c.endpoint = "ep";
    ASSERT_TRUE(world->connectDevice(c));
    EXPECT_TRUE(endClosed(5));
    addSentinel();
  }
  ASSERT_TRUE(barrier(manager));
  world->drain();
  for (int fd : sentinels) EXPECT_TRUE(isOpenDescriptor(fd)) << fd;
  for (int fd : sentinels) ::close(fd);
  EXPECT_EQ(openDescriptorCount(), baseline);
}

TEST_F(PipeObjectTest, AStreamHeldAfterItsPipeIsGoneFailsAndNeverTouchesTheNumber) {
  auto pipe = connectWith(1, PipeWorld::SocketKind::Descriptor);
  ASSERT_TRUE(pipe);
  recorder->connected.clear();
  Ref<platform::InputStream> input = pipe->input();
  Ref<platform::OutputStream> output = pipe->output();
  input->open();
  output->open();
  const int number = pipe->socket();
  pipe.reset();
  EXPECT_EQ(input->status(), StreamStatus::Closed);
  EXPECT_EQ(output->status(), StreamStatus::Closed);

  // The number is reused by a new socket: the held streams must not reach it.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const uint8_t ping[] = {1, 2, 3};
  ASSERT_EQ(::send(fds[1], ping, sizeof ping, 0), 3);
  uint8_t buffer[8];
  EXPECT_EQ(output->write(ping, sizeof ping), -1);
  EXPECT_EQ(input->read(buffer, sizeof buffer), -1);
  EXPECT_FALSE(input->hasBytesAvailable());
  EXPECT_FALSE(output->hasSpaceAvailable());
  input->open();
  EXPECT_EQ(input->status(), StreamStatus::Closed);
  // What was sent is still waiting on the new socket, and nothing reached its peer.
  EXPECT_EQ(::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT), 3);
  EXPECT_EQ(::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT), -1);
  (void)number;
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(PipeObjectTest, CallersRegisterAndLookUpWhileDaemonEventsArrive) {
  CaptureSink quiet;  // the lookups that miss log an error each
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int k = 0; k < kRounds; ++k) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(k);
        manager->registerEndpoint(name, LXScalablePipeTypeClient, LXScalablePipePriorityLow);
        (void)manager->pipeForName("ep", deviceId(static_cast<uint8_t>(1 + k % 8)));
        (void)manager->pipes();
        (void)manager->identifiers();
        manager->unregisterEndpoint(name);
      }
    });
  }
  go.store(true);
  for (int round = 0; round < 20; ++round) {
    const uint8_t n = static_cast<uint8_t>(1 + round % 8);
    PipeWorld::Connection c;
    c.device = deviceId(n);
    c.endpoint = "ep";
    c.mode = PipeWorld::EndMode::Idle;
    ASSERT_TRUE(world->connectDevice(c));
    ASSERT_TRUE(world->setHostState(deviceId(n), "ep", round));
    ASSERT_TRUE(world->disconnectDevice(deviceId(n), "ep", 0));
  }
  for (auto& thread : callers) thread.join();
  ASSERT_TRUE(barrier(manager));
  EXPECT_EQ(manager->identifiers(), std::set<std::string>{"ep"});
  EXPECT_EQ(recorder->connected.count(), 20u);
  EXPECT_EQ(recorder->disconnected.count(), 20u);
  EXPECT_TRUE(manager->pipes().empty());
}

}  // namespace
}  // namespace lxtest::pipes
