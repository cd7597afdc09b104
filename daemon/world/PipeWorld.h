#pragma once
// PipeWorld: the stand-in daemon's LE pipe service (session type 2).
//
// A client that checks in is told that no consent is needed (message 3) and the controller's
// state (6). Endpoint registrations (10) are answered with 15 (result 0, or a failure result
// scripted for the name), unregistrations (11) with 16; link requirements (12, 13) are kept per
// device for tests to read; statistics requests (14) get a statistics dictionary, a scripted
// error or, when so scripted, no answer until the client goes. Every request that wants a reply
// gets one unless scripted otherwise, and every answer leaves from the world's own queue.
//
// Remote devices are world calls: a device connects to a registered endpoint (17, with one end
// of a socketpair under kLXLePipeMsgArgSocket, or a scripted other value there), disconnects
// (18, closing the world's end) or changes its host state (19). The world's end of a pipe
// echoes, sinks or sources bytes on a thread of its own, and closes when the client's end does.
// With connectToServerEndpoints a device connects to each new server endpoint by itself.
//
// Threads: frames arrive on the daemon's queue; the world's calls may come from any thread.
// Its state is guarded by its own mutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/World.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace lxdaemon {

class StandInDaemon;

class PipeWorld : public World, public std::enable_shared_from_this<PipeWorld> {
 public:
  // What the world's end of a pipe does with bytes.
  enum class EndMode { Echo, Sink, Source, Idle };
  // What a pipe-connected message carries under kLXLePipeMsgArgSocket.
  enum class SocketKind { Descriptor, ZeroUuid, ChannelUuid, PlainInteger, String, None };
  enum class StatisticsAnswer { Dictionary, Error, NoAnswer };

  struct Options {
    int64_t powerState = 5;  // PoweredOn
    std::string localName = "Stand-in Controller";
    std::string localAddress = "00:1B:DC:00:00:02";
    // A device (autoDevice) connects to every server endpoint registered with success.
    bool connectToServerEndpoints = false;
    EndMode autoMode = EndMode::Echo;
    platform::Uuid autoDevice = *platform::Uuid::parse("7C2D1E0F-3A4B-4C5D-8E6F-70819203A4B5");
  };

  // One device connecting to an endpoint.
  struct Connection {
    platform::Uuid device;
    std::string endpoint;
    SocketKind socket = SocketKind::Descriptor;
    EndMode mode = EndMode::Echo;
    platform::Uuid channel;       // for ChannelUuid
    int64_t plainInteger = 1;     // for PlainInteger
    // Entries set on (or, for none, removed from) the pipe info after the defaults.
    std::vector<std::pair<std::string, platform::IpcValue>> info;
  };

  static std::shared_ptr<PipeWorld> make(Options options);
  static std::shared_ptr<PipeWorld> make() { return make(Options{}); }
  // Stops every pipe end's thread and closes the world's ends.
  ~PipeWorld() override;

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;
  void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) override;

  // ---- Controller ----
  // Changes the state and tells every checked-in client (message 6).
  void setPowerState(int64_t state);
  int64_t powerState() const;
  // A daemon restart: every client is dropped (they see an interruption) and forgotten, with
  // their endpoints and pipes.
  void restart();

  // ---- Endpoints ----
  // Registrations of `name` are answered with `result` from now on (0 clears the script).
  void failRegistration(const std::string& name, int64_t result);
  // Endpoint names registered by any client.
  std::set<std::string> endpoints() const;

  // ---- Link requirements and statistics ----
  // Messages 12 and 13 about `device`, in arrival order: (id, arguments).
  std::vector<std::pair<uint16_t, platform::Value::Dictionary>> linkRequirements(const platform::Uuid& device) const;
  void setStatisticsAnswer(StatisticsAnswer answer);
  // The dictionary a statistics request gets.
  static platform::Value::Dictionary statistics();

  // ---- Remote devices ----
  // Sends 17 to the client that registered `endpoint`; false when no client did.
  bool connectDevice(const Connection& connection);
  // Sends 18 {name, device, result} and closes the world's end; false when no such pipe.
  bool disconnectDevice(const platform::Uuid& device, const std::string& endpoint, int64_t result = 0);
  // Sends 19 {name, device, state}; false when no client registered `endpoint`.
  bool setHostState(const platform::Uuid& device, const std::string& endpoint, int64_t state);
  // Bytes the world's end of a pipe has read (Echo and Sink).
  uint64_t bytesReceived(const platform::Uuid& device, const std::string& endpoint) const;
  // True once the world's end of the pipe has read at least `count` bytes, within `timeout`.
  bool waitForBytesReceived(const platform::Uuid& device, const std::string& endpoint, uint64_t count,
                            std::chrono::milliseconds timeout);
  // True once the world's end of the pipe has closed (its peer closed), within `timeout`.
  bool waitForEndClosed(const platform::Uuid& device, const std::string& endpoint, std::chrono::milliseconds timeout);

  // Waits until everything the world has queued to send has been sent.
  void drain();

  // The pipe info the world sends for a device on an endpoint of `type` and `priority`.
  static platform::Value::Dictionary pipeInfo(const platform::Uuid& device, const std::string& endpoint,
                                              int64_t type, int64_t priority);

 private:
  struct Endpoint {
    int64_t type = 0;
    int64_t priority = 0;
  };
  struct Client {
    bool checkedIn = false;
    std::map<std::string, Endpoint> endpoints;
  };
  // The world's end of one pipe and the thread that serves it.
  struct End {
    platform::Mutex mutex;
    std::condition_variable changed;  // the count grew or the end closed
    int fd LX_GUARDED_BY(mutex) = -1;  // -1 once closed
    std::atomic<uint64_t> received{0};
    std::thread thread;  // started before the end is published, joined by whoever takes it out
  };
  using PipeKey = std::pair<platform::Uuid, std::string>;

  explicit PipeWorld(Options options);
  void answer(uint64_t clientId, platform::IpcValue message);
  void answerLater(const ReceivedFrame& frame, platform::IpcValue reply);
  std::optional<std::pair<uint64_t, Endpoint>> clientForEndpointLocked(const std::string& endpoint) const
      LX_REQUIRES(mutex_);
  std::shared_ptr<End> endFor(const platform::Uuid& device, const std::string& endpoint) const;
  static void serve(const std::shared_ptr<End>& end, EndMode mode);
  static void closeEnd(const std::shared_ptr<End>& end);
  std::shared_ptr<StandInDaemon> daemon() const;

  const Options options_;
  const platform::Ref<platform::Queue> queue_;

  mutable platform::Mutex mutex_;
  std::weak_ptr<StandInDaemon> daemon_ LX_GUARDED_BY(mutex_);
  int64_t powerState_ LX_GUARDED_BY(mutex_);
  std::map<uint64_t, Client> clients_ LX_GUARDED_BY(mutex_);
  std::map<std::string, int64_t> failures_ LX_GUARDED_BY(mutex_);
  std::map<platform::Uuid, std::vector<std::pair<uint16_t, platform::Value::Dictionary>>> linkRequirements_
      LX_GUARDED_BY(mutex_);
  StatisticsAnswer statisticsAnswer_ LX_GUARDED_BY(mutex_) = StatisticsAnswer::Dictionary;
  std::vector<ReceivedFrame> unanswered_ LX_GUARDED_BY(mutex_);  // statistics requests held without an answer
  std::map<PipeKey, std::shared_ptr<End>> ends_ LX_GUARDED_BY(mutex_);
};

}  // namespace lxdaemon
