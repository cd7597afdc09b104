#pragma once
// ClassicWorld: a small simulated classic (BR/EDR) world for the stand-in daemon's classic
// service ("com.vantor.server.bluetooth.classic.ipc").
//
// The controller: after check-in the world asks whether consent is needed (message 3) and
// reports its state (6); the synchronous 7 answers the same state; 33 to 35 change power,
// connectable and discoverable and are reported by 6 (power off: manager state 4). A few
// devices with addresses, names (one has none), device types, identifiers (one of the
// maker's), batteries, RSSI, pairing, SDP services (PSM and RFCOMM entries: a serial port,
// one with the accessory-server service) and record bytes; 47 answers a device's state.
// Inquiry (36, until 58 or its length) reports matching devices as 50 over time (service
// filter, RSSI threshold, duplicates). The local SDP database (37 to 39, 65) and inquiry list
// (40 to 42) answer 52, 53 and 54. Retrieval (43, 44), connection (45: 57 then 55) and
// cancel (46: 56). Channels on a connected device: 59 and 29 answer 62 and 27 with one end of
// a socketpair; the world's end echoes, sinks or sources bytes; 60 and 30 close it and answer
// 63 and 28. Any request can be scripted to fail with a result code.
//
// Consent is the world's own: the user's recorded answer, kept per user id of the client's
// credentials, decides whether a client gets inquiry results, retrievals and connections.
// Check-in options never grant anything.
//
// Every request that wants a reply gets one. Frames are handled, and every answer and event
// is sent, on the world's own queue, in arrival order; the test API may be called from any
// thread. The world's state is guarded by its own mutex.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/World.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Timer.h>
#include <luxwire/platform/thread/Mutex.h>

namespace lxdaemon {

class StandInDaemon;

struct SimulatedClassicService {
  platform::Data uuid;  // 2, 4 or 16 bytes
  std::optional<uint16_t> psm;
  std::optional<uint8_t> rfcommChannel;
};

struct SimulatedClassicDevice {
  platform::Uuid identifier;
  std::string address;
  std::optional<std::string> name;
  uint32_t deviceType = 0;
  uint32_t vendorIDSource = 0;
  uint32_t vendorID = 0;
  uint32_t productID = 0;
  uint32_t batterySingle = 0, batteryLeft = 0, batteryRight = 0, batteryCase = 0;
  int64_t rssi = -60;
  int64_t pairingState = 0;
  bool paired = false;
  bool connectable = true;
  std::vector<SimulatedClassicService> services;
  platform::Data sdpRecord;
  // An audio accessory's settings, by update key (empty: not an accessory); its info and its
  // updates carry them.
  platform::Value::Dictionary settings;
  // The answer of the connected-services query while connected.
  uint32_t connectedServices = 0;
};

class ClassicWorld : public World, public std::enable_shared_from_this<ClassicWorld> {
 public:
  // What the world's end of a channel does with bytes.
  enum class ChannelBehaviour { Echo, Sink, Source };
  // What an opening carries under kLXMsgArgSocket.
  enum class SocketKind { Descriptor, None, Integer, Uuid };

  struct Options {
    bool powered = true;
    bool requiresConsent = true;
    std::string localName = "Stand-in Classic Controller";
    std::string localAddress = "00:1B:DC:00:00:02";
    std::chrono::milliseconds inquiryInterval{40};
    // Inquiry rounds when the request names no length.
    int64_t defaultInquiryLength = 8;
    ChannelBehaviour channelBehaviour = ChannelBehaviour::Echo;
    size_t sourceChunk = 64 * 1024;
  };

  // A serial adapter (serial port on RFCOMM 3, an L2CAP service on PSM 0x1001), the maker's
  // headphones (batteries, the accessory-server service) and a nameless phone.
  static std::vector<SimulatedClassicDevice> defaultDevices();
  static std::shared_ptr<ClassicWorld> make(std::vector<SimulatedClassicDevice> devices, Options options);
  static std::shared_ptr<ClassicWorld> make() { return make(defaultDevices(), Options{}); }
  ~ClassicWorld() override;

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;
  void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) override;

  // ---- consent: the user's recorded answer, per user id ----
  void recordConsent(uid_t user, bool granted);

  // ---- scripting ----
  // The next `count` requests with `msgId` fail with `result` (the answer or event carries it).
  void failNext(uint16_t msgId, int64_t result, size_t count = 1);
  void setSocketKind(SocketKind kind);
  void setChannelBehaviour(ChannelBehaviour behaviour);
  // How an accessory takes a setting (48 on a connected device): as sent, refused (its 51
  // carries the old value), reporting `reported` in place of what was sent, or as sent
  // without any 51.
  enum class SettingAnswer { Accept, Refuse, Report, Silent };
  void setSettingAnswer(SettingAnswer answer, int64_t reported = 0);
  // What the synchronous connected-services query (64) answers for a connected device.
  enum class ConnectedServicesAnswer { Mask, NoReply, NoKey, OtherKind };
  void setConnectedServicesAnswer(ConnectedServicesAnswer answer);

  // ---- world calls: events pushed to every checked-in client ----
  void setPowered(bool powered);
  void pushPeerUpdate(const platform::Uuid& device, const platform::Value::Dictionary& fields);
  void pushPairingCompleted(const platform::Uuid& device, int64_t result);
  void pushUnpaired(const platform::Uuid& device);
  // The device drops the link: 57 and 56 with internal state 0; its channels close.
  void remoteDisconnect(const platform::Uuid& device);
  // The device opens a channel to the client (62 / 27, incoming).
  void openIncomingRFCOMM(const platform::Uuid& device, uint8_t channelID);
  void openIncomingL2CAP(const platform::Uuid& device, uint16_t psm);
  // The device closes a channel (63 / 28); the world's end closes.
  void closeRemoteRFCOMM(const platform::Uuid& device, uint8_t channelID);
  void closeRemoteL2CAP(const platform::Uuid& device, uint16_t psm);
  // A setting changed on the accessory itself (a button pressed): stored, then 51.
  void changeAccessorySetting(const platform::Uuid& device, const std::string& key, int64_t value);

  // ---- inspection ----
  const std::vector<SimulatedClassicDevice>& devices() const { return devices_; }
  // Messages the world only records (48, 49, 61, 66, 67), in arrival order.
  std::vector<std::pair<uint16_t, platform::Value::Dictionary>> recorded() const;
  size_t openChannelCount() const;
  // Bytes the world's ends have received (sink and echo) and sent (source and echo).
  uint64_t bytesReceived() const { return bytesReceived_->load(); }
  uint64_t bytesSent() const { return bytesSent_->load(); }
  // Runs once every frame handed to the world so far has been handled.
  void drain() const;

  // The info dictionary of a device, as 47, 43 and 50 carry it.
  platform::Value::Dictionary deviceInfo(const SimulatedClassicDevice& device) const;

 private:
  struct Inquiry {
    std::vector<platform::Data> serviceFilter;
    std::optional<int64_t> rssiThreshold;
    bool duplicates = false;
    bool infinite = false;
    int64_t roundsLeft = 0;
    std::set<size_t> reported;
  };
  struct Client {
    bool checkedIn = false;
    uid_t user = static_cast<uid_t>(-1);
    std::optional<Inquiry> inquiry;
  };
  struct Channel;
  using ChannelKey = std::tuple<uint64_t, platform::Uuid, bool, uint16_t>;  // client, device, RFCOMM, id

  ClassicWorld(std::vector<SimulatedClassicDevice> devices, Options options);
  std::shared_ptr<StandInDaemon> daemonRef() const LX_EXCLUDES(mutex_);
  void handle(const ReceivedFrame& frame);
  // 48 on a connected device: the accessory takes the settings or the name, then 51.
  void applySetting(const SimulatedClassicDevice& device, const platform::Value::Dictionary& args);
  // The device's settings and name as it reports them now.
  platform::Value::Dictionary accessoryState(const SimulatedClassicDevice& device) const;
  void reply(const ReceivedFrame& frame, const platform::Value::Dictionary& answer);
  void push(uint64_t client, uint16_t msgId, const platform::Value::Dictionary& args);
  void pushToAll(uint16_t msgId, const platform::Value::Dictionary& args);
  platform::IpcValue stateMessage() const;
  platform::Value::Dictionary stateDictionary() const LX_EXCLUDES(mutex_);
  bool consented(uint64_t client) const;
  std::optional<int64_t> takeFailure(uint16_t msgId);
  const SimulatedClassicDevice* deviceFor(const platform::Value& identifier) const;
  void startInquiry(uint64_t client, const platform::Value::Dictionary& args);
  void inquiryTick();
  void openIncoming(const platform::Uuid& device, bool rfcomm, uint16_t id);
  void closeRemote(const platform::Uuid& device, bool rfcomm, uint16_t id);
  void openChannel(uint64_t client, const SimulatedClassicDevice& device, bool rfcomm, uint16_t id, bool incoming,
                   std::optional<int64_t> failure);
  void closeChannel(uint64_t client, const platform::Uuid& device, bool rfcomm, uint16_t id, bool remote);
  void closeChannelsOf(uint64_t client, const platform::Uuid* device);
  std::shared_ptr<Channel> takeChannel(const ChannelKey& key);

  const std::vector<SimulatedClassicDevice> devices_;
  const Options options_;
  const platform::Ref<platform::Queue> queue_;

  mutable platform::Mutex mutex_;
  std::weak_ptr<StandInDaemon> daemon_ LX_GUARDED_BY(mutex_);
  std::map<uint64_t, Client> clients_ LX_GUARDED_BY(mutex_);
  std::map<uid_t, bool> consent_ LX_GUARDED_BY(mutex_);
  std::map<uint16_t, std::vector<int64_t>> failures_ LX_GUARDED_BY(mutex_);
  bool powered_ LX_GUARDED_BY(mutex_);
  bool connectable_ LX_GUARDED_BY(mutex_) = true;
  bool discoverable_ LX_GUARDED_BY(mutex_) = false;
  std::map<platform::Uuid, int64_t> connectionState_ LX_GUARDED_BY(mutex_);  // internal state per device
  // Accessory settings and names as the devices hold them now (over the device's own).
  std::map<platform::Uuid, platform::Value::Dictionary> accessorySettings_ LX_GUARDED_BY(mutex_);
  std::map<platform::Uuid, std::string> renamed_ LX_GUARDED_BY(mutex_);
  SettingAnswer settingAnswer_ LX_GUARDED_BY(mutex_) = SettingAnswer::Accept;
  int64_t reportedSetting_ LX_GUARDED_BY(mutex_) = 0;
  ConnectedServicesAnswer connectedServicesAnswer_ LX_GUARDED_BY(mutex_) = ConnectedServicesAnswer::Mask;
  std::map<uint32_t, platform::Data> sdpRecords_ LX_GUARDED_BY(mutex_);        // handle -> record
  std::vector<platform::Data> sdpServices_ LX_GUARDED_BY(mutex_);              // added by UUID
  std::vector<platform::Data> inquiryList_ LX_GUARDED_BY(mutex_);
  uint32_t nextHandle_ LX_GUARDED_BY(mutex_) = 0x10000;
  SocketKind socketKind_ LX_GUARDED_BY(mutex_) = SocketKind::Descriptor;
  ChannelBehaviour behaviour_ LX_GUARDED_BY(mutex_);
  std::vector<std::pair<uint16_t, platform::Value::Dictionary>> recorded_ LX_GUARDED_BY(mutex_);
  std::map<ChannelKey, std::shared_ptr<Channel>> channels_ LX_GUARDED_BY(mutex_);
  platform::Ref<platform::Timer> timer_ LX_GUARDED_BY(mutex_);
  std::shared_ptr<std::atomic<uint64_t>> bytesReceived_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> bytesSent_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace lxdaemon
