#pragma once
// LXUserController: the caller's client of the per-user agent ("com.vantor.bluetoothuser.ipc"),
// reached through object-proxy IPC (platform/objproxy) with LXUserControllerIPCInterface.
//
// Activation only sets the connection up (nothing is sent); every operation opens it again
// when there is none, also after invalidate. Operations run on dispatchQueue and answer there;
// the preference operations block dispatchQueue until the agent replies. A process running as
// root reaches the agent of the console user (the seat's active uid). Invalidation cancels the
// connection and calls the invalidation handler at once; an unexpected invalidation ends the
// object the same way. Given names and preference values are never logged.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <luxwire/Export.h>

#include <luxwire/platform/ipc/IpcEndpoint.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/objproxy/ObjectProxy.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/platform/thread/Mutex.h>
#include <luxwire/services/LXUserControllerInterface.h>
#include <luxwire/sessions/LXSessionProtocols.h>
#include <luxwire/tolvane/LogCategory.h>

class LX_EXPORT LXUserController final : public platform::Object,
                               public LXActivatable,
                               public LXErrorReporting,
                               public LXInterruptable,
                               public LXUserControllerInterface {
 public:
  static platform::Ref<LXUserController> init();
  ~LXUserController() override;

  std::string description() const override;
  std::string className() const override { return "LXUserController"; }

  // ---- LXActivatable, LXErrorReporting, LXInterruptable ----
  void activateWithCompletion(LXSessionCompletion completion) override;
  void invalidate() override;
  platform::Ref<platform::Queue> dispatchQueue() const override { return dispatchQueue_.read(); }
  void setDispatchQueue(platform::Ref<platform::Queue> queue) override {
    dispatchQueue_.write(queue ? std::move(queue) : platform::Queue::main());
  }
  LXSessionHandler invalidationHandler() const override { return invalidationHandler_.read(); }
  void setInvalidationHandler(LXSessionHandler h) override { invalidationHandler_.write(std::move(h)); }
  LXSessionErrorHandler errorHandler() const override { return errorHandler_.read(); }
  void setErrorHandler(LXSessionErrorHandler h) override { errorHandler_.write(std::move(h)); }
  LXSessionHandler interruptionHandler() const override { return interruptionHandler_.read(); }
  void setInterruptionHandler(LXSessionHandler h) override { interruptionHandler_.write(std::move(h)); }

  uint32_t clientID() const { return clientID_.load(); }
  void setClientID(uint32_t id) { clientID_.store(id); }
  platform::Ref<platform::IpcEndpoint> testListenerEndpoint() const { return testListenerEndpoint_.read(); }
  void setTestListenerEndpoint(platform::Ref<platform::IpcEndpoint> e) { testListenerEndpoint_.write(std::move(e)); }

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
  LXUserController();
  const tolvane::LogCategory& _log() const;
  void _submit(std::function<void()> work);
  void _activate();
  void _activateIPCStart(bool reactivate);
  bool _ensureIPCStarted();
  void _interrupted();
  void _invalidate();
  void _invalidated();
  void _reportActivationError(const platform::Ref<platform::Error>& error);
  platform::Ref<platform::objproxy::Connection> _connection() const;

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

  std::atomic<uint32_t> clientID_;
  mutable platform::Mutex lock_;
  bool activateCalled_ LX_GUARDED_BY(lock_) = false;
  LXSessionCompletion activateCompletion_ LX_GUARDED_BY(lock_);
  platform::Ref<platform::objproxy::Connection> ipcCnx_ LX_GUARDED_BY(lock_);
  std::atomic<bool> invalidateCalled_{false};
  std::atomic<bool> invalidateDone_{false};

  platform::Guarded<platform::Ref<platform::Queue>> dispatchQueue_;
  platform::Guarded<platform::Ref<platform::IpcEndpoint>> testListenerEndpoint_;
  platform::Guarded<LXSessionErrorHandler> errorHandler_;
  platform::Guarded<LXSessionHandler> interruptionHandler_;
  platform::Guarded<LXSessionHandler> invalidationHandler_;
};
