#pragma once
// Two stand-in hosts for relay tests. The first host is this process's stand-in daemon
// (DaemonFixture: every service, the LE world, and the session world with a host relay);
// the second is luxwire-standin --far-host in a child process with a socket directory of its
// own (its LE world has FarHost::farPeripheral(), which the first lacks), joined to the first
// by the host link (daemon/HostLink.h). The test controls the link: cut it, link again, kill
// the far host outright.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon/StandInProcess.h"
#include "daemon/HostLink.h"
#include "daemon/world/LEWorld.h"
#include "daemon/world/SessionWorld.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Environment.h"

namespace lxtest {

class TwoHostFixture : public DaemonFixture {
 protected:
  // The far host's identifier: the remote controller a route names.
  static constexpr const char* kFarHostId = "5F3A0C1E-0000-4000-8000-00000000F001";

  TwoHostFixture();
  void SetUp() override;
  void TearDown() override;

  lxdaemon::HostRelay& relay() { return *relay_; }
  lxdaemon::LEWorld& leWorld() { return *leWorld_; }
  lxdaemon::SessionWorld& sessionWorld() { return *sessionWorld_; }
  const std::string& farDirectory() const { return farDirectory_.path(); }

  // Links the first host to the far host (again, after a cut).
  ::testing::AssertionResult link();
  void cutLink() { relay_->cut(kFarHostId); }
  void killFarHost() { far_.kill(); }

 private:
  TemporaryDirectory farDirectory_;
  lxdaemon::StandInProcess far_;
  std::shared_ptr<lxdaemon::HostRelay> relay_;
  std::shared_ptr<lxdaemon::LEWorld> leWorld_;
  std::shared_ptr<lxdaemon::SessionWorld> sessionWorld_;
};

}  // namespace lxtest
