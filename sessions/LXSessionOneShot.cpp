/*
 * Sends one request over a connection made just for it and closes that connection when the reply
 * is in. Both entry points build the connection the same way; sendSync blocks its caller, while
 * send hands the reply to a handler on the caller's queue.
 */
#include "sessions/LXSessionOneShot.h"

#include <luxwire/sessions/LXSessionProtocol.h>

using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;

namespace {

Ref<IpcConnection> makeConnection(const Ref<platform::IpcEndpoint>& endpoint, const std::string& label) {
  Ref<platform::Queue> queue = platform::Queue::makeSerial(label);
  Ref<IpcConnection> connection = endpoint ? IpcConnection::makeWithEndpoint(endpoint, queue)
                                           : IpcConnection::makeForService(kLXSessionServiceName, queue);
  // The handler is installed before activation, so no event can arrive while none is set.
  connection->setEventHandler([](const IpcValue&) {});
  connection->activate();
  return connection;
}

}  // namespace

IpcValue LXSessionOneShot::sendSync(const IpcValue& message, const Ref<platform::IpcEndpoint>& endpoint,
                                    const std::string& queueLabel) {
  Ref<IpcConnection> connection = makeConnection(endpoint, queueLabel);
  IpcValue reply = connection->sendWithReplySync(message);
  connection->cancel();
  return reply;
}

void LXSessionOneShot::send(const IpcValue& message, const Ref<platform::IpcEndpoint>& endpoint,
                            const Ref<platform::Queue>& replyQueue, IpcConnection::ReplyHandler reply) {
  Ref<IpcConnection> connection = makeConnection(endpoint, "LXSession-OneShot");
  // The pending reply holds the connection until it has answered.
  connection->sendWithReply(message, replyQueue, [connection, reply = std::move(reply)](const IpcValue& value) {
    // Cancelled before the handler runs, so the handler can take its time or start another request
    // with this connection already closed.
    connection->cancel();
    if (reply) reply(value);
  });
}
