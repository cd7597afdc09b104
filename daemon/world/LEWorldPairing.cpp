// The LE world's pairing side: registration (10, 11), the paired list (12), pairing a device
// by its method (13 -> 18, 14 -> 19), unpairing (15 -> 20), out-of-band mode and data (16, 17).
// The temporary long-term key (21, 22) is kept by the peripheral side for every client, since
// the encryption rule of published PSMs reads it. Key material (passkeys, OOB data) is never
// logged here.
#include <random>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXPairingAgent.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"

namespace lxdaemon {

using platform::Data;
using platform::Value;

namespace {

// The daemon's pairing failures.
constexpr int64_t kResultPairingRefused = 161;
constexpr int64_t kResultWrongPasskey = 167;
constexpr int64_t kResultWrongOOBData = 170;
constexpr int64_t kResultComparisonFailed = 174;

// The generator is seeded once per thread and shared with no other thread, so this needs no lock.
// Each byte is the low 8 bits of one draw.
Data freshBytes(size_t n) {
  thread_local std::mt19937 generator{std::random_device{}()};
  Data bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

int64_t pairingTypeOf(PairingMethod method) {
  switch (method) {
    case PairingMethod::JustWorks: return LXPairingTypeJustWorks;
    case PairingMethod::Comparison: return LXPairingTypeComparison;
    case PairingMethod::Entry: return LXPairingTypeEntry;
    case PairingMethod::OutOfBand: return LXPairingTypeOOB;
  }
  return LXPairingTypeJustWorks;
}

// A passkey the client entered: a number, or its decimal text.
std::optional<uint32_t> enteredPasskey(const Value& v) {
  // A number outside 0 to 999999 is not clipped, so it can never equal a drawn passkey.
  if (auto i = v.asInt64(); i && *i >= 0 && *i <= 999999) return static_cast<uint32_t>(*i);
  if (const std::string* s = v.string()) {
    // At most six characters, digits alone, keeps stoul from throwing or overflowing. Leading
    // zeros drop out: "004217" becomes 4217 and equals the number form.
    if (s->empty() || s->size() > 6 || s->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(*s));
  }
  return std::nullopt;
}

}  // namespace

// Both ends of the range can come up. The passkey is kept as a number, so a drawn 42 stands for
// the digits 000042.
uint32_t LEWorld::freshPasskey() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 999999)(generator);
}

// Returns false just for an id without a case here; a frame that names no known device still
// counts as handled. Client state changes under mutex_, and frames go out after the lock is
// released.
bool LEWorld::handlePairingFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                                 const Value::Dictionary& args) {
  const uint64_t clientId = frame.clientId;
  const platform::Uuid* named = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  // A device of the world, or another client (a host or a central client).
  const auto device = [&]() -> std::optional<platform::Uuid> {
    if (auto index = deviceIndex(LXArg(args, kLXMsgArgDeviceUUID))) return peripherals_[*index].identifier;
    platform::MutexLock lock(mutex_);
    if (named && clientBehind(*named)) return *named;
    return std::nullopt;
  };
  // Reports the end of a pairing. The pairing state is added for result 0 alone, so a failure
  // carries just the device and its code.
  const auto completed = [&](const platform::Uuid& id, int64_t result) {
    Value::Dictionary reply{{kLXMsgArgDeviceUUID, Value(id)}, {kLXMsgArgResult, Value(result)}};
    if (result == 0) reply.emplace(kLXMsgArgPairingState, Value(int64_t{LXPairingStatePaired}));
    daemon.push(clientId, LXManagerFrame::make(kLXMsgIdPairingCompleted, Value(std::move(reply))));
  };

  switch (msgId) {
    case kLXMsgIdPairingRegister: {
      platform::MutexLock lock(mutex_);
      // The lookup creates the client's record if there is none yet. Without the programmatic
      // argument the client falls back to the system prompt's answer.
      Client& client = clients_[clientId];
      client.pairingRegistered = true;
      client.programmaticPairing = LXArg(args, kLXMsgArgProgrammaticPairing).asBool().value_or(false);
      return true;
    }
    case kLXMsgIdPairingUnregister: {
      platform::MutexLock lock(mutex_);
      // Paired devices and waiting pairings stay. A pairing that already waits can still be
      // answered, since the response case checks neither flag.
      Client& client = clients_[clientId];
      client.pairingRegistered = false;
      client.programmaticPairing = false;
      return true;
    }
    case kLXMsgIdPairedPeers: {
      Value::Array devices;
      {
        platform::MutexLock lock(mutex_);
        for (const auto& [id, state] : clients_[clientId].paired)
          devices.push_back(
              Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(id)}, {kLXMsgArgPairingState, Value(state)}}));
      }
      replyLater(daemon, frame, {{kLXMsgArgDevices, Value(std::move(devices))}});
      return true;
    }
    case kLXMsgIdPairPeer: {
      // The joint pairing gets the first try; the simulated devices are looked up when it
      // declines. The test of named also guards the dereference.
      if (named && startJointPairing(daemon, clientId, *named)) return true;
      const auto index = deviceIndex(LXArg(args, kLXMsgArgDeviceUUID));
      if (!index) return true;  // names no device of the world: nothing to pair
      const std::optional<platform::Uuid> id = peripherals_[*index].identifier;
      const PairingMethod method = peripherals_[*index].pairingMethod;
      bool programmatic = false;
      bool promptAccepts = false;
      // A passkey is drawn whatever the method, but it is read for comparison and entry alone.
      PendingPairing pending{method, freshPasskey()};
      {
        platform::MutexLock lock(mutex_);
        Client& client = clients_[clientId];
        programmatic = client.programmaticPairing;
        promptAccepts = systemPromptAnswer_;
        if (programmatic) {
          // A second request for the same device replaces the waiting one, so the earlier passkey
          // stops being valid.
          client.pendingPairings[*id] = pending;
        } else if (promptAccepts) {
          client.paired[*id] = LXPairingStatePaired;
        }
      }
      if (!programmatic) {
        // The system prompt answers for a client that does not pair itself.
        completed(*id, promptAccepts ? 0 : kResultPairingRefused);
        return true;
      }
      Value::Dictionary request{{kLXMsgArgDeviceUUID, Value(*id)},
                                {kLXMsgArgPairingType, Value(pairingTypeOf(method))}};
      // Comparison shows the value on both sides; for entry the device shows it and the user types it.
      if (method == PairingMethod::Comparison)
        request.emplace(kLXMsgArgPairingPasskey, Value(int64_t{pending.passkey}));
      daemon.push(clientId, LXManagerFrame::make(kLXMsgIdPairingRequested, Value(std::move(request))));
      return true;
    }
    case kLXMsgIdPairingResponse: {
      const bool accept = LXArg(args, kLXMsgArgPairingAccept).asBool().value_or(false);
      if (named && answerJointPairing(daemon, clientId, *named, accept)) return true;
      auto id = device();
      if (!id) return true;
      int64_t result = 0;
      {
        platform::MutexLock lock(mutex_);
        Client& client = clients_[clientId];
        auto it = client.pendingPairings.find(*id);
        if (it == client.pendingPairings.end()) return true;  // no pairing waits for this answer
        // Copied because the erase invalidates the iterator. The entry goes whatever the answer
        // is, so each request allows one attempt: a second response finds nothing and gets no
        // completion.
        const PendingPairing pending = it->second;
        client.pendingPairings.erase(it);
        if (!accept) {
          result = pending.method == PairingMethod::Comparison ? kResultComparisonFailed : kResultPairingRefused;
        } else if (pending.method == PairingMethod::Entry) {
          // An empty optional is unequal to each number, so a missing or malformed passkey gives
          // 167 just as a wrong one does.
          if (enteredPasskey(LXArg(args, kLXMsgArgPairingPasskey)) != pending.passkey) result = kResultWrongPasskey;
        } else if (pending.method == PairingMethod::OutOfBand) {
          // The client must return the exact 16 bytes of deviceOOBData, which takes no lock and so
          // can be called while mutex_ is held.
          const Data* data = LXArg(args, kLXMsgArgPairingData).data();
          if (!data || *data != deviceOOBData(*id)) result = kResultWrongOOBData;
        }
        // Just-works has nothing to check, so accepting it is enough to get here with result 0.
        if (result == 0) client.paired[*id] = LXPairingStatePaired;
      }
      completed(*id, result);
      return true;
    }
    case kLXMsgIdUnpairPeer: {
      // A 15 without a device names none (never all of them).
      auto id = device();
      if (!id) return true;
      bool wasPaired = false;
      {
        platform::MutexLock lock(mutex_);
        // The erase count tells whether there was a pairing; unpairing the same device twice sends
        // one notice.
        wasPaired = clients_[clientId].paired.erase(*id) > 0;
      }
      if (wasPaired)
        daemon.push(clientId, LXManagerFrame::make(kLXMsgIdUnpaired,
                                                   Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(*id)}})));
      return true;
    }
    case kLXMsgIdOOBMode: {
      const bool enabled = LXArg(args, kLXMsgArgUseOOBPairing).asBool().value_or(false);
      // device() may take mutex_ itself, so it has to finish before the lock below.
      auto id = device();
      platform::MutexLock lock(mutex_);
      Client& client = clients_[clientId];
      // A known device sets its own switch, and a frame without the argument sets the client-wide
      // one. An argument that names nothing known changes neither.
      if (id) {
        client.oobEnabled[*id] = enabled;
      } else if (!args.count(kLXMsgArgDeviceUUID)) {
        client.oobMode = enabled;
      }
      return true;
    }
    case kLXMsgIdOOBData: {
      Data data;
      {
        platform::MutexLock lock(mutex_);
        Client& client = clients_[clientId];
        // Drawn at the first request and then kept, so the client gets the same 16 bytes each time
        // it asks.
        if (!client.localOOBData) client.localOOBData = freshBytes(16);
        data = *client.localOOBData;
      }
      replyLater(daemon, frame, {{kLXMsgArgPairingData, Value(std::move(data))}});
      return true;
    }
    default: return false;
  }
}

// Read when a pair request arrives, so a change affects later requests from clients that do not
// pair programmatically.
void LEWorld::setSystemPromptAnswer(bool accept) {
  platform::MutexLock lock(mutex_);
  systemPromptAnswer_ = accept;
}

// Plays the device's display: the value exists only while a pairing by entry waits, and is gone
// once the client has responded.
std::optional<uint32_t> LEWorld::shownPasskey(uint64_t client, const platform::Uuid& device) const {
  platform::MutexLock lock(mutex_);
  auto c = clients_.find(client);
  if (c == clients_.end()) return std::nullopt;
  auto it = c->second.pendingPairings.find(device);
  if (it == c->second.pendingPairings.end() || it->second.method != PairingMethod::Entry) return std::nullopt;
  return it->second.passkey;
}

Data LEWorld::deviceOOBData(const platform::Uuid& device) const {
  // Stable per device, so the test and the world agree without sharing state.
  Data data(16);
  const std::string text = device.string();
  // The text repeats if it is shorter than 16, and the cast keeps the low 8 bits. With 'A' (65)
  // first, byte 0 is 65 * 31 = 2015, which is 223 modulo 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(text[i % text.size()] * 31u + i * 7u);
  return data;
}

// Uses find, not the index operator, so asking about an unknown client answers false without
// creating a record.
bool LEWorld::isPaired(uint64_t client, const platform::Uuid& device) const {
  platform::MutexLock lock(mutex_);
  auto c = clients_.find(client);
  return c != clients_.end() && c->second.paired.count(device) > 0;
}

bool LEWorld::pairsProgrammatically(uint64_t client) const {
  platform::MutexLock lock(mutex_);
  auto c = clients_.find(client);
  return c != clients_.end() && c->second.programmaticPairing;
}

// Reports the client-wide switch alone; the switches kept per device in oobEnabled do not count
// here.
bool LEWorld::usesOOBMode(uint64_t client) const {
  platform::MutexLock lock(mutex_);
  auto c = clients_.find(client);
  return c != clients_.end() && c->second.oobMode;
}

}  // namespace lxdaemon
