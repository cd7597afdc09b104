#pragma once
// The link between two stand-in hosts: one transport connection over which the first host's
// session service carries the connections whose remote device names the other host.
//
// First host (HostRelay, used by the session world): link(hostId, directory) connects to
// the far host's link service in that host's socket directory. A "CnxA" whose remote device
// names a linked host goes across, and the far host's answer is its reply; a "CnxA" naming
// any other remote device is refused, since only linked hosts are relayed to. "CnxF" crosses
// both ways for the clients carried over a link; "CnxD", or the client leaving, ends the far
// connection. When the link or the far host goes away, every client carried over it is
// dropped (the client sees an interruption).
//
// Far host (FarHost): serves the link service in its own socket directory. For each carried
// "CnxA" it makes a forwarding-mode LXConnection (internal flag 0x20, peer = the remote device
// identifier) whose ipcSendEventHandler sends back over the link, activates it in this
// process, where its private central manager talks to this host's LE world, and answers with
// the activation's result. The link gone ends every connection it carried.
//
// A link frame is the session message itself with kHostLinkKeyRelayID, the first host's
// daemon client id of the carried connection; kHostLinkMsgHello opens a link and is answered
// with the far host's identifier, and the far host tells kHostLinkMsgEnded when a carried
// connection has ended (so tests see the far side act without reaching into its process).
//
// Threads: the test API may be called from any thread; link events run on each side's own
// serial queue, the state is under each side's mutex, and no daemon or connection call is
// made under it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/StandInDaemonTypes.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

class LXConnection;

namespace platform {
class IpcListener;
}

namespace lxdaemon {

class StandInDaemon;

// The far host's link service, served in its own socket directory.
inline constexpr const char* kHostLinkService = "com.vantor.luxwired.stand-in.host-link";
// The carried connection: the first host's daemon client id (unsigned).
inline constexpr const char* kHostLinkKeyRelayID = "lkID";
// Opens a link; answered with the far host's identifier under kHostLinkKeyHostID.
inline constexpr std::string_view kHostLinkMsgHello = "LkHi";
inline constexpr const char* kHostLinkKeyHostID = "lkHo";
// From the far host: the carried connection of kHostLinkKeyRelayID has ended there.
inline constexpr std::string_view kHostLinkMsgEnded = "LkEn";

class HostRelay : public std::enable_shared_from_this<HostRelay> {
 public:
  static std::shared_ptr<HostRelay> make();
  ~HostRelay();
  HostRelay(const HostRelay&) = delete;
  HostRelay& operator=(const HostRelay&) = delete;

  // Connects to the link service in `directory` and checks that it is `hostId`'s; false
  // (with the reason in `failure`) when it does not answer as that host.
  bool link(const std::string& hostId, const std::string& directory, std::string* failure = nullptr);
  // Cuts the link to `hostId`; the clients carried over it are dropped.
  void cut(const std::string& hostId);
  bool isLinked(const std::string& hostId) const;
  // Answers every "CnxA" for a linked host with this error, without crossing (null: cross).
  void setActivationRefusal(platform::Ref<platform::Error> error);
  // Pushes a "CnxF" carrying `inner` to a carried client, as if its far host had sent it.
  bool pushForwarded(uint64_t clientId, const platform::IpcValue& inner);
  // The daemon clients carried over the link to `hostId` (every link when empty).
  std::vector<uint64_t> carriedClients(std::string_view hostId = {}) const;
  // Waits until the far host tells that the connection it carried for `clientId` has ended.
  bool waitForFarEnd(uint64_t clientId, std::chrono::milliseconds timeout) const;

  // From the session world, on the daemon's queue. True when the frame is the relay's: a
  // "CnxA" of a connection with a remote device, or a "CnxF" / "CnxD" of a carried client.
  // `connection` is the frame's decoded state ("CnxA" needs it; null for the others).
  bool handleConnectionFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type,
                             const LXConnection* connection);
  void clientDisconnected(uint64_t clientId);

 private:
  struct Link {
    platform::Ref<platform::IpcConnection> connection;
  };

  HostRelay();
  void linkEvent(const std::string& hostId, const platform::IpcConnection* connection, const platform::IpcValue& event);
  // Forgets the link if it is still `connection` and drops the clients it carried.
  void linkGone(const std::string& hostId, const platform::IpcConnection* connection);
  // The link carrying `clientId`, or null.
  platform::Ref<platform::IpcConnection> linkFor(uint64_t clientId) const;

  const platform::Ref<platform::Queue> queue_;
  mutable platform::Mutex mutex_;
  std::weak_ptr<StandInDaemon> daemon_ LX_GUARDED_BY(mutex_);
  std::map<std::string, Link> links_ LX_GUARDED_BY(mutex_);  // by host id
  std::map<uint64_t, std::string> carried_ LX_GUARDED_BY(mutex_);  // daemon client id -> host id
  platform::Ref<platform::Error> refusal_ LX_GUARDED_BY(mutex_);
  std::set<uint64_t> farEnded_ LX_GUARDED_BY(mutex_);  // clients whose far connection ended
  mutable std::condition_variable changed_;
};

class FarHost : public std::enable_shared_from_this<FarHost> {
 public:
  // Serves the link service of host `hostId` in the socket directory of the environment.
  static std::shared_ptr<FarHost> start(std::string hostId, std::string* error = nullptr);
  ~FarHost();
  FarHost(const FarHost&) = delete;
  FarHost& operator=(const FarHost&) = delete;

  // Stops serving and ends every connection the links carried.
  void stop();
  const std::string& hostId() const { return hostId_; }
  // Forwarding connections alive now.
  size_t connectionCount() const;

  // The peripheral the far host's LE world has and a first host's default world lacks: one
  // service with a characteristic that reads, writes and notifies, and its configuration
  // descriptor.
  static SimulatedPeripheral farPeripheral();
  // The far host's LE world: the default peripherals and farPeripheral().
  static std::vector<SimulatedPeripheral> peripherals();

 private:
  explicit FarHost(std::string hostId);
  void accept(const platform::Ref<platform::IpcConnection>& link);
  void request(const platform::Ref<platform::IpcConnection>& link, const platform::IpcValue& message,
               const platform::IpcConnection::Replier& replier);
  void event(const platform::Ref<platform::IpcConnection>& link, const platform::IpcValue& message);
  void activate(const platform::Ref<platform::IpcConnection>& link, uint64_t relayId, const platform::IpcValue& message,
                const platform::IpcConnection::Replier& replier);
  // Takes the connection carried for `relayId` on `link`, if any (the caller invalidates it).
  platform::Ref<LXConnection> take(const platform::IpcConnection* link, uint64_t relayId);
  void linkGone(const platform::IpcConnection* link);

  const std::string hostId_;
  const platform::Ref<platform::Queue> queue_;
  mutable platform::Mutex mutex_;
  platform::Ref<platform::IpcListener> listener_ LX_GUARDED_BY(mutex_);
  std::vector<platform::Ref<platform::IpcConnection>> links_ LX_GUARDED_BY(mutex_);
  // By link and the first host's client id.
  std::map<std::pair<const platform::IpcConnection*, uint64_t>, platform::Ref<LXConnection>> carried_
      LX_GUARDED_BY(mutex_);
};

}  // namespace lxdaemon
