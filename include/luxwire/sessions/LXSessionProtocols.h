#pragma once
// The property and handler sets that the session objects share. Each is a small interface;
// the session base implements the pattern's own sets once, the session classes the rest.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/queue/Queue.h>

class LXDevice;

using LXSessionCompletion = std::function<void(const platform::Ref<platform::Error>& error)>;
using LXSessionHandler = std::function<void()>;
using LXSessionErrorHandler = std::function<void(const platform::Ref<platform::Error>& error)>;
using LXDeviceHandler = std::function<void(const platform::Ref<LXDevice>& device)>;
using LXDevicesHandler = std::function<void(const std::vector<platform::Ref<LXDevice>>& devices)>;

class LX_EXPORT LXActivatable {
 public:
  virtual ~LXActivatable() = default;
  // Starts the session once; the completion (may be empty) runs later on dispatchQueue.
  virtual void activateWithCompletion(LXSessionCompletion completion) = 0;
  // Asynchronous; stops the session once; invalidationHandler runs when it has finished.
  virtual void invalidate() = 0;
  virtual platform::Ref<platform::Queue> dispatchQueue() const = 0;
  virtual void setDispatchQueue(platform::Ref<platform::Queue> queue) = 0;
  virtual LXSessionHandler invalidationHandler() const = 0;
  virtual void setInvalidationHandler(LXSessionHandler handler) = 0;
};

class LX_EXPORT LXErrorReporting {
 public:
  virtual ~LXErrorReporting() = default;
  virtual LXSessionErrorHandler errorHandler() const = 0;
  virtual void setErrorHandler(LXSessionErrorHandler handler) = 0;
};

class LX_EXPORT LXInterruptable {
 public:
  virtual ~LXInterruptable() = default;
  virtual LXSessionHandler interruptionHandler() const = 0;
  virtual void setInterruptionHandler(LXSessionHandler handler) = 0;
};

class LX_EXPORT LXLabelable {
 public:
  virtual ~LXLabelable() = default;
  virtual std::string label() const = 0;
  virtual void setLabel(std::string label) = 0;
};

class LX_EXPORT LXStateReporting {
 public:
  virtual ~LXStateReporting() = default;
  // The daemon's Bluetooth state (the manager-state values), 0 until reported.
  virtual int64_t bluetoothState() const = 0;
  virtual LXSessionHandler bluetoothStateChangedHandler() const = 0;
  virtual void setBluetoothStateChangedHandler(LXSessionHandler handler) = 0;
};

class LX_EXPORT LXIPCReceivable {
 public:
  virtual ~LXIPCReceivable() = default;
  // Everything that arrives on the session's connection, on dispatchQueue.
  virtual void ipcReceivedMessage(const platform::IpcValue& message) = 0;
};

class LX_EXPORT LXRemotable {
 public:
  virtual ~LXRemotable() = default;
  virtual platform::Ref<LXDevice> remoteDevice() const = 0;
  virtual void setRemoteDevice(platform::Ref<LXDevice> device) = 0;
};

// A session that advertises: its advertising addresses (the daemon's encoding) and a
// handler called after they change.
class LX_EXPORT LXAdvertisingAddressReporting {
 public:
  virtual ~LXAdvertisingAddressReporting() = default;
  virtual LXSessionHandler advertisingAddressChangedHandler() const = 0;
  virtual void setAdvertisingAddressChangedHandler(LXSessionHandler handler) = 0;
  virtual std::optional<platform::Data> advertisingAddressDataConnectable() const = 0;
  virtual std::optional<platform::Data> advertisingAddressDataNonConnectable() const = 0;
};

class LX_EXPORT LXUseCaseable {
 public:
  virtual ~LXUseCaseable() = default;
  virtual uint32_t useCase() const = 0;
  virtual void setUseCase(uint32_t useCase) = 0;
};

class LX_EXPORT LXDeviceReporting {
 public:
  virtual ~LXDeviceReporting() = default;
  virtual LXDeviceHandler deviceFoundHandler() const = 0;
  virtual void setDeviceFoundHandler(LXDeviceHandler handler) = 0;
  virtual LXDeviceHandler deviceLostHandler() const = 0;
  virtual void setDeviceLostHandler(LXDeviceHandler handler) = 0;
};

class LX_EXPORT LXDeviceBuffering {
 public:
  virtual ~LXDeviceBuffering() = default;
  virtual LXDevicesHandler devicesBufferedHandler() const = 0;
  virtual void setDevicesBufferedHandler(LXDevicesHandler handler) = 0;
};

class LX_EXPORT LXSystemOverridable {
 public:
  virtual ~LXSystemOverridable() = default;
  virtual int32_t bleScanRateOverride() const = 0;
  virtual uint32_t systemOverrideFlags() const = 0;
  virtual LXSessionHandler systemOverrideHandler() const = 0;
  virtual void setSystemOverrideHandler(LXSessionHandler handler) = 0;
};
