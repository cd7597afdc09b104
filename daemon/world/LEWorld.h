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
// For peripheral-manager clients (session type 1 at check-in) the world keeps one local
// attribute database per client: message 42 builds it from the flattened form (checking IDs,
// UUID widths and value kinds) and is answered by 57, 43 and 44 remove from it, and a reset
// (power state 1) forgets it. Simulated centrals act on it (connect, read, write, subscribe,
// connection parameters, disconnect); each request waits for the client's answer (45) with a
// deadline and records it. Value updates (46) are recorded per addressed central and the token
// is given back with 62 after a simulated transmit time. Usage statistics (225) are answered.
// With a scenario central set, every successful publication is visited by that central: it
// connects, reads every readable characteristic, subscribes to every notifying one and writes
// to the writable ones, reporting each step as a line of text.
//
// Restoration: a client that checked in with a restore identifier and leaves (check-out or
// exit) leaves its state alive under that identifier: a central's scan (unreported), links and
// notifications, a peripheral's database, subscriptions and advertisement. The next check-in
// with that identifier gets it back: message 99 (session type 0) or 63 (type 1) right after the
// check-in, before message 6, and then the normal traffic of that state.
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
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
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
  Peer,    // nothing: the test takes the world's end (takeChannelEnd) and plays the peer
};

struct SimulatedL2CAPService {
  uint16_t psm = 0;
  L2CAPBehaviour behaviour = L2CAPBehaviour::Echo;
  int64_t openResult = 0;  // not 0: opening the channel fails with this result
};

// How a device pairs: what message 18 asks of the client and what 14 must bring back.
enum class PairingMethod {
  JustWorks,  // 18 of type just works; an accept pairs
  Comparison,  // 18 of type comparison with a fresh six-digit value; an accept pairs, a refusal fails (174)
  Entry,  // the device shows a fresh six-digit value (shownPasskey); 14 must carry it (else 167)
  OutOfBand,  // 14 must carry the device's out-of-band data (deviceOOBData; else 170)
};

// What a connect request (79) to a peripheral does.
enum class ConnectOutcome {
  Completes,  // message 92 with success
  Never,      // no answer until the request is cancelled (80)
  Fails,      // message 92 with connectFailureResult
};

struct SimulatedPeripheral {
  platform::Uuid identifier;
  std::optional<std::string> name;
  std::string address;  // "C4:7A:10:00:00:01"
  std::vector<SimulatedL2CAPService> l2capServices;
  PairingMethod pairingMethod = PairingMethod::JustWorks;
  ConnectOutcome connectOutcome = ConnectOutcome::Completes;
  int64_t connectFailureResult = 0;  // 0: the world's own refusal
  int64_t rssi = -60;
  bool connectable = true;
  std::vector<platform::Data> serviceUUIDs;
  std::vector<std::pair<platform::Data, platform::Data>> serviceData;
  platform::Data manufacturerData;
  std::optional<int64_t> txPowerLevel;
  std::vector<SimulatedService> services;
};

// A remote central of the peripheral role.
struct SimulatedCentral {
  platform::Uuid identifier;
  uint64_t mtu = 185;
};

// One attribute of a client's local database, as its flattened form described it.
struct LocalDescriptor {
  platform::Data uuid;
  platform::Value value;  // text or bytes; nil when the form had none
};

struct LocalCharacteristic {
  uint64_t id = 0;
  platform::Data uuid;
  uint64_t properties = 0;
  uint64_t permissions = 0;
  std::optional<platform::Data> value;  // the cached value; none when the form sent null
  std::vector<LocalDescriptor> descriptors;
};

struct LocalService {
  uint64_t id = 0;
  platform::Data uuid;
  bool primary = false;
  std::vector<uint64_t> includedServices;
  std::vector<LocalCharacteristic> characteristics;
};

// One write of a write message (59).
struct SimulatedWrite {
  uint64_t attributeID = 0;
  uint64_t offset = 0;
  platform::Data data;
  bool ignoreResponse = false;
};

// The client's answer (45) to one transaction.
struct ATTAnswer {
  bool answered = false;  // false when the deadline passed first
  uint64_t transactionID = 0;
  int64_t result = 0;
  std::optional<platform::Data> value;  // none when the answer carried the null value
  std::optional<uint64_t> attributeID;
};

// One value update (46) as the world received it.
struct ValueUpdate {
  uint64_t attributeID = 0;
  platform::Data value;
  std::vector<platform::Uuid> centrals;  // as addressed; empty for "all subscribed"
};

class LEWorld : public World, public std::enable_shared_from_this<LEWorld> {
 public:
  using Duration = std::chrono::milliseconds;

  struct Options {
    int64_t powerState = 5;  // PoweredOn
    bool requiresConsent = false;
    std::string localName = "Stand-in Controller";
    std::string localAddress = "00:1B:DC:00:00:01";
    std::chrono::milliseconds advertisingInterval{100};
    // Time a value update takes on the air before message 62 gives the token back; none holds
    // the token until giveBackUpdateToken().
    std::optional<Duration> updateTransmitTime = Duration(1);
    // The central that visits every database a client publishes; none for no scenario.
    std::optional<SimulatedCentral> scenarioCentral;
    // Receives the scenario central's report lines (on the world's central queue).
    std::function<void(const std::string& line)> scenarioReport;
    // Notifications and the draining of the write-without-response buffer.
    std::chrono::milliseconds tickInterval{50};
    size_t writeBufferSlots = 4;
    // Whether the world answers the pairing messages (10 to 17); off leaves them to the
    // test. The temporary key (21, 22) is always kept.
    bool pairing = false;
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

  // ---- Peripheral role ----
  // The first checked-in peripheral-manager client numbered above `after` (waits up to
  // `timeout`); none at the deadline.
  std::optional<uint64_t> waitForPeripheralClient(Duration timeout, uint64_t after = 0);
  // The arguments of every frame of `msgId` the world handled from the client, in order.
  std::vector<platform::IpcValue> receivedArgs(uint64_t client, uint16_t msgId) const;
  // Waits until the world has handled at least `count` frames of `msgId` from the client.
  bool waitForFrames(uint64_t client, uint16_t msgId, size_t count, Duration timeout) const;
  // The client's published database, in publishing order.
  std::vector<LocalService> database(uint64_t client) const;
  // The result message 57 answers the following valid publications with (0 accepts).
  void setAddServiceResult(int64_t result);
  // The result message 53 answers the following starts with while not advertising (0 starts;
  // 341 and 348 are the daemon's refusals).
  void setAdvertisingStartResult(int64_t result);
  bool isAdvertising(uint64_t client) const;
  // Every flattened form (42) received, in order, whether it was accepted or not.
  std::vector<platform::IpcValue> receivedServiceForms() const;

  // Simulated centrals. Each pushes its message to the client; the requests return the
  // client's answer, or an unanswered ATTAnswer at the deadline.
  void connectCentral(uint64_t client, const SimulatedCentral& central, const std::vector<platform::Data>& serviceUUIDs);
  ATTAnswer readValue(uint64_t client, const SimulatedCentral& central, uint64_t attributeID, uint64_t offset,
                      Duration timeout);
  // The read request alone: its transaction id, without waiting for the answer.
  uint64_t sendReadRequest(uint64_t client, const SimulatedCentral& central, uint64_t attributeID, uint64_t offset);

  // A long read: pieces of MTU - 1 bytes at growing offsets until a short piece (or an error).
  // The joined value, or none when a piece was refused or not answered; `pieces` gets each answer.
  std::optional<platform::Data> readLongValue(uint64_t client, const SimulatedCentral& central, uint64_t attributeID,
                                              Duration timeout, std::vector<ATTAnswer>* pieces = nullptr);
  // One write message with these writes. When every write ignores the response nothing is
  // awaited and the answer is unanswered at once.
  ATTAnswer write(uint64_t client, const SimulatedCentral& central, const std::vector<SimulatedWrite>& writes,
                  Duration timeout);
  // A long write of `data` as consecutive pieces of MTU - 5 bytes in one write message.
  ATTAnswer writeLongValue(uint64_t client, const SimulatedCentral& central, uint64_t attributeID,
                           const platform::Data& data, Duration timeout);
  // The answer recorded for a transaction (unanswered when none came).
  ATTAnswer answerFor(uint64_t client, uint64_t transactionID) const;
  // Transaction ids run from 1 per world; the last one handed out.
  uint64_t lastTransactionID() const;
  void subscribe(uint64_t client, const SimulatedCentral& central, uint64_t attributeID);
  void unsubscribe(uint64_t client, const SimulatedCentral& central, uint64_t attributeID);
  void updateConnectionParameters(uint64_t client, const SimulatedCentral& central, int64_t interval, int64_t latency,
                                  int64_t supervisionTimeout);
  // Unsubscribes the central from everything it subscribed to.
  void disconnectCentral(uint64_t client, const SimulatedCentral& central);

  // Value updates.
  std::vector<ValueUpdate> valueUpdates(uint64_t client) const;
  // The values a central received: updates addressed to it, or to all subscribers of a
  // characteristic it subscribed to.
  std::vector<platform::Data> valuesReceivedBy(const platform::Uuid& central) const;
  // Waits until the client sent at least `count` updates.
  bool waitForValueUpdates(uint64_t client, size_t count, Duration timeout) const;
  void setUpdateTransmitTime(std::optional<Duration> time);
  // Message 62 to the client now.
  void giveBackUpdateToken(uint64_t client);
  // ---- Controller commands of the central role ----
  // The reply the world gives a synchronous or replied command (84, 87, 89, 90, 112, 121, 132,
  // 147, 148, 170, 214, 218, 226) from now on, in place of its plausible default; none
  // restores the default.
  void setCommandReply(uint16_t msgId, std::optional<platform::Value::Dictionary> reply);
  // Waits until a client that checked in with `restoreIdentifier` has left and its state is kept.
  bool waitForKeptState(const std::string& restoreIdentifier, Duration timeout) const;
  // Whether the client paused its scan reports (104, until 105).
  bool scanReportsPaused(uint64_t client) const;

  // ---- Pairing ----
  // The answer of the system prompt for clients that do not pair programmatically (10 without
  // the programmatic flag): true pairs, false refuses (161).
  void setSystemPromptAnswer(bool accept);
  // The six-digit value the device shows during an entry pairing it was asked for; none when
  // no such pairing is pending.
  std::optional<uint32_t> shownPasskey(uint64_t client, const platform::Uuid& device) const;
  // The device's out-of-band data, as the test would receive it out of band.
  platform::Data deviceOOBData(const platform::Uuid& device) const;
  bool isPaired(uint64_t client, const platform::Uuid& device) const;
  // Whether the client registered for programmatic pairing (10 with the flag), and its OOB mode (16).
  bool pairsProgrammatically(uint64_t client) const;
  bool usesOOBMode(uint64_t client) const;

  // ---- Connections, GATT and channels ----
  // Drops every client's link to `device` from the peripheral's side (message 94).
  void disconnectPeripheral(const platform::Uuid& device, bool reconnecting, int64_t result = 313);
  // Sends a message with these arguments to every checked-in client.
  void pushEvent(uint16_t msgId, const platform::Value::Dictionary& args);
  // Closes the device's channels on `psm` from the world's side (message 28).
  void closeL2CAPChannel(const platform::Uuid& device, uint16_t psm);
  // Opens one more channel on `psm` to every client connected to `device`, whatever the
  // device offers (an echo end): a second channel, or one on a PSM nobody asked for.
  void openExtraChannel(const platform::Uuid& device, uint16_t psm);
  // A world central opens a channel on a PSM a peripheral-manager client published (27 to
  // that client, incoming, with one end of a socketpair). On a PSM that requires encryption only
  // a central the client paired with, or one that holds the client's temporary key, gets one.
  // False when nothing was opened.
  bool openChannelToPublished(const platform::Uuid& central, uint16_t psm, L2CAPBehaviour behaviour,
                              bool centralHoldsTemporaryKey = false);
  // Whether the client installed a temporary key (21, until 22 or its link ends).
  bool hasTemporaryLTK(uint64_t client) const;

  // ---- Clients meeting clients ----
  // A peripheral-manager client that advertises is a host: scanning central clients find it by
  // its advertised name and services, connect to it (the host hears of the central as 64),
  // pair with it (both clients are asked about one value) and open the PSMs it published (a
  // socketpair whose two ends go to the two clients, or in packet mode 31 relayed as 32).
  // The identifier central clients know a peripheral-manager client by, and the one
  // peripheral-manager clients know a central client by.
  static platform::Uuid hostIdentifier(uint64_t client);
  static platform::Uuid centralIdentifier(uint64_t client);
  // Packets relayed from one client's channel end to the other's.
  uint64_t relayedPackets() const;
  // A duplicate of the world's end of the newest Peer channel of `device` on `psm` (the caller
  // closes it), or -1. The world's own end closes with the channel (30, 80, client exit).
  int takeChannelEnd(const platform::Uuid& device, uint16_t psm);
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

  // ---- Relay routes (152, 153) ----
  // What message 152 answers for a stable identifier: the route stays here ("LXLocalHostID"),
  // goes through a remote controller (with the far device's identifier when given), or fails
  // with a result. A stable identifier without a route fails with 1701.
  struct WhbRoute {
    std::optional<std::string> remoteController;  // none: the reply names no controller
    std::optional<std::string> remoteDevice;
    int64_t result = 0;  // put in the reply when not 0
    static WhbRoute local() { return {std::string("LXLocalHostID"), std::nullopt, 0}; }
    static WhbRoute remote(std::string controller, std::optional<std::string> device = std::nullopt) {
      return {std::move(controller), std::move(device), 0};
    }
    static WhbRoute failing(int64_t result) { return {std::nullopt, std::nullopt, result}; }
  };
  // None removes the route.
  void setWhbRoute(const std::string& stableIdentifier, std::optional<WhbRoute> route);
  // The device message 153 names for a stable identifier; none answers without one.
  void setWhbLocalDevice(const std::string& stableIdentifier, std::optional<platform::Uuid> device);

 private:
  bool handleWhbFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                      const platform::Value::Dictionary& args);
  struct Scan {
    std::vector<platform::Data> serviceFilter;
    bool allowDuplicates = false;
    std::set<size_t> reported;  // peripherals reported in this scan
    std::set<uint64_t> reportedHosts;  // advertising clients reported in this scan
  };
  // A pairing 13 started that waits for the client's answer (14).
  struct PendingPairing {
    PairingMethod method = PairingMethod::JustWorks;
    uint32_t passkey = 0;
  };
  struct Client {
    bool checkedIn = false;
    int64_t sessionType = 0;
    std::optional<Scan> scan;
    // Peripheral-manager clients.
    std::vector<LocalService> database;
    std::vector<ValueUpdate> updates;
    std::map<uint64_t, ATTAnswer> answers;  // by transaction id
    std::map<platform::Uuid, std::set<uint64_t>> subscriptions;  // central -> attribute IDs
    std::set<platform::Uuid> connectedCentrals;
    bool advertising = false;
    std::map<uint16_t, size_t> framesHandled;  // by message id
    std::map<uint16_t, std::vector<platform::IpcValue>> frameArgs;  // the arguments, by message id
    std::set<size_t> connected;                       // devices
    std::set<std::pair<size_t, uint16_t>> notifying;  // device, characteristic handle
    size_t bufferedWrites = 0;
    bool scanReportsPaused = false;  // between 104 and 105
    std::optional<std::string> restoreIdentifier;           // of the check-in options
    std::optional<platform::Value::Dictionary> advertisement;  // of the running 38
    // Pairing (daemon/world/LEWorldPairing.cpp).
    bool pairingRegistered = false;
    bool programmaticPairing = false;
    bool oobMode = false;
    std::map<platform::Uuid, bool> oobEnabled;  // per device, as 16 with a device set it
    std::map<platform::Uuid, int64_t> paired;  // device -> pairing state
    std::map<platform::Uuid, PendingPairing> pendingPairings;
    std::optional<platform::Data> localOOBData;  // handed out by 17, made on first ask
    std::optional<platform::Data> temporaryLTK;  // a secret: 21 until 22, never logged
    // Central clients: the hosts they are connected to, with the temporary key the connect
    // offered (a secret, never logged; empty when none).
    std::map<uint64_t, platform::Data> connectedHosts;
  };
  struct Channel;
  // A PSM a peripheral-manager client published (23).
  struct Published {
    uint64_t client = 0;
    bool requiresEncryption = false;
    platform::Value::Dictionary options;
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

  // Peripheral side (daemon/world/LEWorldPeripheral.cpp).
  bool handlePeripheralFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId);
  // The service the form describes, or none with the result to refuse it with.
  static std::optional<LocalService> parseServiceForm(const Client& client, const platform::IpcValue& form,
                                                      int64_t* refusal);
  platform::Value::Dictionary centralInfo(const SimulatedCentral& central) const;
  uint64_t nextTransaction();
  ATTAnswer waitForAnswer(uint64_t client, uint64_t transactionID, Duration timeout) const;
  void pushTo(uint64_t client, const platform::IpcValue& message);
  void runScenario(uint64_t client, const LocalService& service);
  // Pairing messages 10 to 17 (daemon/world/LEWorldPairing.cpp).
  bool handlePairingFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                          const platform::Value::Dictionary& args);
  // A fresh six-digit pairing value.
  static uint32_t freshPasskey();
  // Connections, retrievals, GATT and channels (the daemon's queue calls in).
  bool handleCentralFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                          const platform::Value::Dictionary& args);
  // Answers a request from the world's queue.
  void replyLater(StandInDaemon& daemon, const ReceivedFrame& frame, const platform::Value::Dictionary& reply);
  std::optional<size_t> deviceIndex(const platform::Value& identifier) const;
  platform::Value::Dictionary deviceInfo(size_t index) const;
  void writeCharacteristic(StandInDaemon& daemon, uint64_t client, const platform::Value::Dictionary& args);
  // Restoration: a client with a restore identifier that leaves keeps its state under it; the
  // next check-in with that identifier (and session type) takes it back with 99 or 63.
  void keepForRestoration(const Client& client) LX_REQUIRES(mutex_);
  platform::Value::Dictionary centralRestoration(const Client& client) const LX_REQUIRES(mutex_);
  platform::Value::Dictionary peripheralRestoration(const Client& client) const LX_REQUIRES(mutex_);
  // The reply to a controller command: the test's override, else the world's default.
  platform::Value::Dictionary commandReply(uint64_t client, uint16_t msgId) const;
  void openChannel(StandInDaemon& daemon, uint64_t client, const platform::Value::Dictionary& args);
  void openChannelWith(StandInDaemon& daemon, uint64_t client, const platform::Value::Dictionary& args,
                       const SimulatedL2CAPService& service);
  void startChannelIO(const std::shared_ptr<Channel>& channel);
  // Removes and closes the channels `match` selects (under the lock); returns them.
  std::vector<std::shared_ptr<Channel>> takeChannels(const std::function<bool(const Channel&)>& match);
  void forgetLink(Client& client, size_t device);

  // Clients meeting clients (daemon/world/LEWorldClients.cpp).
  // A pairing between two clients: each is asked about the same value, and both hear the outcome.
  struct JointPairing {
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t passkey = 0;
    std::optional<bool> firstAccepts;
    std::optional<bool> secondAccepts;
  };
  // The client an identifier of hostIdentifier or centralIdentifier names, if it is checked in.
  std::optional<uint64_t> clientBehind(const platform::Uuid& identifier) const LX_REQUIRES(mutex_);
  // How other clients know a client: its host or its central identifier.
  platform::Uuid identityOf(uint64_t client) const LX_REQUIRES(mutex_);
  // Whether a central may open an encrypted PSM of the publisher: paired with it, or holding
  // the publisher's temporary key.
  static bool encryptionAllows(const Client& publisher, const platform::Uuid& central, bool holdsKey);
  // Frames that name another client: 79, 80 and 29 of a central client naming a host, 31 of
  // either end of a channel between two clients; false for any other frame.
  bool handleFrameNamingClient(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                               const platform::Value::Dictionary& args);
  // 13 and 14 between two clients; false when the device names no client.
  bool startJointPairing(StandInDaemon& daemon, uint64_t client, const platform::Uuid& other);
  bool answerJointPairing(StandInDaemon& daemon, uint64_t client, const platform::Uuid& other, bool accept);
  void finishJointPairing(StandInDaemon& daemon, const JointPairing& pairing);
  // Host reports to scanning central clients (advertise() calls in, under the lock).
  void reportHosts(uint64_t scanner, Scan& scan, int64_t rssi,
                   std::vector<std::pair<uint64_t, platform::IpcValue>>& out) LX_REQUIRES(mutex_);
  // Tells the other client of every channel between two clients in `closed` that it closed (28).
  void closePartners(const std::vector<std::shared_ptr<Channel>>& closed);
  // Closes every channel between two clients and tells both ends' clients (power off).
  void closeClientChannels();
  void ensureTickTimer();
  void tick();

  const std::vector<SimulatedPeripheral> peripherals_;
  const Options options_;
  const platform::Ref<platform::Queue> queue_;

  const platform::Ref<platform::Queue> centralQueue_;  // the scenario central and the token timer

  mutable platform::Mutex mutex_;
  mutable std::condition_variable changed_;  // answers, updates, frames and check-ins
  std::weak_ptr<StandInDaemon> daemon_ LX_GUARDED_BY(mutex_);
  std::map<uint64_t, Client> clients_ LX_GUARDED_BY(mutex_);
  int64_t powerState_ LX_GUARDED_BY(mutex_);
  uint64_t tick_ LX_GUARDED_BY(mutex_) = 0;
  platform::Ref<platform::Timer> timer_ LX_GUARDED_BY(mutex_);
  int64_t addServiceResult_ LX_GUARDED_BY(mutex_) = 0;
  int64_t advertisingStartResult_ LX_GUARDED_BY(mutex_) = 0;
  std::vector<platform::IpcValue> serviceForms_ LX_GUARDED_BY(mutex_);
  uint64_t transactionID_ LX_GUARDED_BY(mutex_) = 0;
  std::optional<Duration> updateTransmitTime_ LX_GUARDED_BY(mutex_);
  std::set<uint64_t> scenarioConnected_ LX_GUARDED_BY(mutex_);  // clients the scenario central connected to
  platform::Ref<platform::Timer> tickTimer_ LX_GUARDED_BY(mutex_);
  std::map<std::pair<size_t, uint16_t>, platform::Data> writtenValues_ LX_GUARDED_BY(mutex_);  // device, handle
  std::map<size_t, std::string> renamed_ LX_GUARDED_BY(mutex_);
  std::map<uint16_t, std::shared_ptr<Channel>> channels_ LX_GUARDED_BY(mutex_);  // by CID
  uint16_t nextCid_ LX_GUARDED_BY(mutex_) = 0x40;
  std::map<uint16_t, Published> published_ LX_GUARDED_BY(mutex_);  // by PSM
  std::map<uint16_t, platform::Value::Dictionary> commandReplies_ LX_GUARDED_BY(mutex_);  // test overrides
  // What restoring clients left behind, by session type and restore identifier.
  std::map<std::pair<int64_t, std::string>, Client> kept_ LX_GUARDED_BY(mutex_);
  size_t droppedWrites_ LX_GUARDED_BY(mutex_) = 0;
  bool systemPromptAnswer_ LX_GUARDED_BY(mutex_) = true;
  std::vector<JointPairing> jointPairings_ LX_GUARDED_BY(mutex_);
  uint64_t relayedPackets_ LX_GUARDED_BY(mutex_) = 0;
  std::map<std::string, WhbRoute> whbRoutes_ LX_GUARDED_BY(mutex_);  // by stable identifier
  std::map<std::string, platform::Uuid> whbLocalDevices_ LX_GUARDED_BY(mutex_);
  const std::shared_ptr<std::atomic<uint64_t>> sinkBytes_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace lxdaemon
