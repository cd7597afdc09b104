/*
 * Sends logging, cloud pairing, diagnostic and preference requests to a per-user agent over IPC
 * and hands the replies to the caller's completions. Instance operations are queued with _submit,
 * obtain a proxy over the session's connection, and either wait for the reply on the queue
 * (preferences) or receive it later. A process whose effective uid is 0 is connected to the
 * console user's agent, found through the seat file. The static preference calls skip the session
 * and block on a private connection. The uid and seat root come from one process-wide record that
 * ScopedIdentity can override.
 */
#include <luxwire/services/LXUserController.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <luxwire/core/LXError.h>
#include "platform/machine/MachineRoot.h"
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/thread/Mutex.h>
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
  // Unset means the process's real effective uid is used.
  std::optional<uid_t> effectiveUid LX_GUARDED_BY(mutex);
  // Directory under which the seat file's path is looked up; "/" is the running system.
  std::filesystem::path seatRoot LX_GUARDED_BY(mutex) = "/";
};
Identity& identity() {
  // Created on first use, and that initialisation is thread-safe, so callers need no set-up order.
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
  // The path is copied under the lock and the file is read after it is released, so slow file
  // access does not hold up other users of the identity.
  std::filesystem::path root;
  {
    Identity& i = identity();
    platform::MutexLock lock(i.mutex);
    root = i.seatRoot;
  }
  // The right-hand path has to stay relative: joining an absolute path would discard root and read
  // the real system's file.
  auto text = platform::machine::readFile(root / "run/systemd/seats/seat0", 64 << 10);
  if (!text) return 0;
  const std::string key = "ACTIVE_UID=";
  size_t at = text->find(key);
  // The first match must start a line, so a longer key that merely ends in ACTIVE_UID= is not
  // taken for it.
  if (at == std::string::npos || (at > 0 && (*text)[at - 1] != '\n')) return 0;
  // Parsing stops at the first character that is not a digit: "ACTIVE_UID=1000\n" gives 1000. A
  // value without digits gives 0, which the caller treats as no console user.
  return static_cast<uid_t>(std::strtoul(text->c_str() + at + key.size(), nullptr, 10));
}
std::string userName(uid_t uid) {
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  // A return of 0 with found still null means there is no such user. That case, and an entry too
  // large for the buffer, fall back to the number, so uid 1000 without an entry prints as "1000".
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return pw.pw_name;
  return std::to_string(uid);
}

ErrorRef noConnectionError() {
  return LXErrorF(tolvane::kTolvaneConnectionInterruptedErr, "Unable to establish connection to Bluetooth User Daemon");
}

// A reply too short to hold the error slot reads as null, which the completions pass on as no
// error.
ErrorRef errorAt(const Value::Array& values, size_t i) { return i < values.size() ? values[i].object<platform::Error>() : nullptr; }
uint32_t uintAt(const Value::Array& values, size_t i) {
  // A missing or non-integer element becomes 0, and a larger integer keeps only its low 32 bits.
  return i < values.size() ? static_cast<uint32_t>(values[i].asInt64().value_or(0)) : 0;
}

}  // namespace

// Affects the whole process: controllers on other threads see the new uid and seat root as well.
LXUserController::ScopedIdentity::ScopedIdentity(uid_t effectiveUid, std::filesystem::path seatRoot) {
  Identity& i = identity();
  platform::MutexLock lock(i.mutex);
  i.effectiveUid = effectiveUid;
  i.seatRoot = std::move(seatRoot);
}

LXUserController::ScopedIdentity::~ScopedIdentity() {
  Identity& i = identity();
  platform::MutexLock lock(i.mutex);
  // Goes back to the process defaults, not to the values found at construction, so the end of an
  // inner scope also ends the override of an outer one.
  i.effectiveUid.reset();
  i.seatRoot = "/";
}

Ref<LXUserController> LXUserController::init() { return Ref<LXUserController>(new LXUserController()); }

// Filled in by a lambda during static initialisation, so a controller must not be created from
// another source file's static initialiser, which could run earlier.
const LXSessionTraits LXUserController::kTraits = [] {
  LXSessionTraits t{tolvane::kLogCategoryUserController,
                    /*activateType=*/"",
                    /*updateType=*/"",
                    /*mockAllowed=*/false,
                    /*callsInvalidationFirst=*/true,
                    /*failsSecondActivation=*/false};
  t.serviceName = kLXUserServiceName;
  t.typedEvents = false;
  t.hasBluetoothState = false;
  t.activationSendsMessage = false;
  t.connectionHoldsSession = false;
  t.invalidationWaitsForConnection = false;
  return t;
}();

LXUserController::LXUserController() : LXSessionBase(kTraits), remote_(LXUserControllerIPCInterface()) {}

// Released before invalidate: the connection in place is cancelled and the invalidation
// handler runs, also for an object never activated.
LXUserController::~LXUserController() { _endAtRelease(); }

std::string LXUserController::description() const { return platform::format("LXUserController, CID 0x%X", clientID()); }

std::string LXUserController::agentSocketDirectory(uid_t user) {
  // A non-empty variable wins for any user, and the argument is then ignored. Otherwise uid 1000
  // gives "/run/user/1000/luxwire".
  const char* dir = std::getenv(platform::IpcConnection::kSocketDirectoryVariable);
  if (dir && *dir) return dir;
  return platform::format("/run/user/%u/luxwire", static_cast<unsigned>(user));
}

// The agent's own wording of the pattern's lines.
void LXUserController::_logStep(LXSessionLogStep step, const char* mode, const ErrorRef& error) const {
  const auto& log = _log();
  switch (step) {
    case LXSessionLogStep::Activate: log.ulog(kLogLevelInfo, "Activate: %@", description()); break;
    case LXSessionLogStep::Reactivate: log.ulog(kLogLevelInfo, "Re-activate: %@", description()); break;
    case LXSessionLogStep::ActivateFailed:
      log.ulog(kLogLevelError, "### Activate failed: %@, %@", description(), error);
      break;
    case LXSessionLogStep::Invalidate:
      // Not after the connection already ended the object.
      if (!_invalidateWasDone()) log.ulog(kLogLevelInfo, "Invalidating");
      break;
    case LXSessionLogStep::Invalidated: log.ulog(kLogLevelVerbose, "Invalidated"); break;
    case LXSessionLogStep::Interrupted: log.ulog(kLogLevelNotice, "### Interrupted"); break;
    case LXSessionLogStep::InvalidatedUnexpectedly:
      log.ulog(kLogLevelNotice, "### IPC connection unexpectedly invalidated");
      break;
    default:
      LXSessionBase::_logStep(step, mode, error);  // "Invalidate CID 0x%X" at release
      break;
  }
}

// The errorHandler stays for later operations' console-user failures.
void LXUserController::_clearHandlers() {
  // These two are cleared one by one and the base's _clearHandlers is not called.
  setInterruptionHandler(nullptr);
  setInvalidationHandler(nullptr);
}

// The object-proxy connection: to the test endpoint, else to the agent of this process's
// user, or, for root, of the console user (then served only by that user or root).
Ref<platform::IpcConnection> LXUserController::_makeConnection(const Ref<platform::IpcEndpoint>& endpoint,
                                                               const Ref<platform::Queue>& queue) {
  // 0 stands for "no other user": the process then connects to the agent of its own uid.
  uid_t target = 0;
  if (effectiveUid() == 0) {
    target = consoleUid();
    // The session learns of the failure through the activation error, and the null connection
    // makes _proxy return nothing, so a waiting operation reports its own error too. This check
    // comes before the endpoint is looked at and applies to endpoint connections as well.
    if (target == 0) {
      _log().ulog(kLogLevelError, "### LXUserController TargetUserSession, no console user found");
      _deliverActivationError(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Unable to create IPC, no console user found"));
      return nullptr;
    }
    _log().ulog(kLogLevelNotice, "LXUserController TargetUserSession %ld for %s", static_cast<long>(target),
                userName(target));
  }
  Ref<platform::IpcConnection> connection;
  if (endpoint) {
    connection = platform::IpcConnection::makeWithEndpoint(endpoint);
    connection->setTargetQueue(queue);
  } else {
    platform::IpcConnection::ConnectOptions options;
    // With effective uid 0 and console user 1000 this is user 1000's directory; with effective uid
    // 1000 the target is 0 and the process's own uid gives the same directory.
    options.socketDirectory = agentSocketDirectory(target != 0 ? target : effectiveUid());
    if (target != 0) {
      _log().ulog(kLogLevelNotice, "LXUserController TargetUserSession %ld", static_cast<long>(target));
      options.trustedServerUids = {0, target};
    }
    connection = platform::IpcConnection::makeForService(kLXUserServiceName, queue, options);
  }
  // The exported interface answers the agent's calls: the client serves none of them.
  connection->setRequestHandler(
      [exported = LXUserControllerIPCInterface()](const platform::IpcValue& message,
                                                  const platform::IpcConnection::Replier& replier) {
        platform::objproxy::serveCall(exported, nullptr, message, replier);
      });
  _log().ulog(kLogLevelInfo, "Activated: IPC started: %@", description());
  return connection;
}

// Must run inside submitted work, as the operations below do, because it may have to start the
// connection. An empty result means none could be made, and each caller turns that into
// noConnectionError.
std::optional<platform::objproxy::Proxy> LXUserController::_proxy() {
  Ref<platform::IpcConnection> connection = _ensureIPCStarted();
  if (!connection) return std::nullopt;
  return platform::objproxy::Proxy(std::move(connection), remote_, dispatchQueue());
}

// ---- Operations ----

void LXUserController::_replyOperation(std::string_view name, Value::Array args, bool hasCompletion,
                                       std::function<void(const Value::Array&)> reply,
                                       std::function<void(const ErrorRef&)> deliverError,
                                       std::function<void(const ErrorRef&)> logFailure) {
  // The work runs later, so name must view storage that lasts, as the LXUserOp constants do. The
  // closure holds a bare this, so the object has to outlive the queued work.
  _submit([this, name, args = std::move(args), hasCompletion, reply = std::move(reply),
           deliverError = std::move(deliverError), logFailure = std::move(logFailure)] {
    // Without a completion nothing is sent, so even a setter has no effect. The check is also what
    // allows the reply and error closures of these operations to call the completion without
    // testing it.
    if (!hasCompletion) {
      _log().ulog(kLogLevelError, "### No completion provided");
      return;
    }
    auto proxy = _proxy();
    if (!proxy) {
      // The same error object is logged and delivered, so the caller's error matches the log line.
      ErrorRef error = noConnectionError();
      logFailure(error);
      deliverError(error);
      return;
    }
    // The agent's reply goes to the caller unchanged; the proxy's error without the failure line.
    proxy->call(name, args, reply, deliverError);
  });
}

void LXUserController::_prefOperation(std::string_view name, Value::Array args,
                                      std::function<void(const Value::Array&)> reply,
                                      std::function<void(const ErrorRef&)> deliverError,
                                      std::function<void(const ErrorRef&)> logFailure) {
  _submit([this, name, args = std::move(args), reply = std::move(reply), deliverError = std::move(deliverError),
           logFailure = std::move(logFailure)] {
    // Collects the two ways of not reaching the agent, a missing connection and the proxy's error,
    // so that both are logged and delivered in one place. An error the agent itself reports
    // arrives through reply and is not logged here.
    ErrorRef failure;
    if (auto proxy = _proxy()) {
      // Blocks this queue until the reply or the proxy's error; the transport reads elsewhere.
      proxy->callSync(name, args, reply, [&failure](const ErrorRef& e) { failure = e; });
    } else {
      failure = noConnectionError();
    }
    if (failure) {
      logFailure(failure);
      deliverError(failure);
    }
  });
}

void LXUserController::getDistributedLoggingStatusWithCompletion(StatusCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Fetching distributed logging status failed: %@", e); };
  // The reply is read as status, then error. A transport failure reports status 0, which is also a
  // possible real status, so callers have to look at the error first.
  _replyOperation(op::getDistributedLoggingStatus, {}, bool(completion),
                  [completion](const Value::Array& v) { completion(uintAt(v, 0), errorAt(v, 1)); },
                  [completion](const ErrorRef& e) { completion(0, e); }, log);
}

void LXUserController::setDistributedLoggingStatus(uint32_t status, ErrorCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Setting distributed logging status failed: %@", e); };
  // Setters get a reply with a single slot, the error, which is why it is read at index 0 here and
  // at index 1 for the getters.
  _replyOperation(op::setDistributedLoggingStatus, {Value(status)}, bool(completion),
                  [completion](const Value::Array& v) { completion(errorAt(v, 0)); },
                  [completion](const ErrorRef& e) { completion(e); }, log);
}

void LXUserController::vantorAudioAccessoryLimitedLoggingWithCompletion(BoolCompletion completion) {
  auto log = [this](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Fetching Jq limited logging enabled failed: %@", e); };
  // The flag travels as a number: a first element of 1 gives true, while 0 or an empty reply gives
  // false.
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
                    // Points into the reply, so the string is copied for the completion before the
                    // callback returns. An empty reply or a first element that is not a string
                    // gives an empty name.
                    const std::string* name = v.empty() ? nullptr : v[0].string();
                    completion(name ? *name : std::string(), errorAt(v, 1));
                  },
                  [completion](const ErrorRef& e) { completion(std::string(), e); }, log);
}

void LXUserController::deleteControllerInfoForDevice(Ref<LXDevice> device, ErrorCompletion completion) {
  auto log = [this](const ErrorRef& e) {
    _log().ulog(kLogLevelError, "### Error deleting cloud paired device's metadata due to %@", e);
  };
  // A null device is sent as an explicit null value, so the agent still receives one argument.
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
  // The first element is passed on as it came, without checking its type; an empty reply gives a
  // nil value.
  _replyOperation(op::getCloudPairedDevices, {}, bool(completion),
                  [completion](const Value::Array& v) { completion(v.empty() ? Value() : v[0], errorAt(v, 1)); },
                  [completion](const ErrorRef& e) { completion(Value(), e); }, log);
}

void LXUserController::getControllerInfoForDevice(Ref<LXDevice> device, ControllerInfoCompletion completion) {
  // The device is captured as well, so that the failure line can name it after the arguments have
  // been moved into the queued work.
  auto log = [this, device](const ErrorRef& e) {
    _log().ulog(kLogLevelError, "### Fetching controller cached info failed %@ for %@", e, device);
  };
  _replyOperation(op::getControllerInfo, {device ? Value(device) : Value::null()}, bool(completion),
                  [completion](const Value::Array& v) {
                    // An empty reply gives null for both the info and the error, so callers must
                    // test the info even when no error is reported.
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
  // The identifier is moved into the closure because the work runs after this call has returned.
  _submit([this, identifier = std::move(identifier), initiator, starting, useCase] {
    auto proxy = _proxy();
    if (!proxy) {
      _log().ulog(kLogLevelError, "### Error writing device (%s) usecase event %@", identifier, noConnectionError());
      return;
    }
    // Sent without a reply or error handler, so what happens after sending is not reported. Only a
    // missing connection leaves a log line.
    proxy->call(op::recordDeviceEvent, {Value(identifier), Value(initiator), Value(starting), Value(useCase)}, nullptr,
                nullptr);
  });
}

void LXUserController::recordEventWithStarting(bool starting, uint32_t useCase) {
  _submit([this, starting, useCase] {
    auto proxy = _proxy();
    if (!proxy) {
      _log().ulog(kLogLevelError, "### Error writing usecase (%u) event %@", useCase, noConnectionError());
      return;
    }
    // Also sent without handlers; the arguments are the starting flag followed by the use case,
    // with no device.
    proxy->call(op::recordEvent, {Value(starting), Value(useCase)}, nullptr, nullptr);
  });
}

void LXUserController::readPrefKeys(Value::Array keys, uint32_t source, ValueCompletion completion) {
  // The log closure keeps its own copy of the keys, because the failure line is written after the
  // arguments have been handed to the queued work.
  auto log = [this, keys](const ErrorRef& e) {
    _log().ulog(kLogLevelError, "### Error reading keys (%@) event %@", Value(keys), e);
  };
  _prefOperation(op::readPrefKeys, {Value(keys), Value(source)},
                 [completion](const Value::Array& v) {
                   // The completion is optional here and is tested in each callback: unlike
                   // _replyOperation, the request is sent without one.
                   if (completion) completion(v.empty() ? Value() : v[0], errorAt(v, 1));
                 },
                 [completion](const ErrorRef& e) {
                   if (completion) completion(Value(), e);
                 },
                 log);
}

void LXUserController::writePrefKey(std::string key, Value value, uint32_t source, ErrorCompletion completion) {
  auto log = [this, key](const ErrorRef& e) { _log().ulog(kLogLevelError, "### Error writing key (%s) due to %@", key, e); };
  // A nil value is sent as an explicit null, so the three positions stay fixed: key "k" with a nil
  // value and source 1 goes out as "k", null, 1.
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
  // The queue belongs to this call alone, so blocking the caller does not block the queue that
  // serves the connection.
  auto queue = platform::Queue::makeSerial(label);
  platform::IpcConnection::ConnectOptions options;
  // The directory follows the effective uid with no console user lookup: for uid 0 it is
  // "/run/user/0/luxwire" unless the variable names another.
  options.socketDirectory = LXUserController::agentSocketDirectory(effectiveUid());
  auto connection = Connection::makeForService(kLXUserServiceName, queue, options);
  // Both interfaces are set before resume, so the connection knows them when it starts to work.
  connection->setExportedInterface(LXUserControllerIPCInterface());
  connection->setRemoteInterface(LXUserControllerIPCInterface());
  connection->resume();
  // Writing to the caller's variables from the callbacks is possible because they run before
  // callSync returns.
  connection->callSync(name, std::move(args), reply, [&proxyError](const ErrorRef& e) { proxyError = e; });
  // Ends the connection explicitly once the answer is in; nothing is kept for the next class call.
  connection->cancel();
}

}  // namespace

Value LXUserController::readPrefKeysError(const Value::Array& keys, uint32_t source, ErrorRef* error) {
  // The two errors are kept apart: proxyError means the call did not get through, replyError is
  // the agent's own answer. Only the first is logged here.
  ErrorRef proxyError, replyError;
  Value result;
  classCall("LXUserController-ReadPrefs", op::readPrefKeys, {Value(keys), Value(source)},
            [&](const Value::Array& v) {
              // An empty reply leaves the result nil, as a failed call does, so the two are told
              // apart by the error.
              if (!v.empty()) result = v[0];
              replyError = errorAt(v, 1);
            },
            proxyError);
  if (proxyError) {
    tolvane::logCategory(tolvane::kLogCategoryUserController)
        .ulog(kLogLevelError, "### Error reading keys: %@, %@", proxyError, Value(keys));
  }
  // Written on success too, where it becomes null, so an old value in the caller's variable does
  // not survive. The transport error takes precedence over the agent's.
  if (error) *error = proxyError ? proxyError : replyError;
  return result;
}

bool LXUserController::writePrefKeyError(const std::string& key, const Value& value, uint32_t source, ErrorRef* error) {
  ErrorRef proxyError, replyError;
  // Needed because a null replyError alone proves nothing: after a transport failure no reply
  // arrives and it is still null.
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
  // A reply without an error gives true, a reply with an error gives false, and no reply gives
  // false.
  return replied && !replyError;
}
