/*
 * Carries named operations with typed arguments over an IPC connection. A Proxy encodes a call
 * with the remote Interface and sends it; on the receiving side the Connection passes the message
 * to serveCall(), which decodes it, runs the dispatcher and encodes the reply or a refusal. The
 * caller's decodeReply() then turns the answer into values or an error. The Connection's
 * interfaces, dispatcher and handlers share one mutex and are copied out under it before use. Set
 * them before resume(), since calls that arrive without an exported interface and dispatcher are
 * refused.
 */
#include <luxwire/platform/objproxy/ObjectProxy.h>

#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/archive/KeyedUnarchiver.h>

#include <algorithm>

namespace platform::objproxy {

namespace {

// Both ends must agree on these keys. A call carries the first two; an answer carries either the
// reply or the refusal text.
constexpr std::string_view kKeyOperation = "op";
constexpr std::string_view kKeyArguments = "args";
constexpr std::string_view kKeyReply = "rply";
constexpr std::string_view kKeyRefused = "prxE";

// Applied both before encoding and after decoding. Null passes for every kind except UInt32 and
// Bool, which need a number.
bool matches(Kind kind, const Value& v) {
  switch (kind) {
    case Kind::UInt32: {
      auto n = v.asInt64();
      // The test is on the value, not on how the number is stored: 3.0 and true pass, while -1,
      // 2.5 and 4294967296 do not.
      return v.kind() == Value::Kind::Number && n && *n >= 0 && *n <= 0xFFFFFFFFll;
    }
    case Kind::Bool: return v.kind() == Value::Kind::Number;
    case Kind::String: return v.kind() == Value::Kind::String || v.isNull();
    case Kind::Array: return v.kind() == Value::Kind::Array || v.isNull();
    case Kind::Dictionary: return v.kind() == Value::Kind::Dictionary || v.isNull();
    case Kind::Object: return true;
    case Kind::Error: return v.isNull() || v.object<Error>() != nullptr;
  }
  return false;
}

}  // namespace

Ref<Error> makeObjectProxyError(int64_t code, std::string message) {
  return Error::make(kObjectProxyErrorDomain, code, {{kErrorLocalizedDescriptionKey, Value(std::move(message))}});
}

Ref<Interface> Interface::make(std::span<const Operation> operations, std::vector<std::string> allowedClasses) {
  return Ref<Interface>(new Interface(operations, std::move(allowedClasses)));
}

// Names must match exactly, and the first match wins if a name occurs twice.
const Operation* Interface::find(std::string_view name) const {
  for (const Operation& op : operations_) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

bool Interface::isEqual(const Object& other) const {
  auto o = dynamic_cast<const Interface*>(&other);
  if (!o || o->allowedClasses_ != allowedClasses_ || o->operations_.size() != operations_.size()) return false;
  // Operations are compared by position, so the same ones listed in another order make the
  // interfaces unequal.
  for (size_t i = 0; i < operations_.size(); ++i) {
    const Operation &a = operations_[i], &b = o->operations_[i];
    if (a.name != b.name || a.arguments != b.arguments || a.argumentCount != b.argumentCount ||
        a.hasReply != b.hasReply || a.reply != b.reply || a.replyCount != b.replyCount)
      return false;
  }
  return true;
}

// Archives the values as one array, or gives nothing if their number or kinds do not match. Nil
// travels as null and decodeValues() turns null into nil, so an explicit null passed in also
// arrives as nil.
std::optional<Data> Interface::encodeValues(const Value::Array& values, std::span<const Kind> kinds) const {
  if (values.size() != kinds.size()) return std::nullopt;
  Value::Array wire;
  wire.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i].isNil() ? Value::null() : values[i];
    if (!matches(kinds[i], v.isNil() ? Value::null() : v)) return std::nullopt;
    wire.push_back(v.isNil() ? Value::null() : v);
  }
  return KeyedArchiver::archive(Value(std::move(wire)));
}

// Checks in turn that there is data, that it unarchives with the allowed classes, and that the
// number and kinds of values fit. The first failure sets reason, if given, and returns nothing.
std::optional<Value::Array> Interface::decodeValues(const IpcValue& data, std::span<const Kind> kinds,
                                                    std::string* reason) const {
  auto fail = [reason](std::string why) -> std::optional<Value::Array> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  const Data* bytes = data.asData();
  if (!bytes) return fail("no archive");
  std::vector<std::string_view> allowed(allowedClasses_.begin(), allowedClasses_.end());
  allowed.push_back(kArchiveClassArray);  // the envelope of the values
  Ref<Error> error;
  Value root = KeyedUnarchiver::unarchive(*bytes, allowed, &error);
  if (error) return fail("archive refused: " + error->description());
  const Value::Array* values = root.array();
  // Count and kinds are tested again here because the archive was made by the other end, whose
  // interface may differ.
  if (!values || values->size() != kinds.size()) return fail("wrong number of values");
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (!matches(kinds[i], (*values)[i])) return fail("value " + std::to_string(i) + " has the wrong kind");
  }
  // Copied because the decoded array is const. Only the values themselves change from null to nil;
  // nulls nested in their arrays or dictionaries stay.
  Value::Array out = *values;
  for (Value& v : out) {
    if (v.isNull()) v = Value();
  }
  return out;
}

std::optional<IpcValue> Interface::encodeCall(std::string_view name, const Value::Array& arguments) const {
  const Operation* op = find(name);
  if (!op) return std::nullopt;
  // Only the first argumentCount entries of the operation's argument kinds are in use.
  auto bytes = encodeValues(arguments, std::span<const Kind>(op->arguments.data(), op->argumentCount));
  if (!bytes) return std::nullopt;
  IpcValue message = IpcValue::makeDictionary();
  message.set(kKeyOperation, IpcValue::string(std::string(name)));
  message.set(kKeyArguments, IpcValue::data(std::move(*bytes)));
  return message;
}

std::optional<Interface::Call> Interface::decodeCall(const IpcValue& message, std::string* reason) const {
  const std::string* name = message[kKeyOperation].asString();
  // A name that is missing or not a string is treated like one the interface does not know.
  const Operation* op = name ? find(*name) : nullptr;
  if (!op) {
    if (reason) *reason = "unknown operation";
    return std::nullopt;
  }
  auto args = decodeValues(message[kKeyArguments], std::span<const Kind>(op->arguments.data(), op->argumentCount), reason);
  if (!args) return std::nullopt;
  return Call{op, std::move(*args)};
}

std::optional<IpcValue> Interface::encodeReply(const Operation& op, const Value::Array& values) const {
  auto bytes = encodeValues(values, std::span<const Kind>(op.reply.data(), op.replyCount));
  if (!bytes) return std::nullopt;
  IpcValue message = IpcValue::makeDictionary();
  message.set(kKeyReply, IpcValue::data(std::move(*bytes)));
  return message;
}

IpcValue Interface::refusal(std::string reason) {
  IpcValue message = IpcValue::makeDictionary();
  message.set(kKeyRefused, IpcValue::string(std::move(reason)));
  return message;
}

// On failure this sets error and returns an empty array. An operation whose reply has no values
// also returns an empty array, so callers must test error, not the result.
Value::Array Interface::decodeReply(const Operation& op, const IpcValue& message, Ref<Error>& error) const {
  // Connection failures are told apart before any key is looked up, so that they are not reported
  // as undecodable replies.
  if (message.isInterrupted()) {
    error = makeObjectProxyError(kObjectProxyInterrupted, "connection interrupted");
    return {};
  }
  if (message.isInvalid()) {
    error = makeObjectProxyError(kObjectProxyInvalid, "connection invalid");
    return {};
  }
  if (const std::string* refused = message[kKeyRefused].asString()) {
    error = makeObjectProxyError(kObjectProxyRefused, "call refused: " + *refused);
    return {};
  }
  std::string reason;
  auto values = decodeValues(message[kKeyReply], std::span<const Kind>(op.reply.data(), op.replyCount), &reason);
  if (!values) {
    error = makeObjectProxyError(kObjectProxyUndecodable, "reply refused: " + reason);
    return {};
  }
  return std::move(*values);
}

// ---- Connection ----

namespace {

// The reply values to `reply`, or the layer's error to `error`.
void deliverAnswer(const Interface& interface, const Operation& op, const IpcValue& answer,
                   const Connection::ReplyHandler& reply, const Connection::ErrorHandler& error) {
  Ref<Error> failure;
  Value::Array values = interface.decodeReply(op, answer, failure);
  // At most one of the two handlers runs, and an outcome whose handler is empty is dropped.
  if (failure) {
    if (error) error(failure);
  } else if (reply) {
    reply(values);
  }
}

}  // namespace

Connection::Connection(Ref<IpcConnection> connection, Ref<Queue> queue)
    : connection_(std::move(connection)), queue_(std::move(queue)) {}

// Proxies share this connection, so destroying the Connection cancels it for them as well.
Connection::~Connection() { connection_->cancel(); }

Ref<Connection> Connection::makeForService(std::string name, Ref<Queue> queue,
                                           const IpcConnection::ConnectOptions& options) {
  // The queue is copied for both uses: arguments are evaluated in no fixed order, so moving it in
  // one could leave the other empty.
  return Ref<Connection>(new Connection(IpcConnection::makeForService(std::move(name), queue, options), queue));
}

Ref<Connection> Connection::makeWithEndpoint(const Ref<IpcEndpoint>& endpoint, Ref<Queue> queue) {
  auto ipc = IpcConnection::makeWithEndpoint(endpoint);
  // Must come before the next line, which moves the queue away.
  ipc->setTargetQueue(queue);
  return Ref<Connection>(new Connection(std::move(ipc), std::move(queue)));
}

void Connection::setRemoteInterface(Ref<Interface> interface) {
  platform::MutexLock lock(mutex_);
  remote_ = std::move(interface);
}

void Connection::setExportedInterface(Ref<Interface> interface) {
  platform::MutexLock lock(mutex_);
  exported_ = std::move(interface);
}

void Connection::setExportedObject(Dispatcher dispatcher) {
  platform::MutexLock lock(mutex_);
  dispatcher_ = std::move(dispatcher);
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  platform::MutexLock lock(mutex_);
  interruptionHandler_ = std::move(handler);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  platform::MutexLock lock(mutex_);
  invalidationHandler_ = std::move(handler);
}

Proxy Connection::proxy() const {
  platform::MutexLock lock(mutex_);
  // The proxy keeps the remote interface of this moment; a later setRemoteInterface() does not
  // reach it.
  return Proxy(connection_, remote_, queue_);
}

void Connection::resume() {
  // The handlers are stored in connection_, which this object owns, so a strong reference would
  // form a cycle and the destructor would not run.
  Weak<Connection> weak = weak_from_this();
  connection_->setEventHandler([weak](const IpcValue& event) {
    if (auto self = weak.lock()) self->handleEvent(event);
  });
  connection_->setRequestHandler([weak](const IpcValue& message, const IpcConnection::Replier& replier) {
    if (auto self = weak.lock()) self->handleRequest(message, replier);
  });
  // Activation comes last so that both handlers are in place before the first message.
  connection_->activate();
}

void Connection::cancel() { connection_->cancel(); }

void Connection::handleEvent(const IpcValue& event) {
  // Copied under the lock and called after it, so the handler may call the setters, which take the
  // same mutex.
  std::function<void()> handler;
  {
    platform::MutexLock lock(mutex_);
    if (event.isInterrupted()) handler = interruptionHandler_;
    else if (event.isInvalid()) handler = invalidationHandler_;
  }
  if (handler) handler();
  // The empty replier tells serveCall() that no answer can be sent.
  if (event.isDictionary()) handleRequest(event, IpcConnection::Replier());  // a one-way call
}

void Connection::handleRequest(const IpcValue& message, const IpcConnection::Replier& replier) {
  Ref<Interface> exported;
  Dispatcher dispatcher;
  {
    platform::MutexLock lock(mutex_);
    exported = exported_;
    dispatcher = dispatcher_;
  }
  serveCall(exported, dispatcher, message, replier);
}

void Connection::call(std::string_view name, Value::Array arguments, ReplyHandler reply, ErrorHandler error) {
  proxy().call(name, std::move(arguments), std::move(reply), std::move(error));
}

void Connection::callSync(std::string_view name, Value::Array arguments, const ReplyHandler& reply,
                          const ErrorHandler& error) {
  proxy().callSync(name, std::move(arguments), reply, error);
}

void serveCall(const Ref<Interface>& exported, const Dispatcher& dispatcher, const IpcValue& message,
               const IpcConnection::Replier& replier) {
  std::string reason;
  auto call = exported && dispatcher ? exported->decodeCall(message, &reason) : std::nullopt;
  if (!call) {
    // A refused call is answered when there is a replier; a one-way call that cannot be decoded is
    // dropped without a sign to the sender.
    if (replier) replier.reply(Interface::refusal(exported && dispatcher ? reason : "no exported object"));
    return;
  }
  std::function<void(Value::Array)> reply;
  if (call->operation->hasReply && replier) {
    const Operation* op = call->operation;
    // The closure holds the interface and the replier itself, so the dispatcher may keep it and
    // answer after serveCall() has returned.
    reply = [exported, op, replier](Value::Array values) {
      auto answer = exported->encodeReply(*op, values);
      // Values that do not fit the declared reply are sent as a refusal, so the caller gets an
      // error rather than no answer.
      replier.reply(answer ? *answer : Interface::refusal("reply not encodable"));
    };
  }
  // The reply function is empty for operations without a reply and for one-way messages, so a
  // dispatcher must test it before calling; an empty std::function throws.
  dispatcher(*call->operation, call->arguments, std::move(reply));
}

// ---- Proxy ----

void Proxy::call(std::string_view name, Value::Array arguments, ReplyHandler reply, ErrorHandler error) const {
  // A message exists only if op was found, which is why op can be dereferenced freely once the
  // message check has passed.
  const Operation* op = remote_ ? remote_->find(name) : nullptr;
  auto message = op ? remote_->encodeCall(name, arguments) : std::nullopt;
  if (!message) {
    // The error is queued, not raised inside this call. An unknown name is reported, but bad
    // arguments to a known operation without a reply are dropped silently.
    if (error && (!op || op->hasReply))
      queue_->async([error] { error(makeObjectProxyError(kObjectProxyRefused, "call not encodable")); });
    return;
  }
  if (!op->hasReply) {
    connection_->send(*message);
    return;
  }
  // The closure holds the interface, which is needed to decode the answer even if the proxy is
  // gone by then.
  connection_->sendWithReply(*message, queue_, [interface = remote_, op, reply, error](const IpcValue& answer) {
    deliverAnswer(*interface, *op, answer, reply, error);
  });
}

// Runs the handlers on the calling thread before returning, where call() uses the queue. An
// operation without a reply is just sent, and neither handler runs.
void Proxy::callSync(std::string_view name, Value::Array arguments, const ReplyHandler& reply,
                     const ErrorHandler& error) const {
  const Operation* op = remote_ ? remote_->find(name) : nullptr;
  auto message = op ? remote_->encodeCall(name, arguments) : std::nullopt;
  // The message is tested first, so op is not dereferenced when the name was unknown.
  if (!message || !op->hasReply) {
    // Unlike call(), this also reports bad arguments to an operation that has no reply.
    if (!message && error) error(makeObjectProxyError(kObjectProxyRefused, "call not encodable"));
    if (message) connection_->send(*message);
    return;
  }
  deliverAnswer(*remote_, *op, connection_->sendWithReplySync(*message), reply, error);
}

}  // namespace platform::objproxy
