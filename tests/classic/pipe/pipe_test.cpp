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

#include "daemon/StandInDaemon.h"
#include "tests/classic/PipeFixture.h"

namespace pipetest {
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
      std::lock_guard lock(channels->mutex);
      EXPECT_EQ(channels->lastUuid.string(), channelUuid);
      EXPECT_EQ(channels->lastOptions.port, 0u);
      EXPECT_TRUE(channels->lastOptions.allRings);
      EXPECT_EQ(channels->lastOptions.attributes, (std::vector<std::pair<uint32_t, uint64_t>>{{7, 1}}));
    }
    pipe.reset();
    recorder->connected.clear();  // the last reference: the pipe goes now
    std::lock_guard lock(channels->mutex);
    EXPECT_EQ(channels->closed, channels->opened);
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

}  // namespace
}  // namespace pipetest
