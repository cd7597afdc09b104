#pragma once
// A connection of the IPC transport: AF_UNIX stream sockets carrying frames of IPC
// dictionaries (IpcWire), descriptors passed beside them.
//
// Three kinds, one interface:
//  - to a named service: the socket <dir>/<name>.sock, where <dir> is the
//    LUXWIRE_IPC_DIR environment variable (default /run/luxwire), read when the
//    connection is made. The server's credentials are checked on every connect:
//    only root or this process's user may serve, unless setTrustedServerUids()
//    says otherwise; a connection's ConnectOptions may name its own directory and
//    trusted users;
//  - to a listener endpoint in the same process (IpcListener::endpoint());
//  - the server side of an accepted client (made by IpcListener).
//
// Events reach the event handler on the target queue, one at a time and in order:
//  - every message from the peer (a dictionary);
//  - connectionInterrupted() when the peer went away (a client's next send
//    connects again; replies still pending are answered with the same value);
//  - connectionInvalid() once, as the last event, when the service does not exist
//    at the first connect, refuses our credential check, the peer of a server-side
//    connection is gone, or cancel() was called. Pending and later replies are
//    answered with it. The connection then lets go of its handlers (and what they
//    captured).
//
// A service connection that was connected once and finds its service missing when
// it connects again (the daemon is restarting) does not become invalid: it tries
// again after Settings::reconnectInitialDelay, doubling the wait up to
// Settings::reconnectMaxDelay, until the service answers or cancel() is called.
// Frames sent meanwhile wait and go out, in order, once it is back. This is the one
// retry of the library: every client of a named service (the manager link, the
// sessions) takes it by sending on its connection after an interruption.
//
// Bounds: frames a peer does not read wait in the connection up to
// Settings::maxQueuedBytes; a send past it fails (a request gets
// connectionInterrupted(), a plain send is dropped with an error log) and sending
// works again once the peer has read. sendWithReplySync waits at most
// Settings::syncReplyTimeout.
//
// Writes happen on the sending thread when nothing is queued before them. The
// socket is read by a descriptor source on the target queue (on the connection's
// own queue when there is no serial target), so a message is decoded and handled in
// one item of that queue: when the queue is idle that item runs on the thread that
// saw the socket ready, and a message costs one thread wake-up. Messages queued
// earlier, and replies due on other queues, are posted as before, so delivery stays
// in order. A sender blocked in sendWithReplySync on a thread that is not a queue's
// reads the socket itself until its reply is in; one blocked on the queue the socket
// is read on has the reading done on the connection's private queue meanwhile.
//
// While connected (or with events still to deliver) the transport keeps the
// connection alive; cancel() a connection to release it.
#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcEndpoint.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

class IpcListener;
struct IpcWireSlice;  // platform/ipc/IpcWire.h

struct LX_EXPORT IpcPeerCredentials {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

class LX_EXPORT IpcConnection : public std::enable_shared_from_this<IpcConnection> {
 public:
  enum class Kind { Service, Endpoint, Peer };

  using EventHandler = std::function<void(const IpcValue& event)>;
  using ReplyHandler = std::function<void(const IpcValue& reply)>;

  // Answers one request from the peer. Copies share the request: the first reply
  // is sent, later ones are ignored. A reply after the connection dropped is lost.
  class Replier {
   public:
    Replier() = default;
    void reply(const IpcValue& message) const;
    bool replied() const;
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    friend class IpcConnection;
    struct State;
    std::shared_ptr<State> state_;
  };
  // Requests from the peer (frames that want a reply). Without one, requests go to
  // the event handler and are never answered.
  using RequestHandler = std::function<void(const IpcValue& message, const Replier& replier)>;

  // A message decoded by its user's own decoder: the object-side value, and the message as
  // an IpcValue when the decoder kept that too.
  struct DecodedMessage {
    Value value;
    IpcValue frame;
  };
  // Decodes the body of one message frame (its bytes and descriptors, in order); false with
  // a text when the body is malformed.
  using MessageDecoder = std::function<bool(std::span<const uint8_t> body, std::vector<IpcValue>& fds,
                                            DecodedMessage& out, std::string* error)>;
  using MessageHandler = std::function<void(DecodedMessage& message)>;

  // Process-wide settings of the transport, read when they apply (at each connect
  // attempt, send and blocking wait).
  struct Settings {
    // First wait before reconnecting to a service that went away; each further
    // attempt waits twice as long, at most reconnectMaxDelay.
    std::chrono::milliseconds reconnectInitialDelay{50};
    std::chrono::milliseconds reconnectMaxDelay{2000};
    // The longest sendWithReplySync waits for its reply.
    std::chrono::milliseconds syncReplyTimeout{30000};
    // Bytes of frames a connection keeps for a peer that does not read them.
    size_t maxQueuedBytes = size_t{64} << 20;
  };
  static Settings settings();
  static void setSettings(const Settings& settings);

  static constexpr const char* kSocketDirectoryVariable = "LUXWIRE_IPC_DIR";
  static constexpr const char* kDefaultSocketDirectory = "/run/luxwire";

  // The socket directory (the environment variable, else the default).
  static std::string socketDirectory();
  // <dir>/<name>.sock; none when the name is not a plain file name ([A-Za-z0-9._-],
  // not starting with '.') or the path is too long for a socket address.
  static std::optional<std::string> socketPathForService(std::string_view name);

  // Server users a client accepts (process-wide). By default root and this
  // process's effective user; an empty list restores the default.
  static void setTrustedServerUids(std::vector<uid_t> uids);
  static std::vector<uid_t> trustedServerUids();
  // The trust decision itself, for a client running as `ownUid`: a server of `serverUid`
  // is accepted when `trusted` lists it, or, with `trusted` empty, when it is one of
  // defaultTrustedServerUids(ownUid) (root and `ownUid`).
  static bool isTrustedServerUid(uid_t serverUid, uid_t ownUid, const std::vector<uid_t>& trusted);
  static std::vector<uid_t> defaultTrustedServerUids(uid_t ownUid);

  static Ref<IpcConnection> makeForService(std::string name, Ref<Queue> targetQueue = nullptr);
  // Choices of one service connection; each left empty takes the process-wide one.
  struct ConnectOptions {
    std::string socketDirectory;  // where <name>.sock is (else socketDirectory())
    std::vector<uid_t> trustedServerUids;  // exactly the users that may serve (else trustedServerUids())
  };
  static Ref<IpcConnection> makeForService(std::string name, Ref<Queue> targetQueue, const ConnectOptions& options);
  // <directory>/<name>.sock (another process's directory), with the same checks as
  // socketPathForService(name); none for an empty directory.
  static std::optional<std::string> socketPathForService(std::string_view name, std::string_view directory);
  static Ref<IpcConnection> makeWithEndpoint(const Ref<IpcEndpoint>& endpoint, Ref<Queue> targetQueue = nullptr);

  ~IpcConnection();
  IpcConnection(const IpcConnection&) = delete;
  IpcConnection& operator=(const IpcConnection&) = delete;

  void setEventHandler(EventHandler handler);
  void setRequestHandler(RequestHandler handler);
  // With a decoder set, each message from the peer (not requests or replies) is decoded by
  // `decoder` on the reading thread, straight from the bytes, and handed to `handler` in the
  // event handler's place and order. A body the decoder refuses is a protocol error, as a
  // malformed frame is. Set it before activate().
  void setMessageDecoder(MessageDecoder decoder, MessageHandler handler);
  // Where events (and barrier callbacks) run; events not yet started move along.
  void setTargetQueue(Ref<Queue> queue);

  // Starts the connection: connects (a client) or starts reading (a server side).
  // Sends made before it wait for it. Later calls do nothing. resume() is the same.
  void activate();
  void resume() { activate(); }

  // Asynchronous send of a dictionary.
  void send(const IpcValue& message);
  // Asynchronous send of several dictionaries, in order: as send() for each, but written
  // together, gathered into as few calls as the socket allows.
  void sendAll(std::span<const IpcValue> messages);
  // The reply (or connectionInterrupted() / connectionInvalid(), or none when the
  // message could not be encoded) is passed to `handler` on `replyQueue` (the target
  // queue when null), exactly once.
  void sendWithReply(const IpcValue& message, Ref<Queue> replyQueue, ReplyHandler handler);
  // Blocks the calling thread until the reply arrives, with the same outcomes, or
  // until Settings::syncReplyTimeout passed: then connectionInterrupted(), with
  // *timedOut set (a reply arriving later is dropped).
  IpcValue sendWithReplySync(const IpcValue& message, bool* timedOut = nullptr);
  // `callback` runs on the target queue once every message sent before it has been
  // handed to the socket (or dropped because the connection went away).
  void sendBarrier(std::function<void()> callback);

  // Closes the connection; the event handler then gets connectionInvalid() as its
  // final event, and events not yet delivered are dropped. Later calls do nothing.
  void cancel();

  Kind kind() const { return kind_; }
  // The service name, or the listener's name for endpoint and server-side connections.
  const std::string& name() const { return name_; }
  // The peer's credentials while connected (of the last connection after it dropped).
  std::optional<IpcPeerCredentials> peerCredentials() const;
  bool isConnected() const;
  bool isCancelled() const;

 private:
  friend class IpcListener;
  struct Socket;
  struct Pending;
  struct SyncReply;
  struct Inline;
  struct ReadContext;
  // A frame not yet fully handed to the socket, or a barrier (no bytes). Large payloads
  // stay in their values (slices) and go out from there.
  struct Outgoing {
    std::vector<uint8_t> bytes;
    std::vector<IpcWireSlice> slices;
    size_t total = 0;   // bytes of the whole frame
    size_t offset = 0;  // of them already written
    std::vector<IpcValue> fds;  // sent with the first byte
    std::function<void()> barrier;
    // Adds up to `room` pieces of what is left to write; returns how many.
    size_t pieces(iovec* out, size_t room) const;
  };
  using After = std::vector<std::function<void()>>;

  IpcConnection(Kind kind, std::string name, Ref<Queue> targetQueue);
  static Ref<IpcConnection> makePeer(int fd, const IpcPeerCredentials& creds, std::string name);

  static IpcPeerCredentials credentialsOf(int fd);
  // Writes the frames at the front of outgoing_ in one call, as far as the socket takes
  // them, and drops those written whole: 0, EAGAIN, or the error.
  int writeGatheredLocked(int fd) LX_REQUIRES(mutex_);

  enum class ConnectOutcome { Connected, Missing, Refused };
  // False when the connection became invalid. True with no socket while a
  // reconnect is due: frames wait in outgoing_.
  bool ensureConnectedLocked(After& after) LX_REQUIRES(mutex_);
  // Missing: nothing listens at the path (yet); Refused: final (bad name, untrusted server).
  ConnectOutcome connectServiceLocked(int& fd, IpcPeerCredentials& creds, bool quiet) LX_REQUIRES(mutex_);
  void attachSocketLocked(int fd, const IpcPeerCredentials& creds) LX_REQUIRES(mutex_);
  void scheduleReconnectLocked() LX_REQUIRES(mutex_);
  void reconnect();
  std::shared_ptr<Socket> newSocketLocked(int fd) LX_REQUIRES(mutex_);
  // Where the socket is read: the serial target queue, else the delivery queue.
  Ref<Queue> readQueueLocked() const LX_REQUIRES(mutex_);
  void startWatchingLocked(const std::shared_ptr<Socket>& socket) LX_REQUIRES(mutex_);
  void makeReadSourceLocked(const std::shared_ptr<Socket>& socket) LX_REQUIRES(mutex_);
  void ensureRescueLocked(const std::shared_ptr<Socket>& socket) LX_REQUIRES(mutex_);
  void updateSourcesLocked(Socket& socket) LX_REQUIRES(mutex_);
  void releaseReaderLocked(const std::shared_ptr<Socket>& socket) LX_REQUIRES(mutex_);
  void kickIfBufferedLocked(const std::shared_ptr<Socket>& socket) LX_REQUIRES(mutex_);
  void sourceFinished(const std::shared_ptr<Socket>& socket, uint64_t generation);
  void maybeCloseLocked(Socket& socket) LX_REQUIRES(mutex_);
  void maybePostFinalLocked() LX_REQUIRES(mutex_);
  void readUntilResolved(const std::shared_ptr<Socket>& socket, const SyncReply& sync,
                         std::chrono::steady_clock::time_point deadline);
  void detachSocketLocked(After& after) LX_REQUIRES(mutex_);
  // False when the frame was refused because too many bytes wait for the peer. Without
  // `flush` the frame only joins the queue; the caller flushes.
  bool queueFrameLocked(Outgoing frame, After& after, bool flush = true) LX_REQUIRES(mutex_);
  bool admitLocked(size_t bytes) const LX_REQUIRES(mutex_);
  void pushOutgoingLocked(Outgoing frame) LX_REQUIRES(mutex_);
  void popOutgoingLocked() LX_REQUIRES(mutex_);
  // Drops the frames for a lost connection; their barriers still run.
  void dropOutgoingLocked() LX_REQUIRES(mutex_);
  void flushLocked(After& after) LX_REQUIRES(mutex_);
  void disconnectLocked(const std::string& why, After& after) LX_REQUIRES(mutex_);
  void becomeInvalidLocked(After& after) LX_REQUIRES(mutex_);
  void failPendingLocked(const IpcValue& value) LX_REQUIRES(mutex_);
  void resolveLocked(Pending& pending, IpcValue value) LX_REQUIRES(mutex_);
  void postBarrierLocked(std::function<void()> callback) LX_REQUIRES(mutex_);
  void postEventLocked(IpcValue event) LX_REQUIRES(mutex_);
  void postRequestLocked(IpcValue message, Replier replier) LX_REQUIRES(mutex_);
  void postDecodedLocked(DecodedMessage message) LX_REQUIRES(mutex_);
  void deliverEvent(const IpcValue& event);
  void deliverDecoded(DecodedMessage& message);
  void deliverRequest(const IpcValue& message, const Replier& replier);
  void deliverFinal();

  // True when it read the socket dry (its source need not look again).
  bool onSourceReadable(const std::shared_ptr<Socket>& socket, uint64_t generation);
  void onRescueReadable(const std::shared_ptr<Socket>& socket);
  void onWritable(const std::shared_ptr<Socket>& socket);
  // Reads and dispatches what the socket holds; true when it read until the socket was
  // empty. `waitFirst`: the first read waits for bytes (a blocked sender's reader).
  bool readAvailable(const std::shared_ptr<Socket>& socket, After& after, ReadContext* context,
                     bool waitFirst = false);
  bool decodeBuffered(const std::shared_ptr<Socket>& socket, After& after, ReadContext* context);
  void dispatchFrame(const std::shared_ptr<Socket>& socket, uint8_t type, uint64_t id, IpcValue body,
                     After& after, ReadContext* context, Inline& out);
  void dispatchDecoded(const std::shared_ptr<Socket>& socket, DecodedMessage message, ReadContext* context,
                       Inline& out);
  // Whether a frame read now may run its handler in the reading item.
  bool mayRunInlineLocked(const Socket& socket, const ReadContext* context) const LX_REQUIRES(mutex_);
  void runInline(const std::shared_ptr<Socket>& socket, Inline& work, ReadContext& context);
  void sendReply(const std::weak_ptr<Socket>& socket, uint64_t id, const IpcValue& reply);

  const Kind kind_;
  const std::string name_;
  std::optional<std::string> path_;  // Service
  std::vector<uid_t> trustedServerUids_;  // Service, set at creation: empty takes the process-wide list
  Weak<IpcListener> listener_;       // Endpoint
  Ref<Queue> delivery_;              // serial, targets the target queue
  Ref<Queue> io_;                    // private: output waits and stand-in reads

  mutable platform::Mutex mutex_;
  std::shared_ptr<const EventHandler> eventHandler_ LX_GUARDED_BY(mutex_);
  std::shared_ptr<const RequestHandler> requestHandler_ LX_GUARDED_BY(mutex_);
  std::shared_ptr<const MessageDecoder> messageDecoder_ LX_GUARDED_BY(mutex_);
  std::shared_ptr<const MessageHandler> messageHandler_ LX_GUARDED_BY(mutex_);
  Ref<Queue> targetQueue_ LX_GUARDED_BY(mutex_);
  bool activated_ LX_GUARDED_BY(mutex_) = false;
  bool cancelled_ LX_GUARDED_BY(mutex_) = false;
  bool invalid_ LX_GUARDED_BY(mutex_) = false;         // final: the invalid event is due
  bool finalPending_ LX_GUARDED_BY(mutex_) = false;    // ... and waits for the sockets to close
  bool finalDelivered_ LX_GUARDED_BY(mutex_) = false;  // ... and has run
  size_t posted_ LX_GUARDED_BY(mutex_) = 0;            // items posted to delivery_ and not yet started
  size_t unclosed_ LX_GUARDED_BY(mutex_) = 0;          // sockets of this connection still open
  bool inlineActive_ LX_GUARDED_BY(mutex_) = false;    // a handler runs inside a read
  bool holdForInline_ LX_GUARDED_BY(mutex_) = false;   // delivery_ suspended until it returns
  std::shared_ptr<Socket> socket_ LX_GUARDED_BY(mutex_);
  std::optional<IpcPeerCredentials> peerCredentials_ LX_GUARDED_BY(mutex_);
  uint64_t nextRequestId_ LX_GUARDED_BY(mutex_) = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Pending>> pending_ LX_GUARDED_BY(mutex_);
  std::deque<Outgoing> outgoing_ LX_GUARDED_BY(mutex_);  // frames not yet handed to the socket, and barriers
  size_t queuedBytes_ LX_GUARDED_BY(mutex_) = 0;          // bytes of the frames in outgoing_
  bool everConnected_ LX_GUARDED_BY(mutex_) = false;      // a service connection succeeded once
  bool reconnecting_ LX_GUARDED_BY(mutex_) = false;       // an attempt to reach the service is due
  std::chrono::milliseconds reconnectDelay_ LX_GUARDED_BY(mutex_){0};  // wait before the next attempt
  // Blocking senders on the read queue while reconnecting: the next socket is read for them
  // on the private queue.
  std::vector<std::shared_ptr<SyncReply>> rescueOnConnect_ LX_GUARDED_BY(mutex_);
};

}  // namespace platform
