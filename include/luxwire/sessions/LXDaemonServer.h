#pragma once
// The seam to the daemon's in-process server object. Inside the daemon, gLXDaemonServer
// points at the server, and the sessions that support direct mode call it instead of
// opening an IPC connection. Elsewhere it is null.
//
// Completions may run on any thread; the sessions hand them to their own queue before they
// touch the session. Each session class adds its operations here; an operation the server
// does not implement fails with kTolvaneUnsupportedErr "unsupported" (or does nothing where
// it has no result).
#include <atomic>
#include <functional>
#include <map>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>

class LXAdvertiser;
class LXDevice;
class LXDiscovery;

class LX_EXPORT LXDaemonServer {
 public:
  using Completion = std::function<void(const platform::Ref<platform::Error>& error)>;
  using DeviceMap = std::map<std::string, platform::Ref<LXDevice>>;

  virtual ~LXDaemonServer() = default;

  // ---- Discovery ----
  // No error means the session is running.
  virtual void activateLXDiscovery(const platform::Ref<LXDiscovery>& discovery, Completion completion);
  // Called once the daemon has let go of the session.
  virtual void invalidateLXDiscovery(const platform::Ref<LXDiscovery>& discovery, std::function<void()> completion);
  // A snapshot of every device the daemon knows, by identifier.
  virtual DeviceMap deviceMap();
  virtual void clearDuplicateFilterCache(const platform::Ref<LXDiscovery>& discovery);

  // ---- Advertiser ----
  // No error means the daemon advertises the advertiser's payload; nothing is encoded.
  virtual void activateLXAdvertiser(const platform::Ref<LXAdvertiser>& advertiser, Completion completion);
  // Called once the daemon has let go of the advertiser.
  virtual void invalidateLXAdvertiser(const platform::Ref<LXAdvertiser>& advertiser, std::function<void()> completion);
};

// The daemon's server object, set only inside the daemon.
LX_EXPORT extern std::atomic<LXDaemonServer*> gLXDaemonServer;

// Installs a server for the life of the scope and restores the previous one (tests and the
// stand-in daemon's direct mode).
class LX_EXPORT LXDaemonServerScope {
 public:
  explicit LXDaemonServerScope(LXDaemonServer* server) : previous_(gLXDaemonServer.exchange(server)) {}
  ~LXDaemonServerScope() { gLXDaemonServer.store(previous_); }
  LXDaemonServerScope(const LXDaemonServerScope&) = delete;
  LXDaemonServerScope& operator=(const LXDaemonServerScope&) = delete;

 private:
  LXDaemonServer* previous_;
};
