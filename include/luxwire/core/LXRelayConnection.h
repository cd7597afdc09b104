#pragma once
// LXRelayConnection: what the manager family uses of the connection that carries a relay.
//
// A relayed peripheral is reached through a connection session to the host that owns it.
// That session lives in services/, above core/ and le/, so the manager sees it only through
// this interface; services/ registers the factory that makes the real one (a connection with
// device records for its peer and remote device), and tests register a fake.
//
// Threads: the handlers run on the connection's dispatch queue, which the manager sets to its
// own queue. Setters may be called from any thread.
#include <functional>
#include <optional>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/queue/Queue.h>

class LX_EXPORT LXRelayConnection {
 public:
  using Handler = std::function<void()>;
  using ErrorHandler = std::function<void(const platform::Ref<platform::Error>& error)>;
  using MessageHandler = std::function<void(const platform::IpcValue& message)>;
  using Completion = std::function<void(const platform::Ref<platform::Error>& error)>;

  virtual ~LXRelayConnection() = default;

  virtual platform::Ref<platform::Queue> dispatchQueue() const = 0;
  virtual void setDispatchQueue(platform::Ref<platform::Queue> queue) = 0;

  // The peer the connection reaches, by its identifier on the far host; it names the device in
  // every relayed message.
  virtual std::optional<std::string> peerDeviceIdentifier() const = 0;
  virtual void setPeerDeviceIdentifier(std::optional<std::string> identifier) = 0;
  // The remote controller through which the daemon reaches the peer.
  virtual std::optional<std::string> remoteDeviceIdentifier() const = 0;
  virtual void setRemoteDeviceIdentifier(std::optional<std::string> identifier) = 0;

  // Called when the connection fails after activation.
  virtual void setErrorHandler(ErrorHandler handler) = 0;
  // Called when the connection's daemon connection is interrupted; a later call replaces it.
  // The relay also runs it when the far host ends the relay.
  virtual Handler interruptionHandler() const = 0;
  virtual void setInterruptionHandler(Handler handler) = 0;
  // Called once when invalidation is complete; the connection then releases its handlers.
  virtual void setInvalidationHandler(Handler handler) = 0;
  // Called with each relay-form message that comes back from the far host.
  virtual void setForwardReceiveHandler(MessageHandler handler) = 0;

  // Sends a relay-form manager message to the far host, asynchronously, without a reply.
  virtual void ipcForwardMessage(const platform::IpcValue& message) = 0;
  // Starts the connection; the completion runs once, with null on success.
  virtual void activateWithCompletion(Completion completion) = 0;
  // Asynchronous tear-down, ending with one call of the invalidation handler.
  virtual void invalidate() = 0;
};

// Makes a relay connection, not activated, with no handlers.
using LXRelayConnectionFactory = std::function<platform::Ref<LXRelayConnection>()>;

// The process's factory: services/ installs the real one from a static initialiser; tests
// install a fake. Returns the factory it replaces (empty when none was set).
LX_EXPORT LXRelayConnectionFactory LXSetRelayConnectionFactory(LXRelayConnectionFactory factory);
// A new connection from the installed factory; null when none is installed.
LX_EXPORT platform::Ref<LXRelayConnection> LXMakeRelayConnection();
