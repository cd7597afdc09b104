#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemon/HarkboxRecord.h"
#include "daemon/world/HarkboxWorld.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/services/LXHarkboxClient.h>
#include "tests/support/DaemonFixture.h"
#include "tests/support/Environment.h"
#include <luxwire/tolvane/LogCategory.h>

namespace {

using lxdaemon::HarkboxRecord;
using lxdaemon::HarkboxWorld;
using platform::IpcValue;
using platform::Ref;

// What one client delivered, recorded from its dispatch queue.
struct Recorded {
  std::shared_ptr<lxtest::EventRecorder<Ref<platform::Error>>> completions =
      std::make_shared<lxtest::EventRecorder<Ref<platform::Error>>>();
  std::shared_ptr<lxtest::EventRecorder<platform::Data>> packets = std::make_shared<lxtest::EventRecorder<platform::Data>>();
  std::shared_ptr<lxtest::EventRecorder<std::string>> handlers = std::make_shared<lxtest::EventRecorder<std::string>>();
};

class HarkboxClientTest : public lxtest::DaemonFixture {
 protected:
  HarkboxClientTest() : DaemonFixture({lxdaemon::kHarkboxService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    daemon().setWorld(lxdaemon::kHarkboxService, world);
  }
  void TearDown() override {
    world->stopTrace();
    DaemonFixture::TearDown();
  }

  Ref<LXHarkboxClient> makeClient(Recorded& r) {
    auto client = LXHarkboxClient::init();
    client->setDispatchQueue(queue);
    auto q = queue;
    auto packets = r.packets;
    auto handlers = r.handlers;
    client->setRawPacketHandler([q, packets](const IpcValue& packet) {
      EXPECT_TRUE(q->isCurrent());
      packets->add(*packet.asData());
    });
    client->setInterruptionHandler([q, handlers] {
      EXPECT_TRUE(q->isCurrent());
      handlers->add("interrupted");
    });
    client->setInvalidationHandler([q, handlers] {
      EXPECT_TRUE(q->isCurrent());
      handlers->add("invalidated");
    });
    client->setErrorHandler([handlers](const Ref<platform::Error>& e) { handlers->add("error " + std::to_string(e->code())); });
    return client;
  }
  LXSessionCompletion completionInto(Recorded& r) {
    auto completions = r.completions;
    auto q = queue;
    return [q, completions](const Ref<platform::Error>& e) {
      EXPECT_TRUE(q->isCurrent());
      completions->add(e);
    };
  }
  ::testing::AssertionResult activated(const Ref<LXHarkboxClient>& client, Recorded& r) {
    client->activateWithCompletion(completionInto(r));
    auto ok = r.completions->waitForCount(1, "the activation");
    if (!ok) return ok;
    if (r.completions->values()[0]) return ::testing::AssertionFailure() << r.completions->values()[0]->description();
    return ::testing::AssertionSuccess();
  }

  static HarkboxRecord record(uint16_t handle, uint8_t fill) {
    HarkboxRecord rec;
    rec.handle = handle;
    rec.timestampMics = 1700000000123456;
    rec.payload.assign(20, fill);
    return rec;
  }

  std::shared_ptr<HarkboxWorld> world = std::make_shared<HarkboxWorld>();
  Ref<platform::Queue> queue = platform::Queue::makeSerial("harkbox-test");
};

TEST_F(HarkboxClientTest, SubscribesAndDeliversRecordsUnchanged) {
  Recorded r;
  auto client = makeClient(r);
  ASSERT_TRUE(activated(client, r));
  auto frames = daemon().history();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].wantsReply);
  EXPECT_TRUE(lxtest::ipcEqual(frames[0].message, IpcValue::makeDictionary()));  // no "mTyp", no state

  const HarkboxRecord a = record(0x0041, 0x11), b = record(0x0042, 0x22);
  ASSERT_EQ(world->pushRecord(daemon(), a), 1u);
  ASSERT_EQ(world->pushRecord(daemon(), b), 1u);
  ASSERT_TRUE(r.packets->waitForCount(2, "two records"));
  EXPECT_EQ(r.packets->values()[0], a.bytes());
  EXPECT_EQ(r.packets->values()[1], b.bytes());
  EXPECT_EQ(client->clientID(), 0u);

  // A second activation fails at its own completion and touches nothing.
  platform::log::CaptureSink sink;
  Recorded second;
  client->activateWithCompletion(completionInto(second));
  ASSERT_TRUE(second.completions->waitForCount(1, "the second activation"));
  Ref<platform::Error> e = second.completions->values()[0];
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain(), platform::kStatusCodeErrorDomain);
  EXPECT_EQ(e->code(), -6721);
  EXPECT_TRUE(sink.contains("### Activate failed: "));
  EXPECT_EQ(daemon().history().size(), 1u);
  client->invalidate();
  ASSERT_TRUE(r.handlers->waitForMatch([](const std::string& s) { return s == "invalidated"; }, "invalidation"));
}

TEST_F(HarkboxClientTest, EventsThatAreNoRecordsAreDroppedAndNoByteIsLogged) {
  lxtest::ScopedNumericThreshold chatty(tolvane::logCategory(tolvane::kLogCategoryHarkboxClient), tolvane::kLogLevelChatty);
  platform::log::CaptureSink sink;
  Recorded r;
  auto client = makeClient(r);
  ASSERT_TRUE(activated(client, r));
  HarkboxRecord secret = record(0x0041, 0x5A);
  secret.payload = {0xDE, 0xAD, 0xBE, 0xEF, 0x13, 0x37};
  world->pushEvent(daemon(), IpcValue::makeDictionary({{"other", IpcValue::int64(1)}}));
  world->pushEvent(daemon(), IpcValue::makeDictionary({{"packet", IpcValue::string("text")}}));
  world->pushEvent(daemon(), IpcValue::makeDictionary({{"packet", IpcValue::int64(7)}}));
  world->pushRecord(daemon(), secret);
  ASSERT_TRUE(r.packets->waitForCount(1, "the one record"));
  EXPECT_EQ(sink.count("### No packet data"), 1u);
  EXPECT_EQ(sink.count("### Non-data packet data"), 2u);
  EXPECT_EQ(r.packets->count(), 1u);
  for (const std::string& line : sink.messages()) {
    EXPECT_EQ(line.find("deadbeef"), std::string::npos) << line;
    EXPECT_EQ(line.find("DEADBEEF"), std::string::npos) << line;
    EXPECT_EQ(line.find("de ad be ef"), std::string::npos) << line;
  }
  EXPECT_TRUE(r.handlers->values().empty());
  client->invalidate();
}

TEST_F(HarkboxClientTest, ActivationReplyKinds) {
  struct Case {
    const char* name;
    HarkboxWorld::Answer answer;
    bool refuse;
    int64_t code;  // 0: success
  } cases[] = {
      {"empty reply", HarkboxWorld::Answer::Reply, false, 0},
      {"dropped connection (interrupted reply)", HarkboxWorld::Answer::Drop, false, 0},
      {"encoded error", HarkboxWorld::Answer::EncodedError, false, -6745},
      {"refused uid", HarkboxWorld::Answer::Reply, true, EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::CaptureSink sink;
    world->setAnswer(c.answer);
    world->setRefusedUids(c.refuse ? std::set<uid_t>{::geteuid()} : std::set<uid_t>{});
    Recorded r;
    auto client = makeClient(r);
    client->activateWithCompletion(completionInto(r));
    ASSERT_TRUE(r.completions->waitForCount(1, "the activation"));
    Ref<platform::Error> e = r.completions->values()[0];
    if (c.code == 0) {
      EXPECT_FALSE(e) << e->description();
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->code(), c.code);
    }
    if (c.refuse) {
      EXPECT_EQ(world->pushRecord(daemon(), record(1, 1)), 0u);  // a refused client is sent nothing
    }
    if (c.answer == HarkboxWorld::Answer::Drop) {
      // The interruption path subscribes again, and records flow.
      ASSERT_TRUE(r.handlers->waitForCount(1, "the interruption"));
      EXPECT_EQ(r.handlers->values()[0], "interrupted");
      ASSERT_TRUE(lxtest::waitForLog(sink, "Re-activate completed"));
      world->pushRecord(daemon(), record(2, 2));
      ASSERT_TRUE(r.packets->waitForCount(1, "a record after the re-subscription"));
    }
    client->invalidate();
    ASSERT_TRUE(r.handlers->waitForMatch([](const std::string& s) { return s == "invalidated"; }, "invalidation"));
    // The daemon learns of the closed connection on its own time: the next case counts the
    // clients a record reaches.
    ASSERT_TRUE(lxtest::pollUntil([&] { return world->subscribers().empty(); }, "the daemon to drop the client"));
  }
}

TEST_F(HarkboxClientTest, AbsentServiceFailsTheActivationAndDetaches) {
  lxtest::DaemonScope other(std::vector<std::string>{lxdaemon::kSessionService});  // serves no packet logger
  platform::log::CaptureSink sink;
  Recorded r;
  auto client = makeClient(r);
  client->activateWithCompletion(completionInto(r));
  ASSERT_TRUE(r.completions->waitForCount(1, "the activation"));
  Ref<platform::Error> e = r.completions->values()[0];
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), -6700);
  EXPECT_EQ(e->userInfo().at("tsErrorMsg"), platform::Value("IPC error"));
  ASSERT_TRUE(lxtest::waitForLog(sink, "### Invalidated unexpectedly"));
  ASSERT_TRUE(lxtest::drainQueue(queue));
  EXPECT_TRUE(r.handlers->values().empty());  // detached: no handler
  client->invalidate();                      // completes at once: there is no connection
  ASSERT_TRUE(r.handlers->waitForCount(1, "the invalidation"));
  EXPECT_EQ(r.handlers->values(), std::vector<std::string>{"invalidated"});
}

TEST_F(HarkboxClientTest, InterruptionSubscribesAgainOnTheSameClient) {
  Recorded r;
  auto client = makeClient(r);
  ASSERT_TRUE(activated(client, r));
  ASSERT_EQ(world->subscribers().size(), 1u);
  platform::log::CaptureSink sink;
  daemon().dropClient(world->subscribers()[0]);
  ASSERT_TRUE(r.handlers->waitForCount(1, "the interruption"));
  EXPECT_EQ(r.handlers->values()[0], "interrupted");
  ASSERT_TRUE(lxtest::waitForLog(sink, "Re-activate completed"));
  EXPECT_TRUE(sink.contains("### Interrupted"));
  EXPECT_TRUE(sink.contains("Re-activate start"));
  EXPECT_EQ(world->subscriptionCount(), 2u);
  EXPECT_EQ(r.completions->count(), 1u);  // the re-activation calls no completion
  world->pushRecord(daemon(), record(3, 3));
  ASSERT_TRUE(r.packets->waitForCount(1, "a record after the restart"));

  // After invalidate an interruption calls nothing and subscribes nowhere.
  client->invalidate();
  ASSERT_TRUE(r.handlers->waitForMatch([](const std::string& s) { return s == "invalidated"; }, "invalidation"));
  EXPECT_EQ(r.handlers->count(), 2u);
  EXPECT_EQ(world->subscriptionCount(), 2u);
}

TEST_F(HarkboxClientTest, Lifecycle) {
  // invalidate before activation: at once, and activation then fails in the status-code domain.
  {
    Recorded r;
    auto client = makeClient(r);
    client->invalidate();
    ASSERT_TRUE(r.handlers->waitForCount(1, "the invalidation"));
    platform::log::CaptureSink sink;
    client->activateWithCompletion(completionInto(r));
    ASSERT_TRUE(r.completions->waitForCount(1, "the activation"));
    Ref<platform::Error> e = r.completions->values()[0];
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain(), platform::kStatusCodeErrorDomain);
    EXPECT_EQ(e->code(), -71148);
    EXPECT_TRUE(sink.contains("### Activate failed: "));
    EXPECT_EQ(r.handlers->values(), std::vector<std::string>{"invalidated"});  // no errorHandler either
  }
  // invalidate while active: after the connection's invalidation, once, handlers released.
  {
    Recorded r;
    auto client = makeClient(r);
    ASSERT_TRUE(activated(client, r));
    client->invalidate();
    client->invalidate();
    ASSERT_TRUE(r.handlers->waitForCount(1, "the invalidation"));
    ASSERT_TRUE(waitForConnections(0, lxdaemon::kHarkboxService));
    ASSERT_TRUE(lxtest::drainQueue(queue));
    EXPECT_EQ(r.handlers->values(), std::vector<std::string>{"invalidated"});
    EXPECT_FALSE(client->rawPacketHandler());
    EXPECT_FALSE(client->errorHandler());
    EXPECT_FALSE(client->interruptionHandler());
    EXPECT_FALSE(client->invalidationHandler());
  }
}

TEST_F(HarkboxClientTest, TraceGeneratorFeedsTheClient) {
  Recorded r;
  auto client = makeClient(r);
  ASSERT_TRUE(activated(client, r));
  world->startTrace(daemon(), {0x0040, 0x0041, 0x0042}, 2000, 60);
  ASSERT_TRUE(r.packets->waitForCount(30, "traced records"));
  world->stopTrace();
  auto packets = r.packets->values();
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(packets[i].size(), 21u + 60u);
    const uint16_t handle = static_cast<uint16_t>(packets[i][13] | (packets[i][14] << 8));
    EXPECT_EQ(handle, 0x0040 + i % 3);
  }
  client->invalidate();
  ASSERT_TRUE(r.handlers->waitForMatch([](const std::string& s) { return s == "invalidated"; }, "invalidation"));
}

}  // namespace
