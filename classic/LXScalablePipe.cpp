#include <luxwire/classic/LXScalablePipe.h>

#include <unistd.h>

#include <algorithm>

#include "classic/LXPipeProtocol.h"
#include <luxwire/classic/LXScalablePipeManager.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerProtocol.h>

using platform::Ref;
using platform::Value;

namespace {

// A packet channel opens on port 0 with every ring and this channel attribute set to 1.
constexpr uint32_t kPacketChannelAttribute = 7;

const char* yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

Ref<LXScalablePipe> LXScalablePipe::initWithPipeManager(const Ref<LXScalablePipeManager>& manager,
                                                        const Value::Dictionary& info) {
  Ref<LXPeer> peer = LXPeer::initWithInfo(info, manager);
  if (!peer) {
    // Nobody will own the descriptor: close it now rather than when the message goes.
    const int fd = LXIpcTakeFileDescriptor(LXArg(info, kLXLePipeMsgArgSocket));
    if (fd >= 0) ::close(fd);
    LXLogComponent().error("Pipe on endpoint \"%@\" has no device identifier, not creating it: %@",
                           LXArg(info, kLXMsgArgName), LXArg(info, kLXMsgArgDeviceUUID));
    return nullptr;
  }
  Ref<LXScalablePipe> pipe(new LXScalablePipe());
  pipe->manager_.write(manager);
  pipe->peer_ = std::move(peer);
  if (const std::string* name = LXArg(info, kLXMsgArgName).string()) pipe->name_ = *name;
  pipe->type_ = static_cast<int64_t>(LXIntegerBits(LXArg(info, kLXMsgArgType)));
  pipe->priority_ = static_cast<int64_t>(LXIntegerBits(LXArg(info, kLXLePipeMsgArgPriority)));
  pipe->reliablePipe_ = (LXIntegerBits(LXArg(info, kLXLePipeMsgArgReliable)) & 0xFF) != 0;
  pipe->peerType_ = static_cast<int64_t>(LXIntegerBits(LXArg(info, kLXLePipeMsgArgPeerType)));
  pipe->peerCLVersion_ = static_cast<uint8_t>(LXIntegerBits(LXArg(info, kLXLePipeMsgArgPeerCLVersion)) & 0xFF);
  pipe->peerCLFeatures_ = static_cast<uint32_t>(LXIntegerBits(LXArg(info, kLXLePipeMsgArgPeerCLFeatures)) & 0xFFFFFFFF);
  pipe->localCLVersion_ = static_cast<uint8_t>(LXIntegerBits(LXArg(info, kLXLePipeMsgArglocalCLVersion)) & 0xFF);
  pipe->localCLFeatures_ = static_cast<uint32_t>(LXIntegerBits(LXArg(info, kLXLePipeMsgArglocalCLFeatures)) & 0xFFFFFFFF);
  pipe->_openDataPath(LXArg(info, kLXLePipeMsgArgSocket));
  return pipe;
}

void LXScalablePipe::_openDataPath(const Value& socketValue) {
  const auto& log = LXLogComponent();
  // Only a descriptor the transport handed over is adopted: a plain number is no data path,
  // so a message cannot make the pipe take over (and later close) a descriptor of the process.
  if (socketValue.object<LXIpcFileDescriptor>()) {
    const int fd = LXIpcTakeFileDescriptor(socketValue);
    if (fd >= 0) {
      socket_ = fd;
      platform::StreamPair streams = platform::makeStreamPairWithSocket(fd);
      input_ = std::move(streams.input);
      output_ = std::move(streams.output);
      log.notice("%@ created socket pipe: fd %d, in %s, out %s", this, socket_, yesNo(input_ != nullptr),
                 yesNo(output_ != nullptr));
      return;
    }
  } else if (const platform::Uuid* uuid = socketValue.uuid()) {
    const auto& bytes = uuid->bytes();
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) {
      log.error("%@ not creating strata channel: UUID %@", this, *uuid);
      return;
    }
    platform::PacketChannelOptions options;
    options.port = 0;
    options.allRings = true;
    options.attributes = {{kPacketChannelAttribute, 1}};
    channel_ = platform::PacketChannel::open(*uuid, options);
    log.notice("%@ created strata pipe: UUID %@, channel %s", this, *uuid, yesNo(static_cast<bool>(channel_)));
    return;
  }
  log.error("%@ init with no socket/UUID: %@", this, socketValue);
}

LXScalablePipe::~LXScalablePipe() {
  // Streams first: closing one removes its descriptor watch, so nothing watches or uses the
  // number once it is closed (and perhaps reused).
  if (input_) input_->close();
  if (output_) output_->close();
  if (socket_ >= 0) ::close(socket_);
  channel_.close();
}

// The last reference to the manager may go here; Guarded releases it after the unlock.
void LXScalablePipe::setOrphan() { manager_.write(nullptr); }

Ref<LXScalablePipeManager> LXScalablePipe::manager() const { return manager_.read(); }

const char* LXScalablePipe::typeName(int64_t type) {
  switch (type) {
    case 0: return "client";
    case 1: return "server";
    default: return "peer-to-peer";
  }
}

const char* LXScalablePipe::priorityName(int64_t priority) {
  switch (priority) {
    case 0: return "low";
    case 1: return "medium";
    case 2: return "high";
    default: return "isochronous";
  }
}

std::string LXScalablePipe::description() const {
  return platform::format("<%@: peer = %@, name = \"%@\", type = %s, priority = %s reliability is %s, socket %d, channel %s>",
                          className(), peer_, name_, typeName(type_), priorityName(priority_),
                          reliablePipe_ ? "ON" : "OFF", socket_, yesNo(static_cast<bool>(channel_)));
}
