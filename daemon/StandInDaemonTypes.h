#pragma once
// Plain records the stand-in daemon hands to tests and to its world.
#include <cstdint>
#include <functional>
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
