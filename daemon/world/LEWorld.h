#pragma once
// LEWorld: a small simulated radio world for the stand-in daemon's LE attribute service.
//
// A few peripherals with identifiers, names, addresses, advertisement data (service UUIDs of
// all three widths, service data, manufacturer data, TX power), attribute databases and L2CAP
// services. A client that checks in is told that no consent is needed (message 3) and the
// controller's state (message 6). While a client scans (message 77, until 78), the world
// reports every peripheral that matches the scan's service filter as message 91: once per
// scan, or on every advertising interval when the scan allows duplicates.
//
// Connections: 79 connects (92), 80 disconnects (94); the world can also drop a link from
// the peripheral's side and send any event. Retrievals (69, 70, 73, 74, 81 to 83, 118, 224)
// are answered from its devices; 71, 72, 75 and 76 find nothing; 139 forgets the device's
// link. Synchronous answers come from the world's own queue, so a client blocked in an event
// handler gets its answer. GATT: discovery and reads from the databases, RSSI (187), writes
// with response stored (204; a characteristic without the write property answers with an
// ATT error), writes without response into a small controller buffer drained per tick (62
// once it has drained), notifications (206, then a periodic 203 while notifying; the
// heart-rate measurement counts), descriptor writes (211) and renames (190). L2CAP: 29 on a
// PSM a connected device offers opens a channel (27) over a socketpair whose end the world
// keeps (echo, sink or source), or in packet mode (-1) where 31 is answered with the length
// and an echo sends the packet back as 32; 30 closes the world's end, and the world can close
// a channel itself (28).
//
// Of the scan options only allow-duplicates is read. Caller-set options never grant anything,
// the privileged-daemon option included: privilege would come from the client's credentials.
//
// Frames of other services, and ids it does not know, are left to the test; a request that
// wants a reply always gets one (an empty dictionary when the world knows no better).
//
// Threads: frames arrive on the daemon's queue; reports are sent from the world's own queue.
// The world's state is guarded by its own mutex.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/World.h"
#include "platform/ipc/IpcValue.h"
#include "platform/object/Uuid.h"
#include "platform/object/Value.h"
#include "platform/queue/Queue.h"
#include "platform/queue/Timer.h"
#include "platform/thread/Mutex.h"

namespace lxdaemon {

class StandInDaemon;

struct SimulatedDescriptor {
  platform::Data uuid;  // 2, 4 or 16 bytes
  uint16_t handle = 0;
  platform::Data value;
};

struct SimulatedCharacteristic {
  platform::Data uuid;
  uint64_t properties = 0;
  uint16_t handle = 0;
  uint16_t valueHandle = 0;
  platform::Data value;
  std::vector<SimulatedDescriptor> descriptors;
};

struct SimulatedService {
  platform::Data uuid;
  bool primary = true;
  uint16_t startHandle = 0;
  uint16_t endHandle = 0;
  std::vector<uint16_t> includedServices;  // start handles of other services of the device
  std::vector<SimulatedCharacteristic> characteristics;
};

// What the world's end of a channel on a PSM does with the bytes.
enum class L2CAPBehaviour {
  Echo,    // sends every byte back
  Sink,    // reads and counts
  Source,  // writes a repeating pattern as fast as the channel takes it
};

struct SimulatedL2CAPService {
  uint16_t psm = 0;
  L2CAPBehaviour behaviour = L2CAPBehaviour::Echo;
};

struct SimulatedPeripheral {
  platform::Uuid identifier;
  std::optional<std::string> name;
  std::string address;  // "C4:7A:10:00:00:01"
  std::vector<SimulatedL2CAPService> l2capServices;
  int64_t rssi = -60;
  bool connectable = true;
  std::vector<platform::Data> serviceUUIDs;
  std::vector<std::pair<platform::Data, platform::Data>> serviceData;
  platform::Data manufacturerData;
  std::optional<int64_t> txPowerLevel;
  std::vector<SimulatedService> services;
};

class LEWorld : public World, public std::enable_shared_from_this<LEWorld> {
 public:
  struct Options {
    int64_t powerState = 5;  // PoweredOn
    bool requiresConsent = false;
    std::string localName = "Stand-in Controller";
    std::string localAddress = "00:1B:DC:00:00:01";
    std::chrono::milliseconds advertisingInterval{100};
    // Notifications and the draining of the write-without-response buffer.
    std::chrono::milliseconds tickInterval{50};
    size_t writeBufferSlots = 4;
  };

  // Four devices: a heart-rate sensor (16-bit services), a thermometer (a 32-bit service), a
  // lamp (a 128-bit service) and a nameless, non-connectable beacon.
  static std::vector<SimulatedPeripheral> defaultPeripherals();
  static std::shared_ptr<LEWorld> make(std::vector<SimulatedPeripheral> peripherals, Options options);
  static std::shared_ptr<LEWorld> make() { return make(defaultPeripherals(), Options{}); }
  ~LEWorld() override;

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;
  void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) override;

  // Changes the controller state and tells every checked-in client (message 6).
  void setPowerState(int64_t state);
  int64_t powerState() const;
  const std::vector<SimulatedPeripheral>& peripherals() const { return peripherals_; }
  size_t scanningClientCount() const;

  // ---- Connections, GATT and channels ----
  // Drops every client's link to `device` from the peripheral's side (message 94).
  void disconnectPeripheral(const platform::Uuid& device, bool reconnecting, int64_t result = 313);
  // Sends a message with these arguments to every checked-in client.
  void pushEvent(uint16_t msgId, const platform::Value::Dictionary& args);
  // Closes the device's channels on `psm` from the world's side (message 28).
  void closeL2CAPChannel(const platform::Uuid& device, uint16_t psm);
  // How many clients are connected to `device`.
  size_t connectionCount(const platform::Uuid& device) const;
  // The value a characteristic or descriptor holds now (written values included).
  platform::Data attributeValue(const platform::Uuid& device, uint16_t handle) const;
  // Bytes the sinks have read, writes without response the buffer refused, open channels.
  uint64_t sinkBytes() const;
  size_t droppedWrites() const;
  size_t openChannelCount() const;

  // The report of one advertisement (message 91) as the daemon sends it.
  static platform::IpcValue advertisementReport(const SimulatedPeripheral& peripheral, int64_t rssi);
  // The state message (6) for a controller state.
  platform::IpcValue stateMessage() const;

 private:
  struct Scan {
    std::vector<platform::Data> serviceFilter;
    bool allowDuplicates = false;
    std::set<size_t> reported;  // peripherals reported in this scan
  };
  struct Client {
    bool checkedIn = false;
    std::optional<Scan> scan;
    std::set<size_t> connected;                       // devices
    std::set<std::pair<size_t, uint16_t>> notifying;  // device, characteristic handle
    size_t bufferedWrites = 0;
  };
  struct Channel;

  LEWorld(std::vector<SimulatedPeripheral> peripherals, Options options);
  bool matchesFilter(const SimulatedPeripheral& peripheral, const std::vector<platform::Data>& filter) const;
  const SimulatedPeripheral* peripheralFor(const platform::Value::Dictionary& args) const;
  const SimulatedService* serviceFor(const SimulatedPeripheral& peripheral, const platform::Value& startHandle) const;
  const SimulatedCharacteristic* characteristicFor(const SimulatedPeripheral& peripheral,
                                                   const platform::Value& handle) const;
  void answerAttributeRequest(StandInDaemon& daemon, uint64_t clientId, uint16_t msgId,
                              const platform::Value::Dictionary& args);
  void ensureTimer();
  void advertise();

  // Connections, retrievals, GATT and channels (the daemon's queue calls in).
  bool handleCentralFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                          const platform::Value::Dictionary& args);
  // Answers a request from the world's queue.
  void replyLater(StandInDaemon& daemon, const ReceivedFrame& frame, const platform::Value::Dictionary& reply);
  std::optional<size_t> deviceIndex(const platform::Value& identifier) const;
  platform::Value::Dictionary deviceInfo(size_t index) const;
  void writeCharacteristic(StandInDaemon& daemon, uint64_t client, const platform::Value::Dictionary& args);
  void openChannel(StandInDaemon& daemon, uint64_t client, const platform::Value::Dictionary& args);
  void startChannelIO(const std::shared_ptr<Channel>& channel);
  // Removes and closes the channels `match` selects (under the lock); returns them.
  std::vector<std::shared_ptr<Channel>> takeChannels(const std::function<bool(const Channel&)>& match);
  void forgetLink(Client& client, size_t device);
  void ensureTickTimer();
  void tick();

  const std::vector<SimulatedPeripheral> peripherals_;
  const Options options_;
  const platform::Ref<platform::Queue> queue_;

  mutable platform::Mutex mutex_;
  std::weak_ptr<StandInDaemon> daemon_ LX_GUARDED_BY(mutex_);
  std::map<uint64_t, Client> clients_ LX_GUARDED_BY(mutex_);
  int64_t powerState_ LX_GUARDED_BY(mutex_);
  uint64_t tick_ LX_GUARDED_BY(mutex_) = 0;
  platform::Ref<platform::Timer> timer_ LX_GUARDED_BY(mutex_);
  platform::Ref<platform::Timer> tickTimer_ LX_GUARDED_BY(mutex_);
  std::map<std::pair<size_t, uint16_t>, platform::Data> writtenValues_ LX_GUARDED_BY(mutex_);  // device, handle
  std::map<size_t, std::string> renamed_ LX_GUARDED_BY(mutex_);
  std::map<uint16_t, std::shared_ptr<Channel>> channels_ LX_GUARDED_BY(mutex_);  // by CID
  uint16_t nextCid_ LX_GUARDED_BY(mutex_) = 0x40;
  size_t droppedWrites_ LX_GUARDED_BY(mutex_) = 0;
  const std::shared_ptr<std::atomic<uint64_t>> sinkBytes_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace lxdaemon
