#pragma once
// LXScalablePipeManager: publishes named pipe endpoints on the LE pipe service (session type
// 2) and receives the pipes remote devices open on them. The caller registers and unregisters
// endpoints, states link requirements for a peer and asks for statistics; the daemon reports
// endpoints added and removed, pipes connected and disconnected, and host-state changes of a
// pipe's peer. Pipe events are handled only while the manager is PoweredOn (5); leaving that
// state orphans every pipe, and a reset (1) also forgets the registered names.
//
// Ownership: the caller keeps the manager, its delegate and the pipes it uses. The manager
// holds its delegate and its pipes weakly; a pipe holds its manager until it is orphaned.
//
// Threads: daemon messages, state changes and delegate calls run on the link's event queue;
// requests on the caller's thread. The names and the pipe table are guarded by one mutex,
// never held while the delegate is called or a message is sent; the delegate flags are atomic.
// Pipe messages (17-19) are routed only in PoweredOn, not in Restricted as other roles do.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/classic/LXScalablePipe.h>
#include <luxwire/classic/LXScalablePipeManagerDelegate.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXRouteTable.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/platform/thread/Mutex.h>

// Endpoint type; sent to the daemon unchanged.
using LXScalablePipeType = int64_t;
inline constexpr LXScalablePipeType LXScalablePipeTypeClient = 0;
inline constexpr LXScalablePipeType LXScalablePipeTypeServer = 1;
inline constexpr LXScalablePipeType LXScalablePipeTypePeerToPeer = 2;

// Endpoint priority; sent to the daemon unchanged.
using LXScalablePipePriority = int64_t;
inline constexpr LXScalablePipePriority LXScalablePipePriorityLow = 0;
inline constexpr LXScalablePipePriority LXScalablePipePriorityMedium = 1;
inline constexpr LXScalablePipePriority LXScalablePipePriorityHigh = 2;
inline constexpr LXScalablePipePriority LXScalablePipePriorityIsochronous = 3;

// Endpoint options (registerEndpoint with options), with their defaults. Message 10 carries
// the transport under kLXMsgArgOptions and the other four under these keys' values.
inline constexpr const char* LXScalablePipeOptionTransport = "kLXMsgArgsTransport";                    // int32, 0
inline constexpr const char* LXScalablePipeOptionRequiresEncryption = "kLXMsgArgRequiresEncryption";   // bool, YES
inline constexpr const char* LXScalablePipeOptionDisableBluetoothReliability = "kLXDisableBluetoothReliability";  // NO
inline constexpr const char* LXScalablePipeOptionStayConnectedWhenIdle = "kLXOptionStayConnectedWhenIdle";  // NO
inline constexpr const char* LXScalablePipeOptionTrace = "kLXLePipeOptionTrace";                       // int32, 0
inline constexpr const char* kLXMsgArgRequiresEncryption = LXScalablePipeOptionRequiresEncryption;

// A key of the statistics dictionary the daemon returns; the library reads none itself.
inline constexpr const char* LXScalablePipeStatisticsTotalTimeSpentUpgraded = "kLXLePipeStatisticsTotalTimeSpentUpgraded";
inline constexpr const char* kLXLePipeStatisticsTotalTimeSpentUpgraded = LXScalablePipeStatisticsTotalTimeSpentUpgraded;

// Bits of the pipe manager's delegate capability flags, in the order they are computed.
enum LXScalablePipeManagerDelegateFlag : uint32_t {
  LXScalablePipeManagerDelegateFlagDidRegisterEndpoint = 1u << 0,
  LXScalablePipeManagerDelegateFlagDidUnregisterEndpoint = 1u << 1,
  LXScalablePipeManagerDelegateFlagPipeDidConnect = 1u << 2,
  LXScalablePipeManagerDelegateFlagPipeDidDisconnect = 1u << 3,
  LXScalablePipeManagerDelegateFlagCount = 4,
};

class LX_EXPORT LXScalablePipeManager : public LXManager {
 public:
  // The statistics dictionary, or nil when the daemon answered with an error or not at all.
  using StatisticsCallback = std::function<void(const platform::Value& statistics)>;

  // ---- Creation ----
  // The main queue.
  static platform::Ref<LXScalablePipeManager> initWithDelegate(const platform::Ref<LXScalablePipeManagerDelegate>& delegate);
  // A null queue means the main queue. The check-in carries no options.
  static platform::Ref<LXScalablePipeManager> initWithDelegate(const platform::Ref<LXScalablePipeManagerDelegate>& delegate,
                                                               platform::Ref<platform::Queue> queue);
  // Orphans the pipes, then the base checks out.
  ~LXScalablePipeManager() override;

  // ---- Delegate ----
  platform::Ref<LXScalablePipeManagerDelegate> delegate() const;
  // Holds the delegate weakly and recomputes the four capability flags from it.
  void setDelegate(const platform::Ref<LXScalablePipeManagerDelegate>& delegate);
  uint32_t delegateFlags() const { return delegateFlags_.load(); }

  // ---- Endpoints ----
  // Message 10 with the default options. An empty name is an assertion failure
  // ("identifier.length") and sends nothing. The name counts as registered once the send
  // gate passes the message (also in PoweredOff).
  void registerEndpoint(const std::string& name, LXScalablePipeType type, LXScalablePipePriority priority);
  // The options (LXScalablePipeOption...) override the defaults one by one.
  void registerEndpoint(const std::string& name, LXScalablePipeType type, LXScalablePipePriority priority,
                        const platform::Value::Dictionary& options);
  void registerEndpointTransport(const std::string& name, LXScalablePipeType type, LXScalablePipePriority priority,
                                 int64_t transport);
  void registerEndpointTransport(const std::string& name, LXScalablePipeType type, LXScalablePipePriority priority,
                                 int64_t transport, bool requireEncryption);
  // Message 11; the name is forgotten when the gate passes it.
  void unregisterEndpoint(const std::string& name);
  // Takes every registered name out, then sends message 11 for each whatever the gate
  // answers. A name registered meanwhile stays registered.
  void unregisterAllEndpoints();
  // The names registered now.
  std::set<std::string> identifiers() const;

  // ---- Link requirements (messages 12 and 13) and statistics (14) ----
  void setLinkRequirementsForPeer(const platform::Uuid& identifier, uint32_t packetsPerSecond,
                                  uint32_t inputBytesPerSecond, uint32_t outputBytesPerSecond);
  // An empty client name is an assertion failure ("clientName != nil") and sends nothing.
  void setLinkRequirementsForPeer(const platform::Uuid& identifier, const std::string& clientName,
                                  uint32_t packetsPerSecond, uint32_t inputBytesPerSecond,
                                  uint32_t outputBytesPerSecond);
  void setLinkRequirementsForPeerWithLatency(const platform::Uuid& identifier, uint32_t latencyInMs,
                                             uint32_t inputBytesPerSecond, uint32_t outputBytesPerSecond);
  // `callback` runs once on the event queue when the gate passes the request; never when it
  // refuses it.
  void getStatistics(StatisticsCallback callback);

  // ---- Pipes ----
  // The connected pipes still alive.
  std::vector<platform::Ref<LXScalablePipe>> pipes() const;
  // The first live pipe on endpoint `name` to the peer `identifier`; null (with an error log)
  // when there is none.
  platform::Ref<LXScalablePipe> pipeForName(const std::string& name, const platform::Uuid& identifier) const;
  // Every pipe drops its reference to the manager; the table is emptied.
  void orphanPipes();

  // ---- Hooks of the base manager ----
  // The pipe service has no pairing agent.
  platform::Ref<LXPairingAgent> sharedPairingAgent() override;
  // 10 and 11.
  bool isMsgAllowedWhenOff(uint16_t msgId) override;
  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override;

  std::string className() const override { return "LXScalablePipeManager"; }

 private:
  template <class, size_t>
  friend class ::LXRouteTable;

  LXScalablePipeManager() = default;
  // The guard of the pipe messages: PoweredOn only (Restricted drops them too).
  bool routeGuardHolds(LXRouteGuard guard, uint16_t msgId);
  void _stateDidChange();
  void _linkRequirements(uint16_t msgId, const platform::Uuid& identifier, platform::Value::Dictionary args);
  // The pipe for the name and device of a daemon message; null (logged) when none.
  platform::Ref<LXScalablePipe> _pipeForMessage(const platform::Value::Dictionary& args) const;

  // Daemon messages.
  void handleEndpointAdded(const platform::Value::Dictionary& args);
  void handleEndpointRemoved(const platform::Value::Dictionary& args);
  void handlePipeConnected(const platform::Value::Dictionary& args);
  void handlePipeDisconnected(const platform::Value::Dictionary& args);
  void handlePipeHostStateUpdated(const platform::Value::Dictionary& args);

  platform::Guarded<platform::Weak<LXScalablePipeManagerDelegate>> delegate_;
  std::atomic<uint32_t> delegateFlags_{0};
  platform::Observation stateObservation_;

  mutable platform::Mutex mutex_;  // never held while calling out
  std::set<std::string> identifiers_ LX_GUARDED_BY(mutex_);
  std::vector<platform::Weak<LXScalablePipe>> pipes_ LX_GUARDED_BY(mutex_);
};
