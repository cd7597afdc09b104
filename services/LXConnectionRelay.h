#pragma once
// The relay connection of the manager family (core/LXRelayConnection.h) over an LXConnection.
//
// core/ and le/ cannot name LXConnection, so the relay reaches it through this adapter, made
// by the factory that services/ installs. The adapter holds its connection; the connection's
// handlers are the manager's, which hold the manager weakly, so nothing here forms a cycle.
#include <luxwire/core/LXRelayConnection.h>
#include <luxwire/services/LXConnection.h>

class LXConnectionRelay final : public LXRelayConnection {
 public:
  // A relay connection over a new LXConnection with device records for its peer and remote
  // device once their identifiers are set.
  static platform::Ref<LXConnectionRelay> make();
  explicit LXConnectionRelay(platform::Ref<LXConnection> connection);

  const platform::Ref<LXConnection>& connection() const { return connection_; }

  platform::Ref<platform::Queue> dispatchQueue() const override;
  void setDispatchQueue(platform::Ref<platform::Queue> queue) override;
  std::optional<std::string> peerDeviceIdentifier() const override;
  void setPeerDeviceIdentifier(std::optional<std::string> identifier) override;
  std::optional<std::string> remoteDeviceIdentifier() const override;
  void setRemoteDeviceIdentifier(std::optional<std::string> identifier) override;
  void setErrorHandler(ErrorHandler handler) override;
  Handler interruptionHandler() const override;
  void setInterruptionHandler(Handler handler) override;
  void setInvalidationHandler(Handler handler) override;
  void setForwardReceiveHandler(MessageHandler handler) override;
  void ipcForwardMessage(const platform::IpcValue& message) override;
  void activateWithCompletion(Completion completion) override;
  void invalidate() override;

 private:
  platform::Ref<LXConnection> connection_;
};

// Installs the factory of LXConnectionRelay as the process's relay connection factory; true.
// LXConnection.cpp calls it from a static initialiser, so any program holding the connection
// holds the factory too.
bool LXInstallConnectionRelayFactory();
