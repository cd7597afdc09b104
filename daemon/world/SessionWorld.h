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
// limit and the power state; "AdvU" is merged into the kept copy (updateWithLXAdvertiser),
// also on a connection that never carried "AdvA". rotateAdvertisingAddresses() gives every
// activated advertiser new addresses and pushes "AdAC".
//
// The daemon side: "DscU" is merged into the kept discovery (updateWithLXDiscovery, the
// change line in the daemon's log); a merge that changed something re-matches and reports
// what now matches ("DvFo") or no longer does ("DvLo"), an unchanged one sends nothing. A
// discovery whose needsBLEScan is NO gets no radio devices. Every activated advertiser is a
// device of the world that the other clients' scanning discoveries find, again after each
// changed merge of its "AdvU", and lose when its client leaves; one whose needsIdentify is
// YES is found only by discoveries whose needsIdentify is YES.
//
// Threads: frames arrive on the daemon's queue; ticks run on the world's own queue. The
// state is guarded by the world's mutex.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "daemon/HostLink.h"
#include "daemon/World.h"
#include "daemon/world/AdvertisingScene.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Timer.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXDeviceRequest.h>
#include <luxwire/services/LXControllerSettings.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/sessions/LXSpatialInteractionSession.h>

namespace lxdaemon {

class SessionWorld : public World, public std::enable_shared_from_this<SessionWorld> {
 public:
  // Every simulated device carries this discovery flag and discovery type.
  static constexpr uint64_t kDeviceDiscoveryFlags = 1ull << 7;  // AccessoryStatus
  static constexpr uint64_t kConnectionsDiscoveryFlag = 1ull << 21;  // Connections
  static constexpr uint32_t kDeviceDiscoveryType = 1;

  struct Options {
    int64_t powerState = 5;  // PoweredOn
    int32_t discoverableState = 1;  // Off
    int32_t inquiryState = 1;       // Off
    // Period of the vanish-and-return cycle; zero keeps every device present.
    std::chrono::milliseconds churnInterval{400};
    // "aSuda" of the advertisers' activation replies.
    int64_t softwareUpdateLimit = 4;
    // Adds the advertising scene (daemon/world/AdvertisingScene.h): its devices are merged
    // from their reports on every tick and told as "DvFo" when a change matches a
    // discovery's interest, and as "DvLo" once removed.
    bool advertisingScene = false;
  };

  // The device record of a simulated peripheral (its index gives the address).
  static platform::Ref<LXDevice> deviceFor(const SimulatedPeripheral& peripheral, size_t index);
  static std::shared_ptr<SessionWorld> make(const std::vector<SimulatedPeripheral>& peripherals, Options options);
  static std::shared_ptr<SessionWorld> make() { return make(LEWorld::defaultPeripherals(), Options{}); }
  ~SessionWorld() override;

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;
  void clientConnected(StandInDaemon& daemon, const ClientInfo& client) override;
  void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) override;

  // Devices present now, by identifier.
  std::map<std::string, platform::Ref<LXDevice>> presentDevices() const;
  size_t discoveryCount() const;
  // Peers linked by "CnxA", by daemon client id.
  std::multimap<uint64_t, std::string> linkedPeers() const;
  // Answer every "CnxA" with this error (none: accept known peers).
  void setConnectionRefusal(platform::Ref<platform::Error> error);
  // Carries connections whose remote device names a linked host to that host
  // (daemon/HostLink.h); without one such a "CnxA" is answered like any other.
  void setHostRelay(std::shared_ptr<HostRelay> relay);

  // The advertiser of a client as last decoded ("AdvA" or "AdvU"), null without one.
  platform::Ref<LXAdvertiser> advertiser(uint64_t clientId) const;
  // New addresses for every advertiser activated here, each told by "AdAC".
  void rotateAdvertisingAddresses();
  // The three addresses of a client's advertiser in a given generation (6 bytes each).
  static platform::Data advertisingAddress(uint64_t clientId, uint32_t generation, uint8_t which);

  // ---- Launch-event subscribers (test hook) ----
  // A subscriber registers the subscriber form a library discovery wrote; the world reads it
  // into a discovery of its own with updateWithIPCSubscriberInfo and keeps it, in memory only,
  // across restart(). The same registration arrives as the frame kSubscriberRegisterType
  // ("mTyp" "TsSR", a test hook of the stand-in, not a message of the protocol) carrying
  // kSubscriberKeyID (unsigned) and kSubscriberKeyForm (the form); its reply holds the form
  // the world keeps and the last change mask.
  static constexpr std::string_view kSubscriberRegisterType = "TsSR";
  static constexpr std::string_view kSubscriberKeyID = "sbID";
  static constexpr std::string_view kSubscriberKeyForm = "sbFm";
  static constexpr std::string_view kSubscriberKeyMask = "chMk";
  // Returns the change mask of the registration.
  uint64_t registerSubscriber(uint64_t subscriberId, const platform::IpcValue& form);
  // The kept form (as the kept discovery writes it) and the last mask; none when unknown.
  std::optional<std::pair<platform::IpcValue, uint64_t>> subscriber(uint64_t subscriberId) const;
  // Whether the radio must scan: for the connected discoveries, or, while no discovery is
  // connected, for the registered subscribers.
  bool scanNeeded() const;

  // ---- Ranging peers (spatial-interaction sessions) ----
  // "SpIn" is answered with a Packora token made for the client, its advertising address
  // (generation 0, "aaNC"), the power state and the peers it already sees. A peer is found
  // ("DvFo" under the session's peer id, its flags in deviceFlags) once the session registers
  // its token ("SpAT"), or, without a token, when a relationship bit of the session's control
  // flags meets its device flags; "SpRT" ends it ("DvLo"). "SpIU" is merged into the kept
  // copy (updateWithSession). Every "SpAT" is recorded, also those re-sent after a restart.
  struct SpatialPeer {
    std::string identifier;
    platform::Data token;
    uint64_t deviceFlags = 0;
  };
  struct SpatialTokenFrame {
    uint64_t clientId;
    uint32_t peerID;
    platform::Data token;
  };
  void addSpatialPeer(SpatialPeer peer);
  // The peer goes ("DvLo") or comes back ("DvFo") for every session that sees it.
  void setSpatialPeerPresent(const std::string& identifier, bool present);
  // Answers to "SpIn" / "SpAT" / "SpRT": this error (none: success), or none at all while held.
  void setSpatialRefusal(platform::Ref<platform::Error> error);
  void setSpatialRepliesHeld(bool held);
  std::vector<SpatialTokenFrame> spatialTokenFrames() const;
  // The token "SpIn" answers a client with.
  static platform::Data spatialTokenFor(uint64_t clientId);
  // New "aaNC" for every ranging session ("AdAC"), coprocessor data ("SpAD") and a system
  // override ("SyOC") pushed to all of them.
  void rotateSpatialAddresses();
  void sendIdlecoreData(const platform::Data& data);
  void sendSpatialSystemOverride(int32_t scanRateOverride, uint32_t flags);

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

  // The controller's requests (daemon/world/SessionWorldController.cpp). Its devices are the
  // LE devices above and two classic ones: "GtDv" lists them, "DltD" removes one, "UpDv"
  // takes a new name from the record it carries, "PfDR" answers the device's response. "GCtI"
  // answers the controller information, "GCtS"/"MCtS" read and replace the settings,
  // "PwrG"/"PwrS" read and change the power state (a change pushes "PwrC"), "RdPf"/"WrPf" a
  // preference map; diagnostics answer a small dictionary; every other request is recorded
  // and answered. A privileged request ("PwrS", "MCtS", "DltD", "UpDv", "LpmS", diagnostics,
  // "RstE", "WrPf") from a client whose uid is outside the allowed set (root and the daemon's
  // own user by default) gets kTolvaneNotPermittedErr.
  struct ControllerRequest {
    uint64_t clientId = 0;
    std::string type;
    platform::IpcValue message;
  };
  std::vector<ControllerRequest> controllerRequests() const;  // every request taken, in order
  std::vector<platform::Ref<LXDevice>> controllerDevices() const;
  void setDeviceResponse(const std::string& identifier, platform::Ref<LXDeviceResponse> response);
  // Responses answered in turn to that device's next requests (the last one stays).
  void setDeviceResponses(const std::string& identifier, std::vector<platform::Ref<LXDeviceResponse>> responses);
  // One scripted answer to a device's "PfDR": its response, an encoded error, or no answer at
  // all (the request runs into its time-out).
  struct DeviceAnswer {
    platform::Ref<LXDeviceResponse> response;
    platform::Ref<platform::Error> error;
    bool withheld = false;
  };
  // Answers in turn to that device's next requests (the last one stays).
  void setDeviceAnswers(const std::string& identifier, std::vector<DeviceAnswer> answers);
  // A connected device of the controller: "DsGD" with the Connections flag lists every
  // controller device whose connectedServices is not 0, in the order added.
  void addConnectedDevice(platform::Ref<LXDevice> device);
  platform::Ref<LXControllerSettings> controllerSettings() const;
  platform::IpcValue preference(const std::string& key) const;  // none when unset
  void setPrivilegedUids(std::set<uid_t> uids);

 private:
  struct Session {
    platform::Ref<LXDiscovery> discovery;  // as the daemon decoded it
    std::chrono::steady_clock::time_point started;
    std::set<std::string> sceneFound;  // scene devices told to this discovery
  };
  struct Advertiser {
    platform::Ref<LXAdvertiser> advertiser;
    bool activated = false;
    uint32_t generation = 0;
    platform::Ref<LXDevice> device;  // as discoveries find it, once activated
  };
  struct Controller {
    uint32_t assertionFlags = 0;
    uint32_t internalFlags = 0;
  };

  // What the simulated controller answers its requests from.
  struct ControllerData {
    std::vector<platform::Ref<LXDevice>> devices;
    std::map<std::string, platform::Ref<LXDeviceResponse>> responses;  // by device identifier
    std::map<std::string, std::vector<DeviceAnswer>> responseQueues;  // before responses
    platform::Ref<LXControllerSettings> settings;
    std::map<std::string, platform::IpcValue> preferences;
    std::set<uid_t> privilegedUids;
    std::map<uint64_t, uid_t> clientUids;
    std::vector<ControllerRequest> requests;
    static ControllerData make(const std::vector<platform::Ref<LXDevice>>& leDevices);
  };

  SessionWorld(std::vector<platform::Ref<LXDevice>> devices, Options options);
  bool handleControllerFrame(StandInDaemon& daemon, const ReceivedFrame& frame);
  bool handleControllerRequest(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type);
  platform::IpcValue controllerInfoLocked() const;  // under mutex_
  // Pushes `message` to the controllers whose internal flags hold `flag` (0: all).
  void pushToControllers(uint32_t flag, const platform::IpcValue& message);
  bool handleDiscoveryFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type);
  struct Ranging;
  bool handleSpatialFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type);
  // The peers `ranging` should see now, each with its peer id (0: admitted by relationship).
  std::map<std::string, std::pair<const SpatialPeer*, uint32_t>> spatialVisible(const Ranging& ranging) const;
  // "DvFo" / "DvLo" for what changed between what a session saw and what it sees now.
  void spatialRematchLocked(uint64_t clientId, Ranging& ranging, std::vector<std::pair<uint64_t, platform::IpcValue>>& events);
  void pushToRanging(const platform::IpcValue& message);
  // What `discovery` of `clientId` sees now, by identifier (under mutex_).
  std::map<std::string, platform::Ref<LXDevice>> visibleDevices(const LXDiscovery& discovery, uint64_t clientId) const;
  static platform::Ref<LXDevice> advertiserDevice(uint64_t clientId, uint32_t generation, const LXAdvertiser& advertiser);
  void reportAdvertiserLocked(uint64_t clientId, std::string_view type,
                              std::vector<std::pair<uint64_t, platform::IpcValue>>& events) const;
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
  std::shared_ptr<HostRelay> relay_;
  std::map<uint64_t, Advertiser> advertisers_;
  std::map<uint64_t, Controller> controllers_;  // by daemon client id
  struct Subscriber {
    platform::Ref<LXDiscovery> discovery;
    uint64_t lastMask = 0;
  };
  std::map<uint64_t, Subscriber> subscribers_;  // by subscriber id; kept across restarts
  struct Ranging {
    platform::Ref<LXSpatialInteractionSession> session;
    std::map<uint32_t, platform::Data> tokens;  // registered, by peer id
    std::map<std::string, uint32_t> seen;       // peers reported found, with the peer id (0: none)
    uint32_t generation = 0;
  };
  std::map<uint64_t, Ranging> ranging_;  // by daemon client id
  std::vector<SpatialPeer> spatialPeers_;
  std::map<std::string, bool> spatialPresent_;
  std::vector<SpatialTokenFrame> spatialTokenFrames_;
  platform::Ref<platform::Error> spatialRefusal_;
  bool spatialHeld_ = false;
  uint64_t controllerFrames_ = 0;
  int64_t powerState_;
  int32_t discoverableState_;
  int32_t inquiryState_;
  uint64_t tick_ = 0;
  platform::Ref<platform::Timer> timer_;
  ControllerData controller_;
  std::unique_ptr<AdvertisingScene> scene_;  // with Options::advertisingScene
  // The scene's devices that `discovery` wants, marked as told to `session`.
  void sceneDevicesFor(Session& session, platform::IpcValue& array);  // under mutex_
  void advanceScene(std::vector<std::pair<uint64_t, platform::IpcValue>>& events);  // under mutex_
};

}  // namespace lxdaemon
