// Requests from the world's centrals: reads and writes with and without the delegate's
// operations, unknown attribute IDs, the joining of consecutive writes, answers from inside the
// delegate and from another thread, and subscriptions.
#include <thread>

#include "daemon/StandInDaemon.h"
#include "tests/support/PeripheralFixture.h"

namespace lxtest {
namespace {

constexpr auto kWait = kDeadline;

Data bytes(size_t n, uint8_t first = 0) {
  Data d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(first + i);
  return d;
}

TEST_F(PeripheralManagerTest, ReadsAreAnsweredByTheDelegateOrByTheLibrary) {
  auto manager = start();
  publishSimpleService(manager);  // level 2, control 3
  const Data value = bytes(50, 0x40);
  handlers().onRead = [value](const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& r) { answerFrom(m, r, value); };
  const SimulatedCentral c = central(1, 23);

  // The delegate answers, at the offset asked for.
  ATTAnswer answer = world->readValue(client, c, 2, 0, kWait);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.attributeID, 2u);
  EXPECT_EQ(answer.value, bytes(22, 0x40));
  const Ref<LXATTRequest> request = recorder->reads.values().front();
  EXPECT_EQ(request->characteristic(), level);
  EXPECT_EQ(request->central()->identifier(), c.identifier);
  EXPECT_EQ(request->central()->mtuLength(), 23u);
  EXPECT_EQ(request->offset(), 0u);

  // A long read comes in MTU - 1 pieces at growing offsets until a short one.
  std::vector<ATTAnswer> pieces;
  EXPECT_EQ(world->readLongValue(client, c, 2, kWait, &pieces), value);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].value->size(), 6u);
  EXPECT_EQ(recorder->reads.values().back()->offset(), 44u);

  // An unpublished attribute: result 10 with the ID as received, no value, no delegate call.
  const size_t reads = recorder->reads.count();
  answer = world->readValue(client, c, 77, 5, kWait);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, LXATTErrorAttributeNotFound);
  EXPECT_EQ(answer.attributeID, 77u);
  EXPECT_FALSE(answer.value);
  EXPECT_EQ(recorder->reads.count(), reads);

  // A delegate without the read operation: result 6, no value.
  delegate->didReceiveReadRequest = nullptr;
  manager->setDelegate(delegate);
  answer = world->readValue(client, c, 2, 0, kWait);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, LXATTErrorRequestNotSupported);
  EXPECT_EQ(answer.attributeID, 2u);
  EXPECT_FALSE(answer.value);
}

TEST_F(PeripheralManagerTest, TheDelegateMayPublishFromInsideAReadAndAnswerLaterFromAnotherThread) {
  auto manager = start();
  publishSimpleService(manager);
  auto held = std::make_shared<EventRecorder<Ref<LXATTRequest>>>();
  auto extra = LXMutableService::initWithType(uuid("1811"), true);
  handlers().onRead = [held, extra](const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& r) {
    // The database lock is held here and is recursive: publishing on this thread goes through.
    m->addService(extra);
    held->add(r);
  };
  const SimulatedCentral c = central(2);
  std::thread answerer([&] {
    ASSERT_TRUE(held->waitForCount(1, "the read request"));
    Ref<LXATTRequest> request = held->values().front();
    request->setValue(Value(Data{0x5A}));
    manager->respondToRequest(request, LXATTErrorSuccess);
  });
  ATTAnswer answer = world->readValue(client, c, 2, 0, kWait);
  answerer.join();
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.value, Data{0x5A});
  ASSERT_TRUE(recorder->added.waitForCount(2, "the service published from inside the read"));
  EXPECT_EQ(manager->services().size(), 2u);
}

TEST_F(PeripheralManagerTest, ConsecutiveWritesToOneCharacteristicJoinIntoOneRequest) {
  auto manager = start();
  publishSimpleService(manager);  // level 2, control 3
  handlers().onWrite = [](const Ref<LXPeripheralManager>& m, const std::vector<Ref<LXATTRequest>>& requests) {
    if (!requests.empty()) m->respondToRequest(requests.front(), LXATTErrorSuccess);
  };
  struct Expected {
    uint64_t attributeID;
    uint64_t offset;
    size_t length;
  };
  struct Case {
    const char* name;
    std::vector<SimulatedWrite> writes;
    std::vector<Expected> requests;
  };
  const Case cases[] = {
      {"offsets continue", {{3, 0, bytes(20)}, {3, 20, bytes(20)}}, {{3, 0, 40}}},
      {"offsets overlap", {{3, 0, bytes(20)}, {3, 10, bytes(20)}}, {{3, 0, 20}, {3, 10, 20}}},
      {"a gap starts a second request", {{3, 0, bytes(18)}, {3, 18, bytes(18)}, {3, 40, bytes(4)}}, {{3, 0, 36}, {3, 40, 4}}},
      {"two characteristics", {{3, 0, bytes(2)}, {2, 0, bytes(1)}}, {{3, 0, 2}, {2, 0, 1}}},
      {"interleaved", {{3, 0, bytes(5)}, {2, 0, bytes(5)}, {3, 5, bytes(5)}}, {{3, 0, 5}, {2, 0, 5}, {3, 5, 5}}},
      {"an empty piece continues", {{3, 4, Data{}}, {3, 4, bytes(3)}}, {{3, 4, 3}}},
  };
  const SimulatedCentral c = central(3);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const size_t before = recorder->writes.count();
    ATTAnswer answer = world->write(client, c, tc.writes, kWait);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 0);
    ASSERT_TRUE(recorder->writes.waitForCount(before + 1, "the write requests"));
    const auto requests = recorder->writes.values()[before];
    ASSERT_EQ(requests.size(), tc.requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      auto characteristic = std::dynamic_pointer_cast<LXMutableCharacteristic>(requests[i]->characteristic());
      ASSERT_TRUE(characteristic);
      EXPECT_EQ(characteristic->ID(), tc.requests[i].attributeID) << i;
      EXPECT_EQ(requests[i]->offset(), tc.requests[i].offset) << i;
      EXPECT_EQ(requests[i]->value().count(), tc.requests[i].length) << i;
      EXPECT_EQ(requests[i]->endOffset(), tc.requests[i].offset + tc.requests[i].length) << i;
      EXPECT_EQ(requests[i]->transactionID(), Value(answer.transactionID)) << "one transaction for the message";
    }
  }

  // A long write arrives as consecutive pieces of one message and reaches the delegate whole.
  const Data longValue = bytes(60, 7);
  ATTAnswer answer = world->writeLongValue(client, central(3, 23), 3, longValue, kWait);
  ASSERT_TRUE(answer.answered);
  ASSERT_TRUE(recorder->writes.waitForCount(std::size(cases) + 1, "the long write"));
  const auto whole = recorder->writes.values().back();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0]->value(), Value(longValue));

  // An empty write list still reaches the delegate.
  world->write(client, c, {}, std::chrono::milliseconds(0));
  ASSERT_TRUE(recorder->writes.waitForCount(std::size(cases) + 2, "the empty write list"));
  EXPECT_TRUE(recorder->writes.values().back().empty());
}

TEST_F(PeripheralManagerTest, WritesToUnknownAttributesOrWithoutTheDelegateOperationAreAnsweredByTheLibrary) {
  auto manager = start();
  publishSimpleService(manager);
  const SimulatedCentral c = central(4);
  // After a read is answered every earlier answer is in: answers come back in order.
  auto settled = [&] { return world->readValue(client, c, 0, 0, kWait).answered; };

  // With response: result 10 for the unknown ID; the later writes are dropped, the delegate hears nothing.
  ATTAnswer answer = world->write(client, c, {{3, 0, bytes(2)}, {66, 0, bytes(2)}, {3, 2, bytes(2)}}, kWait);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, LXATTErrorAttributeNotFound);
  EXPECT_EQ(answer.attributeID, 66u);
  EXPECT_FALSE(answer.value);
  // Without response: not answered at all.
  answer = world->write(client, c, {{66, 0, bytes(2), true}}, kWait);
  ASSERT_TRUE(settled());
  EXPECT_FALSE(world->answerFor(client, answer.transactionID).answered);
  EXPECT_EQ(recorder->writes.count(), 0u);

  // A delegate without the write operation: result 6 for the first request, the rest dropped.
  delegate->didReceiveWriteRequests = nullptr;
  manager->setDelegate(delegate);
  answer = world->write(client, c, {{3, 0, bytes(2)}, {66, 0, bytes(2)}}, kWait);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, LXATTErrorRequestNotSupported);
  EXPECT_EQ(answer.attributeID, 3u);
  EXPECT_EQ(answer.value, bytes(2)) << "the answer carries the request's value";
  answer = world->write(client, c, {{3, 0, bytes(2), true}}, kWait);
  ASSERT_TRUE(settled());
  EXPECT_FALSE(world->answerFor(client, answer.transactionID).answered);
}

TEST_F(PeripheralManagerTest, AnsweringAWriteWithoutResponseSendsNothing) {
  auto manager = start();
  publishSimpleService(manager);
  handlers().onWrite = [](const Ref<LXPeripheralManager>& m, const std::vector<Ref<LXATTRequest>>& requests) {
    for (const auto& r : requests) m->respondToRequest(r, LXATTErrorSuccess);
  };
  const SimulatedCentral c = central(5);
  // The last write of a joined request decides whether it is answered.
  ATTAnswer answer =
      world->write(client, c, {{3, 0, bytes(2), false}, {3, 2, bytes(2), true}}, std::chrono::milliseconds(0));
  ASSERT_TRUE(recorder->writes.waitForCount(1, "the write"));
  EXPECT_TRUE(recorder->writes.values()[0][0]->ignoreResponse());
  ASSERT_TRUE(world->readValue(client, c, 0, 0, kWait).answered);
  EXPECT_FALSE(world->answerFor(client, answer.transactionID).answered);

  platform::ScopedAssertionMode mode(platform::AssertionMode::Throw);
  EXPECT_THROW(manager->respondToRequest(nullptr, 0), platform::AssertionFailure);
}

TEST(ATTRequest, ValuesAppendAndTheEndOffsetOfARequestWithoutValueIsItsOffset) {
  auto request = LXATTRequest::initWithCentral(nullptr, nullptr, 12, Value(9));
  EXPECT_EQ(request->endOffset(), 12u);
  EXPECT_TRUE(request->value().isNil());
  EXPECT_FALSE(request->ignoreResponse());
  request->appendValueData({1, 2});
  request->appendValueData({3});
  EXPECT_EQ(request->value(), Value(Data{1, 2, 3}));
  EXPECT_EQ(request->endOffset(), 15u);
  request->setValue(Value());
  EXPECT_EQ(request->endOffset(), 12u);
  EXPECT_NE(request->description().find("Offset = 12, Value = (null)>"), std::string::npos) << request->description();
}

TEST_F(PeripheralManagerTest, SubscriptionsAreRecordedOnceAndTheLastUnsubscriptionResetsTheMTU) {
  auto manager = start();
  publishSimpleService(manager);  // level 2, control 3
  const SimulatedCentral c = central(6, 247);
  world->subscribe(client, c, 2);
  world->subscribe(client, c, 2);  // repeated: not reported again
  world->subscribe(client, c, 3);
  world->subscribe(client, c, 99);  // unpublished: nothing
  ASSERT_TRUE(barrier());
  ASSERT_EQ(recorder->subscribed.count(), 2u);
  const auto first = recorder->subscribed.values()[0];
  EXPECT_EQ(first.characteristic, level);
  EXPECT_EQ(first.central->identifier(), c.identifier);
  EXPECT_EQ(level->subscribedCentrals(), std::vector<Ref<LXCentral>>{first.central});
  EXPECT_EQ(control->subscribedCentrals().size(), 1u);

  world->unsubscribe(client, c, 2);
  ASSERT_TRUE(recorder->unsubscribed.waitForCount(1, "the unsubscription"));
  EXPECT_EQ(recorder->unsubscribed.values()[0].characteristic, level);
  EXPECT_TRUE(level->subscribedCentrals().empty());
  EXPECT_EQ(first.central->mtuLength(), 247u) << "still subscribed to the control point";

  world->unsubscribe(client, c, 2);  // not subscribed: no report
  ASSERT_TRUE(barrier());
  EXPECT_EQ(recorder->unsubscribed.count(), 1u);
  world->unsubscribe(client, c, 3);
  ASSERT_TRUE(recorder->unsubscribed.waitForCount(2, "the last unsubscription"));
  // The unsubscription's own peer information carried the MTU, then the reset to 23 came.
  EXPECT_EQ(first.central->mtuLength(), 23u);

  // An unsubscription of an unknown attribute still resets a central with nothing left.
  Ref<LXCentral> seventh = manager->centralWithInfo({{kLXMsgArgDeviceUUID, Value(centralId(7))}});
  world->unsubscribe(client, central(7, 100), 99);
  ASSERT_TRUE(barrier());
  EXPECT_EQ(seventh->mtuLength(), 23u);
  EXPECT_EQ(recorder->unsubscribed.count(), 2u);
  for (bool onQueue : recorder->onCallerQueue.values()) EXPECT_TRUE(onQueue);
}

}  // namespace
}  // namespace lxtest
