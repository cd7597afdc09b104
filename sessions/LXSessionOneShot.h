#pragma once
// One request on a connection of its own, cancelled once the reply is in: the class
// queries that run without a session, and a session's requests after invalidate.
#include <string>

#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcEndpoint.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/queue/Queue.h>

class LXSessionOneShot {
 public:
  LXSessionOneShot() = delete;
  // Blocks the calling thread until the reply (or the connection's failure value). The
  // connection runs on a private serial queue labelled `queueLabel`, to `endpoint` when one
  // is given, else to the session service; it ignores every event.
  static platform::IpcValue sendSync(const platform::IpcValue& message, const platform::Ref<platform::IpcEndpoint>& endpoint,
                                     const std::string& queueLabel);
  // The reply goes to `reply` on `replyQueue`; the connection is cancelled first.
  static void send(const platform::IpcValue& message, const platform::Ref<platform::IpcEndpoint>& endpoint,
                   const platform::Ref<platform::Queue>& replyQueue, platform::IpcConnection::ReplyHandler reply);
};
