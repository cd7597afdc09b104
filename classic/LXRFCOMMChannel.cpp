#include <luxwire/classic/LXRFCOMMChannel.h>

#include <unistd.h>

#include <luxwire/classic/LXClassicPeer.h>
#include <luxwire/classic/LXClassicProtocol.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerProtocol.h>

using platform::Ref;
using platform::Value;

Ref<LXRFCOMMChannel> LXRFCOMMChannel::initWithPeer(const Ref<LXClassicPeer>& peer, const Value::Dictionary& info) {
  Ref<LXRFCOMMChannel> channel(new LXRFCOMMChannel());
  channel->channelID_ = static_cast<uint8_t>(LXIntegerBits(LXArg(info, kLXMsgArgRFCOMMChannelID)) & 0xFF);
  channel->peer_ = peer;
  channel->socketFD_ = -1;
  channel->mtu_ = static_cast<uint16_t>(LXIntegerBits(LXArg(info, kLXMsgArgMTU)) & 0xFFFF);
  channel->isIncoming_ = LXIntegerBits(LXArg(info, kLXMsgArgIsIncoming)) != 0;
  if (const platform::Data* bytes = LXArg(info, kLXMsgArgServiceUUID).data()) {
    channel->serviceUUID_ = LXUUID::fromDaemonData(*bytes);
    if (!channel->serviceUUID_) LXLogComponent().debug("RFCOMM channel without a valid service UUID: %@", Value(*bytes));
  }
  LXLogComponent().debug("%s CID: %u %@", "initWithPeer:info:", channel->channelID_,
                         channel->serviceUUID_ ? Value(channel->serviceUUID_) : Value());

  // Only a descriptor the daemon handed over is taken: a number could name any descriptor of
  // this process.
  const int fd = LXIpcTakeFileDescriptor(LXArg(info, kLXMsgArgSocket));
  if (fd < 0) {
    LXLogComponent().error("Strata unsupported with rfcomm channels");
    return nullptr;  // the half-made channel's release asks the daemon to close the channel id
  }
  channel->socketFD_ = fd;
  platform::StreamPair streams = platform::makeStreamPairWithSocket(fd);
  channel->inputStream_ = std::move(streams.input);
  channel->outputStream_ = std::move(streams.output);
  return channel;
}

LXRFCOMMChannel::~LXRFCOMMChannel() {
  // The streams stop watching the descriptor before it closes, so a caller still holding one
  // never touches a number that may be reused.
  if (inputStream_) inputStream_->close();
  if (outputStream_) outputStream_->close();
  if (socketFD_ >= 0) {
    ::close(socketFD_);
    socketFD_ = -1;
  }
  if (channelID_ != 0 && peer_ && !closedByDaemon()) peer_->closeRFCOMMChannel(channelID_);
}

void LXRFCOMMChannel::configureChannelPortParams(uint32_t baudRate, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  LXLogComponent().notice("%s", "configureChannelPortParams:dataBits:parity:stopBits:");
  setBaudRate(baudRate);
  setDataBits(dataBits);
  setParity(parity);
  setStopBits(stopBits);
  peer_->configureRFCOMMPortParams(Value::Dictionary{{kLXMsgArgRFCOMMBaudRate, Value(baudRate)},
                                                     {kLXMsgArgRFCOMMDataBit, Value(dataBits)},
                                                     {kLXMsgArgRFCOMMParityBit, Value(parity)},
                                                     {kLXMsgArgRFCOMMStopBit, Value(stopBits)},
                                                     {kLXMsgArgRFCOMMChannelID, Value(channelID_)}});
}

std::string LXRFCOMMChannel::description() const {
  return platform::format("<%@: %p %@, CID: %u, MTU: %d, %s>", Value(className()), static_cast<const void*>(this),
                          peer_, channelID_, mtu_, isIncoming_ ? "incoming" : "outgoing");
}
