#pragma once
// LXPeripheral: the central role's proxy for one remote LE device.
//
// Only the central manager makes peripherals, from the daemon's information dictionaries, and
// it caches them weakly: the caller keeps the peripherals it uses, and a peripheral nobody
// keeps is gone, so the next report of that device makes a new object. The peripheral holds
// its services and its attribute table (ATT handle -> service, characteristic or descriptor)
// strongly; characteristics and descriptors hold the peripheral strongly, so a peripheral with
// discovered characteristics lives until disconnection or a services change invalidates them.
//
// Threads: the central manager hands daemon messages and connection bookkeeping to the
// peripheral on its event queue, where delegate calls happen; requests run on the caller's
// thread. Whole-value fields are Guarded (replaced under their lock), flags and counters are
// atomic, and the write-without-response counter and flag change together in one Guarded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXL2CAPChannelSet.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/core/LXRouteTable.h>
#include <luxwire/le/LXPeripheralDelegate.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/tolvane/SecretKeys.h>

class LXCentralManager;
class LXAttribute;
class LXService;
class LXCharacteristic;
class LXDescriptor;
class LXL2CAPChannel;

// Connection state of a peripheral.
using LXPeripheralState = int64_t;
inline constexpr LXPeripheralState LXPeripheralStateDisconnected = 0;
inline constexpr LXPeripheralState LXPeripheralStateConnecting = 1;
inline constexpr LXPeripheralState LXPeripheralStateConnected = 2;
inline constexpr LXPeripheralState LXPeripheralStateDisconnecting = 3;

// Keys callers may use with the tracking commands; the library itself never reads them.
inline constexpr const char* LXPeripheralTrovaraPeripheralAddresses = "kLXPeripheralTrovaraPeripheralAddresses";
inline constexpr const char* LXPeripheralTrovaraPeripheralEncryptionKeys = "kLXPeripheralTrovaraPeripheralEncryptionKeys";
LX_SECRET_KEY(LXPeripheralTrovaraPeripheralEncryptionKeys);
inline constexpr const char* LXPeripheralTrovaraPeripheralAllowedBundleIDs =
    "kLXPeripheralTrovaraPeripheralAllowedBundleIDs";

// Bits of the peripheral's delegate capability flags, in the order they are computed.
enum LXPeripheralDelegateFlag : uint32_t {
  LXPeripheralDelegateFlagDidUpdateName = 1u << 0,
  LXPeripheralDelegateFlagDidModifyServices = 1u << 1,
  LXPeripheralDelegateFlagDidReadRSSI = 1u << 2,
  LXPeripheralDelegateFlagDidUpdateRSSI = 1u << 3,
  LXPeripheralDelegateFlagDidDiscoverServices = 1u << 4,
  LXPeripheralDelegateFlagDidDiscoverIncludedServices = 1u << 5,
  LXPeripheralDelegateFlagDidDiscoverCharacteristics = 1u << 6,
  LXPeripheralDelegateFlagDidUpdateCharacteristicValue = 1u << 7,
  LXPeripheralDelegateFlagDidWriteCharacteristicValue = 1u << 8,
  LXPeripheralDelegateFlagDidNotifyCharacteristicValue = 1u << 9,
  LXPeripheralDelegateFlagDidDiscoverDescriptors = 1u << 10,
  LXPeripheralDelegateFlagDidUpdateDescriptorValue = 1u << 11,
  LXPeripheralDelegateFlagDidWriteDescriptorValue = 1u << 12,
  LXPeripheralDelegateFlagDidReceiveTimeSync = 1u << 13,
  LXPeripheralDelegateFlagDidOpenL2CAPChannel = 1u << 14,
  LXPeripheralDelegateFlagDidCloseL2CAPChannel = 1u << 15,
  // Not a flag: how many there are (core/LXDelegateFlags.h checks the member list against it).
  LXPeripheralDelegateFlagCount = 16,
};

class LX_EXPORT LXPeripheral : public LXPeer {
 public:
  using ReplyBlock = LXManager::ReplyBlock;

  // A peripheral for the device the dictionary's kLXMsgArgDeviceUUID names; null without one.
  static platform::Ref<LXPeripheral> initWithCentralManager(const platform::Ref<LXCentralManager>& manager,
                                                            const platform::Value::Dictionary& info);
  // Cancels the connection of a peripheral released while connecting or connected.
  ~LXPeripheral() override;

  // ---- Delegate ----
  platform::Ref<LXPeripheralDelegate> delegate() const;
  // Holds the delegate weakly and recomputes the 16 capability flags from it (all clear for null).
  void setDelegate(const platform::Ref<LXPeripheralDelegate>& delegate);
  uint32_t delegateFlags() const { return delegateFlags_.load(); }

  // ---- Fields ----
  std::optional<std::string> name() const;
  void setName(std::optional<std::string> name);
  // A number, or nil.
  platform::Value RSSI() const;
  void setRSSI(const platform::Value& rssi);
  LXPeripheralState state() const { return state_.load(); }
  void setState(LXPeripheralState state) { state_.store(state); }
  bool isConnected() const { return state() == LXPeripheralStateConnected; }
  // The discovered primary services, in discovery order; none before the first discovery.
  std::optional<std::vector<platform::Ref<LXService>>> services() const;
  void setServices(std::optional<std::vector<platform::Ref<LXService>>> services);
  uint32_t writesPending() const;
  void setWritesPending(uint32_t count);
  bool canSendWriteWithoutResponse() const;
  void setCanSendWriteWithoutResponse(bool canSend);
  bool tidingsAuthorized() const { return tidingsAuthorized_.load(); }
  void setTidingsAuthorized(bool authorized) { tidingsAuthorized_.store(authorized); }
  uint16_t appearance() const { return appearance_.load(); }
  void setAppearance(uint16_t appearance) { appearance_.store(appearance); }
  bool isConnectedToSystem() const { return isConnectedToSystem_.load(); }
  bool visibleInSettings() const { return visibleInSettings_.load(); }
  void setVisibleInSettings(bool visible) { visibleInSettings_.store(visible); }
  // The open L2CAP channels of this device that someone still keeps.
  std::vector<platform::Ref<LXL2CAPChannel>> l2capChannels() const;
  std::optional<std::string> BDAddress() const;
  void setBDAddress(std::optional<std::string> address);
  std::optional<std::string> stableIdentifier() const;
  void setStableIdentifier(std::optional<std::string> identifier);
  // The remote controller a relayed connect goes through. Set by a caller, it chooses the host
  // that receives all of this device's traffic: the library cannot authenticate that host, the
  // daemon that carries the relay must.
  std::optional<std::string> remoteControllerId() const;
  void setRemoteControllerId(std::optional<std::string> identifier);
  // A list, or nil.
  platform::Value trovaraGroupMembers() const;
  std::optional<std::string> trovaraSerialNumberString() const;
  uint8_t trovaraPartIdentifier() const;
  bool managedByTrovara() const;
  std::optional<platform::Uuid> trovaraBeaconIdentifier() const;
  std::optional<platform::Uuid> trovaraUserIdentifier() const;
  // Stores the six tracking fields from their keys; a missing key stores none, 0 or NO.
  void updateTrovaraInfo(const platform::Value::Dictionary& info);
  // What a report from the device refreshes: its name when the report has one, the tracking
  // fields and the settings visibility (shown when the key is absent). Fields the report
  // leaves as they are stay unwritten.
  void updateFromReport(const platform::Value::Dictionary& info);

  // ---- GATT client requests ----
  // Each builds one message and sends it through the manager's send gate; the answer comes
  // later as an event and reaches the delegate. Attributes of another peripheral are
  // refused with a warning; a delegate lacking the answering member gets a misuse log and
  // the request is sent all the same. Lists of service UUIDs are nil or arrays of LXUUID.
  void readRSSI();
  void discoverServices(const platform::Value& serviceUUIDs = platform::Value());
  // Sent in any connection state.
  void getTimeSyncData();
  // `name` is a string; it becomes the peripheral's name before the request is sent.
  void setPeripheralName(const platform::Value& name);
  // `duration` is a number, or nil to leave it out.
  void setHighPriorityStream(bool enable, const platform::Value& duration);
  using ErrorCompletion = std::function<void(const platform::Ref<platform::Error>&)>;
  // Message 193 with a reply; `info` is bytes or nil (left out when empty). The completion
  // runs once on the event queue, or, when the request is refused, asynchronously with the
  // error of result 12 (the send gate) or 8 (the peripheral has no manager).
  void enableFastLeConnection(bool enable, const platform::Value& info, ErrorCompletion completion);
  void discoverIncludedServices(const platform::Value& serviceUUIDs, const platform::Ref<LXService>& service);
  void discoverCharacteristics(const platform::Value& characteristicUUIDs, const platform::Ref<LXService>& service);
  void readValueForCharacteristic(const platform::Ref<LXCharacteristic>& characteristic);
  // `data` is bytes. A write of type 1 (without response) needs property 0x04: without it
  // the write is dropped with a warning. A type-1 write the manager accepted counts as
  // pending until the daemon's ready report.
  void writeValue(const platform::Value& data, const platform::Ref<LXCharacteristic>& characteristic, int64_t type);
  void setBroadcastValue(bool enable, const platform::Ref<LXCharacteristic>& characteristic);
  void setNotifyValue(bool enable, const platform::Ref<LXCharacteristic>& characteristic);
  void discoverDescriptorsForCharacteristic(const platform::Ref<LXCharacteristic>& characteristic);
  void readValueForDescriptor(const platform::Ref<LXDescriptor>& descriptor);
  // Client characteristic configuration descriptors (0x2902) are refused: notifications are
  // switched with setNotifyValue.
  void writeValue(const platform::Value& data, const platform::Ref<LXDescriptor>& descriptor);
  // Message 29; the channel arrives as message 27 and reaches didOpenL2CAPChannel.
  void openL2CAPChannel(uint16_t psm, const platform::Value::Dictionary& options);
  void openL2CAPChannel(uint16_t psm);
  void openL2CAPChannelPriority(uint16_t psm, int64_t priority);
  // A packet-mode channel whose incoming packets are at most `incomingMTU` bytes.
  void openPacketL2CAPChannel(uint16_t psm, uint16_t incomingMTU, const platform::Value::Dictionary& options);
  // 512 for type 0; for type 1 min(mtuLength - 3, 512), the subtraction unsigned; else 0.
  uint64_t maximumWriteValueLengthForType(int64_t type) const;
  // The first kept channel of `peer` with the PSM / CID, or null (with an error log).
  platform::Ref<LXL2CAPChannel> l2capChannelForPeerWithPsm(const platform::Ref<LXPeer>& peer, uint16_t psm) const;
  platform::Ref<LXL2CAPChannel> l2capChannelForPeerWithCID(const platform::Ref<LXPeer>& peer, uint16_t cid) const;
  void removeAllL2CAPChannels();

  // ---- Sending (kLXMsgArgDeviceUUID is added) ----
  // sendMsgRequiresConnected with requires-connected YES.
  bool sendMsg(uint16_t msgId, platform::Value::Dictionary args = {});
  // Nothing is sent once the peripheral is orphaned; a request needing the connected state
  // while not connected is logged as misuse and sent all the same. True when the manager
  // accepted the message.
  bool sendMsgRequiresConnected(uint16_t msgId, bool requiresConnected, platform::Value::Dictionary args = {});
  // The manager's synchronous send; nil when the manager is gone.
  platform::Value sendSyncMsg(uint16_t msgId, platform::Value::Dictionary args = {});
  // The manager's gated send with reply; false when the manager is gone or the gate refused.
  bool sendMsg(uint16_t msgId, platform::Value::Dictionary args, ReplyBlock reply);

  // ---- Daemon messages routed to this device (on the event queue) ----
  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override;

  // ---- Attribute table (handles compare by numeric value) ----
  platform::Ref<LXAttribute> attributeForHandle(const platform::Value& handle) const;
  void setAttribute(const platform::Ref<LXAttribute>& attribute, const platform::Value& handle);
  void removeAttributeForHandle(const platform::Value& handle);
  // Invalidates every service (which clears their trees from the table) and sets services to none.
  void invalidateAllAttributes();

  // ---- Connection bookkeeping (called by the central manager) ----
  void handleSuccessfulConnection(const platform::Value::Dictionary& args);
  void handleFailedConnection();
  void handleDisconnection();
  void handleConnectionStateUpdated(bool connected);
  // Forgets the manager: from now on nothing is sent.
  void setOrphan();
  // The ready report of the write-without-response flow.
  void isReadyForUpdates();

  std::string className() const override { return "LXPeripheral"; }
  // "<LXPeripheral: 0x..., identifier = ..., name = ..., mtu = 23, state = connected>"
  std::string description() const override;
  std::string extendedDescription() const;

 private:
  friend class LXService;
  friend class LXCharacteristic;
  friend class LXDescriptor;

  LXPeripheral(const platform::Uuid& identifier, const platform::Value::Dictionary& info,
               const platform::Ref<LXCentralManager>& manager);

  template <class, size_t>
  friend class ::LXRouteTable;

  // True for an attribute of this peripheral; otherwise logs the foreign-attribute warning.
  bool _isOwnService(const platform::Ref<LXService>& service) const;
  bool _isOwnCharacteristic(const platform::Ref<LXCharacteristic>& characteristic) const;
  bool _isOwnDescriptor(const platform::Ref<LXDescriptor>& descriptor) const;
  // Message 28 or 32: the channel named by CID, else by PSM.

  // Route-table hook: a message needing the connected state is dropped, with a debug log,
  // unless the peripheral is connected.
  bool routeGuardHolds(LXRouteGuard guard, uint16_t msgId);

  // Removes `handle` only while it still names `attribute` (invalidation of a replaced entry
  // leaves its successor alone).
  void _removeAttribute(const platform::Value& handle, const LXAttribute* attribute);
  std::optional<int64_t> _tableKey(const platform::Value& handle) const;

  // Event handlers.
  void handleL2CAPChannelOpened(const platform::Value::Dictionary& args);
  void handleL2CAPChannelClosed(const platform::Value::Dictionary& args);
  void handleL2CAPChannelDidReceiveData(const platform::Value::Dictionary& args);
  void handleNameUpdated(const platform::Value::Dictionary& args);
  void handleServicesChanged(const platform::Value::Dictionary& args);
  void handleRSSIUpdated(const platform::Value::Dictionary& args);
  void handleServicesDiscovered(const platform::Value::Dictionary& args);
  void handleTimeSyncResponse(const platform::Value::Dictionary& args);
  void handleVisibilityChanged(const platform::Value::Dictionary& args);
  void handleServiceIncludedServicesDiscovered(const platform::Value::Dictionary& args);
  void handleServiceCharacteristicsDiscovered(const platform::Value::Dictionary& args);
  void handleCharacteristicValueUpdated(const platform::Value::Dictionary& args);
  void handleCharacteristicValueWritten(const platform::Value::Dictionary& args);
  void handleCharacteristicValueNotifying(const platform::Value::Dictionary& args);
  void handleCharacteristicDescriptorsDiscovered(const platform::Value::Dictionary& args);
  void handleDescriptorValueUpdated(const platform::Value::Dictionary& args);
  void handleDescriptorValueWritten(const platform::Value::Dictionary& args);

  // The attribute registered under the handle at `key`, when it is an `Attr`; the event
  // operation's result and the delegate member named by `member` when `flag` is set.
  template <class Attr, class Op, class Member>
  void handleAttributeEvent(const platform::Value::Dictionary& args, const char* key, Op operation,
                            Member member, uint32_t flag);

  // The six tracking fields: replaced together from one information dictionary.
  struct TrovaraInfo {
    platform::Value groupMembers;
    std::optional<std::string> serialNumberString;
    uint8_t partIdentifier = 0;
    bool managed = false;
    std::optional<platform::Uuid> beaconIdentifier;
    std::optional<platform::Uuid> userIdentifier;
    friend bool operator==(const TrovaraInfo&, const TrovaraInfo&) = default;
  };
  // The write-without-response counter and flag change together.
  struct WriteState {
    uint32_t writesPending = 0;
    bool canSendWriteWithoutResponse = false;
  };

  platform::Guarded<std::optional<std::string>> name_;
  platform::Guarded<platform::Value> rssi_;
  platform::Guarded<std::optional<std::vector<platform::Ref<LXService>>>> services_;
  platform::Guarded<std::optional<std::string>> BDAddress_;
  platform::Guarded<std::optional<std::string>> stableIdentifier_;
  platform::Guarded<std::optional<std::string>> remoteControllerId_;
  platform::Guarded<TrovaraInfo> trovara_;
  LXL2CAPChannelSet l2capChannels_;

  platform::Guarded<platform::Weak<LXPeripheralDelegate>> delegate_;
  std::atomic<uint32_t> delegateFlags_{0};

  std::atomic<LXPeripheralState> state_{LXPeripheralStateDisconnected};
  std::atomic<bool> tidingsAuthorized_{false};
  std::atomic<uint16_t> appearance_{0};
  std::atomic<bool> isConnectedToSystem_{false};
  std::atomic<bool> visibleInSettings_{true};

  platform::Guarded<WriteState> write_;
  platform::Guarded<std::map<int64_t, platform::Ref<LXAttribute>>> attributes_;
};
