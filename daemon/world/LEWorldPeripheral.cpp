// The peripheral-role side of the LE world: local databases of peripheral-manager clients,
// simulated remote centrals, value updates and their token.
#include <algorithm>
#include <array>
#include <utility>

#include <luxwire/core/LXIpcConnection.h>
#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXMutableCharacteristic.h>
#include <luxwire/platform/thread/Mutex.h>
#include "tolvane/Printers.h"

namespace lxdaemon {

using platform::Data;
using platform::IpcValue;
using platform::Value;

namespace {

constexpr int64_t kResultInvalidParameters = 3;

// Usage statistics the world reports for message 225.
constexpr int64_t kUsageLePercent = 12;
constexpr int64_t kUsageClPercent = 3;

// Services take the 2-byte or 16-byte form; characteristics and descriptors may use 4 bytes as
// well.
bool validUUIDLength(const Data& uuid, bool serviceWidth) {
  if (serviceWidth) return uuid.size() == 2 || uuid.size() == 16;
  return uuid.size() == 2 || uuid.size() == 4 || uuid.size() == 16;
}

std::string hex(const Data& bytes) { return tolvane::printHex(bytes, tolvane::kHexNoLimit); }

}  // namespace

// ---- Frames from peripheral-manager clients --------------------------------------------------

std::optional<LocalService> LEWorld::parseServiceForm(const Client& client, const IpcValue& form,
                                                      int64_t* refusal) {
  *refusal = kResultInvalidParameters;
  // Services and characteristics share one id space per client, so the ids of both are collected.
  // Each early return below leaves the refusal set above in place; it is cleared once the whole
  // form has passed.
  std::set<uint64_t> used;
  for (const auto& service : client.database) {
    used.insert(service.id);
    for (const auto& c : service.characteristics) used.insert(c.id);
  }
  // Claims an id for the new form. Since insert fails on a repeat, this catches a clash with the
  // database and one inside the form: with service 1 published, a form with service 3 and two
  // characteristics numbered 4 is refused at the second 4.
  auto takeID = [&](const IpcValue& v) -> std::optional<uint64_t> {
    auto id = v.integerAsUInt64();
    if (!id || *id == 0 || !used.insert(*id).second) return std::nullopt;
    return id;
  };

  LocalService service;
  auto id = takeID(form[kLXMsgArgAttributeID]);
  const Data* uuid = form[kLXMsgArgUUID].asData();
  auto primary = form[kLXMsgArgType].integerAsInt64();
  const IpcValue::Elements* included = form[kLXMsgArgAttributeIDs].asArray();
  const IpcValue::Elements* characteristics = form[kLXMsgArgCharacteristics].asArray();
  // Presence is checked for all fields before one is dereferenced. The two lists have no minimum
  // length here.
  if (!id || !uuid || !validUUIDLength(*uuid, true) || !primary || !included || !characteristics) return std::nullopt;
  service.id = *id;
  service.uuid = *uuid;
  service.primary = *primary != 0;
  // An included service must already be in this client's database, so it has to be added first. A
  // service cannot include itself, since its own id is new and not stored yet.
  for (const IpcValue& inc : *included) {
    auto incID = inc.integerAsUInt64();
    const bool published = incID && std::any_of(client.database.begin(), client.database.end(),
                                                [&](const LocalService& s) { return s.id == *incID; });
    if (!published) return std::nullopt;
    service.includedServices.push_back(*incID);
  }
  for (const IpcValue& c : *characteristics) {
    LocalCharacteristic characteristic;
    auto cid = takeID(c[kLXMsgArgAttributeID]);
    const Data* cuuid = c[kLXMsgArgUUID].asData();
    auto properties = c[kLXMsgArgCharacteristicProperties].integerAsUInt64();
    auto permissions = c[kLXMsgArgAttributePermissions].integerAsUInt64();
    const IpcValue* value = c.get(kLXMsgArgData);
    const IpcValue::Elements* descriptors = c[kLXMsgArgDescriptors].asArray();
    // The cached value travels as bytes or as the null value, never left out.
    const bool valueKind = value && (value->isNull() || value->asData());
    // One bad characteristic refuses the whole form. Nothing has been written to the client by
    // then, so there is nothing to undo.
    if (!cid || !cuuid || !validUUIDLength(*cuuid, false) || !properties || !permissions || !valueKind || !descriptors)
      return std::nullopt;
    characteristic.id = *cid;
    characteristic.uuid = *cuuid;
    characteristic.properties = *properties;
    characteristic.permissions = *permissions;
    // A null value passes the check above but leaves characteristic.value as constructed, which
    // keeps it apart from bytes that were sent.
    if (const Data* bytes = value->asData()) characteristic.value = *bytes;
    for (const IpcValue& d : *descriptors) {
      LocalDescriptor descriptor;
      const Data* duuid = d[kLXMsgArgUUID].asData();
      // Descriptors have no id of their own here, so a form that gives one is refused instead of
      // having the id ignored.
      if (!duuid || !validUUIDLength(*duuid, false) || d.contains(kLXMsgArgAttributeID)) return std::nullopt;
      descriptor.uuid = *duuid;
      // Unlike a characteristic's value, a descriptor's may be left out. If present it has to be
      // bytes or text; another kind refuses the form.
      if (const IpcValue* dv = d.get(kLXMsgArgData)) {
        if (const Data* bytes = dv->asData()) descriptor.value = Value(*bytes);
        else if (const std::string* text = dv->asString()) descriptor.value = Value(*text);
        else return std::nullopt;
      }
      characteristic.descriptors.push_back(std::move(descriptor));
    }
    service.characteristics.push_back(std::move(characteristic));
  }
  *refusal = 0;
  return service;
}

namespace {

constexpr int64_t kResultAlreadyAdvertising = 122;
constexpr int64_t kResultNotAdvertising = 123;
// The dynamic range of LE PSMs the world hands out for a publish with PSM 0.
constexpr uint16_t kFirstDynamicPSM = 0x80;
// Both ends are handed out, which gives 128 dynamic PSMs shared by all clients.
constexpr uint16_t kLastDynamicPSM = 0xFF;
constexpr std::array<uint8_t, 16> kStandInIdentityIRK{0x3D, 0x91, 0x0C, 0xE7, 0x52, 0xA8, 0x16, 0xFB,
                                                      0x49, 0x2E, 0xB0, 0x75, 0xC4, 0x08, 0x6A, 0xD3};

// The three advertising addresses and their types the world reports (65).
Value::Dictionary advertisingAddresses() {
  // The three addresses are constant and differ in their last byte alone, 02 to 04, so each client
  // is told the same ones.
  return {{kLXConnectableAdvertisingAddress, Value(Data{0x5A, 0x1E, 0x00, 0x00, 0x00, 0x02})},
          {kLXConnectableAdvertisingAddressType, Value(1)},
          {kLXNonConnectableAdvertisingAddress, Value(Data{0x5A, 0x1E, 0x00, 0x00, 0x00, 0x03})},
          {kLXNonConnectableAdvertisingAddressType, Value(1)},
          {kLXNonConnectableSecondaryAdvertisingAddress, Value(Data{0x5A, 0x1E, 0x00, 0x00, 0x00, 0x04})},
          {kLXNonConnectableSecondaryAdvertisingAddressType, Value(1)}};
}

}  // namespace

// Handles one frame and returns false just for an id without a case. args refers into the received
// message, so whatever outlives the call is copied. State changes under mutex_ and pushes follow
// after its release; pushTo takes that lock itself.
bool LEWorld::handlePeripheralFrame(StandInDaemon& daemon, const ReceivedFrame& received, uint16_t msgId) {
  const uint64_t clientId = received.clientId;
  const IpcValue& args = received.message[kLXMsgArgs];
  switch (msgId) {
    case kLXMsgIdAddService: {
      std::optional<LocalService> published;
      int64_t result = 0;
      {
        platform::MutexLock lock(mutex_);
        // Stored before parsing, so receivedServiceForms also shows the forms that get refused.
        serviceForms_.push_back(args);
        Client& client = clients_[clientId];
        auto service = parseServiceForm(client, args, &result);
        // The configured result applies to well-formed forms alone. With addServiceResult_ at 5, a
        // good form reports 5 and is not stored, while a malformed one still reports 3.
        if (service && addServiceResult_ != 0) result = addServiceResult_;
        if (service && result == 0) {
          // The database gets its copy before the move empties service. The second copy lets the
          // scenario work without holding the lock.
          client.database.push_back(*service);
          published = std::move(service);
        }
      }
      // Sent for success and refusal alike, with the id as the client gave it. It goes out before
      // the scenario is queued, so the client is told of the service before the central asks about
      // it.
      daemon.push(clientId, LXManagerFrame::make(kLXMsgIdServiceAdded, {{kLXMsgArgAttributeID, LXIpcCreateObObjectWithIpcObject(args[kLXMsgArgAttributeID])},
                                                         {kLXMsgArgResult, Value(result)}}));
      if (published && options_.scenarioCentral) {
        std::weak_ptr<LEWorld> weak = weak_from_this();
        // runScenario blocks while it waits for answers that this method stores, so it runs on the
        // queue and not inside this call. The weak pointer lets the world go away while the work
        // is queued; the service is captured by value.
        centralQueue_->async([weak, clientId, service = *published] {
          if (auto world = weak.lock()) world->runScenario(clientId, service);
        });
      }
      return true;
    }
    case kLXMsgIdRemoveService: {
      auto id = args[kLXMsgArgAttributeID].integerAsUInt64();
      platform::MutexLock lock(mutex_);
      auto& database = clients_[clientId].database;
      // A frame without a usable id matches no service and removes nothing. The ids of a removed
      // service are free again, since parseServiceForm collects them from the database.
      std::erase_if(database, [&](const LocalService& s) { return id && s.id == *id; });
      return true;
    }
    case kLXMsgIdRemoveAllServices: {
      platform::MutexLock lock(mutex_);
      clients_[clientId].database.clear();
      return true;
    }
    case kLXMsgIdRespondToRequest: {
      ATTAnswer answer;
      answer.answered = true;
      // Missing numbers get defaults: transaction 0 and result -1, so an answer without a result
      // is not taken for success, which is 0.
      answer.transactionID = args[kLXMsgArgTransactionID].integerAsUInt64().value_or(0);
      answer.result = args[kLXMsgArgResult].integerAsInt64().value_or(-1);
      if (const Data* bytes = args[kLXMsgArgData].asData()) answer.value = *bytes;
      answer.attributeID = args[kLXMsgArgAttributeID].integerAsUInt64();
      {
        platform::MutexLock lock(mutex_);
        // Filed under its transaction, so answers may arrive in another order than the requests. A
        // second answer to the same transaction replaces the first.
        clients_[clientId].answers[answer.transactionID] = answer;
      }
      // Wakes waitForAnswer, which looks for its own transaction again under mutex_. Without this
      // a waiter could sleep on although its answer is stored.
      changed_.notify_all();
      return true;
    }
    case kLXMsgIdUpdateValue: {
      ValueUpdate update;
      update.attributeID = args[kLXMsgArgAttributeID].integerAsUInt64().value_or(0);
      if (const Data* bytes = args[kLXMsgArgData].asData()) update.value = *bytes;
      // A list of centrals addresses the update to them; with an empty list, valuesReceivedBy
      // counts it for the subscribers of the attribute.
      if (const IpcValue::Elements* centrals = args[kLXMsgArgUUIDs].asArray())
        for (const IpcValue& c : *centrals)
          if (const platform::Uuid* u = c.asUuid()) update.centrals.push_back(*u);
      std::optional<Duration> transmit;
      {
        platform::MutexLock lock(mutex_);
        clients_[clientId].updates.push_back(std::move(update));
        // Copied under the lock, as setUpdateTransmitTime may change it meanwhile. The later steps
        // then use one consistent value.
        transmit = updateTransmitTime_;
      }
      changed_.notify_all();
      // Without a transmit time the token is kept back until giveBackUpdateToken is called from
      // outside.
      if (transmit) {
        std::weak_ptr<LEWorld> weak = weak_from_this();
        auto giveBack = [weak, clientId] {
          if (auto world = weak.lock()) world->giveBackUpdateToken(clientId);
        };
        // A zero time returns the token within this call, which works because the lock above is
        // already released. A longer time goes through the queue, where the weak pointer covers a
        // world that has ended.
        if (transmit->count() == 0) giveBack();
        else centralQueue_->asyncAfter(*transmit, giveBack);
      }
      return true;
    }
    case kLXMsgIdPublishL2CAPChannel: {
      const Value converted = LXIpcCreateObObjectWithIpcObject(args);
      const Value::Dictionary options = converted.dictionary() ? *converted.dictionary() : Value::Dictionary{};
      auto psm = static_cast<uint16_t>(LXIntegerBits(LXArg(options, kLXMsgArgPSM)) & 0xFFFF);
      int64_t result = kLXResultSuccess;
      {
        platform::MutexLock lock(mutex_);
        // PSM 0 asks for a free one. With 0x80 and 0x81 taken the loop settles on 0x82 and stops,
        // as psm is no longer 0. With the range full psm stays 0 and the publish fails.
        if (psm == 0) {
          // The first free dynamic LE PSM.
          for (uint16_t candidate = kFirstDynamicPSM; candidate <= kLastDynamicPSM && psm == 0; ++candidate)
            if (!published_.count(candidate)) psm = candidate;
          if (psm == 0) result = kLXResultL2CAPInvalidPSM;
        } else if (published_.count(psm)) {
          result = kLXResultL2CAPInvalidPSM;  // taken by this or another client
        }
        // The lock is held from the search to this entry, so two clients cannot be given the same
        // PSM.
        if (result == kLXResultSuccess) {
          const Value::Dictionary* channelOptions = LXArg(options, kLXMsgArgOptions).dictionary();
          published_[psm] = Published{clientId, LXArg(options, kLXMsgArgRequiresEncryption).asBool().value_or(false),
                                      channelOptions ? *channelOptions : Value::Dictionary{}};
        }
      }
      // On failure the notice carries the PSM that was asked for, or 0 when no dynamic one was
      // free.
      daemon.push(clientId, LXManagerFrame::make(kLXMsgIdL2CAPChannelPublished,
                                                 {{kLXMsgArgPSM, Value(psm)}, {kLXMsgArgResult, Value(result)}}));
      return true;
    }
    case kLXMsgIdSetTemporaryLTK: {
      const Value converted = LXIpcCreateObObjectWithIpcObject(args);
      const Value::Dictionary options = converted.dictionary() ? *converted.dictionary() : Value::Dictionary{};
      const Data* key = LXArg(options, kLXGlobalTemporaryLTK).data();
      platform::MutexLock lock(mutex_);
      // A frame without key bytes leaves an earlier key in place; clearing it takes the remove
      // message.
      if (key) clients_[clientId].temporaryLTK = *key;
      return true;
    }
    case kLXMsgIdRemoveTemporaryLTK: {
      platform::MutexLock lock(mutex_);
      clients_[clientId].temporaryLTK.reset();
      return true;
    }
    case kLXMsgIdUnpublishL2CAPChannel: {
      // A missing PSM reads as 0. Publishing never stores 0, so that ends in the invalid-PSM
      // result below.
      const auto psm = static_cast<uint16_t>(args[kLXMsgArgPSM].integerAsUInt64().value_or(0) & 0xFFFF);
      bool found = false;
      {
        platform::MutexLock lock(mutex_);
        auto it = published_.find(psm);
        // A client can withdraw its own channel only. Another client's PSM gets the same result as
        // one that is not published.
        found = it != published_.end() && it->second.client == clientId;
        if (found) published_.erase(it);
      }
      daemon.push(clientId, LXManagerFrame::make(kLXMsgIdL2CAPChannelUnpublished,
                                                 {{kLXMsgArgPSM, Value(psm)},
                                                  {kLXMsgArgResult, Value(found ? kLXResultSuccess : kLXResultL2CAPInvalidPSM)}}));
      return true;
    }
    case kLXMsgIdUsageStatistics: {
      // The figures, time stamp included, are constants, so repeated requests get equal replies.
      if (received.wantsReply)
        daemon.reply(received, IpcValue::makeDictionary({
                                   {kLXUsageStatsLePercent, IpcValue::int64(kUsageLePercent)},
                                   {kLXUsageStatsClPercent, IpcValue::int64(kUsageClPercent)},
                                   {kLXUsageStatsIsAudioStreaming, IpcValue::boolean(false)},
                                   {kLXUsageStatsTimeStampNsMonotonic, IpcValue::int64(123456789)},
                                   {"kLXUsageStatsExtra", IpcValue::int64(1)},
                               }));
      return true;
    }
    case kLXMsgIdStartAdvertising: {
      int64_t result = 0;
      {
        platform::MutexLock lock(mutex_);
        Client& client = clients_[clientId];
        // Already advertising comes before the configured result: a second start reports 122 and
        // keeps the first advertisement. A configured failure leaves the client not advertising,
        // so it may try again.
        result = client.advertising ? kResultAlreadyAdvertising : advertisingStartResult_;
        if (result == 0) {
          client.advertising = true;
          const Value data = LXIpcCreateObObjectWithIpcObject(args);
          client.advertisement = data.dictionary() ? *data.dictionary() : Value::Dictionary{};
        }
      }
      // The addresses go first, so a client told of the start already knows them.
      if (result == 0) daemon.push(clientId, LXManagerFrame::make(kLXMsgIdAdvertisingAddressChanged, advertisingAddresses()));
      daemon.push(clientId, LXManagerFrame::make(kLXMsgIdAdvertisingStarted, {{kLXMsgArgResult, Value(result)}}));
      return true;
    }
    case kLXMsgIdStopAdvertising: {
      bool was = false;
      {
        platform::MutexLock lock(mutex_);
        // Reads the old flag and clears it in one step. A stop without a start, or a second stop,
        // reports 123.
        was = std::exchange(clients_[clientId].advertising, false);
      }
      daemon.push(clientId, LXManagerFrame::make(kLXMsgIdAdvertisingStopped,
                                                 {{kLXMsgArgResult, Value(was ? 0 : kResultNotAdvertising)}}));
      return true;
    }
    // No state is kept for periodic advertising, so both messages report success in whatever order
    // they come.
    case kLXMsgIdStartPeriodicAdvertising:
    case kLXMsgIdStopPeriodicAdvertising:
      daemon.push(clientId, LXManagerFrame::make(msgId == kLXMsgIdStartPeriodicAdvertising ? kLXMsgIdPeriodicAdvertisingStarted
                                                                                           : kLXMsgIdPeriodicAdvertisingStopped,
                                                 {{kLXMsgArgResult, Value(0)}}));
      return true;
    case kLXMsgIdMultipleAdvertisingSupport:
      if (received.wantsReply) daemon.reply(received, IpcValue::makeDictionary({{kLXMsgArgData, IpcValue::boolean(true)}}));
      return true;
    case kLXMsgIdRequestStableAddress:
    case kLXMsgIdAddressRotationState:
      if (received.wantsReply)
        daemon.reply(received, IpcValue::makeDictionary({{kLXMsgArgResult, IpcValue::int64(0)},
                                                         {"kLXMsgArgAddressRotationEnabled", IpcValue::boolean(true)}}));
      return true;
    case kLXMsgIdGetNonConnectableIdentity:
      // A fixed stand-in identity key: it is key material, so the world never logs it.
      if (received.wantsReply)
        daemon.reply(received, IpcValue::makeDictionary(
                                   {{kLXMsgArgIdentityIRK, IpcValue::data(Data(kStandInIdentityIRK.begin(), kStandInIdentityIRK.end()))},
                                    {kLXMsgArgIdentityAddress, IpcValue::string("5A:1E:00:00:00:01")}}));
      return true;
    case kLXMsgIdRefreshNonConnectableIdentity:
    case kLXMsgIdOverrideLocalAddress:
    case kLXMsgIdIncomingAddress:
    case kLXMsgIdSetDesiredConnectionLatency: return true;  // recorded by the frame count
    default: return false;
  }
}

// Returns a copy, so the caller can read it without the lock. An unknown client and a message that
// was not seen both give an empty list.
std::vector<IpcValue> LEWorld::receivedArgs(uint64_t client, uint16_t msgId) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return {};
  auto frames = it->second.frameArgs.find(msgId);
  return frames == it->second.frameArgs.end() ? std::vector<IpcValue>{} : frames->second;
}

// Stays in force for later starts until it is set again; 0 lets them succeed.
void LEWorld::setAdvertisingStartResult(int64_t result) {
  platform::MutexLock lock(mutex_);
  advertisingStartResult_ = result;
}

bool LEWorld::isAdvertising(uint64_t client) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(client);
  return it != clients_.end() && it->second.advertising;
}

// ---- Test and example API --------------------------------------------------------------------

std::optional<uint64_t> LEWorld::waitForPeripheralClient(Duration timeout, uint64_t after) {
  // Looks for a checked-in peripheral client with an id above after. Passing the last id found
  // waits for a further one: with clients 3 and 5 both peripheral, after 3 gives 5, and after 5
  // keeps waiting. A timeout gives nullopt.
  platform::UniqueLock lock(mutex_);
  std::optional<uint64_t> found;
  platform::waitFor(changed_, lock, timeout, [&]() LX_REQUIRES(mutex_) {
    for (const auto& [id, client] : clients_)
      if (id > after && client.checkedIn && client.sessionType == LXManagerSessionTypePeripheral) {
        found = id;
        return true;
      }
    return false;
  });
  return found;
}

// Compares with the running total, not with frames that arrive from now on. If two were handled
// before the call, a count of 2 is met at once and 3 waits for one more.
bool LEWorld::waitForFrames(uint64_t client, uint16_t msgId, size_t count, Duration timeout) const {
  platform::UniqueLock lock(mutex_);
  return platform::waitFor(changed_, lock, timeout, [&]() LX_REQUIRES(mutex_) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return false;
    auto n = it->second.framesHandled.find(msgId);
    return n != it->second.framesHandled.end() && n->second >= count;
  });
}

// A snapshot: later additions and removals do not show in it, and an unknown client gives an empty
// list.
std::vector<LocalService> LEWorld::database(uint64_t client) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(client);
  return it == clients_.end() ? std::vector<LocalService>{} : it->second.database;
}

void LEWorld::setAddServiceResult(int64_t result) {
  platform::MutexLock lock(mutex_);
  addServiceResult_ = result;
}

// Holds the forms of all clients together in order of arrival, refused ones included.
std::vector<IpcValue> LEWorld::receivedServiceForms() const {
  platform::MutexLock lock(mutex_);
  return serviceForms_;
}

// Callers must not hold mutex_, which is taken here to read daemon_. The shared pointer keeps the
// daemon alive through the push, made after the lock is released. If the daemon is already gone
// the message is dropped.
void LEWorld::pushTo(uint64_t client, const IpcValue& message) {
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
  }
  if (daemon) daemon->push(client, message);
}

// The arguments common to the frames about a central; callers add their own to the returned
// dictionary.
Value::Dictionary LEWorld::centralInfo(const SimulatedCentral& central) const {
  return {{kLXMsgArgDeviceUUID, Value(central.identifier)}, {kLXMsgArgATTMTU, Value(central.mtu)}};
}

// One counter serves all clients, so no two requests of this world share a transaction id.
uint64_t LEWorld::nextTransaction() {
  platform::MutexLock lock(mutex_);
  return ++transactionID_;
}

uint64_t LEWorld::lastTransactionID() const {
  platform::MutexLock lock(mutex_);
  return transactionID_;
}

// Looks once and does not wait. With nothing stored it returns an ATTAnswer as constructed, whose
// transaction id is not filled in.
ATTAnswer LEWorld::answerFor(uint64_t client, uint64_t transactionID) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(client);
  if (it == clients_.end()) return {};
  auto answer = it->second.answers.find(transactionID);
  return answer == it->second.answers.end() ? ATTAnswer{} : answer->second;
}

// Answers are kept by transaction, so one that came in before the wait began is found too. The
// copy is made inside the predicate, while the lock protects the map.
ATTAnswer LEWorld::waitForAnswer(uint64_t client, uint64_t transactionID, Duration timeout) const {
  platform::UniqueLock lock(mutex_);
  ATTAnswer found;
  platform::waitFor(changed_, lock, timeout, [&]() LX_REQUIRES(mutex_) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return false;
    auto answer = it->second.answers.find(transactionID);
    if (answer == it->second.answers.end()) return false;
    found = answer->second;
    return true;
  });
  // After a timeout the result still names its transaction, so the caller can tell which request
  // went unanswered.
  if (!found.answered) found.transactionID = transactionID;
  return found;
}

void LEWorld::connectCentral(uint64_t client, const SimulatedCentral& central, const std::vector<Data>& serviceUUIDs) {
  Value::Array uuids;
  for (const Data& u : serviceUUIDs) uuids.emplace_back(u);
  Value::Dictionary info = centralInfo(central);
  info.emplace(kLXMsgArgUUIDs, Value(std::move(uuids)));
  {
    platform::MutexLock lock(mutex_);
    // Recorded in a scope of its own, since each pushTo below takes mutex_ again.
    clients_[client].connectedCentrals.insert(central.identifier);
  }
  pushTo(client, LXManagerFrame::make(kLXMsgIdCentralConnectedWithServices, info));
  pushTo(client, LXManagerFrame::make(kLXMsgIdPeerMTUChanged, centralInfo(central)));
}

// Sends the request and returns at once. The id it returns is the key for waitForAnswer or
// answerFor.
uint64_t LEWorld::sendReadRequest(uint64_t client, const SimulatedCentral& central, uint64_t attributeID,
                                  uint64_t offset) {
  const uint64_t transaction = nextTransaction();
  Value::Dictionary args = centralInfo(central);
  args.emplace(kLXMsgArgTransactionID, Value(transaction));
  args.emplace(kLXMsgArgAttributeID, Value(attributeID));
  args.emplace(kLXMsgArgOffset, Value(offset));
  pushTo(client, LXManagerFrame::make(kLXMsgIdReadRequest, args));
  return transaction;
}

ATTAnswer LEWorld::readValue(uint64_t client, const SimulatedCentral& central, uint64_t attributeID, uint64_t offset,
                             Duration timeout) {
  return waitForAnswer(client, sendReadRequest(client, central, attributeID, offset), timeout);
}

std::optional<Data> LEWorld::readLongValue(uint64_t client, const SimulatedCentral& central, uint64_t attributeID,
                                           Duration timeout, std::vector<ATTAnswer>* pieces) {
  // A read response spends one byte of the MTU on its opcode. MTU 23 gives pieces of 22, so a
  // 50-byte value arrives as 22, 22 and 6. The floor of 1 matters: with a length of 0 no piece
  // would be short and the loop would not end.
  const uint64_t pieceLength = central.mtu > 1 ? central.mtu - 1 : 1;
  Data joined;
  for (;;) {
    // The bytes joined so far give the next offset. The timeout applies to each piece, so a long
    // value may take several times as long.
    ATTAnswer answer = readValue(client, central, attributeID, joined.size(), timeout);
    if (pieces) pieces->push_back(answer);
    // A refused or missing piece gives up the whole value, even after good ones. The failed answer
    // is already in pieces, where a caller can find the reason.
    if (!answer.answered || answer.result != 0) return std::nullopt;
    const Data piece = answer.value.value_or(Data{});
    joined.insert(joined.end(), piece.begin(), piece.end());
    // A short piece is the last. A 44-byte value at MTU 23 fills two pieces exactly, so a third
    // read at offset 44 has to return no bytes to end it.
    if (piece.size() < pieceLength) return joined;
  }
}

ATTAnswer LEWorld::write(uint64_t client, const SimulatedCentral& central, const std::vector<SimulatedWrite>& writes,
                         Duration timeout) {
  const uint64_t transaction = nextTransaction();
  Value::Array list;
  bool wantsAnswer = false;
  for (const SimulatedWrite& w : writes) {
    list.emplace_back(Value::Dictionary{{kLXMsgArgAttributeID, Value(w.attributeID)},
                                        {kLXMsgArgOffset, Value(w.offset)},
                                        {kLXMsgArgData, Value(w.data)},
                                        {kLXMsgArgIgnoreResponse, Value(w.ignoreResponse)}});
    // One write that wants a response is enough to make the whole frame wait, because the list
    // shares a single transaction.
    wantsAnswer = wantsAnswer || !w.ignoreResponse;
  }
  Value::Dictionary args = centralInfo(central);
  args.emplace(kLXMsgArgTransactionID, Value(transaction));
  args.emplace(kLXMsgArgATTWrites, Value(std::move(list)));
  pushTo(client, LXManagerFrame::make(kLXMsgIdWriteRequests, args));
  // Nothing will be answered, so waiting would just use up the timeout. The transaction id is
  // still returned.
  if (!wantsAnswer) {
    ATTAnswer none;
    none.transactionID = transaction;
    return none;
  }
  return waitForAnswer(client, transaction, timeout);
}

ATTAnswer LEWorld::writeLongValue(uint64_t client, const SimulatedCentral& central, uint64_t attributeID,
                                  const Data& data, Duration timeout) {
  // A prepared write spends five bytes of the MTU on opcode, handle and offset. MTU 23 leaves 18,
  // so 40 bytes become writes at offsets 0, 18 and 36 with 18, 18 and 4 bytes.
  const size_t pieceLength = central.mtu > 5 ? central.mtu - 5 : 1;
  std::vector<SimulatedWrite> writes;
  // The test for an empty list lets empty data through once, as one write of no bytes at offset 0.
  for (size_t offset = 0; offset < data.size() || writes.empty(); offset += pieceLength) {
    const size_t end = std::min(data.size(), offset + pieceLength);
    writes.push_back({attributeID, offset, Data(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                                data.begin() + static_cast<std::ptrdiff_t>(end)),
                      false});
    if (end == data.size()) break;
  }
  // The pieces travel in one frame, so a single answer covers the whole value.
  return write(client, central, writes, timeout);
}

// The subscription is stored before the client hears of it, so an update sent in reaction can
// already be matched by valuesReceivedBy.
void LEWorld::subscribe(uint64_t client, const SimulatedCentral& central, uint64_t attributeID) {
  {
    platform::MutexLock lock(mutex_);
    clients_[client].subscriptions[central.identifier].insert(attributeID);
  }
  Value::Dictionary args = centralInfo(central);
  args.emplace(kLXMsgArgAttributeID, Value(attributeID));
  pushTo(client, LXManagerFrame::make(kLXMsgIdCentralSubscribed, args));
}

// The client is told even if the central was not subscribed; the stored state then stays as it
// was.
void LEWorld::unsubscribe(uint64_t client, const SimulatedCentral& central, uint64_t attributeID) {
  {
    platform::MutexLock lock(mutex_);
    auto& subscriptions = clients_[client].subscriptions;
    if (auto it = subscriptions.find(central.identifier); it != subscriptions.end()) it->second.erase(attributeID);
  }
  Value::Dictionary args = centralInfo(central);
  args.emplace(kLXMsgArgAttributeID, Value(attributeID));
  pushTo(client, LXManagerFrame::make(kLXMsgIdCentralUnsubscribed, args));
}

// Passes the figures on as given; the world keeps no copy of them.
void LEWorld::updateConnectionParameters(uint64_t client, const SimulatedCentral& central, int64_t interval,
                                         int64_t latency, int64_t supervisionTimeout) {
  Value::Dictionary args = centralInfo(central);
  args.emplace(kLXMsgArgConnectionInterval, Value(interval));
  args.emplace(kLXMsgArgConnectionLatency, Value(latency));
  args.emplace(kLXMsgArgSupervisionTimeout, Value(supervisionTimeout));
  pushTo(client, LXManagerFrame::make(kLXMsgIdConnectionParametersUpdated, args));
}

// Moves the subscriptions out under the lock, then reports each one as ended. A central without
// subscriptions leaves without a frame to the client.
void LEWorld::disconnectCentral(uint64_t client, const SimulatedCentral& central) {
  std::set<uint64_t> subscribed;
  {
    platform::MutexLock lock(mutex_);
    Client& c = clients_[client];
    if (auto it = c.subscriptions.find(central.identifier); it != c.subscriptions.end()) {
      subscribed = std::move(it->second);
      c.subscriptions.erase(it);
    }
    c.connectedCentrals.erase(central.identifier);
  }
  for (uint64_t attributeID : subscribed) {
    Value::Dictionary args = centralInfo(central);
    args.emplace(kLXMsgArgAttributeID, Value(attributeID));
    pushTo(client, LXManagerFrame::make(kLXMsgIdCentralUnsubscribed, args));
  }
}

std::vector<ValueUpdate> LEWorld::valueUpdates(uint64_t client) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(client);
  return it == clients_.end() ? std::vector<ValueUpdate>{} : it->second.updates;
}

// Collects over all clients, each client's updates in order of arrival. Subscriptions are read as
// they stand now, so ask before the central unsubscribes or disconnects.
std::vector<Data> LEWorld::valuesReceivedBy(const platform::Uuid& central) const {
  platform::MutexLock lock(mutex_);
  std::vector<Data> values;
  for (const auto& [id, client] : clients_) {
    auto subscribed = client.subscriptions.find(central);
    for (const ValueUpdate& update : client.updates) {
      // A central named in the update counts as reached whether or not it is subscribed.
      const bool addressed = std::find(update.centrals.begin(), update.centrals.end(), central) != update.centrals.end();
      const bool toSubscribers = update.centrals.empty() && subscribed != client.subscriptions.end() &&
                                 subscribed->second.count(update.attributeID);
      if (addressed || toSubscribers) values.push_back(update.value);
    }
  }
  return values;
}

// Counts updates since the client's record began, not since this call. An unknown client has none,
// so even a count of 0 waits for its record to appear.
bool LEWorld::waitForValueUpdates(uint64_t client, size_t count, Duration timeout) const {
  platform::UniqueLock lock(mutex_);
  return platform::waitFor(changed_, lock, timeout, [&]() LX_REQUIRES(mutex_) {
    auto it = clients_.find(client);
    return it != clients_.end() && it->second.updates.size() >= count;
  });
}

// No value keeps the token back, zero returns it while the update is handled, and another time
// returns it after that delay. Updates that have already arrived keep the time they were given.
void LEWorld::setUpdateTransmitTime(std::optional<Duration> time) {
  platform::MutexLock lock(mutex_);
  updateTransmitTime_ = time;
}

// Sends the ready frame without checking that an update is outstanding. It goes through pushTo, so
// mutex_ must not be held.
void LEWorld::giveBackUpdateToken(uint64_t client) { pushTo(client, LXManagerFrame::make(kLXMsgIdReadyForUpdates, {})); }

// ---- The scenario central --------------------------------------------------------------------

void LEWorld::runScenario(uint64_t client, const LocalService& service) {
  // Requires a scenario central; the add-service case checks for one before it queues this.
  const SimulatedCentral central = *options_.scenarioCentral;
  auto report = [&](const std::string& line) {
    if (options_.scenarioReport) options_.scenarioReport(line);
  };
  // The limit for each single answer, so a characteristic read in several pieces may take longer
  // in total.
  constexpr Duration kAnswerDeadline{5000};
  bool connect;
  {
    platform::MutexLock lock(mutex_);
    // The insert succeeds once per client, so the central connects with the client's first service
    // and is reused for later ones.
    connect = scenarioConnected_.insert(client).second;
  }
  if (connect) {
    connectCentral(client, central, {service.uuid});
    report("central " + central.identifier.string() + " connected (MTU " + std::to_string(central.mtu) + ")");
  }
  // The order matters: the central subscribes before it writes, so an update that the write sets
  // off finds it subscribed.
  for (const LocalCharacteristic& c : service.characteristics) {
    const std::string name = "characteristic " + hex(c.uuid);
    if (c.properties & LXCharacteristicPropertyRead) {
      // readLongValue gives nullopt for a refusal and for a missing answer, so both are reported
      // with the same word.
      auto value = readLongValue(client, central, c.id, kAnswerDeadline);
      report(value ? "central read " + name + ": " + hex(*value) : "central read " + name + ": refused");
    }
    // A characteristic that offers both notify and indicate is subscribed to once.
    if (c.properties & (LXCharacteristicPropertyNotify | LXCharacteristicPropertyIndicate)) {
      subscribe(client, central, c.id);
      report("central subscribed to " + name);
    }
    if (c.properties & (LXCharacteristicPropertyWrite | LXCharacteristicPropertyWriteWithoutResponse)) {
      // Where both kinds of write are offered, the one with a response is used, since it gives a
      // result to report.
      const bool withResponse = c.properties & LXCharacteristicPropertyWrite;
      // Without a response write returns at once, and the report line then leaves out the result.
      ATTAnswer answer = write(client, central, {{c.id, 0, Data{0x01}, !withResponse}}, kAnswerDeadline);
      report("central wrote 01 to " + name +
             (withResponse ? (answer.answered ? ", result " + std::to_string(answer.result) : ", no answer") : ""));
    }
  }
}

}  // namespace lxdaemon
