/*
 * Runs a spatial-interaction session from both ends: a client configures and activates it,
 * registers peer tokens and hears about devices, while the daemon merges a newer copy of the
 * settings into the one it holds. Settings travel through one field table; requests and events go
 * through the session base, which calls the hooks here on activation, interruption and
 * invalidation. sessionLock_ guards the settings, the device map and the rate timer, and the
 * handlers are called with it released. The peer map is used without that lock, in submitted work,
 * replies and events.
 */
#include <luxwire/sessions/LXSpatialInteractionSession.h>

#include <cmath>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXHelpers.h>
#include "platform/assert/Assert.h"
#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/sessions/LXDiscovery.h>
#include "sessions/LXSessionMerge.h"
#include "sessions/LXSystemOverride.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/tolvane/LogCategory.h>
#include "tolvane/Packora.h"
#include "tolvane/Printers.h"
#include "tolvane/TimerHelpers.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using tolvane::DecodeStatus;
using tolvane::kLogLevelChatty;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

namespace {

constexpr int32_t kTokenErr = 312900;
// Exact lengths in bytes, checked both when reading and when writing "irkD" and "id".
constexpr size_t kClientIrkLength = 16;
constexpr size_t kClientIdentifierLength = 3;
// The longest timeout a rate timer holds (about 31 years); longer ones never end.
constexpr double kLongestRateTimeout = 1e9;

// Each row pairs a bit number with its printed name: 0x21 has bits 0 and 5 set, which are
// Initiator and SameAccount.
constexpr LXFlagName kControlFlagsRows[] = {
    {0, "Initiator"},   {1, "UWB"},    {2, "HADM"},     {3, "NoBLEAdvertise"}, {4, "NoBLEScan"}, {5, "SameAccount"},
    {6, "Family"},      {7, "SharedHome"}, {8, "Friends"}, {9, "Paired"},      {10, "NoTokenID"}, {11, "WiFi"},
    {12, "ScreenOff"},  {13, "RSSI"},  {14, "Presence"}, {15, "NoConsolidateScan"},
};
constexpr LXFlagName kRSSIOrderRows[] = {{2, "Bypass27dBm"}, {7, "Bypass127dBm"}};
constexpr LXFlagName kSystemOverrideRows[] = {{0, "WiFiCritical"}, {1, "Odeon"}};
// Checks the rows at build time, with a limit of 8 for the one-byte order flags and 32 for the
// tables printed as 32-bit flags.
static_assert(lx_flag_names_detail::valid(kControlFlagsRows, 32) && lx_flag_names_detail::valid(kRSSIOrderRows, 8) &&
              lx_flag_names_detail::valid(kSystemOverrideRows, 32));

std::string controlFlagsText(uint32_t v) { return tolvane::printFlags32(v, LXPackedFlagNames<kControlFlagsRows>.data()); }
std::string orderText(uint8_t v) { return tolvane::printFlags32(v, LXPackedFlagNames<kRSSIOrderRows>.data()); }

// A rate missing from the table prints as "?", so the "%s" in the description never gets a null
// pointer.
const char* advertiseRateName(LXAdvertiseRate rate) {
  const LXAdvertiseRateInfo* row = LXAdvertiseRateFind(rate);
  return row ? row->name : "?";
}

// Log lines about a token use this masked form instead of the hex form that configuration data
// gets.
std::string maskedToken(const Data& token) { return tolvane::printMasked(token); }
std::string bytesText(const std::optional<Data>& d) { return d ? tolvane::printHex(*d, 100) : std::string("(null)"); }

}  // namespace

const LXSessionTraits LXSpatialInteractionSession::kTraits{
    tolvane::kLogCategorySpatial, kLXSpatialMsgActivate, kLXSpatialMsgUpdate,
    /*mockAllowed=*/false, /*callsInvalidationFirst=*/false, /*failsSecondActivation=*/false,
};

// One row for each event the session handles; _dispatchSessionEvent builds its lookup table from
// these rows at compile time. A new event needs a row here, or its method is never reached.
constexpr LXSessionEvent<LXSpatialInteractionSession> LXSpatialInteractionSession::kEventRows[] = {
    {kLXDiscoveryMsgDeviceFound, &LXSpatialInteractionSession::_ipcReceivedDeviceFound},
    {kLXDiscoveryMsgDeviceLost, &LXSpatialInteractionSession::_ipcReceivedDeviceLost},
    {kLXAdvertiserMsgAddressChanged, &LXSpatialInteractionSession::_ipcReceivedAddressChanged},
    {kLXSpatialMsgIdlecoreData, &LXSpatialInteractionSession::_ipcReceivedIdlecoreData},
    {kLXDiscoveryMsgSystemOverrideChanged, &LXSpatialInteractionSession::_ipcReceivedSystemOverrideChanged},
};

LXSpatialInteractionSession::LXSpatialInteractionSession() : LXSessionBase(kTraits) {}

Ref<LXSpatialInteractionSession> LXSpatialInteractionSession::init() {
  return Ref<LXSpatialInteractionSession>(new LXSpatialInteractionSession());
}

// A running timer does not keep the session alive, because its handler holds a weak reference. One
// may therefore still be pending here and has to be cancelled.
LXSpatialInteractionSession::~LXSpatialInteractionSession() {
  Ref<platform::Timer> timer;
  {
    platform::MutexLock guard(sessionLock_);
    timer = std::move(rateTimer_);
  }
  if (timer) timer->cancel();
}

// ---- IPC form ----

// "irkD" and "id" travel only at their exact lengths; the reader skips other lengths and
// kinds without failing. The analysis cannot follow the table's function pointers: decoding
// fills a fresh session, encoding runs under the lock encodeWithIPCObject takes.
struct LXSpatialInteractionSession::Fields {
  using R = LXSpatialInteractionSession;
  using Field = tolvane::IpcField<R>;
  using ErrorOut = Ref<platform::Error>*;

  // Member picks the field to fill and Length the one size accepted. With Length 16, a 15-byte
  // "irkD" is answered with Absent, just like a missing key: the field keeps its value and
  // decoding goes on.
  template <auto Member, size_t Length>
  static DecodeStatus decodeExact(R& r, const IpcValue& d, const Field& f, ErrorOut) LX_NO_THREAD_SAFETY_ANALYSIS {
    const Data* data = d[f.key].asData();
    if (!data || data->size() != Length) return DecodeStatus::Absent;
    r.*Member = *data;
    return DecodeStatus::Stored;
  }
  // An unset key is left out silently. One of the wrong length is logged, by its length and not
  // its bytes, and left out as well, since the reader would skip it anyway.
  static void encodeIrk(const R& r, IpcValue& d, const Field& f) LX_NO_THREAD_SAFETY_ANALYSIS {
    const Bytes& v = r.clientIrkData_;
    if (!v) return;
    if (v->size() != kClientIrkLength) {
      r._log().ulog(kLogLevelError, "_clientIrkData of length:%lu is not correct, should be of length %d",
                    static_cast<unsigned long>(v->size()), static_cast<int>(kClientIrkLength));
      return;
    }
    d.set(f.key, IpcValue::data(*v));
  }
  // Follows the same rule as encodeIrk with a length of 3: a two-byte identifier gives a log line
  // and no "id" in the dictionary.
  static void encodeIdentifier(const R& r, IpcValue& d, const Field& f) LX_NO_THREAD_SAFETY_ANALYSIS {
    const Bytes& v = r.clientIdentifierData_;
    if (!v) return;
    if (v->size() != kClientIdentifierLength) {
      r._log().ulog(kLogLevelError, "_clientIdentifierData of length:%lu is not correct, should be of length %d",
                    static_cast<unsigned long>(v->size()), static_cast<int>(kClientIdentifierLength));
      return;
    }
    d.set(f.key, IpcValue::data(*v));
  }
};

// Encoding and decoding read the same table, so one new entry covers both directions. What a
// session learns while running, such as its token, advertising address, devices and system
// override flags, has no entry, so a decoded copy starts without it.
const tolvane::IpcFieldTable<LXSpatialInteractionSession>& LXSpatialInteractionSession::ipcFields() {
  using namespace tolvane;
  using R = LXSpatialInteractionSession;
  using F = Fields;
  using B = LXSessionBaseFields<R>;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::advertiseRate_>("advR"),
      B::clientID(),
      ipcField<&R::enableEPA_>("naEE"),
      B::internalFlags(),
      ipcField<&R::scanRate_>("scnR"),
      ipcField<&R::scanRateOverride_>("scRO"),
      ipcField<&R::scanRateScreenOff_>("scRS"),
      ipcField<&R::bleRSSIThresholdHint_>("blRT"),
      ipcField<&R::bleRSSIThresholdOrder_>("blRO"),
      ipcField<&R::controlFlags_>("siCF"),
      ipcField<&R::presenceConfigData_>("siPC"),
      ipcField<&R::uwbConfigData_>("siUC"),
      ipcField<&R::uwbTokenFlags_>("siUF"),
      ipcCustomField<R>("irkD", &F::decodeExact<&R::clientIrkData_, kClientIrkLength>, &F::encodeIrk),
      ipcCustomField<R>("id", &F::decodeExact<&R::clientIdentifierData_, kClientIdentifierLength>,
                        &F::encodeIdentifier),
      ipcField<&R::filter_>("siFi"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

void LXSpatialInteractionSession::encodeWithIPCObject(IpcValue& dict) const {
  // Held for the whole encode, so the dictionary shows one consistent state even when a setter
  // runs on another thread. The encoders in Fields rely on it and take no lock themselves.
  platform::MutexLock guard(sessionLock_);
  ipcFields().encode(*this, dict);
}

Ref<LXSpatialInteractionSession> LXSpatialInteractionSession::initWithIPCObject(const IpcValue& value,
                                                                               Ref<platform::Error>* error) {
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
    return nullptr;
  }
  // Filled without the lock, as nobody else has a reference to the new session yet. If a field
  // fails, the partly filled session is dropped, so the caller gets a fully decoded one or null.
  Ref<LXSpatialInteractionSession> session = init();
  if (!ipcFields().decode(*session, value, error)) return nullptr;
  return session;
}

// ---- Description ----

std::string LXSpatialInteractionSession::descriptionWithLevel(int /*level*/) const {
  // Fields that are zero or unset are skipped below, so a fresh session prints little more than
  // its client ID.
  std::string text = platform::format("LXSpatialInteractionSession, CID 0x%X", clientID());
  // The description takes this lock itself; updateWithSession therefore asks for it only after its
  // merge block has closed.
  platform::MutexLock guard(sessionLock_);
  if (controlFlags_) tolvane::appendF(text, ", CF %@", controlFlagsText(controlFlags_));
  if (advertisingAddressData_) tolvane::appendF(text, ", AAdr %@", tolvane::printHardwareAddress(*advertisingAddressData_));
  if (advertiseRate_) tolvane::appendF(text, ", AR %s", advertiseRateName(advertiseRate_));
  if (enableEPA_) tolvane::appendF(text, ", naEE %d", 1);
  if (scanRate_) tolvane::appendF(text, ", SR %s", LXScanRateToString(scanRate_));
  if (scanRateScreenOff_) tolvane::appendF(text, ", SRSO %s", LXScanRateToString(scanRateScreenOff_));
  if (scanRateOverride_) tolvane::appendF(text, ", SRO %s", LXScanRateToString(scanRateOverride_));
  if (bleRSSIThresholdHint_) tolvane::appendF(text, ", RSSI %d", bleRSSIThresholdHint_);
  if (bleRSSIThresholdOrder_) tolvane::appendF(text, ", RSSI Order %@", orderText(bleRSSIThresholdOrder_));
  if (identifierData_) tolvane::appendF(text, ", ID <%@>", tolvane::printHex(*identifierData_, 100));
  if (irkData_) tolvane::appendF(text, ", IRK %@", tolvane::printMasked(irkData_));
  if (tokenData_) tolvane::appendF(text, ", TD %@", tolvane::printMasked(tokenData_));
  if (uwbConfigData_) tolvane::appendF(text, ", UC <%@>", tolvane::printHex(*uwbConfigData_, 100));
  if (presenceConfigData_) tolvane::appendF(text, ", PC <%@>", tolvane::printHex(*presenceConfigData_, 100));
  if (uwbTokenFlags_) tolvane::appendF(text, ", UTF 0x%X", uwbTokenFlags_);
  if (systemOverrideFlags_) {
    tolvane::appendF(text, ", SyO %@",
                     tolvane::printFlags32(systemOverrideFlags_, LXPackedFlagNames<kSystemOverrideRows>.data()));
  }
  if (deviceMap_) tolvane::appendF(text, ", Devices %d", static_cast<int>(deviceMap_->size()));
  if (clientIrkData_) tolvane::appendF(text, ", CIRK %@", tolvane::printMasked(clientIrkData_));
  // "CID" stands for two things in this text: the number at the start is the client ID, while this
  // one is the masked client identifier bytes.
  if (clientIdentifierData_) tolvane::appendF(text, ", CID %@", tolvane::printMasked(clientIdentifierData_));
  if (filter_) tolvane::appendF(text, ", %@", filter_->description());
  return text;
}

// Writes the session's lifecycle steps with its full description in the line. A failed activation
// and an interruption go out as errors, the other steps as information.
void LXSpatialInteractionSession::_logStep(LXSessionLogStep step, const char* mode,
                                           const Ref<platform::Error>& error) const {
  const auto& log = _log();
  const int level = step == LXSessionLogStep::ActivateFailed || step == LXSessionLogStep::Interrupted
                        ? kLogLevelError
                        : kLogLevelInfo;
  // The base picks its own level for this step, so the step is handed over before the level check
  // below could drop it.
  if (step == LXSessionLogStep::UpdateUnchanged) {
    LXSessionBase::_logStep(step, mode, error);
    return;
  }
  if (!log.numericEnabled(level)) return;  // the description is built only for a line that is written
  switch (step) {
    case LXSessionLogStep::Activate:
      log.ulog(level, "Activate: IPC, %@", description());
      break;
    case LXSessionLogStep::Reactivate:
      log.ulog(level, "Re-activate: IPC, %@", description());
      break;
    case LXSessionLogStep::ActivateDirect:
      log.ulog(level, "Activate: direct, %@", description());
      break;
    // An activation that follows an interruption ends with the same line as a first one; only the
    // starting lines, "Activate" and "Re-activate", tell the two apart.
    case LXSessionLogStep::Activated:
    case LXSessionLogStep::Reactivated:
      log.ulog(level, "Activated: IPC, %@", description());
      break;
    case LXSessionLogStep::ActivatedDirect:
      log.ulog(level, "Activated: direct, %@", description());
      break;
    case LXSessionLogStep::ActivateFailed:
      log.ulog(level, "### Activate failed: %s, %@, %@", mode, description(), error);
      break;
    case LXSessionLogStep::Invalidate:
      log.ulog(level, "Invalidate: %@", description());
      break;
    case LXSessionLogStep::Invalidated:
      log.ulog(level, "Invalidated: %@", description());
      break;
    case LXSessionLogStep::Interrupted:
      log.ulog(level, "### Interrupted: %@", description());
      break;
    case LXSessionLogStep::InvalidatedUnexpectedly:
    case LXSessionLogStep::Released: LXSessionBase::_logStep(step, mode, error); break;
    // Has already returned above; listed so that the switch names this step too.
    case LXSessionLogStep::UpdateUnchanged:
      break;
  }
}

// ---- Configuration ----

void LXSpatialInteractionSession::setFilter(const Ref<LXSpatialInteractionFilter>& filter) {
  // The session keeps its own copy, so a later change to the caller's filter cannot slip past the
  // comparison below. A null filter clears the stored one.
  Ref<LXSpatialInteractionFilter> copy = filter ? filter->copyFilter() : nullptr;
  _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
    // Returning false reports that nothing changed: both filters are absent, or both are present
    // and equal. A filter on one side only counts as a change.
    if ((!filter_ && !copy) || (filter_ && copy && filter_->isEqual(*copy))) return false;
    // Swapped instead of assigned, so that the old filter leaves with the local variable and is
    // released after the locked block has ended.
    std::swap(filter_, copy);
    return true;
  });
}

// A new rate set without a timeout ends a pending one. The timer is taken out in the same locked
// step that changes the rate, so the old timeout cannot be left attached to the new rate, and it
// is cancelled once the lock is free.
void LXSpatialInteractionSession::setAdvertiseRate(LXAdvertiseRate rate) {
  Ref<platform::Timer> running;
  _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
    if (advertiseRate_ == rate) return false;
    advertiseRate_ = rate;
    running = std::move(rateTimer_);
    return true;
  });
  if (running) {
    running->cancel();
    _log().ulog(kLogLevelInfo, "Advertise rate timer cancel");
  }
}

// A plain setAdvertiseRate of the current rate leaves a running timer alone (kept as the
// daemon expects it).
void LXSpatialInteractionSession::setAdvertiseRateTimeout(LXAdvertiseRate rate, double timeoutSeconds) {
  bool changed = false;
  _updateIfNeededWithBlock([&]() LX_REQUIRES(sessionLock_) {
    if (advertiseRate_ == rate) return false;
    advertiseRate_ = rate;
    changed = true;
    return true;
  });
  // A call with the current rate stops here: it neither starts a timer nor extends one that is
  // already running.
  if (!changed) return;
  _log().ulog(kLogLevelInfo, "Advertise rate timer start %f seconds", timeoutSeconds);
  Ref<platform::Timer> timer;
  // The comparison is negated so that NaN takes this branch, since NaN compares false with
  // everything. A timeout of 2e9 seconds gets no timer, and the rate stays until it is set again;
  // exactly 1e9 still gets one.
  if (!(timeoutSeconds > kLongestRateTimeout)) {  // NaN, zero and negative timeouts end at once
    // The session owns the timer, so a strong reference in the handler would form a cycle and keep
    // the session alive until the timer fired.
    platform::Weak<LXSpatialInteractionSession> weak = self<LXSpatialInteractionSession>();
    timer = tolvane::startOneShotTimer(dispatchQueue(), std::isnan(timeoutSeconds) ? 0.0 : timeoutSeconds, 1.0, [weak] {
      Ref<LXSpatialInteractionSession> session = weak.lock();
      if (!session) return;
      session->_log().ulog(kLogLevelInfo, "Advertise rate timeout end");
      // The fired timer is taken out first. Otherwise setAdvertiseRate would find it in rateTimer_
      // and log the cancelling of a timer that had already run out.
      session->_cancelRateTimer(nullptr);
      session->setAdvertiseRate(0);
    });
  }
  Ref<platform::Timer> previous;
  {
    platform::MutexLock guard(sessionLock_);
    // For an endless timeout `timer` is null, so the exchange also clears an older timer, which
    // would otherwise end the new rate early.
    previous = std::exchange(rateTimer_, timer);
  }
  if (previous) previous->cancel();
}

// The timer is moved out under the lock, so when two threads cancel at once only one of them gets
// it and the other finds null and returns. A null `log` cancels without a line, as on timeout and
// invalidation.
void LXSpatialInteractionSession::_cancelRateTimer(const char* log) {
  Ref<platform::Timer> timer;
  {
    platform::MutexLock guard(sessionLock_);
    timer = std::move(rateTimer_);
  }
  if (!timer) return;
  timer->cancel();  // outside the lock: a firing handler takes it
  if (log) _log().ulog(kLogLevelInfo, "%s", log);
}

// Returns a snapshot in the order of the identifiers, which are the map's keys. The vector holds
// its own references, so it stays usable when devices are lost later; with no map it is empty.
std::vector<Ref<LXDevice>> LXSpatialInteractionSession::discoveredDevices() const {
  std::vector<Ref<LXDevice>> out;
  platform::MutexLock guard(sessionLock_);
  if (deviceMap_) {
    for (const auto& [id, device] : *deviceMap_) out.push_back(device);
  }
  return out;
}

// Tells whether the device belongs to a group the session asked for, which lets it be reported
// without a peer token. Both flags of one pair must be set: device flags 0x80 (bit 7) match a
// session with SameAccount, but not one that has only Family, which needs 0x100 (bit 8). One
// matching pair is enough.
bool LXSpatialInteractionSession::matchesWithDevice(const LXDevice& device) const {
  static constexpr std::pair<uint32_t, uint64_t> kPairs[] = {
      {kLXSpatialControlSameAccount, 1u << 7}, {kLXSpatialControlFamily, 1u << 8},
      {kLXSpatialControlSharedHome, 1u << 9},  {kLXSpatialControlFriends, 1u << 10},
      {kLXSpatialControlPaired, 1u << 11},
  };
  const uint32_t control = controlFlags();
  const uint64_t flags = device.deviceFlags();
  for (const auto& [bit, deviceBit] : kPairs) {
    if ((control & bit) && (flags & deviceBit)) return true;
  }
  return false;
}

// ---- Tokens ----

std::optional<platform::Value::Dictionary> LXSpatialInteractionSession::dictionaryWithTokenData(
    const Data& token, Ref<platform::Error>* error) {
  // Two failures are told apart by their text: bytes that do not decode carry the decoder's
  // status, and bytes that decode to something else than a dictionary give "Non-dict token". Both
  // use the same code, and `error` may be null.
  int32_t status = 0;
  platform::Value value = tolvane::packoraDecodeData(token, tolvane::kPackoraFlagMutableContainers, &status);
  if (status != 0) {
    if (error) *error = LXErrorF(kTokenErr, "Decode token failed: %@", std::to_string(status));
    return std::nullopt;
  }
  // Returned as a copy, because the pointer reaches into the local `value`, which is gone after
  // the return.
  if (const platform::Value::Dictionary* dict = value.dictionary()) return *dict;
  if (error) *error = LXErrorF(kTokenErr, "Non-dict token");
  return std::nullopt;
}

void LXSpatialInteractionSession::addPeerToken(const Data& token, TokenCompletion completion) {
  addPeerTokenUserInfo(token, std::nullopt, std::move(completion));
}

void LXSpatialInteractionSession::addPeerTokenUserInfo(const Data& token,
                                                       std::optional<platform::Value::Dictionary> userInfo,
                                                       TokenCompletion completion) {
  LX_PARAM_ASSERT(completion);  // without one the operation still runs
  // The token and user info are captured by value, so the work does not depend on the caller's
  // arguments staying alive. The lambda is mutable so that it can move its captures on.
  _submit([this, token, userInfo = std::move(userInfo), completion = std::move(completion)]() mutable {
    _addPeerToken(token, std::move(userInfo), std::move(completion));
  });
}

// Checks the token locally, records the peer under a new ID and then sends the request. The peer
// is stored before the reply, so a device event that comes early can already be matched; a failed
// reply takes it out again. Local failures and failed replies alike reach the completion as an
// error, and success as null.
void LXSpatialInteractionSession::_addPeerToken(const Data& token, std::optional<platform::Value::Dictionary> userInfo,
                                                TokenCompletion completion) {
  const auto& log = _log();
  auto fail = [&](const Ref<platform::Error>& error) {
    log.ulog(kLogLevelError, "### AddPeerToken failed: %@", error);
    if (completion) completion(error);
  };
  if (!_activateWasCalled()) return fail(LXErrorF(tolvane::kTolvaneNotPreparedErr, "Not activated"));
  // After invalidate nothing is sent, so no connection keeps a dead session alive.
  if (_invalidateCalled()) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
  Ref<platform::Error> error;
  std::optional<platform::Value::Dictionary> dict = dictionaryWithTokenData(token, &error);
  if (!dict) return fail(error);

  auto peer = LXSpatialInteractionPeerInfoClient::init();
  peer->setTokenData(token);
  peer->setUserInfo(std::move(userInfo));
  // The flags under "3" are optional: a missing key, a value that is no unsigned integer or one
  // above UINT32_MAX does not fail the token. A value of 0x100000000 is ignored, where a plain
  // cast would have turned it into 0.
  if (auto it = dict->find("3"); it != dict->end()) {
    if (auto flags = it->second.asUInt64(); flags && *flags <= UINT32_MAX) {
      peer->setUwbTokenFlags(static_cast<uint32_t>(*flags));
    }
  }
  // This ID ties later events to the peer: _ipcReceivedDeviceFound looks up the ID a device
  // carries in peers_. The same ID is sent again after a reactivation.
  const uint32_t peerID = LXIPCGetNextClientID();
  peer->setPeerID(peerID);
  peers_[peerID] = peer;
  log.ulog(kLogLevelInfo, "AddPeerToken start: %@, peerID 0x%X", maskedToken(token), peerID);

  IpcValue message = IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXSpatialMsgAddToken))},
                                               {kLXSpatialKeyToken, IpcValue::data(token)}});
  if (peerID) message.set(kLXSpatialKeyPeerID, IpcValue::uint64(peerID));
  // The reply handler holds this strong reference, so the session and its peer map are still there
  // when the answer comes. `this->` is needed because the local variable hides the method of the
  // same name.
  Ref<LXSpatialInteractionSession> self = this->self<LXSpatialInteractionSession>();
  _sendSessionRequest(std::move(message), LXAfterInvalidate::Fails,
                      [self, token, peerID, completion](const IpcValue&, const Ref<platform::Error>& replyError) {
                        const auto& log = self->_log();
                        if (replyError) {
                          log.ulog(kLogLevelError, "### AddPeerToken failed: %@, %@", maskedToken(token), replyError);
                          // Without this, _reAddPeerTokens would send the failed token again after
                          // an interruption.
                          self->peers_.erase(peerID);
                        } else {
                          log.ulog(kLogLevelInfo, "AddPeerToken success: %@", maskedToken(token));
                        }
                        if (completion) completion(replyError);
                      });
}

void LXSpatialInteractionSession::removePeerToken(const Data& token, TokenCompletion completion) {
  LX_PARAM_ASSERT(completion);  // without one the operation still runs
  _submit([this, token, completion = std::move(completion)]() mutable { _removePeerToken(token, std::move(completion)); });
}

// Looks the peer up by its token bytes, since the caller is not given the peer ID. A token added
// twice has two entries under different IDs, and one call removes just one of them.
void LXSpatialInteractionSession::_removePeerToken(const Data& token, TokenCompletion completion) {
  const auto& log = _log();
  auto fail = [&](const Ref<platform::Error>& error) {
    log.ulog(kLogLevelError, "### RemovePeerToken failed: %@, %@", maskedToken(token), error);
    if (completion) completion(error);
  };
  if (!_activateWasCalled()) return fail(LXErrorF(tolvane::kTolvaneNotPreparedErr, "Not activated"));
  if (_invalidateCalled()) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
  auto found = std::find_if(peers_.begin(), peers_.end(),
                            [&](const auto& entry) { return entry.second->tokenData() == token; });
  if (found == peers_.end()) return fail(LXErrorF(tolvane::kTolvaneNotFoundErr, "Token not found"));
  // Read before the erase, which makes `found` invalid.
  const uint32_t peerID = found->first;
  peers_.erase(found);  // at once, before the reply (kept as the daemon expects it)
  log.ulog(kLogLevelInfo, "RemovePeerToken start: %@, peerID 0x%X", maskedToken(token), peerID);
  // The request names the token alone, without the peer ID. If it fails, the error is logged and
  // passed on, but the peer is not put back, so a reactivation will not send it again.
  IpcValue message = IpcValue::makeDictionary(
      {{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXSpatialMsgRemoveToken))},
       {kLXSpatialKeyToken, IpcValue::data(token)}});
  Ref<LXSpatialInteractionSession> self = this->self<LXSpatialInteractionSession>();
  _sendSessionRequest(std::move(message), LXAfterInvalidate::Fails,
                      [self, token, completion](const IpcValue&, const Ref<platform::Error>& replyError) {
                        const auto& log = self->_log();
                        if (replyError) {
                          log.ulog(kLogLevelError, "### RemovePeerToken failed: %@, %@", maskedToken(token), replyError);
                        } else {
                          log.ulog(kLogLevelInfo, "RemovePeerToken success: %@", maskedToken(token));
                        }
                        if (completion) completion(replyError);
                      });
}

// Sends every peer still in the map again under its old ID, so that device events keep matching.
// Unlike in _addPeerToken, a failed reply is only logged: the entry stays and is sent again at the
// next reactivation.
void LXSpatialInteractionSession::_reAddPeerTokens() {
  Ref<LXSpatialInteractionSession> self = this->self<LXSpatialInteractionSession>();
  for (const auto& [peerID, peer] : peers_) {
    // Empty when the peer has no token. That value serves the log lines; the message gets the
    // token key only when there is a token.
    const Data token = peer->tokenData().value_or(Data{});
    _log().ulog(kLogLevelInfo, "Re-AddPeerToken start: %@, peerID 0x%X", maskedToken(token), peerID);
    IpcValue message = IpcValue::makeDictionary(
        {{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXSpatialMsgAddToken))}});
    if (peerID) message.set(kLXSpatialKeyPeerID, IpcValue::uint64(peerID));
    if (peer->tokenData()) message.set(kLXSpatialKeyToken, IpcValue::data(token));
    _sendSessionRequest(std::move(message), LXAfterInvalidate::Fails,
                        [self, token](const IpcValue&, const Ref<platform::Error>& error) {
                          self->_log().ulog(error ? kLogLevelError : kLogLevelInfo, "Re-AddPeerToken: %@, %@",
                                            maskedToken(token), error);
                        });
  }
}

// ---- Session points ----

Ref<platform::Error> LXSpatialInteractionSession::_readActivationReply(const IpcValue& reply) {
  // The reply is parsed into locals, and the lock is taken only to store the result, so decoding
  // devices does not hold up other threads. Null means success. The address is stored in any case;
  // a bad token leaves the old token and device map in place, while a bad device still lets the
  // new token in but keeps the old map.
  Bytes address;
  // The secondary address wins when both are present. With neither, `address` stays empty and
  // clears the stored one below.
  if (const Data* d = reply[kLXAdvertiserKeyAddressNonConnectableSecondary].asData()) address = *d;
  else if (const Data* n = reply[kLXAdvertiserKeyAddressNonConnectable].asData()) address = *n;
  Bytes token;
  Ref<platform::Error> error;
  const DecodeStatus tokenStatus = tolvane::decodeData(reply, kLXSpatialKeyToken, token, &error);
  std::optional<std::map<std::string, Ref<LXDevice>>> devices;
  // Tells a missing array, which keeps the old map, from an empty one, which clears it.
  bool devicesPresent = false;
  if (tokenStatus != DecodeStatus::Failed) {
    if (const IpcValue::Elements* array = reply[kLXSessionKeyDevices].asArray()) {
      devicesPresent = true;
      // The loop ends at the first bad element, and the error then keeps the devices read before
      // it from being stored: the list is taken whole or not at all.
      for (const IpcValue& element : *array) {
        Ref<LXDevice> device = LXDevice::initWithIPCObject(element, &error);
        if (!device) break;
        if (!device->identifier()) {
          error = LXErrorF(tolvane::kTolvaneNoIdentifierErr, "No device ID");
          break;
        }
        // Created with the first device, so it stays unset for an empty array. When two elements
        // share an identifier, the later one replaces the earlier.
        if (!devices) devices.emplace();
        (*devices)[*device->identifier()] = device;
      }
    }
  }
  platform::MutexLock guard(sessionLock_);
  advertisingAddressData_ = std::move(address);
  if (tokenStatus == DecodeStatus::Failed) return error;
  if (tokenStatus == DecodeStatus::Stored) tokenData_ = std::move(token);
  if (error) return error;
  if (devicesPresent) deviceMap_ = std::move(devices);  // an empty array leaves no map
  return nullptr;
}

// A first activation finds the flag clear and returns. After an interruption the token handler
// runs first, then the peers are sent again; the exchange reads and clears the flag in one step,
// so the round is not repeated by a later call.
void LXSpatialInteractionSession::_didActivate() {
  if (!reactivating_.exchange(false)) return;
  if (LXSessionHandler handler = tokenChangedHandler()) handler();
  _reAddPeerTokens();
}

// Only marks the session; the peers are sent again from _didActivate.
void LXSpatialInteractionSession::_interruptedAfterReactivate() {
  // Only an IPC session activates again; a direct one's side connection carries no "SpIn".
  if (mode() == LXSessionMode::IPC) reactivating_.store(true);
}

// Reports each device known so far as lost. The map is taken out before the handler runs, so a
// handler that calls discoveredDevices no longer sees these devices and does not meet a held lock.
void LXSpatialInteractionSession::_interruptedExtra() {
  std::optional<std::map<std::string, Ref<LXDevice>>> lost;
  {
    platform::MutexLock guard(sessionLock_);
    lost = std::move(deviceMap_);
    // Moving from an optional leaves it holding a moved-from map, so this reset is what marks the
    // map as absent.
    deviceMap_.reset();
  }
  if (!lost) return;
  if (LXDeviceHandler handler = deviceLostHandler()) {
    for (const auto& [id, device] : *lost) handler(device);
  }
}

// Otherwise the timeout could still fire after invalidation and change the rate of a session that
// is done.
void LXSpatialInteractionSession::_invalidateExtra() { _cancelRateTimer(nullptr); }

bool LXSpatialInteractionSession::_dispatchSessionEvent(std::string_view type, const IpcValue& message) {
  static constexpr auto kEvents = makeLXSessionEventTable(kEventRows);
  return kEvents.dispatch(*this, type, message);
}

// In direct mode the server gets this very object and not a decoded copy, so both sides work on
// the same fields under the same lock.
void LXSpatialInteractionSession::_directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) {
  server.activateLXSpatialInteractionSession(self<LXSpatialInteractionSession>(), std::move(completion));
}

void LXSpatialInteractionSession::_directInvalidate(LXDaemonServer& server, std::function<void()> completion) {
  server.invalidateLXSpatialInteractionSession(self<LXSpatialInteractionSession>(), std::move(completion));
}

// Handlers can capture objects that hold the session, and clearing them breaks such cycles. A
// handler added to the class has to be cleared here too; the base clears its own.
void LXSpatialInteractionSession::_clearHandlers() {
  advertisingAddressChangedHandler_.write(nullptr);
  idlecoreDataHandler_.write(nullptr);
  deviceFoundHandler_.write(nullptr);
  deviceLostHandler_.write(nullptr);
  measurementHandler_.write(nullptr);
  systemOverrideHandler_.write(nullptr);
  tokenChangedHandler_.write(nullptr);
  LXSessionBase::_clearHandlers();
}

// ---- Events ----

void LXSpatialInteractionSession::_ipcReceivedDeviceFound(const IpcValue& message) {
  // A device is reported on either of two grounds: it carries the ID of a peer that has a token
  // here, or it matches a requested group. With SameAccount requested, a device that has that flag
  // but an unknown peer ID passes and reaches the handler without token data.
  const auto& log = _log();
  Ref<LXDevice> device = _decodeDeviceEvent(message, "found");
  if (!device) return;
  auto it = peers_.find(device->spatialInteractionPeerID());
  Ref<LXSpatialInteractionPeerInfoClient> peer = it == peers_.end() ? nullptr : it->second;
  if ((!peer || !peer->tokenData()) && !matchesWithDevice(*device)) {
    log.ulog(kLogLevelInfo, "Ignoring device found: no token/system, %@", device);
    return;
  }
  // These three values come from the local peer record. They are written without a peer as well,
  // as nothing, nothing and 0, so that whatever the decoded device held is replaced.
  device->setSpatialInteractionTokenData(peer ? peer->tokenData() : std::nullopt);
  device->setSpatialInteractionUserInfo(peer ? peer->userInfo() : std::nullopt);
  device->setSpatialInteractionUWBTokenFlags(peer ? peer->uwbTokenFlags() : 0);
  if (!device->identifier()) {
    log.ulog(kLogLevelError, "### IPC device found no ID");
    return;
  }
  // Keeps the earlier device with this identifier until the lock is free, so that if this was its
  // last reference it is destroyed outside the lock. A device found again takes the old one's
  // place and is reported again.
  Ref<LXDevice> replaced;
  {
    platform::MutexLock guard(sessionLock_);
    if (!deviceMap_) deviceMap_.emplace();
    replaced = std::exchange((*deviceMap_)[*device->identifier()], device);
  }
  if (log.numericEnabled(kLogLevelChatty)) log.ulog(kLogLevelChatty, "Device found: %@", device);
  // The handler is called with the lock released, so it can call back into the session.
  if (LXDeviceHandler handler = deviceFoundHandler()) handler(device);
}

// The handler gets the device kept in the map and not the one decoded from the message, so the
// token and user info attached when it was found are still on it. A device that is not in the map,
// such as one ignored when found, is logged and not reported.
void LXSpatialInteractionSession::_ipcReceivedDeviceLost(const IpcValue& message) {
  const auto& log = _log();
  Ref<LXDevice> device = _decodeDeviceEvent(message, "lost");
  if (!device) return;
  if (!device->identifier()) {
    log.ulog(kLogLevelError, "### IPC device lost no ID: %@", device);
    return;
  }
  Ref<LXDevice> stored;
  {
    platform::MutexLock guard(sessionLock_);
    if (deviceMap_) {
      if (auto it = deviceMap_->find(*device->identifier()); it != deviceMap_->end()) {
        stored = std::move(it->second);
        deviceMap_->erase(it);
      }
    }
  }
  if (!stored) {
    log.ulog(kLogLevelError, "### IPC device lost not found: %@", device);
    return;
  }
  if (log.numericEnabled(kLogLevelChatty)) log.ulog(kLogLevelChatty, "Device lost: %@", stored);
  if (LXDeviceHandler handler = deviceLostHandler()) handler(stored);
}

// A flag in the message says which of the two address keys to read; without the flag it is the
// plain non-connectable one. A message without that address clears the stored one, and the handler
// is still called.
void LXSpatialInteractionSession::_ipcReceivedAddressChanged(const IpcValue& message) {
  const bool secondary = message[kLXSpatialKeyUseSecondary].asBool().value_or(false);
  const Data* data = message[secondary ? kLXAdvertiserKeyAddressNonConnectableSecondary
                                       : kLXAdvertiserKeyAddressNonConnectable]
                         .asData();
  Bytes address = data ? Bytes(*data) : std::nullopt;
  {
    platform::MutexLock guard(sessionLock_);
    advertisingAddressData_ = address;
  }
  _log().ulog(kLogLevelInfo, "Advertising address changed: %@",
              address ? tolvane::printHardwareAddress(*address) : std::string("(null)"));
  if (LXSessionHandler handler = advertisingAddressChangedHandler()) handler();
}

void LXSpatialInteractionSession::_ipcReceivedIdlecoreData(const IpcValue& message) {
  if (!message.isDictionary()) {
    _log().ulog(kLogLevelError, "### IPC Idlecore data bad type");
    return;
  }
  Data data;
  Ref<platform::Error> error;
  if (tolvane::decodeData(message, kLXSpatialKeyIdlecoreData, data, &error) != DecodeStatus::Stored) {
    // A missing key leaves `error` null, so one is made for the log line; a key that failed to
    // decode keeps the decoder's own error.
    if (!error) error = LXErrorF(tolvane::kTolvaneNotFoundErr, "No Idlecore data");
    _log().ulog(kLogLevelError, "### IPC Idlecore data decode failed: %@", error);
    return;
  }
  // The data is not kept in the session: with no handler set, it is dropped.
  if (DataHandler handler = idlecoreDataHandler()) handler(data);
}

void LXSpatialInteractionSession::_ipcReceivedSystemOverrideChanged(const IpcValue& message) {
  const std::optional<LXSystemOverride> change = LXDecodeSystemOverride(message);
  if (!change) {
    _log().ulog(kLogLevelError, "### IPC system override changed bad type");
    return;
  }
  {
    // Rate and flags change in one locked step, so a description never shows the new rate with the
    // old flags. A message that does not decode has returned above and changes neither.
    platform::MutexLock guard(sessionLock_);
    scanRateOverride_ = change->scanRate;
    systemOverrideFlags_ = change->flags;
  }
  if (LXSessionHandler handler = systemOverrideHandler()) handler();
}

// ---- Daemon side ----

bool LXSpatialInteractionSession::updateWithSession(const Ref<LXSpatialInteractionSession>& other) {
  if (!other) return false;
  struct Merged {
    LXAdvertiseRate rate;
    uint32_t control;
    int8_t hint;
    uint8_t order;
    Ref<LXSpatialInteractionFilter> filter;
    Bytes presence;
    int32_t scan, scanScreenOff;
    Bytes uwb;
  };
  // The other session's settings are copied out under its lock, then merged under this one's, so
  // the two locks are never held together. Two sessions merging into each other on different
  // threads cannot deadlock, and a session passed to itself is not locked twice.
  Merged o;
  {
    const LXSpatialInteractionSession& s = *other;
    platform::MutexLock guard(s.sessionLock_);
    // The values are matched to the members of Merged by position, so both lists must keep the
    // same order.
    o = Merged{s.advertiseRate_, s.controlFlags_,   s.bleRSSIThresholdHint_, s.bleRSSIThresholdOrder_, s.filter_,
               s.presenceConfigData_, s.scanRate_, s.scanRateScreenOff_,    s.uwbConfigData_};
  }
  const auto& log = _log();
  LXSessionMergeChanges c;
  c.print = log.numericEnabled(kLogLevelInfo);
  auto same = [](const auto& a, const auto& b) { return _sameValue(a, b); };
  // Filters are compared by content, as a decoded copy brings a new filter object each time and
  // comparing references alone would report a change on every update. A filter on one side only is
  // a change.
  auto sameFilter = [](const Ref<LXSpatialInteractionFilter>& a, const Ref<LXSpatialInteractionFilter>& b) {
    return a == b || (a && b && a->isEqual(*b));
  };
  auto number = [](auto v) { return std::to_string(v); };
  {
    // Only the settings listed here are merged. Others that travel in the table, such as the scan
    // rate override and the client key, keep this session's values. A value the newer copy lacks
    // is taken over as well and so clears the one here.
    platform::MutexLock guard(sessionLock_);
    c.merge("advertiseRate", advertiseRate_, o.rate, same,
            [](LXAdvertiseRate v) { return std::string(advertiseRateName(v)); });
    c.merge("controlFlags", controlFlags_, o.control, same, controlFlagsText);
    c.merge("bleRSSIThresholdHint", bleRSSIThresholdHint_, o.hint, same, number);
    c.merge("bleRSSIOrder", bleRSSIThresholdOrder_, o.order, same, orderText);
    c.merge("filter", filter_, o.filter, sameFilter, [](const Ref<LXSpatialInteractionFilter>& f) {
      return f ? f->description() : std::string("(null)");
    });
    c.merge("presenceConfigData", presenceConfigData_, o.presence, same, bytesText);
    c.merge("scanRate", scanRate_, o.scan, same, [](int32_t v) { return std::string(LXScanRateToString(v)); });
    c.merge("scanRateScreenOff", scanRateScreenOff_, o.scanScreenOff, same,
            [](int32_t v) { return std::string(LXScanRateToString(v)); });
    c.merge("uwbConfigData", uwbConfigData_, o.uwb, same, bytesText);
  }
  if (c.changed) {
    if (c.print) log.ulog(kLogLevelInfo, "%@ changed: %@", description(), c.text);
  } else if (log.numericEnabled(tolvane::kLogLevelVerbose)) {
    log.ulog(tolvane::kLogLevelVerbose, "%@ unchanged", description());
  }
  // True when at least one merged setting differed, whether or not a line was logged.
  return c.changed;
}
