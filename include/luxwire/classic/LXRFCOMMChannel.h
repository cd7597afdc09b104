#pragma once
// LXRFCOMMChannel: an open RFCOMM channel to a classic peer. The daemon opens the channel and
// hands over a socket descriptor; the peer makes this object when the daemon reports the
// opening (message 62) and gives it to the caller through connectRFCOMMCallback. The caller
// moves bytes through inputStream and outputStream on that socket (opening and scheduling
// them itself); the daemon is not in the data path.
//
// Ownership: the channel owns the descriptor and holds its peer strongly; the peer's table
// holds the channel weakly, so the caller's reference keeps it open. Releasing it closes both
// streams (removing their descriptor watches), then the descriptor, and asks the daemon to
// close the channel (message 60) unless the daemon already reported it closed.
//
// Threads: made on the manager's event queue; configuration and the streams are used from
// any thread. The serial fields are atomic.
#include <atomic>
#include <cstdint>

#include <luxwire/Export.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/stream/ByteStream.h>

class LXClassicPeer;

class LX_EXPORT LXRFCOMMChannel : public platform::Object {
 public:
  // The channel for an opening's information; null when kLXMsgArgSocket holds no descriptor
  // handed over by the daemon (a plain number is never taken as one). A refused channel's
  // release still asks the daemon to close a non-zero channel id.
  static platform::Ref<LXRFCOMMChannel> initWithPeer(const platform::Ref<LXClassicPeer>& peer,
                                                     const platform::Value::Dictionary& info);
  ~LXRFCOMMChannel() override;

  // Stores the four values and sends message 61 with them and the channel id.
  void configureChannelPortParams(uint32_t baudRate, uint8_t dataBits, uint8_t parity, uint8_t stopBits);

  int socketFD() const { return socketFD_; }
  const platform::Ref<LXClassicPeer>& peer() const { return peer_; }
  const platform::Ref<platform::InputStream>& inputStream() const { return inputStream_; }
  const platform::Ref<platform::OutputStream>& outputStream() const { return outputStream_; }
  const platform::Ref<LXUUID>& serviceUUID() const { return serviceUUID_; }
  uint8_t channelID() const { return channelID_; }
  uint16_t mtu() const { return mtu_; }
  bool isIncoming() const { return isIncoming_; }

  uint32_t baudRate() const { return baudRate_.load(); }
  void setBaudRate(uint32_t v) { baudRate_.store(v); }
  uint8_t dataBits() const { return dataBits_.load(); }
  void setDataBits(uint8_t v) { dataBits_.store(v); }
  uint8_t parity() const { return parity_.load(); }
  void setParity(uint8_t v) { parity_.store(v); }
  uint8_t stopBits() const { return stopBits_.load(); }
  void setStopBits(uint8_t v) { stopBits_.store(v); }

  // The daemon reported the channel closed (message 63): the release then closes the
  // descriptor but sends no message 60, which could close a newer channel on the same id.
  void markClosedByDaemon() { closedByDaemon_.store(true); }
  bool closedByDaemon() const { return closedByDaemon_.load(); }

  std::string className() const override { return "LXRFCOMMChannel"; }
  std::string description() const override;

 private:
  LXRFCOMMChannel() = default;

  int socketFD_ = -1;
  platform::Ref<LXClassicPeer> peer_;
  platform::Ref<platform::InputStream> inputStream_;
  platform::Ref<platform::OutputStream> outputStream_;
  platform::Ref<LXUUID> serviceUUID_;
  uint8_t channelID_ = 0;
  uint16_t mtu_ = 0;
  bool isIncoming_ = false;
  std::atomic<uint32_t> baudRate_{0};
  std::atomic<uint8_t> dataBits_{0};
  std::atomic<uint8_t> parity_{0};
  std::atomic<uint8_t> stopBits_{0};
  std::atomic<bool> closedByDaemon_{false};
};
