#pragma once
// LXSessionBase: the session-object pattern, once, for every session class.
//
// A session is created, configured through properties and handlers, activated once, gets
// its events on its dispatch queue, survives a daemon restart by activating again, and is
// invalidated once. Its mode is fixed at activation:
//   Mock    a mock identifier is set (classes that allow it): stays in-process;
//   Direct  inside the daemon (gLXDaemonServer set) and the class chooses it: the server
//           object is called for activation and invalidation;
//   IPC     otherwise: the session's own connection to "com.vantor.bluetooth.ipc" (or to
//           its test listener endpoint) carries the activation message and its reply, and
//           the events tagged by "mTyp".
// Whatever the mode, later sends (updates, finish, requests) open the connection on first
// need.
//
// Threads: every step, reply, event and server completion runs on dispatchQueue (the main
// queue by default; set it before activating). Callers may activate, invalidate and set
// properties from any thread. One per-object lock (sessionLock_) guards the activation flag and
// completion, the pending-update flag, the connection field and each class's configuration and
// device map; each handler is a Guarded value of its own. No handler is ever called while a lock
// is held, and no path takes the session lock twice, so it need not be re-entrant.
//
// Ownership: queued steps and the connection's event handler hold the session strongly, so
// a session the caller drops stays alive until its pending work is done: one with a
// connection lives until it is invalidated or its connection becomes invalid.
//
// A request made after invalidate follows one rule for every session (_sendSessionRequest):
// where the session's Part says it is still sent, it goes on a one-shot connection closed
// after its reply, and nothing reopens the session's connection or keeps the session alive;
// otherwise it completes with -71148 and sends nothing.
//
// Subclasses fill the variation points below and nothing else of the pattern.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcEndpoint.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/platform/thread/Mutex.h>
#include <luxwire/sessions/LXDaemonServer.h>
#include <luxwire/sessions/LXSessionProtocols.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/LogCategory.h>

class LXDevice;

enum class LXSessionMode : uint8_t { None, Mock, Direct, IPC, InProcess };

// What a request made after invalidate does (see the header comment).
enum class LXAfterInvalidate : uint8_t { StillSent, Fails };

// The steps whose progress and failure lines each session class words its own way
// (_logStep). The base's wording is the discovery's.
enum class LXSessionLogStep : uint8_t {
  Activate,  // IPC activation sent
  Reactivate,  // IPC activation sent again after an interruption
  ActivateDirect,  // the server called
  Activated,  // IPC activation answered
  Reactivated,  // IPC activation answered after an interruption
  ActivatedDirect,  // the server confirmed
  ActivateFailed,  // any mode; `mode` is "direct" or "IPC", `error` set
  UpdateUnchanged,  // an update pass with nothing pending
  Invalidate,  // invalidate taken
  Invalidated,  // the final step ran
  Interrupted,  // the connection was interrupted
  // The connection ended before invalidate.
  InvalidatedUnexpectedly,
  // A session released before invalidate ends (_endAtRelease).
  Released,
};

// The fixed facts of a session class.
struct LX_EXPORT LXSessionTraits {
  const char* logCategory;         // "LXDiscovery"
  std::string_view activateType;   // "DscA"
  std::string_view updateType;     // "DscU"
  bool mockAllowed;                // a mock identifier selects mock mode
  bool callsInvalidationFirst;     // invalidation handler before the others are cleared
  bool failsSecondActivation;      // -6721 to a second completion (else it is ignored)
  bool logsMockActivation = true;  // "Activate: <id>, mock"
  // "pwrS" in the activation reply and "PwrC" sets the state only when present and valid
  // (else an absent or bad value reads 0).
  bool keepsStateWhenAbsent = false;
  // The named service of the connection (nullptr: the session service).
  const char* serviceName = nullptr;
  // Whether a client id is taken at creation (else it stays 0).
  bool takesClientID = true;
  // Whether events carry "mTyp"; else every dictionary goes to _ipcReceivedUntypedEvent.
  bool typedEvents = true;
  // Whether the session follows the Bluetooth state ("pwrS", Resetting at an interruption).
  bool hasBluetoothState = true;
  // Whether a failed activation goes to its completion only (else to errorHandler when no
  // completion is left).
  bool activationFailureToCompletionOnly = false;
  // Whether a second activation and an activation after invalidate fail in the platform's
  // status-code domain (else LXErrorDomain), the second one logged as an activation failure.
  bool statusDomainActivationErrors = false;
  // Whether activation sends a message; else it only sets the connection up (_makeConnection)
  // and completes once one is in place, sending nothing, also when re-activating.
  bool activationSendsMessage = true;
  // Whether the connection's events hold the session; else they reach it weakly, so a session
  // released while connected ends (the class's destructor calls _endAtRelease).
  bool connectionHoldsSession = true;
  // Whether the final step waits for the cancelled connection's last event; else invalidate
  // lets the connection go at once and the final step runs without waiting.
  bool invalidationWaitsForConnection = true;
};

class LXSessionBase : public platform::Object,
                      public LXActivatable,
                      public LXErrorReporting,
                      public LXInterruptable,
                      public LXLabelable,
                      public LXStateReporting,
                      public LXIPCReceivable {
 public:
  using ReplyHandler = std::function<void(const platform::IpcValue& reply, const platform::Ref<platform::Error>& error)>;

  ~LXSessionBase() override;

  // ---- LXActivatable ----
  void activateWithCompletion(LXSessionCompletion completion) override;
  void invalidate() override;
  platform::Ref<platform::Queue> dispatchQueue() const override;
  void setDispatchQueue(platform::Ref<platform::Queue> queue) override;
  LXSessionHandler invalidationHandler() const override { return invalidationHandler_.read(); }
  void setInvalidationHandler(LXSessionHandler h) override { invalidationHandler_.write(std::move(h)); }

  // ---- LXErrorReporting, LXInterruptable, LXStateReporting ----
  LXSessionErrorHandler errorHandler() const override { return errorHandler_.read(); }
  void setErrorHandler(LXSessionErrorHandler h) override { errorHandler_.write(std::move(h)); }
  LXSessionHandler interruptionHandler() const override { return interruptionHandler_.read(); }
  void setInterruptionHandler(LXSessionHandler h) override { interruptionHandler_.write(std::move(h)); }
  int64_t bluetoothState() const override { return bluetoothState_.load(); }
  LXSessionHandler bluetoothStateChangedHandler() const override { return bluetoothStateChangedHandler_.read(); }
  void setBluetoothStateChangedHandler(LXSessionHandler h) override {
    bluetoothStateChangedHandler_.write(std::move(h));
  }

  // ---- LXLabelable: the label also names the log category "<category>-<label>" ----
  std::string label() const override;
  void setLabel(std::string label) override;

  // ---- LXIPCReceivable ----
  void ipcReceivedMessage(const platform::IpcValue& message) override;

  // ---- Fields of the pattern ----
  // From LXIPCGetNextClientID at creation; the setter only stores.
  uint32_t clientID() const { return clientID_.load(); }
  void setClientID(uint32_t clientID) { clientID_.store(clientID); }
  // Bit 0 is set at activation when a state handler is present.
  uint32_t internalFlags() const { return internalFlags_.load(); }
  void setInternalFlags(uint32_t flags) { internalFlags_.store(flags); }
  // Selects mock mode (copied).
  std::string mockID() const;
  void setMockID(std::string mockID);
  // Connect here instead of the named service; direct mode is then never chosen.
  platform::Ref<platform::IpcEndpoint> testListenerEndpoint() const;
  void setTestListenerEndpoint(platform::Ref<platform::IpcEndpoint> endpoint);

  // The mode fixed at activation (None before).
  LXSessionMode mode() const { return mode_.load(); }

 protected:
  explicit LXSessionBase(const LXSessionTraits& traits);

  // ---- Variation points ----
  // Makes the session's connection (not yet activated), on first need, outside the session
  // lock: by default from the test endpoint, else to the named service. A class on another
  // protocol over the transport makes its own; null when none can be made now (the class has
  // reported why).
  virtual platform::Ref<platform::IpcConnection> _makeConnection(const platform::Ref<platform::IpcEndpoint>& endpoint,
                                                                 const platform::Ref<platform::Queue>& queue);
  // "CID 0x%X" by default.
  virtual std::string _logIdentity() const;
  // Writes the line of one step of the pattern; the base's lines name the session by
  // _logIdentity and the mode (the discovery's wording). `mode` is "direct" or "IPC" where
  // the step has one, `error` set for ActivateFailed.
  virtual void _logStep(LXSessionLogStep step, const char* mode, const platform::Ref<platform::Error>& error) const;
  // Writes the session's whole state (the activation, update and other messages add "mTyp");
  // takes the lock itself.
  virtual void _encodeSession(platform::IpcValue& dict) const = 0;
  // Reads the activation reply's own fields after the error check and "pwrS"; an error
  // fails the activation.
  virtual platform::Ref<platform::Error> _readActivationReply(const platform::IpcValue& reply);
  // The error check of the activation reply (by default the reply's encoded error).
  virtual platform::Ref<platform::Error> _activationReplyError(const platform::IpcValue& reply);
  // A second activateWithCompletion with a completion, when traits_.failsSecondActivation.
  virtual void _secondActivationFailed(const LXSessionCompletion& completion);
  // An event dictionary of a class without "mTyp" events (traits_.typedEvents off).
  virtual void _ipcReceivedUntypedEvent(const platform::IpcValue& message) { (void)message; }
  // A connection error other than interruption and invalidation: logged, then errorHandler.
  virtual void _ipcReceivedError(const platform::IpcValue& message);
  // Appended to "Activated: <id>, IPC, ST <state>".
  virtual std::string _activatedLogDetail() const { return {}; }
  // After the completion of a successful activation (any mode but mock).
  virtual void _didActivate() {}
  // Handles a message type of the class's event table; false for a type it does not have.
  virtual bool _dispatchSessionEvent(std::string_view type, const platform::IpcValue& message);
  virtual void _mockRegister() {}
  virtual void _mockUnregister() {}
  // Whether direct mode is chosen when the server is set (by default: no test endpoint).
  virtual bool _directChosen() const;
  virtual void _directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion);
  // After the server confirmed the activation, before the completion runs.
  virtual void _directActivated() {}
  virtual void _directInvalidate(LXDaemonServer& server, std::function<void()> completion);
  virtual bool _sendsUpdatesWhileDirect() const { return false; }
  // Before the interruption handler runs.
  virtual void _interruptedExtra() {}
  // Right after invalidate is taken, before the server or the connection is let go: the
  // class stops its own work (timers, sources, requests).
  virtual void _invalidateExtra() {}
  // After the interruption's re-activation step (whatever the mode).
  virtual void _interruptedAfterReactivate() {}
  // Internal flags set at activation beside bit 0 (from the handlers present then).
  virtual uint32_t _activationInternalFlags() const { return 0; }
  // Clears the class's own handlers; the overrider calls the base's.
  virtual void _clearHandlers();
  virtual platform::Ref<platform::Error> _activateAfterInvalidateError() const;
  // The error a second activation's completion gets (traits_.failsSecondActivation).
  virtual platform::Ref<platform::Error> _secondActivationError() const;
  // A class that can work without the daemon chooses in-process mode at activation; it then
  // starts by itself and reports through _takeActivateCompletion.
  virtual bool _choosesInProcess() { return false; }
  virtual void _activateInProcess() {}
  // Whether an interruption activates again (IPC mode).
  virtual bool _reactivatesAfterInterruption() const { return true; }
  // Whether losing the connection unexpectedly ends the session as if invalidated.
  virtual bool _endsWhenConnectionLost() const { return false; }
  // Whether the final step must still wait for the class's own work (sources, requests).
  virtual bool _finalStepWaits() const { return false; }
  // After the invalidation handler ran at the final step.
  virtual void _afterInvalidationHandler() {}

  // ---- Services for the classes ----
  const tolvane::LogCategory& _log() const { return *log_.load(); }
  // Runs `work` on dispatchQueue, holding the session until it has run.
  void _submit(std::function<void()> work);
  // The session's connection, made on first need (null when _makeConnection gave none).
  platform::Ref<platform::IpcConnection> _ensureIPCStarted() LX_EXCLUDES(sessionLock_);
  // An activation failure to the completion, else (unless the traits say otherwise) to
  // errorHandler; logs nothing.
  void _deliverActivationError(const platform::Ref<platform::Error>& error);
  // The end of a released session (traits_.connectionHoldsSession off): the connection in
  // place cancelled; before invalidate also the Released line, the handlers cleared, then the
  // invalidation handler taken before. The class's destructor calls it.
  void _endAtRelease();
  // Runs the compare-and-set under the session lock (annotate it LX_REQUIRES(sessionLock_));
  // a change after activateWithCompletion schedules at most one update.
  void _updateIfNeededWithBlock(const std::function<bool()>& compareAndSet) LX_EXCLUDES(sessionLock_);
  // A request with a reply, on dispatchQueue; `error` is the reply's own error (see the
  // header comment for requests after invalidate).
  void _sendSessionRequest(platform::IpcValue message, LXAfterInvalidate afterInvalidate, ReplyHandler reply);
  // The blocking form of a request that is still sent after invalidate: the reply, or the
  // connection's failure value (a blocking send from dispatchQueue is allowed: the transport
  // reads elsewhere meanwhile).
  platform::IpcValue _sendSessionRequestSync(const platform::IpcValue& message);
  void _invalidate();
  // The final step: ends the session once nothing is left to wait for.
  void _invalidated();
  // Ends the session without invalidate: the final step then runs once nothing is left.
  void _requestEnd() {
    endRequested_.store(true);
    _invalidated();
  }
  // The device record of a "DvFo" / "DvLo" event (`what`: "found" or "lost"); null after
  // logging "### IPC device <what> non-dict" or "### IPC device <what> decode failed: %@".
  platform::Ref<LXDevice> _decodeDeviceEvent(const platform::IpcValue& message, const char* what) const;
  LXSessionCompletion _takeActivateCompletion();
  bool _invalidateCalled() const { return invalidateCalled_.load(); }
  bool _invalidateWasDone() const { return invalidateDone_.load(); }
  bool _activateWasCalled() const {
    platform::MutexLock guard(sessionLock_);
    return activateCalled_;
  }
  void _setBluetoothState(int64_t state) { bluetoothState_.store(state); }

  // The setters' comparison: equal by ==, so a NaN always differs and optionals compare
  // presence, then content.
  template <class T>
  static bool _sameValue(const T& a, const T& b) {
    return a == b;
  }

  // Accessors of a class's configuration fields under the session lock: get copies out,
  // store assigns without an update, notify assigns and schedules one when the value changed
  // (by inequality: a NaN is always a change; optionals by presence, then content).
  template <class C, class T>
  T get(T C::*field) const {
    platform::MutexLock guard(sessionLock_);
    return static_cast<const C*>(this)->*field;
  }
  template <class C, class T>
  void store(T C::*field, T value) {
    {
      platform::MutexLock guard(sessionLock_);
      std::swap(static_cast<C*>(this)->*field, value);
    }  // the old value goes outside the lock
  }
  template <class C, class T>
  void notify(T C::*field, T value) {
    _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
      T& current = static_cast<C*>(this)->*field;
      if (_sameValue(current, value)) return false;
      std::swap(current, value);
      return true;
    });
  }

  // The per-object lock; the classes' configuration fields are LX_GUARDED_BY it.
  mutable platform::Mutex sessionLock_;
  const LXSessionTraits& traits_;

 private:
  void _activate();
  void _activateDirectStart();
  void _activateDirectCompleted(const platform::Ref<platform::Error>& error);
  void _activateIPCStart(bool reactivate);
  void _activateIPCCompleted(const platform::IpcValue& reply, bool reactivate);
  void _reportActivationFailure(const char* mode, const platform::Ref<platform::Error>& error);
  void _ipcReceivedMessage(const platform::IpcValue& message);
  void _ipcReceivedPowerStateChanged(const platform::IpcValue& message);
  void _readPowerState(const platform::IpcValue& dict);
  bool _isCurrentConnection(const platform::IpcConnection* connection) const;
  void _update();
  void _interrupted();
  void _invalidateDirect();

  std::atomic<uint32_t> clientID_;
  std::atomic<uint32_t> internalFlags_{0};
  std::atomic<int64_t> bluetoothState_{0};
  std::atomic<const tolvane::LogCategory*> log_;
  std::atomic<LXSessionMode> mode_{LXSessionMode::None};

  platform::Ref<platform::Queue> dispatchQueue_ LX_GUARDED_BY(sessionLock_);
  std::string label_ LX_GUARDED_BY(sessionLock_);
  std::string mockID_ LX_GUARDED_BY(sessionLock_);
  platform::Ref<platform::IpcEndpoint> testListenerEndpoint_ LX_GUARDED_BY(sessionLock_);
  bool activateCalled_ LX_GUARDED_BY(sessionLock_) = false;
  LXSessionCompletion activateCompletion_ LX_GUARDED_BY(sessionLock_);
  bool changesPending_ LX_GUARDED_BY(sessionLock_) = false;
  platform::Ref<platform::IpcConnection> ipcCnx_ LX_GUARDED_BY(sessionLock_);

  platform::Guarded<LXSessionHandler> bluetoothStateChangedHandler_;
  platform::Guarded<LXSessionErrorHandler> errorHandler_;
  platform::Guarded<LXSessionHandler> interruptionHandler_;
  platform::Guarded<LXSessionHandler> invalidationHandler_;

  // On dispatchQueue (atomic where other threads look).
  std::atomic<bool> direct_{false};
  std::atomic<bool> invalidateCalled_{false};
  std::atomic<bool> invalidateDone_{false};
  std::atomic<bool> endRequested_{false};  // the session ends without invalidate
};

// The IPC fields of the base's client id ("cid") and internal flags ("intF"), written when not
// 0, for each session class's field table: LXSessionBaseFields<R>::clientID() ...
template <class R>
struct LXSessionBaseFields {
  using Field = tolvane::IpcField<R>;
  using ErrorOut = platform::Ref<platform::Error>*;

  static tolvane::DecodeStatus decodeClientID(R& r, const platform::IpcValue& d, const Field& f, ErrorOut error) {
    uint32_t id = 0;
    tolvane::DecodeStatus s = tolvane::decodeUInt(d, f.key, id, error);
    if (s == tolvane::DecodeStatus::Stored) r.setClientID(id);
    return s;
  }
  static void encodeClientID(const R& r, platform::IpcValue& d, const Field& f) {
    tolvane::encodeUIntNonZero(d, f.key, r.clientID());
  }
  static tolvane::DecodeStatus decodeInternalFlags(R& r, const platform::IpcValue& d, const Field& f, ErrorOut error) {
    uint32_t flags = 0;
    tolvane::DecodeStatus s = tolvane::decodeUInt(d, f.key, flags, error);
    if (s == tolvane::DecodeStatus::Stored) r.setInternalFlags(flags);
    return s;
  }
  static void encodeInternalFlags(const R& r, platform::IpcValue& d, const Field& f) {
    tolvane::encodeUIntNonZero(d, f.key, r.internalFlags());
  }
  static constexpr Field clientID() { return tolvane::ipcCustomField<R>("cid", &decodeClientID, &encodeClientID); }
  static constexpr Field internalFlags() {
    return tolvane::ipcCustomField<R>("intF", &decodeInternalFlags, &encodeInternalFlags);
  }
};
