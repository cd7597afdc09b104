#pragma once
// The stand-in daemon: a service host on the IPC transport that serves any set of
// service names, for tests and examples.
//
// Every frame a client sends goes, in order: to the first scripted expectation that
// matches it (and on to the frames a test waits for when the expectation keeps it);
// else to the world, when one is set; else to the frames a test waits for
// (waitForFrame). A service may have a world of its own; the others share the
// default one. Everything is recorded in history(). The test drives the rest:
// answer requests, push events, drop one client or all (a restart: clients see an
// interruption), stop (sockets removed: clients that were connected wait for the
// service and reconnect) and listen again. A manager client that checks out
// (message 2) is answered with message 5, as the daemon does, unless a test turns
// that off to play a daemon that ignores check-out.
//
// Threads: the test API may be called from any thread. Frames are routed, and the
// world runs, on the daemon's own serial queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/StandInDaemonTypes.h"
#include "daemon/World.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include "platform/ipc/IpcListener.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace lxdaemon {

using Duration = std::chrono::milliseconds;

class StandInDaemon : public std::enable_shared_from_this<StandInDaemon> {
 public:
  // Listens on every name (in the socket directory of the environment). Null when
  // a name cannot be served, with the reason in `error`. A world given here is in place
  // before the first client can connect (clients that wait for a restarting daemon
  // connect the moment it listens).
  static platform::Ref<StandInDaemon> start(std::vector<std::string> services, std::string* error = nullptr,
                                            std::shared_ptr<World> world = nullptr);
  ~StandInDaemon();
  StandInDaemon(const StandInDaemon&) = delete;
  StandInDaemon& operator=(const StandInDaemon&) = delete;

  const std::vector<std::string>& services() const { return services_; }

  // ---- frames ----
  // The next frame no expectation or world took (from `service` only, when given),
  // waiting at most `timeout`. On timeout: none, and a readable reason in `failure`.
  std::optional<ReceivedFrame> waitForFrame(Duration timeout, std::string* failure = nullptr,
                                            std::string_view service = {});
  size_t pendingFrameCount() const;
  // Every frame received, in arrival order (holding what the frames hold,
  // descriptors included, until cleared).
  std::vector<ReceivedFrame> history() const;
  void clearHistory();

  // ---- answers and events ----
  // Answers a frame that wants a reply; false when it wants none or was answered.
  bool reply(const ReceivedFrame& frame, const platform::IpcValue& reply);
  // Answers a request nobody answered with an empty dictionary, unless a world withheld its
  // reply (worlds that defer a reply call this once they are done with the frame).
  void answerIfUnanswered(const ReceivedFrame& frame);
  // Sends an event to one client; false when the client is gone.
  bool push(uint64_t clientId, const platform::IpcValue& event);
  // Sends `events` to one client in order, written together (gathered) rather than one
  // call each; false when there is no such client.
  bool pushBatch(uint64_t clientId, std::span<const platform::IpcValue> events);
  // Sends an event to every client of `service` (of every service when empty).
  size_t pushAll(const platform::IpcValue& event, std::string_view service = {});

  // ---- connections ----
  size_t connectionCount(std::string_view service = {}) const;
  // Waits until exactly `count` clients (of `service`, when given) are connected.
  bool waitForConnectionCount(size_t count, Duration timeout, std::string_view service = {},
                              std::string* failure = nullptr) const;
  std::vector<ClientInfo> clients(std::string_view service = {}) const;
  std::optional<ClientInfo> client(uint64_t clientId) const;
  // Closes one client's connection; it sees an interruption.
  bool dropClient(uint64_t clientId);
  // Drops every client and keeps listening, as a daemon restart looks to clients.
  void restart();
  // Stops listening (the sockets are removed) and drops every client.
  void stop();
  // After stop(): serves the same names again. False (with `error`) when a name fails.
  bool listenAgain(std::string* error = nullptr);
  bool isListening() const;

  // ---- script ----
  void expect(Expectation expectation);
  // Descriptions of the expectations no frame has taken yet.
  std::vector<std::string> unconsumedExpectations() const;

  // The world of every service that has none of its own.
  void setWorld(std::shared_ptr<World> world);
  // The world of one service (the LE world for the attribute service, the session world
  // for the session service, ...); null removes it.
  void setWorld(const std::string& service, std::shared_ptr<World> world);

  // ---- anonymous listener ----
  // An endpoint of an anonymous listener whose clients count as clients of `service`
  // (made on first use, one per service; it stays across stop() and listenAgain()).
  platform::Ref<platform::IpcEndpoint> listenerEndpoint(const std::string& service);
  // Whether check-out is answered with message 5 (on by default).
  void setAnswersCheckOut(bool answers);

 private:
  struct Client {
    ClientInfo info;
    platform::Ref<platform::IpcConnection> connection;
  };

  explicit StandInDaemon(std::vector<std::string> services);
  bool listenLocked(std::string* error) LX_REQUIRES(mutex_);
  // Clients of `listener` count as clients of `service`.
  void serveOn(platform::IpcListener& listener, const std::string& service);
  void accept(const std::string& service, const platform::Ref<platform::IpcConnection>& peer);
  void route(uint64_t clientId, const std::string& service, const platform::IpcValue& message, bool wantsReply,
             const platform::IpcConnection::Replier& replier);
  // To the expectations, the world or the frames a test waits for.
  void deliver(ReceivedFrame frame);
  void clientGone(uint64_t clientId);
  std::shared_ptr<World> worldLocked(const std::string& service) const LX_REQUIRES(mutex_);

  const std::vector<std::string> services_;
  const platform::Ref<platform::Queue> queue_;

  mutable platform::Mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<platform::Ref<platform::IpcListener>> listeners_ LX_GUARDED_BY(mutex_);
  std::map<uint64_t, Client> clients_ LX_GUARDED_BY(mutex_);
  uint64_t nextClientId_ LX_GUARDED_BY(mutex_) = 1;
  std::deque<ReceivedFrame> pending_ LX_GUARDED_BY(mutex_);
  std::vector<ReceivedFrame> history_ LX_GUARDED_BY(mutex_);
  std::vector<std::pair<Expectation, bool>> script_ LX_GUARDED_BY(mutex_);  // expectation, consumed
  std::shared_ptr<World> world_ LX_GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<World>> serviceWorlds_ LX_GUARDED_BY(mutex_);
  std::map<std::string, platform::Ref<platform::IpcListener>> anonymousListeners_ LX_GUARDED_BY(mutex_);
  std::atomic<bool> answersCheckOut_{true};
};

}  // namespace lxdaemon
