#pragma once
// SessionWorld: what the stand-in daemon's session service answers by itself.
//
// The LE world's peripherals appear as device records (identifier, address, name, RSSI,
// discovery flags and types; never key material). Each discovery that activates ("DscA")
// is decoded with the library's own reader, answered with the power state and the devices
// that match it, and kept per client; "DscU" replaces its configuration, "DscF" ends it
// with a summary of how long it ran, "DsGD" answers with the devices of the asked flags,
// "DsCD" is taken and ignored. A connection's "CnxA" for a peer the world knows links that peer
// to the client until its "CnxD" or the client leaves; an unknown peer, or any peer while
// refusals are scripted, gets an encoded error. While discoveries run, one device at a time vanishes and
// comes back on every tick, reported to the discoveries it matches as "DvLo" and "DvFo".
//
// Each advertiser that activates ("AdvA") is decoded the same way and answered with its
// advertising addresses (made from its client id and a generation), the software-update
// limit and the power state; "AdvU" replaces its payload, also on a connection that never
// carried "AdvA". rotateAdvertisingAddresses() gives every activated advertiser new
// addresses and pushes "AdAC".
//
// Threads: frames arrive on the daemon's queue; ticks run on the world's own queue. The
// state is guarded by the world's mutex.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "daemon/World.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Timer.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/platform/object/Error.h>

namespace lxdaemon {

class SessionWorld : public World, public std::enable_shared_from_this<SessionWorld> {
 public:
  // Every simulated device carries this discovery flag and discovery type.
  static constexpr uint64_t kDeviceDiscoveryFlags = 1ull << 7;  // AccessoryStatus
  static constexpr uint32_t kDeviceDiscoveryType = 1;

  struct Options {
    int64_t powerState = 5;  // PoweredOn
    int32_t discoverableState = 1;  // Off
    int32_t inquiryState = 1;       // Off
    // Period of the vanish-and-return cycle; zero keeps every device present.
    std::chrono::milliseconds churnInterval{400};
    // "aSuda" of the advertisers' activation replies.
    int64_t softwareUpdateLimit = 4;
  };

  // The device record of a simulated peripheral (its index gives the address).
  static platform::Ref<LXDevice> deviceFor(const SimulatedPeripheral& peripheral, size_t index);
  static std::shared_ptr<SessionWorld> make(const std::vector<SimulatedPeripheral>& peripherals, Options options);
  static std::shared_ptr<SessionWorld> make() { return make(LEWorld::defaultPeripherals(), Options{}); }
  ~SessionWorld() override;

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;
  void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) override;

  // Devices present now, by identifier.
  std::map<std::string, platform::Ref<LXDevice>> presentDevices() const;
  size_t discoveryCount() const;
  // Peers linked by "CnxA", by daemon client id.
  std::multimap<uint64_t, std::string> linkedPeers() const;
  // Answer every "CnxA" with this error (none: accept known peers).
  void setConnectionRefusal(platform::Ref<platform::Error> error);

  // The advertiser of a client as last decoded ("AdvA" or "AdvU"), null without one.
  platform::Ref<LXAdvertiser> advertiser(uint64_t clientId) const;
  // New addresses for every advertiser activated here, each told by "AdAC".
  void rotateAdvertisingAddresses();
  // The three addresses of a client's advertiser in a given generation (6 bytes each).
  static platform::Data advertisingAddress(uint64_t clientId, uint32_t generation, uint8_t which);

  // ---- The simulated controller ----
  // Every controller ("CtrA") is kept per client with its assertion flags; a client that
  // leaves takes its assertions with it. The states change by these calls, and each change
  // is pushed to the controllers: "PwrC" (to those whose "intF" has 0x1), "DscC", "InqC".
  uint32_t controllerAssertionFlags() const;  // all clients' assertions, combined
  size_t controllerCount() const;
  uint64_t controllerFrameCount() const;  // "CtrA" frames taken so far
  void setPowerState(int64_t state);
  void setDiscoverableState(int32_t state);
  void setInquiryState(int32_t state);
  // Pushes "RlMR" (to "intF" 0x40) and "TpiC" (to "intF" 0x200).
  void sendRelayMessage(const LXDevice& conduit, const LXDevice& source, uint8_t type, const platform::Data& data);
  void sendTipiChanged(const LXDevice& device);

 private:
  struct Session {
    platform::Ref<LXDiscovery> discovery;  // as the daemon decoded it
    std::chrono::steady_clock::time_point started;
  };
  struct Advertiser {
    platform::Ref<LXAdvertiser> advertiser;
    bool activated = false;
    uint32_t generation = 0;
  };
  struct Controller {
    uint32_t assertionFlags = 0;
    uint32_t internalFlags = 0;
  };

  SessionWorld(std::vector<platform::Ref<LXDevice>> devices, Options options);
  bool handleControllerFrame(StandInDaemon& daemon, const ReceivedFrame& frame);
  // Pushes `message` to the controllers whose internal flags hold `flag` (0: all).
  void pushToControllers(uint32_t flag, const platform::IpcValue& message);
  platform::IpcValue matchingDevices(const LXDiscovery& discovery) const;  // under mutex_
  void ensureTimer();
  void churn();
  bool handleConnectionFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type);
  bool handleAdvertiserFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type);
  platform::IpcValue addresses(uint64_t clientId, uint32_t generation) const;

  const std::vector<platform::Ref<LXDevice>> devices_;
  const Options options_;
  const platform::Ref<platform::Queue> queue_;

  mutable std::mutex mutex_;
  std::weak_ptr<StandInDaemon> daemon_;
  std::vector<bool> present_;
  std::map<uint64_t, Session> sessions_;  // by daemon client id
  std::multimap<uint64_t, std::string> links_;  // connected peers by daemon client id
  platform::Ref<platform::Error> refusal_;
  std::map<uint64_t, Advertiser> advertisers_;
  std::map<uint64_t, Controller> controllers_;  // by daemon client id
  uint64_t controllerFrames_ = 0;
  int64_t powerState_;
  int32_t discoverableState_;
  int32_t inquiryState_;
  uint64_t tick_ = 0;
  platform::Ref<platform::Timer> timer_;
};

}  // namespace lxdaemon
