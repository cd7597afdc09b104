#include "tests/support/TwoHostFixture.h"

#include <string>

#include "tests/support/Wait.h"

namespace lxtest {

TwoHostFixture::TwoHostFixture() : DaemonFixture(), farDirectory_("luxwire-far") {}

void TwoHostFixture::SetUp() {
  DaemonFixture::SetUp();
  relay_ = lxdaemon::HostRelay::make();
  leWorld_ = lxdaemon::LEWorld::make();
  sessionWorld_ = lxdaemon::SessionWorld::make();
  sessionWorld_->setHostRelay(relay_);
  daemon().setWorld(lxdaemon::kLEAttributeService, leWorld_);
  daemon().setWorld(lxdaemon::kSessionService, sessionWorld_);
  std::string failure;
  ASSERT_TRUE(far_.start({LX_STANDIN_PROGRAM, "--far-host", kFarHostId}, farDirectory(), kDeadline, &failure))
      << failure;
  ASSERT_TRUE(link());
}

void TwoHostFixture::TearDown() {
  if (relay_) relay_->cut(kFarHostId);
  far_.kill();
  DaemonFixture::TearDown();
  if (sessionWorld_) sessionWorld_->setHostRelay(nullptr);
}

::testing::AssertionResult TwoHostFixture::link() {
  std::string failure;
  if (relay_->link(kFarHostId, farDirectory(), &failure)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot link the far host: " << failure;
}

}  // namespace lxtest
