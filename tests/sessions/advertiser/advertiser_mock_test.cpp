// The mock registry: advertisers and discoveries sharing a mock identifier meet in process,
// through the four registry functions and through the sessions, with no daemon contacted.
#include <thread>

#include <luxwire/sessions/LXAdvertiser.h>
#include "sessions/LXMockRegistry.h"
#include "tests/sessions/discovery/DiscoveryFixture.h"

using platform::Ref;

namespace lxtest {
namespace {

using Strings = std::vector<std::string>;

class MockRegistry : public DiscoveryFixture {
 protected:
  Ref<LXAdvertiser> makeAdvertiser(const std::string& mockID, const std::string& deviceID) {
    auto a = LXAdvertiser::init();
    a->setDispatchQueue(queue_);
    a->setMockID(mockID);
    if (!deviceID.empty()) a->setMockDevice(makeDevice(deviceID));
    return a;
  }

  // Activates and waits for the completion (mock activation completes at once).
  template <class S>
  void activateMock(const Ref<S>& session) {
    auto done = std::make_shared<Events>();
    session->activateWithCompletion([done](const Ref<platform::Error>& e) { done->add(e ? "error" : "ok"); });
    ASSERT_TRUE(done->waitForCount(1, "mock activation"));
    EXPECT_EQ(done->values(), Strings{"ok"});
    EXPECT_EQ(session->mode(), LXSessionMode::Mock);
  }

  Ref<LXDiscovery> makeMockDiscovery(const std::string& mockID, const std::shared_ptr<Events>& events) {
    auto d = makeDiscovery(events);
    d->setMockID(mockID);
    return d;
  }

  Strings settled(const std::shared_ptr<Events>& events) {
    EXPECT_TRUE(drainQueue(queue_));
    return events->values();
  }
};

// The registry's edge cases, each a script of joins and leaves through the sessions.
TEST_F(MockRegistry, SessionsSharingAnIdentifierMeet) {
  {  // discovery first, then an advertiser with a device; it leaves by invalidate
    auto events = std::make_shared<Events>();
    auto d = makeMockDiscovery("m-a", events);
    activateMock(d);
    auto a = makeAdvertiser("m-a", "dev-a");
    activateMock(a);
    ASSERT_TRUE(events->waitForCount(1, "found"));
    a->invalidate();
    ASSERT_TRUE(events->waitForCount(2, "lost"));
    EXPECT_EQ(settled(events), (Strings{"found dev-a", "lost dev-a"}));
    EXPECT_EQ(LXMockAdvertiserCount("m-a"), 0u);
  }
  {  // advertiser first, then two discoveries: each told once, when it joins
    auto a = makeAdvertiser("m-b", "dev-b");
    activateMock(a);
    auto e1 = std::make_shared<Events>(), e2 = std::make_shared<Events>();
    auto d1 = makeMockDiscovery("m-b", e1);
    activateMock(d1);
    ASSERT_TRUE(e1->waitForCount(1, "first discovery"));
    auto d2 = makeMockDiscovery("m-b", e2);
    activateMock(d2);
    ASSERT_TRUE(e2->waitForCount(1, "second discovery"));
    EXPECT_EQ(settled(e1), Strings{"found dev-b"});
    EXPECT_EQ(settled(e2), Strings{"found dev-b"});
    a->invalidate();
    ASSERT_TRUE(e2->waitForCount(2, "lost"));
    EXPECT_EQ(settled(e1), (Strings{"found dev-b", "lost dev-b"}));
  }
  {  // different identifiers see nothing; an advertiser without a device is silent
    auto events = std::make_shared<Events>();
    auto d = makeMockDiscovery("m-c", events);
    activateMock(d);
    auto other = makeAdvertiser("m-other", "dev-x");
    auto silent = makeAdvertiser("m-c", "");
    activateMock(other);
    activateMock(silent);
    other->invalidate();
    silent->invalidate();
    EXPECT_TRUE(drainQueue(queue_));
    EXPECT_EQ(settled(events), Strings{});
  }
  EXPECT_EQ(daemon().connectionCount(), 0u);
}

TEST_F(MockRegistry, RemovalsOfWhatWasNeverAddedChangeNothing) {
  auto a = makeAdvertiser("m-never", "dev");
  auto events = std::make_shared<Events>();
  auto d = makeMockDiscovery("m-never", events);
  LXMockRemoveAdvertiser("m-never", a.get());
  LXMockRemoveDiscovery("m-never", d.get());
  EXPECT_EQ(LXMockAdvertiserCount("m-never"), 0u);
  EXPECT_EQ(LXMockDiscoveryCount("m-never"), 0u);

  // Adding twice keeps one member and reports again.
  LXMockAddOrUpdateDiscovery("m-never", d.get());
  LXMockAddOrUpdateAdvertiser("m-never", a.get());
  LXMockAddOrUpdateAdvertiser("m-never", a.get());
  EXPECT_EQ(LXMockAdvertiserCount("m-never"), 1u);
  LXMockRemoveAdvertiser("m-never", a.get());
  LXMockRemoveDiscovery("m-never", d.get());
  EXPECT_EQ(LXMockDiscoveryCount("m-never"), 0u);
  // Not activated: the reports reach its handlers all the same (the registry does not check).
  EXPECT_EQ(settled(events), (Strings{"found dev", "found dev", "lost dev"}));
}

TEST_F(MockRegistry, ADiscoveryBeingInvalidatedHearsNothingMore) {
  auto events = std::make_shared<Events>();
  auto d = makeMockDiscovery("m-inv", events);
  activateMock(d);
  d->invalidate();
  ASSERT_TRUE(events->waitForCount(1, "invalidated"));
  auto a = makeAdvertiser("m-inv", "dev");
  LXMockAddOrUpdateDiscovery("m-inv", d.get());  // still in a set although invalidated
  activateMock(a);
  EXPECT_EQ(settled(events), Strings{"invalidated"});
  LXMockRemoveDiscovery("m-inv", d.get());
  a->invalidate();
}

TEST_F(MockRegistry, AnAdvertiserFreedWithoutInvalidateReportsItsDeviceLost) {
  auto events = std::make_shared<Events>();
  auto d = makeMockDiscovery("m-free", events);
  activateMock(d);
  {
    auto a = makeAdvertiser("m-free", "dev-f");
    activateMock(a);
    ASSERT_TRUE(events->waitForCount(1, "found"));
    ASSERT_TRUE(drainQueue(queue_));  // the queued steps let go of it
  }
  ASSERT_TRUE(events->waitForCount(2, "lost from the destructor"));
  EXPECT_EQ(settled(events), (Strings{"found dev-f", "lost dev-f"}));
  EXPECT_EQ(LXMockAdvertiserCount("m-free"), 0u);
}

TEST_F(MockRegistry, AFreedDiscoveryLeavesQuietly) {
  {
    auto d = LXDiscovery::init();
    d->setDispatchQueue(queue_);
    d->setMockID("m-gone");
    activateMock(d);
    ASSERT_TRUE(drainQueue(queue_));
    EXPECT_EQ(LXMockDiscoveryCount("m-gone"), 1u);
  }
  EXPECT_EQ(LXMockDiscoveryCount("m-gone"), 0u);
  auto a = makeAdvertiser("m-gone", "dev");
  activateMock(a);
  a->invalidate();
  EXPECT_TRUE(drainQueue(queue_));
}

// Many threads joining, leaving and changing mock devices at once (run under TSan).
TEST_F(MockRegistry, ConcurrentUseIsSafe) {
  constexpr int kThreads = 6, kRounds = 200;
  auto events = std::make_shared<Events>();
  auto d = makeMockDiscovery("m-race", events);
  activateMock(d);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      auto a = makeAdvertiser("m-race", "dev-" + std::to_string(t));
      for (int i = 0; i < kRounds; ++i) {
        LXMockAddOrUpdateAdvertiser("m-race", a.get());
        a->setMockDevice(i % 3 ? makeDevice("dev-" + std::to_string(t)) : nullptr);
        LXMockRemoveAdvertiser("m-race", a.get());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(drainQueue(queue_));
  EXPECT_EQ(LXMockAdvertiserCount("m-race"), 0u);
  EXPECT_GT(events->count(), 0u);
}

}  // namespace
}  // namespace lxtest
