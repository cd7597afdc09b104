#pragma once
// The place for a simulated world: what the stand-in daemon answers by itself.
//
// A world sees every frame that no scripted expectation took, and every client
// arriving and leaving. It runs on the daemon's queue, one call at a time, and
// answers through the daemon (reply, push). Frames it does not handle wait for
// the test (StandInDaemon::waitForFrame).
#include "daemon/StandInDaemonTypes.h"

namespace lxdaemon {

class StandInDaemon;

class World {
 public:
  virtual ~World() = default;
  // True when the world took the frame (answered it or chose to ignore it).
  virtual bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) = 0;
  virtual void clientConnected(StandInDaemon& daemon, const ClientInfo& client) {
    (void)daemon;
    (void)client;
  }
  virtual void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) {
    (void)daemon;
    (void)client;
  }
};

}  // namespace lxdaemon
