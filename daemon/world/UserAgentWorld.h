#pragma once
// The stand-in per-user agent ("com.vantor.bluetoothuser.ipc"): serves the fourteen operations
// of LXUserControllerInterface over object-proxy IPC from a small store.
//
// Writes (the logging setters, storing and deleting controller information, writePrefKey) are
// admitted only from root or the agent's own user (ownerUid, this process's by default) and
// refused with an EPERM error otherwise. Each operation can be scripted: fixed reply values,
// no reply (held until released), a reply holding an object of a class outside the
// interface's set, or a dropped connection. Calls that do not decode are refused unserved.
// The diagnostics carry the agent's start time ("started", a date).
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/World.h"
#include <luxwire/platform/object/Date.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/objproxy/ObjectProxy.h>
#include <luxwire/platform/thread/Mutex.h>

namespace lxdaemon {

inline constexpr const char* kUserAgentService = "com.vantor.bluetoothuser.ipc";

class UserAgentWorld : public World {
 public:
  enum class Script { Store, Values, NoReply, ForeignClass, Drop };

  UserAgentWorld();

  // The store.
  struct Store {
    uint32_t loggingStatus = 0;
    bool limitedLogging = false;
    std::string givenName = "Ada";
    std::vector<platform::Value> controllerInfos;  // stored, newest last
    platform::Value::Array cloudPairedDevices;
    platform::Value::Dictionary prefs;
  };
  Store store() const;
  void setStore(Store store);
  void setOwnerUid(uid_t uid);

  // How an operation (its keyword name) is answered from now on.
  void script(std::string_view op, Script script, platform::Value::Array values = {});
  // Answers the held calls from the store.
  void releaseHeld(StandInDaemon& daemon);

  struct Served {
    std::string op;
    platform::Value::Array arguments;
    uid_t uid;
  };
  std::vector<Served> served() const;
  size_t refusedCalls() const;

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;

 private:
  platform::Value::Array answer(const platform::objproxy::Operation& op, const platform::Value::Array& args, uid_t uid)
      LX_REQUIRES(mutex_);

  platform::Ref<platform::objproxy::Interface> interface_;
  const platform::Ref<platform::Date> started_ = platform::Date::now();  // in the diagnostics
  mutable platform::Mutex mutex_;
  Store store_ LX_GUARDED_BY(mutex_);
  uid_t owner_ LX_GUARDED_BY(mutex_);
  std::map<std::string, std::pair<Script, platform::Value::Array>, std::less<>> scripts_ LX_GUARDED_BY(mutex_);
  std::vector<ReceivedFrame> held_ LX_GUARDED_BY(mutex_);
  std::vector<Served> served_ LX_GUARDED_BY(mutex_);
  size_t refused_ LX_GUARDED_BY(mutex_) = 0;
};

}  // namespace lxdaemon
