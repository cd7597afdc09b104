// The daemon link: background send barriers, its IPC queue, and what its logs print.
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "le/LXAttProtocol.h"               // marks the IRK keys secret
#include <luxwire/le/LXCentralManagerConstants.h>  // marks the connect options' key material secret
#include <luxwire/le/LXPeripheral.h>                // marks the encryption keys secret
#include <luxwire/platform/format/Format.h>
#include "tests/support/Environment.h"
#include "tests/support/ManagerFixture.h"
#include "tolvane/Helpers.h"

using lxtest::argsOf;
using lxtest::ManagerDaemon;
using lxtest::msgIdOf;
using lxtest::StateRecorder;
using lxtest::TestManager;
using lxtest::waitForLog;
using platform::log::CaptureSink;
using platform::IpcValue;
using platform::Ref;
using platform::Value;
using Dict = platform::Value::Dictionary;

namespace {

// Runs `work` on `queue` and reports whether it finished before the deadline.
bool finishesOn(const Ref<platform::Queue>& queue, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  queue->async([work = std::move(work), done] {
    work();
    done->set_value();
  });
  return static_cast<bool>(lxtest::waitForFuture(future, "the work on the queue"));
}

TEST(LinkBackground, AsynchronousSendsWaitForTheirBarrier) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto manager = TestManager::make(LXManagerSessionTypeCentral);
  auto link = manager->connection();
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  EXPECT_FALSE(link->uiAppIsBackgrounded());

  CaptureSink log;
  // Entering the background runs one barrier at once, with nothing pending.
  link->_applicationDidEnterBackgroundNotification();
  EXPECT_TRUE(link->uiAppIsBackgrounded());
  EXPECT_EQ(log.count("Sending IPC barrier"), 1u);

  // Each asynchronous send waits for its barrier; synchronous sends and sends with reply do not.
  manager->sendMsg(4, Value(Dict{}));
  EXPECT_EQ(log.count("Sending IPC barrier"), 2u);
  manager->sendSyncMsg(250);
  std::promise<void> replied;
  manager->sendMsg(37, Value(Dict{}), [&](const Dict&, const Ref<platform::Error>&) { replied.set_value(); });
  ASSERT_TRUE(lxtest::waitForFuture(replied.get_future(), "the reply"));
  EXPECT_EQ(log.count("Sending IPC barrier"), 2u);
  EXPECT_EQ(msgIdOf(service.nextFrame()), 4);

  // A send made on the queue that receives the connection's events cannot wait for its own
  // barrier there: it returns, and the message goes out.
  EXPECT_TRUE(finishesOn(link->ipcQueue(), [&] { manager->sendMsg(4, Value(Dict{})); }));
  auto other = platform::Queue::makeSerial("lxtest.retarget");
  manager->setConnectionTargetQueue(other);
  EXPECT_TRUE(finishesOn(other, [&] { manager->sendMsg(4, Value(Dict{})); }));
  // Nor on a queue that the event queue runs on: its thread is the one the callback needs.
  auto base = platform::Queue::makeSerial("lxtest.base");
  manager->setConnectionTargetQueue(platform::Queue::makeSerial("lxtest.onbase", base));
  EXPECT_TRUE(finishesOn(base, [&] { manager->sendMsg(4, Value(Dict{})); }));
  manager->setConnectionTargetQueue(nullptr);
  EXPECT_TRUE(finishesOn(link->ipcQueue(), [&] { manager->sendMsg(4, Value(Dict{})); }));

  link->_applicationWillEnterForegroundNotification();
  EXPECT_FALSE(link->uiAppIsBackgrounded());
  const size_t barriers = log.count("Sending IPC barrier");
  manager->sendMsg(4, Value(Dict{}));
  EXPECT_EQ(log.count("Sending IPC barrier"), barriers);
}

// While the daemon is away frames wait for it, and so would a barrier: backgrounded sends
// wait for theirs at most as long as a synchronous send waits for its reply.
TEST(LinkBackground, BarriersWaitAtMostTheSynchronousBoundWhileTheDaemonIsAway) {
  lxtest::ScopedIpcSettings quick([](auto& settings) { settings.syncReplyTimeout = std::chrono::milliseconds(50); });
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto manager = TestManager::make(LXManagerSessionTypeCentral);
  auto link = manager->connection();
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  StateRecorder states(manager);
  service.stop();
  ASSERT_TRUE(states.waitFor(LXManagerStateResetting));

  CaptureSink log;
  auto caller = platform::Queue::makeSerial("lxtest.background");
  EXPECT_TRUE(finishesOn(caller, [&] {
    link->_applicationDidEnterBackgroundNotification();
    manager->sendMsg(4, Value(Dict{}));
  }));
  EXPECT_EQ(log.count("IPC barrier not reached within 50 ms"), 2u);
  link->_applicationWillEnterForegroundNotification();
}

TEST(LinkQueues, CreatedOnAQueueTheLinkReceivesThere) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto caller = platform::Queue::makeSerial("lxtest.caller");
  Ref<TestManager> manager;
  caller->sync([&] { manager = TestManager::make(LXManagerSessionTypeCentral, {}, caller); });
  auto link = manager->connection();
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  EXPECT_EQ(link->ipcQueue(), caller);
  EXPECT_EQ(link->getEventQueue()->label(), caller->label());
  EXPECT_EQ(link->getEventQueue()->target(), caller);
  EXPECT_EQ(manager->getCurrentQueue(), caller);

  // Messages reach the role on the event queue.
  std::atomic<bool> onEventQueue{false};
  auto observation = manager->observe("state", [&](const platform::ChangeNotice&) {
    onEventQueue = link->getEventQueue()->isCurrent();
  });
  StateRecorder states(manager);
  service.push(kLXMsgIdStateUpdated, Dict{{kLXMsgArgState, Value(5)}});
  ASSERT_TRUE(states.waitFor(5));
  EXPECT_TRUE(onEventQueue.load());

  // Backgrounded, a send from the caller's queue (which is also the IPC queue) still returns.
  EXPECT_TRUE(finishesOn(caller, [&] { link->_applicationDidEnterBackgroundNotification(); }));
  EXPECT_TRUE(finishesOn(caller, [&] { manager->sendMsg(30, Value(Dict{})); }));
  EXPECT_EQ(msgIdOf(service.nextFrameWithId(30)), 30);

  // A manager made outside any queue gets a private IPC queue named after its class.
  auto plain = TestManager::make(LXManagerSessionTypeCentral);
  EXPECT_EQ(plain->connection()->ipcQueue()->label(), "com.vantor.Luxwire.TestManager");
  EXPECT_EQ(plain->getCurrentQueue(), platform::Queue::main());
  caller->sync([&] { manager.reset(); });
}

// Every key of key material the protocols mark, at the top of the arguments, inside a
// dictionary and inside a list of dictionaries, in each of the four message logs.
TEST(LinkLogs, KeyMaterialIsMaskedAtAnyDepth) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto manager = TestManager::make(LXManagerSessionTypeCentral, {}, nullptr, {}, {14, 18});
  EXPECT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);
  tolvane::ScopedInternalBuild internal(true);
  CaptureSink log;

  const char* const secretKeys[] = {kLXMsgArgPairingPasskey,
                                    kLXMsgArgPairingData,
                                    kLXGlobalTemporaryLTK,
                                    LXConnectPeripheralOptionUseTempLTK,
                                    LXConnectPeripheralOptionTemporaryIRKValue,
                                    kLXSetIRKForAddressIRK,
                                    kLXMsgArgIdentityIRK,
                                    LXPeripheralTrovaraPeripheralEncryptionKeys};
  // One value per key and place, none a substring of another.
  std::vector<std::string> secrets;
  auto secret = [&](const char* place, size_t i) {
    secrets.push_back(platform::format("%s-key%zu-material", place, i));
    return Value(secrets.back());
  };
  Dict args{{"kLXMsgArgPairingType", Value(2)}};
  Dict nested;
  Value::Array list;
  for (size_t i = 0; i < std::size(secretKeys); ++i) {
    args.emplace(secretKeys[i], secret("top", i));
    nested.emplace(secretKeys[i], secret("nested", i));
    list.emplace_back(Dict{{secretKeys[i], secret("listed", i)}, {"kLXMsgArgIndex", Value(static_cast<int64_t>(i))}});
  }
  const platform::Data oob{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
  args[kLXMsgArgPairingData] = Value(oob);  // data is masked as well as text
  args.emplace("kLXMsgArgOptions", Value(nested));
  args.emplace("kLXMsgArgList", Value(list));

  manager->sendMsg(14, Value(args));
  // The daemon gets the real values.
  auto frame = service.nextFrame();
  EXPECT_EQ(argsOf(frame), Value(args));

  service.expectRequest(17, Value(args));
  EXPECT_EQ(manager->sendSyncMsg(17, Value(args)), Value(args));
  service.push(18, args);
  ASSERT_TRUE(manager->waitForReceived(1));

  const auto lines = log.messages();
  const std::vector<std::string> prefixes = {"Sending IPC message 14: ", "Sending synchronous IPC message 17: ",
                                             "Received synchronous IPC reply 17: ", "Received IPC message 18: "};
  for (const auto& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    const std::string* line = nullptr;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) line = &l;
    ASSERT_TRUE(line);
    for (const std::string& text : secrets) EXPECT_EQ(line->find(text), std::string::npos) << text;
    EXPECT_EQ(line->find("deadbeef"), std::string::npos);
    EXPECT_NE(line->find("<masked:"), std::string::npos);
    EXPECT_NE(line->find("kLXMsgArgPairingType = 2"), std::string::npos);
    EXPECT_NE(line->find("kLXMsgArgIndex = 7"), std::string::npos) << "what is not key material prints";
  }
}

TEST(LinkLogs, PeripheralRetrievalLogsItsArgumentsPrivately) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto manager = TestManager::make(LXManagerSessionTypeCentral);
  CaptureSink log;
  const auto id = *platform::Uuid::parse("0A0B0C0D-0000-1111-2222-333344445555");
  manager->sendSyncMsg(69, Value(Dict{{"kLXMsgArgUUIDs", Value(Value::Array{Value(id)})}}));
  const std::string expected =
      "Sending synchronous IPC message 69 : on com.vantor.Luxwire.TestManager with args: <private>";
  EXPECT_EQ(log.count(expected), 1u);
  EXPECT_EQ(log.count(id.string()), 0u);
}

}  // namespace

// Messages that pile up while the caller's queue is busy arrive complete and in order, and an
// interruption keeps its place among them: what the daemon sent before it comes before the
// reset, what it sent after the reconnection comes after.
TEST(LinkDelivery, BurstsKeepTheirOrderAroundAnInterruption) {
  ManagerDaemon service(kLXLEAttributeServiceName);
  auto caller = platform::Queue::makeSerial("lxtest.busy");
  auto manager = TestManager::make(LXManagerSessionTypeCentral, {}, caller);
  auto link = manager->connection();
  ASSERT_EQ(msgIdOf(service.nextFrame()), kLXMsgIdCheckIn);

  std::atomic<long> receivedAtReset{-1};
  auto observation = manager->observe("state", [&](const platform::ChangeNotice&) {
    if (manager->state() == LXManagerStateResetting) receivedAtReset = static_cast<long>(manager->received().size());
  });

  constexpr int kEach = 40;
  auto release = std::make_shared<std::promise<void>>();
  caller->async([gate = release->get_future().share()] { gate.wait(); });
  CaptureSink log;
  for (int i = 0; i < kEach; ++i) service.push(4, Dict{{"i", Value(i)}});
  service.dropClients();
  ASSERT_TRUE(waitForLog(log, "IPC connection interrupted, resetting"));
  // A send from another thread reconnects while the reset still waits on the caller's queue;
  // the synchronous reply comes after the pushed messages on the same connection.
  link->sendMsg(4, Value(Dict{}));
  ASSERT_TRUE(service.waitForAccepted(2));
  for (int i = kEach; i < 2 * kEach; ++i) service.push(4, Dict{{"i", Value(i)}});
  link->sendSyncMsg(250);
  release->set_value();

  ASSERT_TRUE(manager->waitForReceived(2 * kEach));
  auto received = manager->received();
  ASSERT_EQ(received.size(), static_cast<size_t>(2 * kEach));
  for (int i = 0; i < 2 * kEach; ++i) {
    EXPECT_EQ(received[static_cast<size_t>(i)].msgId, 4);
    EXPECT_EQ(LXArg(received[static_cast<size_t>(i)].args, "i").asInt64(), i);
  }
  EXPECT_EQ(receivedAtReset.load(), kEach);
  caller->sync([&] { manager.reset(); });
}
