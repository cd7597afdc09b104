#pragma once
// LXUserController: the caller's client of the per-user agent ("com.vantor.bluetoothuser.ipc"),
// reached through object-proxy IPC (platform/objproxy) with LXUserControllerIPCInterface.
//
// A session of the session base whose differences are traits and points of the base: the
// connection is an object-proxy one (calls through objproxy::Proxy, the agent's calls refused),
// activation sends nothing and completes once the connection is set up, events carry no
// "mTyp", no client id is sent, a second activation is ignored, invalidation lets the
// connection go and ends at once, an unexpected invalidation ends the object the same way,
// and releasing the object before invalidate ends it (the connection holds it weakly). Every
// operation opens the connection again when there is none, also after invalidate.
//
// Operations run on dispatchQueue and answer there; the preference operations block
// dispatchQueue until the agent replies. The agent's socket is in its user's runtime
// directory (agentSocketDirectory), served only by that user or root; a process running as
// root reaches the agent of the console user (the seat's active uid). Given names and
// preference values are never logged.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <luxwire/Export.h>

#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcEndpoint.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/objproxy/ObjectProxy.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/services/LXUserControllerInterface.h>
#include <luxwire/sessions/LXSessionBase.h>

class LX_EXPORT LXUserController final : public LXSessionBase, public LXUserControllerInterface {
 public:
  static platform::Ref<LXUserController> init();
  ~LXUserController() override;

  std::string description() const override;
  std::string className() const override { return "LXUserController"; }

  // The directory of a user's agent socket: LUXWIRE_IPC_DIR when set, else
  // /run/user/<uid>/luxwire.
  static std::string agentSocketDirectory(uid_t user);

  // ---- LXUserControllerInterface ----
  void getDistributedLoggingStatusWithCompletion(StatusCompletion completion) override;
  void setDistributedLoggingStatus(uint32_t status, ErrorCompletion completion) override;
  void vantorAudioAccessoryLimitedLoggingWithCompletion(BoolCompletion completion) override;
  void setVantorAudioAccessoryLimitedLogging(bool enabled, ErrorCompletion completion) override;
  void getCurrentUserGivenNameWithCompletion(StringCompletion completion) override;
  void deleteControllerInfoForDevice(platform::Ref<LXDevice> device, ErrorCompletion completion) override;
  void storeControllerInfo(platform::Ref<LXControllerInfo> info, ErrorCompletion completion) override;
  void getCloudPairedDevicesWithCompletionHandler(ValueCompletion completion) override;
  void getControllerInfoForDevice(platform::Ref<LXDevice> device, ControllerInfoCompletion completion) override;
  void diagnosticShow(platform::Value::Dictionary options, ValueCompletion completion) override;
  void recordEventWithDeviceIdentifier(std::string identifier, bool initiator, bool starting,
                                       uint32_t useCase) override;
  void recordEventWithStarting(bool starting, uint32_t useCase) override;
  void readPrefKeys(platform::Value::Array keys, uint32_t source, ValueCompletion completion) override;
  void writePrefKey(std::string key, platform::Value value, uint32_t source, ErrorCompletion completion) override;

  // ---- Class forms: block the calling thread on a private connection ----
  static platform::Value readPrefKeysError(const platform::Value::Array& keys, uint32_t source,
                                           platform::Ref<platform::Error>* error = nullptr);
  static bool writePrefKeyError(const std::string& key, const platform::Value& value, uint32_t source,
                                platform::Ref<platform::Error>* error = nullptr);

  // ---- Seams of the console-user lookup (tests) ----
  // The effective uid the object believes it runs as, and the root of the seat files
  // (<root>/run/systemd/seats/seat0, "ACTIVE_UID=<uid>").
  class ScopedIdentity {
   public:
    ScopedIdentity(uid_t effectiveUid, std::filesystem::path seatRoot);
    ~ScopedIdentity();
    ScopedIdentity(const ScopedIdentity&) = delete;
    ScopedIdentity& operator=(const ScopedIdentity&) = delete;
  };

 private:
  static const LXSessionTraits kTraits;

  LXUserController();

  // ---- Points of the session base ----
  void _logStep(LXSessionLogStep step, const char* mode, const platform::Ref<platform::Error>& error) const override;
  void _encodeSession(platform::IpcValue&) const override {}
  bool _directChosen() const override { return false; }
  platform::Ref<platform::IpcConnection> _makeConnection(const platform::Ref<platform::IpcEndpoint>& endpoint,
                                                         const platform::Ref<platform::Queue>& queue) override;
  bool _endsWhenConnectionLost() const override { return true; }
  void _clearHandlers() override;

  // The calls on the connection in place, or none (the failure is then reported).
  std::optional<platform::objproxy::Proxy> _proxy();

  // `deliverError` calls the caller's completion with zero and the error; `logFailure` writes
  // the operation's failure line.
  using ErrorFn = std::function<void(const platform::Ref<platform::Error>&)>;
  void _replyOperation(std::string_view op, platform::Value::Array args, bool hasCompletion,
                       std::function<void(const platform::Value::Array&)> reply, ErrorFn deliverError,
                       ErrorFn logFailure);
  // The preference operations: a synchronous call that holds dispatchQueue until it is answered.
  void _prefOperation(std::string_view op, platform::Value::Array args,
                      std::function<void(const platform::Value::Array&)> reply, ErrorFn deliverError,
                      ErrorFn logFailure);

  const platform::Ref<platform::objproxy::Interface> remote_;
};
