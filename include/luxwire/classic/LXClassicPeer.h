#pragma once
// LXClassicPeer: a remote classic (BR/EDR) device as the classic manager sees it. The manager
// makes one per device identifier from the daemon's info dictionary and caches it weakly;
// callers hold the peers they use. Everything the peer knows comes from daemon dictionaries
// (handlePeerUpdated, the connection events); every request it makes is a manager message
// naming it by kLXMsgArgDeviceUUID. It keeps weak tables of the RFCOMM (and L2CAP) channels
// open on it and tells the caller of openings and closings through four callbacks.
//
// Fields that the daemon reports are updated compare-and-set: a field changes, and its
// observers are notified, only when the reported value differs at the field's width. The
// numeric fields are the descriptor tables of classic/LXClassicPeerFields.h.
//
// Threads: updates, connection and channel events run on the manager's event queue; the
// caller's requests on its own thread. The fields are guarded by a per-peer mutex (change
// notices are sent outside it), the channel tables and the callbacks by another.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/classic/LXClassicPeerFields.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/core/LXRouteTable.h>
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Mutex.h>

class LXClassicManager;
class LXRFCOMMChannel;

// The classic name limit, in UTF-8 bytes.
inline constexpr size_t kLXClassicPeerNameMaxBytes = 248;

// The rename's trimming and cleaning of a name (valid UTF-8), before it is sent.
LX_EXPORT std::string LXClassicPeerCleanName(std::string_view name);

// Other makers' game controllers, recognised from the USB vendor-id source only.
struct LX_EXPORT LXClassicGameControllerRow {
  uint16_t vendorID;
  uint16_t productIDs[6];
  size_t productCount;
};
inline constexpr LXClassicGameControllerRow kLXClassicSonyGameControllers{
    0x054C, {0x05C4, 0x09CC, 0x0CE6, 0x0DF2, 0x0E45, 0x0E46}, 6};
inline constexpr LXClassicGameControllerRow kLXClassicNintendoGameControllers{0x057E, {0x2006, 0x2007, 0x2009}, 3};
inline constexpr LXClassicGameControllerRow kLXClassicXboxGameControllers{0x045E, {0x02FD, 0x0B0C, 0x0B02, 0x0B05},
                                                                          4};

// The maker's products with a case and two earphones, each reporting its own battery.
inline constexpr uint16_t kLXClassicMultiBatteryProductIDs[] = {0x2001, 0x2002, 0x2003, 0x2004,
                                                                0x2005, 0x2007, 0x2102};

class LX_EXPORT LXClassicPeer : public LXPeer {
 public:
  // A channel (null when there is none) and a result code.
  using RFCOMMChannelCallback = std::function<void(const platform::Ref<LXRFCOMMChannel>& channel, int64_t result)>;
  using L2CAPChannelCallback = std::function<void(const platform::Ref<LXL2CAPChannel>& channel, int64_t result)>;

  // Made only by the classic manager; null unless kLXMsgArgDeviceUUID holds a platform UUID.
  static platform::Ref<LXClassicPeer> initWithInfo(const platform::Value::Dictionary& info,
                                                   const platform::Ref<LXClassicManager>& manager);
  ~LXClassicPeer() override;

  // ---- Daemon messages (on the manager's event queue) ----
  // 27, 28, 62, 63 while connected; 47; 51; the rest to the base peer.
  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override;
  void handlePeerUpdated(const platform::Value::Dictionary& update);
  void handleGetPeerState(const platform::Value::Dictionary& reply);
  // The kLXMsgArgInternalState of a connection event, compare-and-set like any update.
  void handleInternalStateUpdated(const platform::Value::Dictionary& event);
  void handleSuccessfulConnection(const platform::Value::Dictionary& connection);
  void handleFailedConnection();
  void handleDisconnection();
  void setOrphan();
  // The daemon's service list as service entries: {kLXMsgArgServiceUUID: LXUUID, kLXMsgArgPSM
  // or kLXMsgArgRFCOMMChannelID: the number}. Entries with neither, or whose UUID bytes are
  // not 2, 4 or 16 long, are skipped; an entry with both keeps the PSM.
  static platform::Value::Array importServices(const platform::Value& services);

  // ---- Sending ----
  void sendMsg(uint16_t msgId, const platform::Value& args = platform::Value());
  // Dropped for an orphan; logged but sent when `requiresConnected` and not connected.
  void sendMsgRequiresConnected(uint16_t msgId, bool requiresConnected, const platform::Value& args);

  // ---- Connection state ----
  // The daemon's connection state (internalState).
  int64_t state() const { return internalState(); }
  // Stores the value in a field no operation reads and notifies observers of "state".
  void setState(int64_t state);

  // ---- L2CAP channels ----
  // 29 {kLXMsgArgPSM, kLXMsgArgOptions: empty}; the PSM is not checked.
  void openL2CAPChannel(uint16_t psm);
  // 30 {kLXMsgArgPSM}; PSM 0 is refused with a log.
  void closeL2CAPChannel(uint16_t psm);
  // An open channel with that PSM, or null (logged).
  platform::Ref<LXL2CAPChannel> channelWithPSM(uint16_t psm) const;
  std::vector<platform::Ref<LXL2CAPChannel>> L2CAPChannels() const;
  L2CAPChannelCallback connectL2CAPCallback() const;
  void setConnectL2CAPCallback(L2CAPChannelCallback callback);
  L2CAPChannelCallback disconnectL2CAPCallback() const;
  void setDisconnectL2CAPCallback(L2CAPChannelCallback callback);

  // ---- RFCOMM channels ----
  // 59 {kLXMsgArgRFCOMMChannelID, kLXMsgArgOptions}; channel 0 is refused with a log.
  void openRFCOMMChannel(uint8_t channelID, const platform::Value& options = platform::Value());
  // 60; channel 0 is refused with a log.
  void closeRFCOMMChannel(uint8_t channelID);
  // 61 with the dictionary unchanged.
  void configureRFCOMMPortParams(const platform::Value::Dictionary& params);
  // An open channel with that id, or null (logged).
  platform::Ref<LXRFCOMMChannel> channelWithID(uint8_t channelID) const;
  std::vector<platform::Ref<LXRFCOMMChannel>> RFCOMMChannels() const;
  RFCOMMChannelCallback connectRFCOMMCallback() const;
  void setConnectRFCOMMCallback(RFCOMMChannelCallback callback);
  RFCOMMChannelCallback disconnectRFCOMMCallback() const;
  void setDisconnectRFCOMMCallback(RFCOMMChannelCallback callback);

  // ---- Classification and services ----
  // Each answer reads one snapshot of the fields, taken under the peer's mutex; no message.
  // The maker: vendor 0x05AC from the USB source, 0x004C from any source, or paired through
  // the cloud account or Suavel (pairing state 2 or 3).
  bool isVantorDevice() const;
  // The maker's phones, tablets and computers by device type.
  bool isCellan() const;
  bool isSlatel() const;
  bool isDeskel() const;
  // One of kLXClassicMultiBatteryProductIDs, or a maker's device without a single battery
  // that reports a case, left or right battery.
  bool isMultiBatteryDevice() const;
  bool isReportingBatteryPercent() const;
  // A gamepad by type, or one of the other makers' controllers of
  // kLXClassicGameControllerRows (USB vendor-id source only).
  bool isGameController() const;
  bool isSonyGameController() const;
  bool isNintendoGameController() const;
  bool isXboxGameController() const;
  // Every bit of `mask` set in vantorFeatureBitMask (0 always is).
  bool isVantorFeatureSupported(uint32_t mask) const;
  // Bit `bit` of kapselCapabilityBits (bit 0: the lowest bit of byte 0); false when short.
  bool isKAPSELCapabilityBit(uint32_t bit) const;
  // The first service entry with that UUID / PSM / RFCOMM channel; nil when none.
  platform::Value service(const platform::Ref<LXUUID>& uuid) const;
  platform::Value serviceForPSM(uint16_t psm) const;
  platform::Value serviceForRFCOMMChannelID(uint8_t channelID) const;
  // The PSM / channel of the service with that UUID; 0 when none.
  uint16_t psmForService(const platform::Ref<LXUUID>& uuid) const;
  uint8_t rfcommChannelIDForService(const platform::Ref<LXUUID>& uuid) const;
  // The service with that UUID exists and has a PSM / an RFCOMM channel.
  bool isServiceSupported(const platform::Ref<LXUUID>& uuid) const;
  bool isRFCOMMServiceSupported(const platform::Ref<LXUUID>& uuid) const;

  // ---- Fields ----
#define LX_CLASSIC_PLAIN(Type, getter, setter, Field)                                                   \
  Type getter() const { return static_cast<Type>(plain(LXClassicPeerPlainField::Field)); }              \
  void setter(Type v) { setPlain(LXClassicPeerPlainField::Field, static_cast<uint64_t>(v)); }
  LX_CLASSIC_PLAIN(uint8_t, deviceType, setDeviceType, DeviceType)
  LX_CLASSIC_PLAIN(uint16_t, productID, setProductID, ProductID)
  LX_CLASSIC_PLAIN(uint16_t, vendorID, setVendorID, VendorID)
  LX_CLASSIC_PLAIN(uint16_t, vendorIDSource, setVendorIDSource, VendorIDSource)
  LX_CLASSIC_PLAIN(uint16_t, version, setVersion, Version)
  LX_CLASSIC_PLAIN(bool, isDevFused, setIsDevFused, IsDevFused)
  LX_CLASSIC_PLAIN(uint8_t, colorID, setColorID, ColorID)
  LX_CLASSIC_PLAIN(bool, isConnectedOverUSB, setIsConnectedOverUSB, IsConnectedOverUSB)
  LX_CLASSIC_PLAIN(uint8_t, batteryPercentSingle, setBatteryPercentSingle, BatteryPercentSingle)
  LX_CLASSIC_PLAIN(uint8_t, batteryPercentLeft, setBatteryPercentLeft, BatteryPercentLeft)
  LX_CLASSIC_PLAIN(uint8_t, batteryPercentRight, setBatteryPercentRight, BatteryPercentRight)
  LX_CLASSIC_PLAIN(uint8_t, batteryPercentCase, setBatteryPercentCase, BatteryPercentCase)
  LX_CLASSIC_PLAIN(uint8_t, batteryPercentCombined, setBatteryPercentCombined, BatteryPercentCombined)
  LX_CLASSIC_PLAIN(bool, panEnabled, setPanEnabled, PanEnabled)
  LX_CLASSIC_PLAIN(bool, browsingEnabled, setBrowsingEnabled, BrowsingEnabled)
  LX_CLASSIC_PLAIN(bool, objectPushEnabled, setObjectPushEnabled, ObjectPushEnabled)
  LX_CLASSIC_PLAIN(uint8_t, doubleTapCapability, setDoubleTapCapability, DoubleTapCapability)
  LX_CLASSIC_PLAIN(uint8_t, primaryInEarStatus, setPrimaryInEarStatus, PrimaryInEarStatus)
  LX_CLASSIC_PLAIN(uint8_t, secondaryInEarStatus, setSecondaryInEarStatus, SecondaryInEarStatus)
  LX_CLASSIC_PLAIN(uint32_t, vantorFeatureBitMask, setVantorFeatureBitMask, VantorFeatureBitMask)
  LX_CLASSIC_PLAIN(uint64_t, vantorExtendedFeatureBitMask, setVantorExtendedFeatureBitMask,
                   ExtendedVantorFeatureBitMask)
  LX_CLASSIC_PLAIN(bool, isIncoming, setIsIncoming, IsIncoming)
  LX_CLASSIC_PLAIN(int64_t, internalState, setInternalState, InternalState)
  LX_CLASSIC_PLAIN(uint16_t, connectionHandle, setConnectionHandle, ConnectionHandle)
  LX_CLASSIC_PLAIN(uint8_t, modeSupported, setModeSupported, ModeSupported)
#undef LX_CLASSIC_PLAIN

  // The accessory settings (their setters, which send message 48, come with the settings).
#define LX_CLASSIC_SETTING(Type, getter, Field) \
  Type getter() const { return static_cast<Type>(setting(LXClassicPeerSetting::Field)); }
  LX_CLASSIC_SETTING(uint8_t, listeningMode, ListeningMode)
  LX_CLASSIC_SETTING(uint32_t, listeningModeConfigs, ListeningModeConfigs)
  LX_CLASSIC_SETTING(bool, LRDetectionEnabled, LRDetectionEnabled)
  LX_CLASSIC_SETTING(bool, EQConfigEnabled, EQConfigEnabled)
  LX_CLASSIC_SETTING(uint8_t, EQConfigTreble, EQConfigTreble)
  LX_CLASSIC_SETTING(uint8_t, EQConfigMid, EQConfigMid)
  LX_CLASSIC_SETTING(uint8_t, EQConfigBass, EQConfigBass)
  LX_CLASSIC_SETTING(bool, autoAnswerCalls, AutoAnswerCalls)
  LX_CLASSIC_SETTING(uint8_t, crownRotationDirection, CrownRotationDirection)
  LX_CLASSIC_SETTING(uint8_t, singleClickMode, SingleClickMode)
  LX_CLASSIC_SETTING(uint8_t, doubleClickMode, DoubleClickMode)
  LX_CLASSIC_SETTING(uint8_t, clickHoldModeLeft, ClickHoldModeLeft)
  LX_CLASSIC_SETTING(uint8_t, clickHoldModeRight, ClickHoldModeRight)
  LX_CLASSIC_SETTING(uint32_t, doubleClickInterval, DoubleClickInterval)
  LX_CLASSIC_SETTING(uint32_t, clickHoldInterval, ClickHoldInterval)
  LX_CLASSIC_SETTING(uint8_t, oneBudANCMode, OneBudANCMode)
  LX_CLASSIC_SETTING(uint8_t, switchControlMode, SwitchControlMode)
  LX_CLASSIC_SETTING(uint16_t, doubleTapAction, DoubleTapAction)
  LX_CLASSIC_SETTING(uint16_t, doubleTapActionLeft, DoubleTapActionLeft)
  LX_CLASSIC_SETTING(uint16_t, doubleTapActionRight, DoubleTapActionRight)
  LX_CLASSIC_SETTING(uint8_t, micMode, MicMode)
  LX_CLASSIC_SETTING(bool, inEarDetectionEnabled, InEarDetectionEnabled)
  LX_CLASSIC_SETTING(bool, smartRoutingSupported, SmartRoutingSupported)
  LX_CLASSIC_SETTING(uint8_t, smartRoutingEnabled, SmartRoutingEnabled)
  LX_CLASSIC_SETTING(bool, remoteTimeSyncEnabled, RemoteTimeSyncEnabled)
#undef LX_CLASSIC_SETTING

  // The setters: each sends message 48 (its key, or the equaliser group or a gesture pair
  // built from the other members' current values), then stores the value and notifies, and
  // does nothing at all when the value equals the field at its width. The store is
  // optimistic: a refused, unsent or orphaned setting shows the new value until the daemon's
  // next update brings the device's own.
#define LX_CLASSIC_SETTER(Type, setter, Field) \
  void setter(Type v) { setSetting(LXClassicPeerSetting::Field, static_cast<uint64_t>(v)); }
  LX_CLASSIC_SETTER(uint8_t, setListeningMode, ListeningMode)
  LX_CLASSIC_SETTER(uint32_t, setListeningModeConfigs, ListeningModeConfigs)
  LX_CLASSIC_SETTER(bool, setLRDetectionEnabled, LRDetectionEnabled)
  LX_CLASSIC_SETTER(bool, setEQConfigEnabled, EQConfigEnabled)
  LX_CLASSIC_SETTER(uint8_t, setEQConfigTreble, EQConfigTreble)
  LX_CLASSIC_SETTER(uint8_t, setEQConfigMid, EQConfigMid)
  LX_CLASSIC_SETTER(uint8_t, setEQConfigBass, EQConfigBass)
  LX_CLASSIC_SETTER(bool, setAutoAnswerCalls, AutoAnswerCalls)
  LX_CLASSIC_SETTER(uint8_t, setCrownRotationDirection, CrownRotationDirection)
  LX_CLASSIC_SETTER(uint8_t, setSingleClickMode, SingleClickMode)
  LX_CLASSIC_SETTER(uint8_t, setDoubleClickMode, DoubleClickMode)
  LX_CLASSIC_SETTER(uint8_t, setClickHoldModeLeft, ClickHoldModeLeft)
  LX_CLASSIC_SETTER(uint8_t, setClickHoldModeRight, ClickHoldModeRight)
  LX_CLASSIC_SETTER(uint32_t, setDoubleClickInterval, DoubleClickInterval)
  LX_CLASSIC_SETTER(uint32_t, setClickHoldInterval, ClickHoldInterval)
  LX_CLASSIC_SETTER(uint8_t, setOneBudANCMode, OneBudANCMode)
  LX_CLASSIC_SETTER(uint8_t, setSwitchControlMode, SwitchControlMode)
  LX_CLASSIC_SETTER(uint16_t, setDoubleTapAction, DoubleTapAction)
  LX_CLASSIC_SETTER(uint16_t, setDoubleTapActionLeft, DoubleTapActionLeft)
  LX_CLASSIC_SETTER(uint16_t, setDoubleTapActionRight, DoubleTapActionRight)
  LX_CLASSIC_SETTER(uint8_t, setMicMode, MicMode)
  LX_CLASSIC_SETTER(bool, setInEarDetectionEnabled, InEarDetectionEnabled)
  LX_CLASSIC_SETTER(bool, setSmartRoutingSupported, SmartRoutingSupported)
  LX_CLASSIC_SETTER(uint8_t, setSmartRoutingEnabled, SmartRoutingEnabled)
  LX_CLASSIC_SETTER(bool, setRemoteTimeSyncEnabled, RemoteTimeSyncEnabled)
#undef LX_CLASSIC_SETTER
  // Renames the device (message 48 with kLXMsgArgName); `name` changes only with the daemon's
  // next update. Line breaks, then control and format characters, are trimmed from both ends;
  // the explicit direction overrides U+202D and U+202E are removed anywhere (they make a name
  // read as other text in other devices' lists); the result is cut to
  // kLXClassicPeerNameMaxBytes on a character boundary. No text, or text that is not valid
  // UTF-8, is an assertion failure (condition "name").
  void setName(const std::optional<std::string>& name);
  // The daemon's mask of the connected services (synchronous message 64); 0 when not
  // connected (logged), without a manager, or without a reply or its key.
  uint32_t getConnectedServices() const;
  // The one setter path the setters above take, with the setting's row.
  void setSetting(LXClassicPeerSetting field, uint64_t value);
  // The arguments of message 48 for `field` set to `value`, the other group members at their
  // current values (kept at the field's width).
  platform::Value::Dictionary settingArgs(LXClassicPeerSetting field, uint64_t value) const LX_REQUIRES(mutex_);
  uint64_t setting(LXClassicPeerSetting field) const;
  uint64_t plain(LXClassicPeerPlainField field) const;
  // Every plain field at one moment.
  using PlainFieldArray = std::array<uint64_t, static_cast<size_t>(LXClassicPeerPlainField::Count)>;
  PlainFieldArray plainSnapshot() const;
  void setPlain(LXClassicPeerPlainField field, uint64_t value);

  bool isVantorAccessoryServer() const;
  std::optional<std::string> vantorModelIdentifier() const;
  platform::Value::Array services() const;
  void setServices(platform::Value::Array services);
  std::optional<platform::Data> sdpRecordData() const;
  std::optional<platform::Data> kapselCapabilityBits() const;
  std::optional<platform::Uuid> trustedUID() const;
  std::optional<std::string> serialNumber() const;
  // A number, or nil (cleared on disconnection).
  platform::Value RSSI() const;
  std::optional<std::string> addressString() const;
  void setAddressString(std::optional<std::string> address);
  std::optional<std::string> name() const;
  // Kept for the caller; the library neither sets nor reads them.
  platform::Value::Array syncGroups() const;
  void setSyncGroups(platform::Value::Array groups);
  uint16_t syncSettings() const;
  void setSyncSettings(uint16_t settings);
  bool traceLogging() const;
  void setTraceLogging(bool on);

  std::string className() const override { return "LXClassicPeer"; }
  std::string description() const override;
  // The hash of addressString (0 without one); equality stays identity.
  size_t hash() const override;

 private:
  friend class LXRFCOMMChannel;
  template <class, size_t>
  friend class ::LXRouteTable;

  LXClassicPeer(const platform::Uuid& identifier, const platform::Value::Dictionary& info,
                const platform::Ref<LXClassicManager>& manager);

  // Route-table hook: the connected guard (internalState 2), logged when it stops a message.
  bool routeGuardHolds(LXRouteGuard guard, uint16_t msgId);
  void handleGetPeerStateMsg(const platform::Value::Dictionary& args) { handleGetPeerState(args); }
  void handlePeerUpdatedMsg(const platform::Value::Dictionary& args) { handlePeerUpdated(args); }
  void handleL2CAPChannelOpened(const platform::Value::Dictionary& args);
  void handleL2CAPChannelClosed(const platform::Value::Dictionary& args);
  void handleRFCOMMChannelOpened(const platform::Value::Dictionary& args);
  void handleRFCOMMChannelClosed(const platform::Value::Dictionary& args);

  // Compare-and-set of the rows [from, to) of the settings table or the plain table.
  void applyFields(bool settings, size_t from, size_t to, const platform::Value::Dictionary& update);
  // Stores `value` in `member` and notifies `key` when `differs(old, value)`.
  template <class T, class Differs>
  void storeIfDiffers(const char* key, T LXClassicPeer::*member, T value, Differs differs);
  void _updateName(const platform::Value::Dictionary& update);

  mutable platform::Mutex mutex_;  // guards the fields below up to the channel tables
  std::array<uint64_t, static_cast<size_t>(LXClassicPeerSetting::Count)> settings_ LX_GUARDED_BY(mutex_){};
  std::array<uint64_t, static_cast<size_t>(LXClassicPeerPlainField::Count)> plain_ LX_GUARDED_BY(mutex_){};
  bool isVantorAccessoryServer_ LX_GUARDED_BY(mutex_) = false;
  std::optional<std::string> vantorModelIdentifier_ LX_GUARDED_BY(mutex_);
  platform::Value::Array syncGroups_ LX_GUARDED_BY(mutex_);
  uint16_t syncSettings_ LX_GUARDED_BY(mutex_) = 0;
  platform::Value::Array services_ LX_GUARDED_BY(mutex_);
  std::optional<platform::Data> sdpRecordData_ LX_GUARDED_BY(mutex_);
  std::optional<platform::Data> kapselCapabilityBits_ LX_GUARDED_BY(mutex_);
  std::optional<platform::Uuid> trustedUID_ LX_GUARDED_BY(mutex_);
  std::optional<std::string> serialNumber_ LX_GUARDED_BY(mutex_);
  platform::Value RSSI_ LX_GUARDED_BY(mutex_);
  std::optional<std::string> addressString_ LX_GUARDED_BY(mutex_);
  std::optional<std::string> name_ LX_GUARDED_BY(mutex_);
  bool traceLogging_ LX_GUARDED_BY(mutex_) = false;
  int64_t writtenState_ LX_GUARDED_BY(mutex_) = 0;

  mutable platform::Mutex channelsMutex_;  // guards the channel tables and the channel callbacks
  std::vector<platform::Weak<LXL2CAPChannel>> l2capChannels_ LX_GUARDED_BY(channelsMutex_);
  std::vector<platform::Weak<LXRFCOMMChannel>> rfcommChannels_ LX_GUARDED_BY(channelsMutex_);
  L2CAPChannelCallback connectL2CAPCallback_ LX_GUARDED_BY(channelsMutex_);
  L2CAPChannelCallback disconnectL2CAPCallback_ LX_GUARDED_BY(channelsMutex_);
  RFCOMMChannelCallback connectRFCOMMCallback_ LX_GUARDED_BY(channelsMutex_);
  RFCOMMChannelCallback disconnectRFCOMMCallback_ LX_GUARDED_BY(channelsMutex_);
};
