#include <luxwire/services/LXUserController.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXHelpers.h>
#include "platform/machine/MachineRoot.h"
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::Ref;
using platform::Value;
using platform::objproxy::Connection;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;
using tolvane::kLogLevelNotice;
using tolvane::kLogLevelVerbose;
namespace op = LXUserOp;

namespace {

using ErrorRef = Ref<platform::Error>;

// The console-user lookup's seams.
struct Identity {
  platform::Mutex mutex;
  std::optional<uid_t> effectiveUid LX_GUARDED_BY(mutex);
  std::filesystem::path seatRoot LX_GUARDED_BY(mutex) = "/";
};
Identity& identity() {
  static Identity i;
  return i;
}
uid_t effectiveUid() {
  Identity& i = identity();
  platform::MutexLock lock(i.mutex);
  return i.effectiveUid.value_or(::geteuid());
}
// The uid of the user at the console (the seat's active session); 0 when there is none.
uid_t consoleUid() {
  std::filesystem::path root;
  {
    Identity& i = identity();
    platform::MutexLock lock(i.mutex);
    root = i.seatRoot;
  }
  auto text = platform::machine::readFile(root / "run/systemd/seats/seat0", 64 << 10);
  if (!text) return 0;
  const std::string key = "ACTIVE_UID=";
  size_t at = text->find(key);
  if (at == std::string::npos || (at > 0 && (*text)[at - 1] != '\n')) return 0;
  return static_cast<uid_t>(std::strtoul(text->c_str() + at + key.size(), nullptr, 10));
}
std::string userName(uid_t uid) {
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return pw.pw_name;
  return std::to_string(uid);
}

ErrorRef noConnectionError() {
  return LXErrorF(tolvane::kTolvaneConnectionInterruptedErr, "Unable to establish connection to Bluetooth User Daemon");
}

ErrorRef errorAt(const Value::Array& values, size_t i) { return i < values.size() ? values[i].object<platform::Error>() : nullptr; }
uint32_t uintAt(const Value::Array& values, size_t i) {
  return i < values.size() ? static_cast<uint32_t>(values[i].asInt64().value_or(0)) : 0;
}

}  // namespace

LXUserController::ScopedIdentity::ScopedIdentity(uid_t effectiveUid, std::filesystem::path seatRoot) {
  Identity& i = identity();
  platform::MutexLock lock(i.mutex);
  i.effectiveUid = effectiveUid;
  i.seatRoot = std::move(seatRoot);
}

LXUserController::ScopedIdentity::~ScopedIdentity() {
  Identity& i = identity();
  platform::MutexLock lock(i.mutex);
  i.effectiveUid.reset();
  i.seatRoot = "/";
}

Ref<LXUserController> LXUserController::init() { return Ref<LXUserController>(new LXUserController()); }

LXUserController::LXUserController() : clientID_(LXIPCGetNextClientID()), dispatchQueue_(platform::Queue::main()) {}

// Release cancels any connection in place; an object never invalidated also calls its
// invalidation handler.
LXUserController::~LXUserController() {
  const bool wasInvalidated = invalidateCalled_.exchange(true);
  if (!wasInvalidated) _log().ulog(kLogLevelInfo, "Invalidate CID 0x%X", clientID());
  Ref<Connection> connection;
  {
    platform::MutexLock lock(lock_);
    connection = std::move(ipcCnx_);
  }
  if (connection) connection->cancel();
  LXSessionHandler handler = invalidationHandler_.exchange(nullptr);
  interruptionHandler_.write(nullptr);
  if (!wasInvalidated && handler) handler();
}

std::string LXUserController::description() const { return platform::format("LXUserController, CID 0x%X", clientID()); }

const tolvane::LogCategory& LXUserController::_log() const {
  return tolvane::logCategory(tolvane::kLogCategoryUserController);
}

void LXUserController::_submit(std::function<void()> work) {
  Ref<LXUserController> self = this->self<LXUserController>();
  dispatchQueue()->async([self, work = std::move(work)] { work(); });
}

Ref<Connection> LXUserController::_connection() const {
  platform::MutexLock lock(lock_);
  return ipcCnx_;
}

// ---- Activation ----

void LXUserController::activateWithCompletion(LXSessionCompletion completion) {
  {
    platform::MutexLock lock(lock_);
    if (activateCalled_) return;  // a second activation is ignored: its completion never runs
    activateCalled_ = true;
    activateCompletion_ = std::move(completion);
  }
  _submit([this] { _activate(); });
}

void LXUserController::_reportActivationError(const ErrorRef& error) {
  LXSessionCompletion completion;
  {
    platform::MutexLock lock(lock_);
    completion = std::exchange(activateCompletion_, nullptr);
  }
  if (completion) completion(error);
  else if (LXSessionErrorHandler handler = errorHandler()) handler(error);
}

void LXUserController::_activate() {
  if (invalidateCalled_.load()) {
    ErrorRef error = LXErrorF(tolvane::kTolvaneInvalidatedErr, "Activate after invalidate");
    _log().ulog(kLogLevelError, "### Activate failed: %@, %@", description(), error);
    _reportActivationError(error);
    return;
  }
  _activateIPCStart(false);
}

void LXUserController::_activateIPCStart(bool reactivate) {
  _log().ulog(kLogLevelInfo, "%s: %@", reactivate ? "Re-activate" : "Activate", description());
  if (!_ensureIPCStarted()) return;
  // A connection an operation opened before the activation: the activation completes now.
  LXSessionCompletion completion;
  {
    platform::MutexLock lock(lock_);
    completion = std::exchange(activateCompletion_, nullptr);
  }
  if (completion) completion(nullptr);
}

bool LXUserController::_ensureIPCStarted() {
  if (_connection()) return true;
  uid_t target = 0;
  if (effectiveUid() == 0) {
    target = consoleUid();
    if (target == 0) {
      ErrorRef error = LXErrorF(tolvane::kTolvaneInvalidatedErr, "Unable to create IPC, no console user found");
      _log().ulog(kLogLevelError, "### LXUserController TargetUserSession, no console user found");
      _reportActivationError(error);
      return false;
    }
    _log().ulog(kLogLevelNotice, "LXUserController TargetUserSession %ld for %s", static_cast<long>(target),
                userName(target));
  }
  Ref<platform::Queue> queue = dispatchQueue();
  Ref<platform::IpcEndpoint> endpoint = testListenerEndpoint();
  Ref<Connection> connection =
      endpoint ? Connection::makeWithEndpoint(endpoint, queue) : Connection::makeForService(kLXUserServiceName, queue);
  connection->setExportedInterface(LXUserControllerIPCInterface());
  // The agent calls nothing on its clients: every call it might make is refused.
  connection->setExportedObject([](const platform::objproxy::Operation&, const Value::Array&,
                                   std::function<void(Value::Array)>) {});
  platform::Weak<LXUserController> weak = this->self<LXUserController>();
  connection->setInterruptionHandler([weak] {
    if (auto self = weak.lock()) self->_interrupted();
  });
  connection->setInvalidationHandler([weak] {
    if (auto self = weak.lock()) self->_invalidated();
  });
  connection->setRemoteInterface(LXUserControllerIPCInterface());
  if (target != 0) _log().ulog(kLogLevelNotice, "LXUserController TargetUserSession %ld", static_cast<long>(target));
  {
    platform::MutexLock lock(lock_);
    ipcCnx_ = connection;
  }
  connection->resume();
  _log().ulog(kLogLevelInfo, "Activated: IPC started: %@", description());
  return true;
}

// ---- Interruption and invalidation ----

void LXUserController::_interrupted() {
  _log().ulog(kLogLevelNotice, "### Interrupted");
  if (LXSessionHandler handler = interruptionHandler()) handler();
  _activateIPCStart(true);
}

void LXUserController::invalidate() {
  _submit([this] { _invalidate(); });
}

void LXUserController::_invalidate() {
  if (invalidateCalled_.exchange(true)) return;
  if (!invalidateDone_.load()) _log().ulog(kLogLevelInfo, "Invalidating");
  if (Ref<Connection> connection = _connection()) connection->cancel();
  _invalidated();
}

void LXUserController::_invalidated() {
  if (invalidateDone_.load()) return;
  if (!invalidateCalled_.load()) _log().ulog(kLogLevelNotice, "### IPC connection unexpectedly invalidated");
  if (LXSessionHandler handler = invalidationHandler()) handler();
  interruptionHandler_.write(nullptr);
  invalidationHandler_.write(nullptr);
  Ref<Connection> gone;
  {
    platform::MutexLock lock(lock_);
    gone = std::move(ipcCnx_);
  }
  invalidateDone_.store(true);
  _log().ulog(kLogLevelVerbose, "Invalidated");
}

// ---- Operations ----

void LXUserController::_replyOperation(std::string_view name, Value::Array args, bool hasCompletion,
                                       std::function<void(const Value::Array&)> reply,
                                       std::function<void(const ErrorRef&)> deliverError,
                                       std::function<void(const ErrorRef&)> logFailure) {
  _submit([this, name, args = std::move(args), hasCompletion, reply = std::move(reply),
           deliverError = std::move(deliverError), logFailure = std::move(logFailure)] {
    if (!hasCompletion) {
      _log().ulog(kLogLevelError, "### No completion provided");
      return;
    }
    if (!_ensureIPCStarted()) {
      ErrorRef error = noConnectionError();
      logFailure(error);
      deliverError(error);
      return;
    }
    // The agent's reply goes to the caller unchanged; the proxy's error without the failure line.
    _connection()->call(name, args, reply, deliverError);
  });
}

void LXUserController::_prefOperation(std::string_view name, Value::Array args,
                                      std::function<void(const Value::Array&)> reply,
                                      std::function<void(const ErrorRef&)> deliverError,
                                      std::function<void(const ErrorRef&)> logFailure) {
  _submit([this, name, args = std::move(args), reply = std::move(reply), deliverError = std::move(deliverError),
           logFailure = std::move(logFailure)] {
    ErrorRef failure;
    if (!_ensureIPCStarted()) {
      failure = noConnectionError();
    } else {
      // Blocks this queue until the reply or the proxy's error; the transport reads elsewhere.
      _connection()->callSync(name, args, reply, [&failure](const ErrorRef& e) { failure = e; });
    }
    if (failure) {
      logFailure(failure);
      deliverError(failure);
    }
  });
}

void LXUserController::getDistributedLoggingStatusWithCompletion(StatusCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Fetching distributed logging status failed: %@", e); };
  _replyOperation(op::getDistributedLoggingStatus, {}, bool(completion),
                  [completion](const Value::Array& v) { completion(uintAt(v, 0), errorAt(v, 1)); },
                  [completion](const ErrorRef& e) { completion(0, e); }, log);
}

void LXUserController::setDistributedLoggingStatus(uint32_t status, ErrorCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Setting distributed logging status failed: %@", e); };
  _replyOperation(op::setDistributedLoggingStatus, {Value(status)}, bool(completion),
                  [completion](const Value::Array& v) { completion(errorAt(v, 0)); },
                  [completion](const ErrorRef& e) { completion(e); }, log);
}

void LXUserController::vantorAudioAccessoryLimitedLoggingWithCompletion(BoolCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Fetching Jq limited logging enabled failed: %@", e); };
  _replyOperation(op::limitedLogging, {}, bool(completion),
                  [completion](const Value::Array& v) { completion(uintAt(v, 0) != 0, errorAt(v, 1)); },
                  [completion](const ErrorRef& e) { completion(false, e); }, log);
}

void LXUserController::setVantorAudioAccessoryLimitedLogging(bool enabled, ErrorCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Enabling Jq limited logging failed: %@", e); };
  _replyOperation(op::setLimitedLogging, {Value(enabled)}, bool(completion),
                  [completion](const Value::Array& v) { completion(errorAt(v, 0)); },
                  [completion](const ErrorRef& e) { completion(e); }, log);
}

void LXUserController::getCurrentUserGivenNameWithCompletion(StringCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Fetching current username failed: %@", e); };
  _replyOperation(op::getCurrentUserGivenName, {}, bool(completion),
                  [completion](const Value::Array& v) {
                    const std::string* name = v.empty() ? nullptr : v[0].string();
                    completion(name ? *name : std::string(), errorAt(v, 1));
                  },
                  [completion](const ErrorRef& e) { completion(std::string(), e); }, log);
}

void LXUserController::deleteControllerInfoForDevice(Ref<LXDevice> device, ErrorCompletion completion) {
  auto log = [this](const ErrorRef& e) {
    _log().ulog(kLogLevelError, "### Error deleting cloud paired device's metadata due to %@", e);
  };
  _replyOperation(op::deleteControllerInfo, {device ? Value(device) : Value::null()}, bool(completion),
                  [completion](const Value::Array& v) { completion(errorAt(v, 0)); },
                  [completion](const ErrorRef& e) { completion(e); }, log);
}

void LXUserController::storeControllerInfo(Ref<LXControllerInfo> info, ErrorCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Storing controller cached info failed %@", e); };
  _replyOperation(op::storeControllerInfo, {info ? Value(info) : Value::null()}, bool(completion),
                  [completion](const Value::Array& v) { completion(errorAt(v, 0)); },
                  [completion](const ErrorRef& e) { completion(e); }, log);
}

void LXUserController::getCloudPairedDevicesWithCompletionHandler(ValueCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Error fetching cloud paired devices due to %@", e); };
  _replyOperation(op::getCloudPairedDevices, {}, bool(completion),
                  [completion](const Value::Array& v) { completion(v.empty() ? Value() : v[0], errorAt(v, 1)); },
                  [completion](const ErrorRef& e) { completion(Value(), e); }, log);
}

void LXUserController::getControllerInfoForDevice(Ref<LXDevice> device, ControllerInfoCompletion completion) {
  auto log = [this, device](const ErrorRef& e) {
    _log().ulog(kLogLevelError, "### Fetching controller cached info failed %@ for %@", e, device);
  };
  _replyOperation(op::getControllerInfo, {device ? Value(device) : Value::null()}, bool(completion),
                  [completion](const Value::Array& v) {
                    completion(v.empty() ? nullptr : v[0].object<LXControllerInfo>(), errorAt(v, 1));
                  },
                  [completion](const ErrorRef& e) { completion(nullptr, e); }, log);
}

void LXUserController::diagnosticShow(Value::Dictionary options, ValueCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Diagnostic show failed: %@", e); };
  _replyOperation(op::diagnosticShow, {Value(std::move(options))}, bool(completion),
                  [completion](const Value::Array& v) { completion(v.empty() ? Value() : v[0], errorAt(v, 1)); },
                  [completion](const ErrorRef& e) { completion(Value(), e); }, log);
}

void LXUserController::recordEventWithDeviceIdentifier(std::string identifier, bool initiator, bool starting,
                                                       uint32_t useCase) {
  _submit([this, identifier = std::move(identifier), initiator, starting, useCase] {
    if (!_ensureIPCStarted()) {
      _log().ulog(kLogLevelError, "### Error writing device (%s) usecase event %@", identifier, noConnectionError());
      return;
    }
    _connection()->call(op::recordDeviceEvent, {Value(identifier), Value(initiator), Value(starting), Value(useCase)},
                        nullptr, nullptr);
  });
}

void LXUserController::recordEventWithStarting(bool starting, uint32_t useCase) {
  _submit([this, starting, useCase] {
    if (!_ensureIPCStarted()) {
      _log().ulog(kLogLevelError, "### Error writing usecase (%u) event %@", useCase, noConnectionError());
      return;
    }
    _connection()->call(op::recordEvent, {Value(starting), Value(useCase)}, nullptr, nullptr);
  });
}

void LXUserController::readPrefKeys(Value::Array keys, uint32_t source, ValueCompletion completion) {
  auto log = [this, keys](const ErrorRef& e) {
    _log().ulog(kLogLevelError, "### Error reading keys (%@) event %@", Value(keys), e);
  };
  _prefOperation(op::readPrefKeys, {Value(keys), Value(source)},
                 [completion](const Value::Array& v) {
                   if (completion) completion(v.empty() ? Value() : v[0], errorAt(v, 1));
                 },
                 [completion](const ErrorRef& e) {
                   if (completion) completion(Value(), e);
                 },
                 log);
}

void LXUserController::writePrefKey(std::string key, Value value, uint32_t source, ErrorCompletion completion) {
  auto log = [this, key](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Error writing key (%s) due to %@", key, e); };
  _prefOperation(op::writePrefKey, {Value(key), value.isNil() ? Value::null() : value, Value(source)},
                 [completion](const Value::Array& v) {
                   if (completion) completion(errorAt(v, 0));
                 },
                 [completion](const ErrorRef& e) {
                   if (completion) completion(e);
                 },
                 log);
}

// ---- Class forms ----

namespace {

// A private queue and connection for one blocking call, released after it.
void classCall(const char* label, std::string_view name, Value::Array args,
               const Connection::ReplyHandler& reply, ErrorRef& proxyError) {
  auto queue = platform::Queue::makeSerial(label);
  auto connection = Connection::makeForService(kLXUserServiceName, queue);
  connection->setExportedInterface(LXUserControllerIPCInterface());
  connection->setRemoteInterface(LXUserControllerIPCInterface());
  connection->resume();
  connection->callSync(name, std::move(args), reply, [&proxyError](const ErrorRef& e) { proxyError = e; });
  connection->cancel();
}

}  // namespace

Value LXUserController::readPrefKeysError(const Value::Array& keys, uint32_t source, ErrorRef* error) {
  ErrorRef proxyError, replyError;
  Value result;
  classCall("LXUserController-ReadPrefs", op::readPrefKeys, {Value(keys), Value(source)},
            [&](const Value::Array& v) {
              if (!v.empty()) result = v[0];
              replyError = errorAt(v, 1);
            },
            proxyError);
  if (proxyError) {
    tolvane::logCategory(tolvane::kLogCategoryUserController)
        .ulog(kLogLevelError, "### Error reading keys: %@, %@", proxyError, Value(keys));
  }
  if (error) *error = proxyError ? proxyError : replyError;
  return result;
}

bool LXUserController::writePrefKeyError(const std::string& key, const Value& value, uint32_t source, ErrorRef* error) {
  ErrorRef proxyError, replyError;
  bool replied = false;
  classCall("LXUserController-WritePrefs", op::writePrefKey,
            {Value(key), value.isNil() ? Value::null() : value, Value(source)},
            [&](const Value::Array& v) {
              replied = true;
              replyError = errorAt(v, 0);
            },
            proxyError);
  if (proxyError) {
    tolvane::logCategory(tolvane::kLogCategoryUserController)
        .ulog(kLogLevelError, "### Error writing key: %s, %@", key, proxyError);
  }
  if (error) *error = proxyError ? proxyError : replyError;
  return replied && !replyError;
}
