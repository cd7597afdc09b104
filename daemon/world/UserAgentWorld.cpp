/*
 * Turns each request frame sent to the user agent service into a decoded call, a record, a
 * scripted or store-made answer, and a reply. handleFrame drives that path and answer holds the
 * per-operation logic. The store, the scripts, the record and the held frames share one mutex,
 * which is released before the daemon is asked to reply or drop a client. Held frames wait until
 * releaseHeld answers them.
 */
#include "daemon/world/UserAgentWorld.h"

#include <unistd.h>

#include <cerrno>

#include "daemon/StandInDaemon.h"
#include <luxwire/platform/archive/Archivable.h>
#include "platform/archive/ArchiveRegistry.h"
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/services/LXUserControllerInterface.h>

namespace lxdaemon {

namespace {

using platform::Ref;
using platform::Value;
namespace op = LXUserOp;

// An archivable class no receiver of the agent's interface accepts.
class ForeignObject final : public platform::Object, public platform::Archivable {
 public:
  std::string className() const override { return "StandInForeignObject"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override { coder.encode("x", Value(1)); }
  static Ref<platform::Object> initWithCoder(platform::KeyedUnarchiver&) { return std::make_shared<ForeignObject>(); }
  static bool supportsSecureCoding() { return true; }
};
// The registration is a side effect of initialising this constant, and the constructor reads it so
// that it counts as used.
const bool kForeignRegistered = platform::registerArchivableClass<ForeignObject>("StandInForeignObject");

Value permissionError() {
  return Value(platform::Error::make(platform::kStatusCodeErrorDomain, EPERM,
                                     {{platform::kErrorLocalizedDescriptionKey, Value("Not permitted")}}));
}

// Names the operations that the uid check in answer covers; one left out here is open to every
// client.
bool isWrite(std::string_view name) {
  return name == op::setDistributedLoggingStatus || name == op::setLimitedLogging || name == op::storeControllerInfo ||
         name == op::deleteControllerInfo || name == op::writePrefKey;
}

}  // namespace

// The owner starts as this process's effective user, so clients of the same user may write until
// setOwnerUid changes it.
UserAgentWorld::UserAgentWorld() : interface_(LXUserControllerIPCInterface()), owner_(::geteuid()) {
  (void)kForeignRegistered;
}

UserAgentWorld::Store UserAgentWorld::store() const {
  platform::MutexLock lock(mutex_);
  return store_;
}

void UserAgentWorld::setStore(Store store) {
  platform::MutexLock lock(mutex_);
  store_ = std::move(store);
}

void UserAgentWorld::setOwnerUid(uid_t uid) {
  platform::MutexLock lock(mutex_);
  owner_ = uid;
}

// Replaces any earlier script for the name and stays until replaced; Script::Store brings the
// store's answers back. The values are sent only under Script::Values.
void UserAgentWorld::script(std::string_view name, Script script, Value::Array values) {
  platform::MutexLock lock(mutex_);
  scripts_[std::string(name)] = {script, std::move(values)};
}

std::vector<UserAgentWorld::Served> UserAgentWorld::served() const {
  platform::MutexLock lock(mutex_);
  return served_;
}

size_t UserAgentWorld::refusedCalls() const {
  platform::MutexLock lock(mutex_);
  return refused_;
}

// Builds the reply arguments: a read gives its result then a null error, a write gives the error
// alone. With owner 501, a write from uid 502 gets the EPERM error and leaves the store untouched,
// while uid 0 or 501 goes through.
Value::Array UserAgentWorld::answer(const platform::objproxy::Operation& o, const Value::Array& args, uid_t uid) {
  if (isWrite(o.name) && uid != 0 && uid != owner_) return {permissionError()};
  Store& s = store_;
  const Value none = Value::null();
  if (o.name == op::getDistributedLoggingStatus) return {Value(s.loggingStatus), none};
  if (o.name == op::setDistributedLoggingStatus) {
    // A non-integer stores 0, and a wider value keeps its low 32 bits: 4294967297 becomes 1.
    s.loggingStatus = static_cast<uint32_t>(args[0].asInt64().value_or(0));
    return {none};
  }
  if (o.name == op::limitedLogging) return {Value(s.limitedLogging), none};
  if (o.name == op::setLimitedLogging) {
    s.limitedLogging = args[0].asInt64().value_or(0) != 0;
    return {none};
  }
  if (o.name == op::getCurrentUserGivenName) return {Value(s.givenName), none};
  if (o.name == op::deleteControllerInfo) {
    s.controllerInfos.clear();
    return {none};
  }
  if (o.name == op::storeControllerInfo) {
    // A null is answered as a success but adds nothing, so the newest entry stays what
    // getControllerInfo returns.
    if (!args[0].isNil()) s.controllerInfos.push_back(args[0]);
    return {none};
  }
  if (o.name == op::getCloudPairedDevices) return {Value(s.cloudPairedDevices), none};
  if (o.name == op::getControllerInfo) return {s.controllerInfos.empty() ? none : s.controllerInfos.back(), none};
  if (o.name == op::diagnosticShow) {
    // The caller's dictionary is echoed back with the two agent keys set over its own; any other
    // argument counts as an empty one.
    Value::Dictionary d = args[0].dictionary() ? *args[0].dictionary() : Value::Dictionary{};
    d["agent"] = Value("stand-in");
    d["started"] = Value(started_);
    return {Value(std::move(d)), none};
  }
  if (o.name == op::readPrefKeys) {
    Value::Dictionary found;
    if (const Value::Array* keys = args[0].array()) {
      for (const Value& k : *keys) {
        const std::string* key = k.string();
        // Non-string and unknown keys are left out without an error: with prefs holding only "a",
        // asking for "a", "b" and 7 returns just "a".
        if (auto it = key ? s.prefs.find(*key) : s.prefs.end(); it != s.prefs.end()) found.emplace(*key, it->second);
      }
    }
    return {Value(std::move(found)), none};
  }
  if (o.name == op::writePrefKey) {
    if (const std::string* key = args[0].string()) {
      // Writing null removes the key, so a later read omits it.
      if (args[1].isNil()) s.prefs.erase(*key);
      else s.prefs[*key] = args[1];
    }
    return {none};
  }
  return {};  // the event operations
}

bool UserAgentWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  if (frame.service != kUserAgentService) return false;
  auto client = daemon.client(frame.clientId);
  // A client already gone gets the largest uid, which is neither root nor an ordinary owner, so
  // its writes are refused.
  const uid_t uid = client ? client->credentials.uid : static_cast<uid_t>(-1);
  std::string reason;
  auto call = interface_->decodeCall(frame.message, &reason);
  if (!call) {
    {
      platform::MutexLock lock(mutex_);
      ++refused_;
    }
    if (frame.wantsReply) daemon.reply(frame, platform::objproxy::Interface::refusal(reason));
    return true;
  }
  Value::Array values;
  Script script = Script::Store;
  {
    platform::MutexLock lock(mutex_);
    // Recorded before the script and the uid check are applied, so served() also lists writes that
    // end in EPERM.
    served_.push_back({std::string(call->operation->name), call->arguments, uid});
    if (auto it = scripts_.find(call->operation->name); it != scripts_.end()) {
      script = it->second.first;
      values = it->second.second;
    }
    // Only this script reaches the store; a write scripted otherwise changes nothing when it
    // arrives.
    if (script == Script::Store) values = answer(*call->operation, call->arguments, uid);
    if (script == Script::NoReply) held_.push_back(frame);
  }
  if (!call->operation->hasReply) return true;
  switch (script) {
    case Script::Store:
    case Script::Values: break;
    case Script::NoReply: return true;
    case Script::Drop: daemon.dropClient(frame.clientId); return true;
    case Script::ForeignClass: {
      // The reply keeps its declared length, with the foreign object first: a count of 2 gives the
      // object and a null. It is archived by hand under "rply" instead of through encodeReply.
      values.assign(call->operation->replyCount, Value::null());
      values[0] = Value(std::make_shared<ForeignObject>());
      Value::Array wire = values;
      auto bytes = platform::KeyedArchiver::archive(Value(std::move(wire)));
      platform::IpcValue reply = platform::IpcValue::makeDictionary();
      reply.set("rply", platform::IpcValue::data(bytes.value_or(platform::Data{})));
      daemon.reply(frame, reply);
      return true;
    }
  }
  auto reply = interface_->encodeReply(*call->operation, values);
  // Values that cannot be encoded still produce a refusal, so the client is not left waiting.
  daemon.reply(frame, reply ? *reply : platform::objproxy::Interface::refusal("reply not encodable"));
  return true;
}

void UserAgentWorld::releaseHeld(StandInDaemon& daemon) {
  std::vector<std::pair<ReceivedFrame, Value::Array>> answers;
  {
    platform::MutexLock lock(mutex_);
    for (ReceivedFrame& f : held_) {
      auto call = interface_->decodeCall(f.message);
      // The answer reflects the store at release, not at arrival.
      if (call) answers.emplace_back(f, answer(*call->operation, call->arguments, 0));
    }
    held_.clear();
  }
  for (auto& [frame, values] : answers) {
    // Only frames that decoded above reach this loop, hence no check on the call.
    auto call = interface_->decodeCall(frame.message);
    auto reply = interface_->encodeReply(*call->operation, values);
    if (reply) daemon.reply(frame, *reply);
  }
}

}  // namespace lxdaemon
