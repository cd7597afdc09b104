#pragma once
// Plain records the stand-in daemon hands to tests and to its world.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcValue.h>

namespace lxdaemon {

// The daemon's services. A daemon may serve any set of names; these are the ones
// the library connects to.
inline constexpr const char* kLEAttributeService = "com.vantor.server.bluetooth.le.att.ipc";
inline constexpr const char* kLEPipeService = "com.vantor.server.bluetooth.le.pipe.ipc";
inline constexpr const char* kClassicService = "com.vantor.server.bluetooth.classic.ipc";
inline constexpr const char* kSessionService = "com.vantor.bluetooth.ipc";
// The packet logger, a service of its own (daemon/world/HarkboxWorld).
inline constexpr const char* kHarkboxService = "com.vantor.bluetooth.BTHarkbox";

inline std::vector<std::string> allServices() {
  return {kLEAttributeService, kLEPipeService, kClassicService, kSessionService};
}

// One client connection, numbered from 1 in order of arrival.
struct ClientInfo {
  uint64_t id = 0;
  std::string service;
  platform::IpcPeerCredentials credentials;
};

// One frame a client sent.
struct ReceivedFrame {
  uint64_t clientId = 0;
  std::string service;
  platform::IpcValue message;
  // Sent with a reply (callback or blocking): answer it with StandInDaemon::reply.
  bool wantsReply = false;
  platform::IpcConnection::Replier replier;
  // What becomes of a request a world took: a world that answers it later on a queue of its
  // own calls deferReply(); one that plays a daemon that never answers calls withholdReply().
  // A request a world took and neither answered nor deferred or withheld is answered with an
  // empty dictionary, so that every request gets exactly one reply.
  enum class ReplyPlan { Now, Later, Never };
  std::shared_ptr<std::atomic<ReplyPlan>> replyPlan;
  void deferReply() const {
    ReplyPlan now = ReplyPlan::Now;
    if (replyPlan) replyPlan->compare_exchange_strong(now, ReplyPlan::Later);
  }
  void withholdReply() const {
    if (replyPlan) replyPlan->store(ReplyPlan::Never);
  }
  ReplyPlan plannedReply() const { return replyPlan ? replyPlan->load() : ReplyPlan::Now; }

  // False for the empty frame a timed-out wait returns.
  explicit operator bool() const { return !message.isNone(); }
  // "client 2 on <service> (wants reply): {...}"
  std::string description() const;
};

// One scripted step: the first frame that `matches` (on `service`, or any service
// when empty) is taken by it, answered with `reply` when it wants one, and
// followed by `push` sent to the same client; `action`, when set, runs last. With
// `keepFrame`, the frame then also joins the frames a test waits for, in arrival order.
struct Expectation {
  std::string description;
  std::string service;
  std::function<bool(const platform::IpcValue& message)> matches;
  std::optional<platform::IpcValue> reply;
  std::vector<platform::IpcValue> push;
  std::function<void(const ReceivedFrame& frame)> action;
  bool keepFrame = false;
};

// Matchers for expectations: the whole message equal, kinds included; or every
// entry of `subset` present in the message with an equal value and kind.
std::function<bool(const platform::IpcValue&)> matchesExactly(platform::IpcValue expected);
std::function<bool(const platform::IpcValue&)> matchesEntries(platform::IpcValue subset);

}  // namespace lxdaemon
