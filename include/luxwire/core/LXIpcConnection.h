#pragma once
// LXIpcConnection: a manager's link to the daemon (internal; callers never see it).
//
// Each manager owns one. The link opens the daemon service of the manager's session type,
// checks in, sends numbered messages in the manager message frame (asynchronously,
// synchronously or with a reply), and hands every decoded daemon message, reset and
// invalidation to its delegate on its event queue: a serial queue targeting the caller's
// queue. Daemon events arrive on the IPC queue (the creating thread's queue, else a private
// one). Message 5 cancels the connection on the IPC queue and is never delivered.
// Messages decoded while an earlier one still waits on the event queue join its batch, so a
// burst costs one event-queue item rather than one per message; resets and invalidation
// close the open batch, keeping their place in the order.
//
// Ownership: the manager holds the link strongly and is its weak delegate; the connection's
// event handler holds the link, so a disconnected link lives until the daemon finalises it
// (message 5), an interruption arrives with no delegate left, or the check-out grace period
// passes: each of them cancels the connection, so no daemon can keep a client's descriptor.
//
// Restart: an interruption resets the link, which checks in again; the check-in waits in the
// connection while it reconnects to a service that is away (platform::IpcConnection's
// retry), and the manager stays Resetting until the daemon reports its state again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXRelayConnection.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

// Session types of the manager family; the type chooses the daemon service and travels in
// the check-in as kLXMsgArgType.
using LXManagerSessionType = int32_t;
inline constexpr LXManagerSessionType LXManagerSessionTypeCentral = 0;
inline constexpr LXManagerSessionType LXManagerSessionTypePeripheral = 1;
inline constexpr LXManagerSessionType LXManagerSessionTypeScalablePipe = 2;
inline constexpr LXManagerSessionType LXManagerSessionTypeClassic = 3;

// Daemon services of the manager family.
inline constexpr const char* kLXLEAttributeServiceName = "com.vantor.server.bluetooth.le.att.ipc";
inline constexpr const char* kLXLEPipeServiceName = "com.vantor.server.bluetooth.le.pipe.ipc";
inline constexpr const char* kLXClassicServiceName = "com.vantor.server.bluetooth.classic.ipc";

// Implemented by the manager; every call runs on the link's event queue.
class LX_EXPORT LXIpcConnectionDelegate {
 public:
  virtual ~LXIpcConnectionDelegate() = default;
  // The daemon connection was interrupted and the link has checked in again.
  virtual void ipcConnectionDidReset() = 0;
  // The daemon connection can no longer be used.
  virtual void ipcConnectionIsInvalid() = 0;
  // A daemon message; `args` is its argument dictionary, or nil when it carried none.
  virtual void ipcConnectionDidReceiveMsg(uint16_t msgId, const platform::Value& args) = 0;
  // The same message with its arguments handed over, so that parts of them can be kept
  // without a copy; the link delivers every message this way. By default the form above.
  virtual void ipcConnectionDidReceiveOwnedMsg(uint16_t msgId, platform::Value&& args) {
    ipcConnectionDidReceiveMsg(msgId, args);
  }
};

class LX_EXPORT LXIpcConnection : public platform::Object {
 public:
  // Reply of a send with reply: the reply as a dictionary (empty when the reply is none or
  // not a dictionary) and the error it carries, if any.
  using ReplyBlock =
      std::function<void(const platform::Value::Dictionary& reply, const platform::Ref<platform::Error>& error)>;
  // Called with every daemon message delivered to the delegate, as received.
  using WhbReplyHandler = std::function<void(const platform::IpcValue& message)>;

  // The link with its connection open and listening, not yet checked in. `queue` is the
  // caller's queue (the main queue when null); the link keeps its own copy of `options`.
  static platform::Ref<LXIpcConnection> initWithDelegate(platform::Weak<LXIpcConnectionDelegate> delegate,
                                                         platform::Ref<platform::Queue> queue,
                                                         const platform::Value::Dictionary& options,
                                                         LXManagerSessionType sessionType);
  ~LXIpcConnection() override;

  // The daemon service of a session type (any unknown type opens the LE attribute service).
  static const char* serviceNameForSessionType(LXManagerSessionType sessionType);

  // The first call checks in and then drops kLXInitOptionShowPowerAlert from the kept
  // options; later calls do nothing.
  void connect();
  // Clears the delegate, checks out (message 2) and drops the relay reply handler. The
  // connection stays open until the daemon finalises it, at most checkOutGracePeriod().
  void disconnect();

  // How long a checked-out link waits for the daemon's message 5 before it closes its end
  // by itself (process-wide; 1 s by default).
  static std::chrono::milliseconds checkOutGracePeriod();
  static void setCheckOutGracePeriod(std::chrono::milliseconds period);
  static constexpr std::chrono::milliseconds kDefaultCheckOutGracePeriod{1000};

  // `args` is nil (no "kLXMsgArgs" entry) or a dictionary. Arguments that do not convert
  // throw platform::Exception("Invalid Object", ...) and nothing is sent.
  void sendMsg(uint16_t msgId, const platform::Value& args = platform::Value());
  // Blocks until the daemon replies; the reply as a dictionary, or nil when the connection
  // failed instead of answering.
  platform::Value sendSyncMsg(uint16_t msgId, const platform::Value& args = platform::Value());
  // `replyBlock` runs once, on the event queue.
  void sendMsgWithReply(uint16_t msgId, const platform::Value& args, ReplyBlock replyBlock);

  platform::Ref<platform::Queue> getEventQueue() const { return eventQueue_; }
  // Delivers the connection's events on `queue` from now on; null returns to the IPC queue.
  void setTargetQueue(platform::Ref<platform::Queue> queue);

  platform::Ref<LXIpcConnectionDelegate> delegate() const;
  void setDelegate(platform::Weak<LXIpcConnectionDelegate> delegate);

  // ---- Relay ----
  // Receiving host, bound to `peer`: the reply handler gets each delivered daemon message in
  // relay form, after the delegate; null removes it. A forwarded message is translated and
  // sent to the daemon. Frame-control ids (1-6) and messages naming a device other than
  // `peer` pass neither way.
  void setWhbReplyHandler(WhbReplyHandler handler, const platform::Uuid& peer);
  void didReceiveForwardedMessage(const platform::IpcValue& message, const platform::Uuid& peer);
  // Initiating host: sends a manager message in relay form through `cnx`; false when the
  // message was dropped (no relay id, or a frame-control id). An answer from `cnx` joins the
  // daemon's messages; one naming a device other than its peer, or 1-4 and 6, is dropped, and
  // 5 ends that relay as its interruption.
  bool forwardWhbMsg(uint16_t msgId, const platform::Value& args, const platform::Ref<LXRelayConnection>& cnx);
  void didReceiveForwardedDelegateCallbackMessage(const platform::IpcValue& message,
                                                  const platform::Ref<LXRelayConnection>& cnx);
  // Remote (text) to local device identifiers of the initiating host; nil removes the pair.
  void setWhbLocalId(const std::optional<platform::Uuid>& localId, const std::string& remoteId);
  std::optional<platform::Uuid> getWhbLocalIdForRemoteId(const std::string& remoteId) const;
  void removeWhbRemoteId(const std::string& remoteId);

  LXManagerSessionType sessionType() const { return sessionType_; }
  const std::string& serviceName() const { return serviceName_; }
  // The options the next check-in sends.
  platform::Value::Dictionary options() const;
  bool uiAppIsBackgrounded() const { return uiAppIsBackgrounded_.load(); }
  bool ipcConnectionConnected() const { return ipcConnectionConnected_.load(); }
  platform::Ref<platform::Queue> ipcQueue() const { return ipcQueue_; }

  // Handlers of the application's background and foreground notices. Nothing observes such
  // notices on this platform; whoever learns of them calls these. Entering the background
  // runs one send barrier at once; while backgrounded every asynchronous send waits for its
  // barrier (at most IpcConnection::Settings::syncReplyTimeout, as while the daemon is away).
  void _applicationDidEnterBackgroundNotification();
  void _applicationWillEnterForegroundNotification();

  std::string className() const override { return "LXIpcConnection"; }

 private:
  LXIpcConnection() = default;

  void _checkIn();
  void _checkOut();
  platform::IpcValue _allocIpcMsg(uint16_t msgId, const platform::Value& args) const;
  void _handleConnectionEvent(const platform::IpcValue& event);
  void _handleMsg(const platform::IpcValue& message);
  // A message the connection decoded with the link's decoder (straight into values).
  void _handleDecodedMsg(platform::IpcConnection::DecodedMessage& message);
  void _handleReset();
  void _handleInvalid();
  void _handleFinalized();
  struct PendingMsg {
    uint16_t msgId;
    platform::Value args;        // the object-side arguments, handed to the delegate
    platform::IpcValue message;  // the frame as received, for the relay reply handler; none
                                 // when no such handler was set as it was decoded
  };
  using Batch = std::vector<PendingMsg>;
  void _enqueue(PendingMsg message);
  void _closeBatch();
  void _deliverBatch(const std::shared_ptr<Batch>& batch);
  // The queue the connection delivers on, or null when the event queue runs on it.
  platform::Ref<platform::Queue> _readerQueueUnlessShared() const;
  void _sendBarrier();
  static std::string _nameForMessage(uint16_t msgId);

  platform::Ref<platform::Queue> eventQueue_;
  mutable platform::Mutex mutex_;
  platform::Value::Dictionary options_ LX_GUARDED_BY(mutex_);
  LXManagerSessionType sessionType_ = 0;
  std::string serviceName_;
  platform::Ref<platform::Queue> ipcQueue_;
  platform::Ref<platform::Queue> targetQueue_ LX_GUARDED_BY(mutex_);  // where the connection delivers its events now
  platform::Ref<platform::IpcConnection> ipcConnection_;
  std::atomic<bool> uiAppIsBackgrounded_{false};
  std::atomic<bool> ipcConnectionConnected_{false};
  std::shared_ptr<const WhbReplyHandler> whbReplyHandler_ LX_GUARDED_BY(mutex_);
  std::atomic<bool> hasWhbReplyHandler_{false};  // whether messages keep their received frame
  std::map<std::string, platform::Uuid> whbRemoteToLocalUuidMap_ LX_GUARDED_BY(mutex_);
  platform::Weak<LXIpcConnectionDelegate> delegate_ LX_GUARDED_BY(mutex_);
  platform::Mutex batchMutex_;
  std::shared_ptr<Batch> openBatch_ LX_GUARDED_BY(batchMutex_);  // posted to the event queue, not yet taken
};
