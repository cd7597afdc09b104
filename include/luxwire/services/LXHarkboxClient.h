#pragma once
// LXHarkboxClient: receives every HCI trace record of the daemon's packet logger.
//
// A session of the session base with the packet logger's own small protocol: activation
// sends an empty dictionary (again after each interruption) on a connection to
// "com.vantor.bluetooth.BTHarkbox"; every event dictionary is one record {"packet": data},
// handed unconverted to rawPacketHandler on the dispatch queue. No client id, label,
// Bluetooth state, mock or direct mode. Records carry link keys, PINs and out-of-band data:
// no record byte is ever logged.
#include <functional>

#include <luxwire/Export.h>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/sessions/LXSessionBase.h>
#include <luxwire/tolvane/SecretKeys.h>

inline constexpr const char* kLXHarkboxServiceName = "com.vantor.bluetooth.BTHarkbox";
// Records carry key material: the event trace masks the key like any key of key material.
inline constexpr const char* kLXHarkboxKeyPacket = "packet";  LX_SECRET_KEY(kLXHarkboxKeyPacket);

// Record types of the packet logger's records (layout: docs/IPC-WIRE.md, the packet-logger
// service): ACL data sent by the host, received from the controller.
inline constexpr uint8_t kLXHarkboxRecordAclSent = 2;
inline constexpr uint8_t kLXHarkboxRecordAclReceived = 3;

class LX_EXPORT LXHarkboxClient final : public LXSessionBase {
 public:
  using RawPacketHandler = std::function<void(const platform::IpcValue& packet)>;

  static platform::Ref<LXHarkboxClient> init();

  std::string description() const override { return "LXHarkboxClient"; }
  std::string className() const override { return "LXHarkboxClient"; }

  RawPacketHandler rawPacketHandler() const { return rawPacketHandler_.read(); }
  void setRawPacketHandler(RawPacketHandler h) { rawPacketHandler_.write(std::move(h)); }

 private:
  static const LXSessionTraits kTraits;

  LXHarkboxClient() : LXSessionBase(kTraits) {}

  std::string _logIdentity() const override { return {}; }
  void _encodeSession(platform::IpcValue&) const override {}
  platform::Ref<platform::Error> _activationReplyError(const platform::IpcValue& reply) override;
  void _logStep(LXSessionLogStep step, const char* mode, const platform::Ref<platform::Error>& error) const override;
  bool _directChosen() const override { return false; }
  void _ipcReceivedUntypedEvent(const platform::IpcValue& message) override;
  void _ipcReceivedError(const platform::IpcValue& message) override;
  void _clearHandlers() override;

  void _ipcReceivedPacket(const platform::IpcValue& message);

  platform::Guarded<RawPacketHandler> rawPacketHandler_;
};
