#pragma once
// Object-proxy IPC: calls of a declared interface between two processes, over the IPC
// transport (platform/ipc) with arguments and replies as keyed archives (platform/archive).
//
// An interface is one constexpr table of operations (name, argument kinds, reply kinds) plus
// the classes a receiver accepts in any object value it decodes, nested ones included. A call
// travels as {"op": name, "args": archive of the argument array}: as a request when the
// operation has a reply, else as a plain message. The answer is {"rply": archive of the reply
// values} or {"prxE": reason} when the receiver refused the call. Every decoded value is
// checked against the class set and the declared kinds; anything else is refused: the call is
// not served, and a refused or undecodable reply goes to the caller's error callback instead
// of its reply.
//
// Connection is the client side (and the exporter of an object that answers the peer's calls):
// its asynchronous calls answer on its queue, its synchronous calls block the caller (the
// transport reads elsewhere), and its interruption and invalidation handlers run on its queue.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/Export.h>

#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcEndpoint.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform::objproxy {

// Kinds of argument and reply values. Object: any value of the allowed classes; Error: an error
// object. Every kind but the numbers may be null (none). The numbers accept any number that
// fits. The array that holds a call's values is always allowed; the classes of the values
// themselves are the interface's.
enum class Kind : uint8_t { UInt32, Bool, String, Array, Dictionary, Object, Error };

struct Operation {
  std::string_view name;
  std::array<Kind, 4> arguments{};
  uint8_t argumentCount = 0;
  bool hasReply = false;
  std::array<Kind, 2> reply{};
  uint8_t replyCount = 0;
};

// Errors of the layer itself, in kObjectProxyErrorDomain.
inline constexpr const char* kObjectProxyErrorDomain = "platform.objproxy";
enum ObjectProxyErrorCode : int64_t {
  kObjectProxyInterrupted = 1,  // the connection was interrupted before the reply
  kObjectProxyInvalid = 2,      // the connection is invalid (cancelled, no service)
  kObjectProxyRefused = 3,      // the receiver refused the call
  kObjectProxyUndecodable = 4,  // the reply does not decode under the interface
};
LX_EXPORT Ref<Error> makeObjectProxyError(int64_t code, std::string message);

class LX_EXPORT Interface : public Object {
 public:
  // The operations (kept by reference: a static table) and the allowed classes (copied).
  static Ref<Interface> make(std::span<const Operation> operations, std::vector<std::string> allowedClasses);

  const Operation* find(std::string_view name) const;
  std::span<const Operation> operations() const { return operations_; }
  const std::vector<std::string>& allowedClasses() const { return allowedClasses_; }

  std::string className() const override { return "ObjectProxyInterface"; }
  bool isEqual(const Object& other) const override;

  // ---- The codec both ends use ----
  // The call message; none when the operation is unknown or an argument does not archive or
  // does not match its declared kind.
  std::optional<IpcValue> encodeCall(std::string_view op, const Value::Array& arguments) const;
  // A received call: the operation and its checked arguments; none (and the reason) when it is
  // refused.
  struct Call {
    const Operation* operation = nullptr;
    Value::Array arguments;
  };
  std::optional<Call> decodeCall(const IpcValue& message, std::string* reason = nullptr) const;
  // The reply message of an operation; none when a value does not archive or match.
  std::optional<IpcValue> encodeReply(const Operation& operation, const Value::Array& values) const;
  // The reply values of a received answer, or the layer's error.
  Value::Array decodeReply(const Operation& operation, const IpcValue& message, Ref<Error>& error) const;
  // The refusal answer.
  static IpcValue refusal(std::string reason);

 private:
  Interface(std::span<const Operation> operations, std::vector<std::string> allowedClasses)
      : operations_(operations), allowedClasses_(std::move(allowedClasses)) {}
  std::optional<Value::Array> decodeValues(const IpcValue& data, std::span<const Kind> kinds, std::string* reason) const;
  std::optional<Data> encodeValues(const Value::Array& values, std::span<const Kind> kinds) const;

  std::span<const Operation> operations_;
  std::vector<std::string> allowedClasses_;
};

using ReplyHandler = std::function<void(const Value::Array& reply)>;
using ErrorHandler = std::function<void(const Ref<Error>& error)>;
// Serves a call of the peer: `reply` (empty for a call without reply) answers it once.
using Dispatcher = std::function<void(const Operation& operation, const Value::Array& arguments,
                                      std::function<void(Value::Array)> reply)>;

// The calling side of an interface over a transport connection. Connection calls through it;
// an owner that reads the transport connection's events itself (a session) uses it directly.
class LX_EXPORT Proxy {
 public:
  Proxy(Ref<IpcConnection> connection, Ref<Interface> remote, Ref<Queue> queue)
      : connection_(std::move(connection)), remote_(std::move(remote)), queue_(std::move(queue)) {}
  // Asynchronous call: `reply` or `error` runs once on the queue (a one-way operation runs
  // neither).
  void call(std::string_view op, Value::Array arguments, ReplyHandler reply, ErrorHandler error) const;
  // Synchronous call: returns after `reply` or `error` has run on the calling thread.
  void callSync(std::string_view op, Value::Array arguments, const ReplyHandler& reply,
                const ErrorHandler& error) const;

 private:
  Ref<IpcConnection> connection_;
  Ref<Interface> remote_;
  Ref<Queue> queue_;
};

// Serves one call of the peer (`replier` empty for a one-way call): decoded under `exported`
// and handed to `dispatcher`, or refused when either is missing or the call does not decode.
LX_EXPORT void serveCall(const Ref<Interface>& exported, const Dispatcher& dispatcher, const IpcValue& message,
                         const IpcConnection::Replier& replier);

class LX_EXPORT Connection : public std::enable_shared_from_this<Connection> {
 public:
  using ReplyHandler = objproxy::ReplyHandler;
  using ErrorHandler = objproxy::ErrorHandler;
  using Dispatcher = objproxy::Dispatcher;

  static Ref<Connection> makeForService(std::string name, Ref<Queue> queue,
                                        const IpcConnection::ConnectOptions& options = {});
  static Ref<Connection> makeWithEndpoint(const Ref<IpcEndpoint>& endpoint, Ref<Queue> queue);
  ~Connection();

  void setRemoteInterface(Ref<Interface> interface);
  void setExportedInterface(Ref<Interface> interface);
  void setExportedObject(Dispatcher dispatcher);
  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);

  void resume();
  void cancel();

  // Asynchronous call: `reply` or `error` runs once on the queue (a one-way operation runs
  // neither).
  void call(std::string_view op, Value::Array arguments, ReplyHandler reply, ErrorHandler error);
  // Synchronous call: returns after `reply` or `error` has run on the calling thread.
  void callSync(std::string_view op, Value::Array arguments, const ReplyHandler& reply, const ErrorHandler& error);

 private:
  Connection(Ref<IpcConnection> connection, Ref<Queue> queue);
  void handleEvent(const IpcValue& event);
  void handleRequest(const IpcValue& message, const IpcConnection::Replier& replier);
  Proxy proxy() const;

  Ref<IpcConnection> connection_;
  Ref<Queue> queue_;
  mutable platform::Mutex mutex_;
  Ref<Interface> remote_ LX_GUARDED_BY(mutex_);
  Ref<Interface> exported_ LX_GUARDED_BY(mutex_);
  Dispatcher dispatcher_ LX_GUARDED_BY(mutex_);
  std::function<void()> interruptionHandler_ LX_GUARDED_BY(mutex_);
  std::function<void()> invalidationHandler_ LX_GUARDED_BY(mutex_);
};

}  // namespace platform::objproxy
