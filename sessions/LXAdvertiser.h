#pragma once
// LXAdvertiser: the Bluetooth LE advertising session. A caller activates it once; the
// daemon advertises for it and reports the addresses it advertises from, the largest
// software-update entry count it takes and the power state. Address changes arrive as
// "AdAC" events; later changes go out as one "AdvU" update (in every mode: a direct or mock
// advertiser opens the session connection on its first update); a daemon restart re-sends
// "AdvA".
//
// With a mock identifier the advertiser stays in process: the mock registry reports its
// mockDevice to the discoveries of the same identifier.
//
// Threads: setters and getters from any thread; fields guarded by the session's lock,
// handlers by their own.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ipc/IpcValue.h"
#include "platform/object/Value.h"
#include "records/LXDevice.h"
#include "sessions/LXSessionBase.h"
#include "sessions/LXSessionEvents.h"

class LXAdvertiser final : public LXSessionBase {
 public:
  using Bytes = std::optional<platform::Data>;

  static platform::Ref<LXAdvertiser> init();
  ~LXAdvertiser() override;

  // "LXAdvertiser: CID 0x%X", then the items that are set.
  std::string description() const override;
  std::string className() const override { return "LXAdvertiser"; }

  // The advertiser's name for the base's test listener endpoint: connect there instead of
  // the named service; direct mode is then never chosen.
  platform::Ref<platform::IpcEndpoint> ipcListenerEndpoint() const { return testListenerEndpoint(); }
  void setIpcListenerEndpoint(platform::Ref<platform::IpcEndpoint> e) { setTestListenerEndpoint(std::move(e)); }

  // In mock mode, the device reported to the discoveries of the same mock identifier.
  platform::Ref<LXDevice> mockDevice() const;
  void setMockDevice(platform::Ref<LXDevice> device);

  // The daemon's advertising addresses (its encoding; no length is checked). Settable.
  Bytes advertisingAddressDataConnectable() const;
  void setAdvertisingAddressDataConnectable(Bytes data);
  Bytes advertisingAddressDataNonConnectable() const;
  void setAdvertisingAddressDataNonConnectable(Bytes data);
  Bytes advertisingAddressDataNonConnectableSecondary() const;
  void setAdvertisingAddressDataNonConnectableSecondary(Bytes data);
  // The largest software-update entry count the daemon takes ("aSuda", low 8 bits).
  uint8_t softwareUpdateDataArrayCountMaximumLimit() const;

  // After every "AdAC" event, on dispatchQueue.
  LXSessionHandler advertisingAddressChangedHandler() const { return advertisingAddressChangedHandler_.read(); }
  void setAdvertisingAddressChangedHandler(LXSessionHandler h) { advertisingAddressChangedHandler_.write(std::move(h)); }

  void encodeWithIPCObject(platform::IpcValue& dict) const;

 private:
  LXAdvertiser();

  std::string _logIdentity() const override { return description(); }
  void _encodeSession(platform::IpcValue& dict) const override { encodeWithIPCObject(dict); }
  platform::Ref<platform::Error> _readActivationReply(const platform::IpcValue& reply) override;
  bool _dispatchSessionEvent(std::string_view type, const platform::IpcValue& message) override;
  void _mockRegister() override;
  void _mockUnregister() override;
  void _directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) override;
  void _directInvalidate(LXDaemonServer& server, std::function<void()> completion) override;
  bool _sendsUpdatesWhileDirect() const override { return true; }
  void _clearHandlers() override;

  void _ipcReceivedAddressChanged(const platform::IpcValue& message);
  // Reads the three address keys that hold data into the fields; returns what was read.
  struct Addresses {
    Bytes connectable, nonConnectable, nonConnectableSecondary;
  };
  Addresses _readAddresses(const platform::IpcValue& dict);

  static const LXSessionTraits kTraits;
  static const LXSessionEvent<LXAdvertiser> kEventRows[];

  platform::Ref<LXDevice> mockDevice_ LX_GUARDED_BY(sessionLock_);
  Bytes addressConnectable_ LX_GUARDED_BY(sessionLock_);
  Bytes addressNonConnectable_ LX_GUARDED_BY(sessionLock_);
  Bytes addressNonConnectableSecondary_ LX_GUARDED_BY(sessionLock_);
  uint8_t softwareUpdateLimit_ LX_GUARDED_BY(sessionLock_) = 0;

  platform::Guarded<LXSessionHandler> advertisingAddressChangedHandler_;
};
