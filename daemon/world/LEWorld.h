#pragma once
// LEWorld: a small simulated radio world for the stand-in daemon's LE attribute service.
//
// A few peripherals with identifiers, names, advertisement data (service UUIDs of all three
// widths, service data, manufacturer data, TX power) and attribute databases. A client that
// checks in is told that no consent is needed (message 3) and the controller's state
// (message 6). While a client scans (message 77, until 78), the world reports every
// peripheral that matches the scan's service filter as message 91: once per scan, or on every
// advertising interval when the scan allows duplicates. It also answers connect and cancel
// requests and the discovery and read requests of the attribute protocol from its databases.
//
// Of the scan options only allow-duplicates is read. Caller-set options never grant anything,
// the privileged-daemon option included: privilege would come from the client's credentials.
//
// Frames of other services, and ids it does not know, are left to the test; a request that
// wants a reply always gets one (an empty dictionary when the world knows no better).
//
// Threads: frames arrive on the daemon's queue; reports are sent from the world's own queue.
// The world's state is guarded by its own mutex.
#include <chrono>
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

struct SimulatedPeripheral {
  platform::Uuid identifier;
  std::optional<std::string> name;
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
  };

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

  const std::vector<SimulatedPeripheral> peripherals_;
  const Options options_;
  const platform::Ref<platform::Queue> queue_;

  mutable platform::Mutex mutex_;
  std::weak_ptr<StandInDaemon> daemon_ LX_GUARDED_BY(mutex_);
  std::map<uint64_t, Client> clients_ LX_GUARDED_BY(mutex_);
  int64_t powerState_ LX_GUARDED_BY(mutex_);
  uint64_t tick_ LX_GUARDED_BY(mutex_) = 0;
  platform::Ref<platform::Timer> timer_ LX_GUARDED_BY(mutex_);
};

}  // namespace lxdaemon
