// The stand-in daemon's test API, driven by real clients over the transport.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/World.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "tests/support/DaemonFixture.h"

using namespace platform;
using lxdaemon::kClassicService;
using lxdaemon::kLEAttributeService;
using lxdaemon::kSessionService;

namespace {

// Runs a daemon double inside the test process and talks to it over real IPC connections. Tests
// open clients on named services and send frames, then act from the daemon's side: they take
// frames with nextFrame, reply, push events, or drop and restart connections. Scripted
// expectations and a world can take a frame before it waits for the test. Events arrive on one
// queue and land in per-client recorders, so a test waits for a count, or drains the queue, before
// it judges what a client saw.
IpcValue managerMessage(uint16_t id) { return LXManagerFrame::make(id, Value(Value::Dictionary{})); }

class StandInDaemonTest : public lxtest::DaemonFixture {
 protected:
  // Clients are cancelled while the daemon still exists, before the base fixture takes its part
  // down. Some tests have cancelled their connections already, so cancel must tolerate a second
  // call.
  void TearDown() override {
    for (auto& c : clients_) c->cancel();
    DaemonFixture::TearDown();
  }

  // The recorder is shared between the test and the connection's event handler, so it stays alive
  // for as long as either may use it.
  struct Client {
    Ref<IpcConnection> connection;
    std::shared_ptr<lxtest::IpcEventRecorder> events;
  };
  Client connect(const char* service) {
    Client c{IpcConnection::makeForService(service, queue_), std::make_shared<lxtest::IpcEventRecorder>()};
    // The handler captures the recorder by value and not the local Client, which is gone once
    // connect returns. It is installed before activate so that no early event can be missed.
    c.connection->setEventHandler([events = c.events](const IpcValue& e) { events->add(e); });
    c.connection->activate();
    clients_.push_back(c.connection);
    return c;
  }

  // One serial queue carries the events of every client here, so draining it once settles them
  // all. It is declared before clients_ and is therefore destroyed after the references held
  // there.
  Ref<Queue> queue_ = Queue::makeSerial("test.daemon.client");
  std::vector<Ref<IpcConnection>> clients_;
};

}  // namespace

TEST_F(StandInDaemonTest, ServesEveryDaemonServiceAndReadsFramesWithTheirKinds) {
  auto le = connect(kLEAttributeService);
  auto session = connect(kSessionService);
  ASSERT_TRUE(waitForConnections(2));
  EXPECT_EQ(daemon().connectionCount(kSessionService), 1u);

  // Mixes string, unsigned, signed and boolean entries, so the comparison after the trip shows
  // whether each kind survived the transport.
  auto sent = IpcValue::makeDictionary({{"mTyp", IpcValue::string("DscA")},
                                        {"cid", IpcValue::uint64(7)},
                                        {"pwrS", IpcValue::int64(5)},
                                        {"flag", IpcValue::boolean(true)}});
  session.connection->send(sent);
  le.connection->send(managerMessage(1));

  // Waiting on one service leaves the other's frame for later.
  auto frame = nextFrame(kSessionService);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(lxtest::ipcEqual(sent, frame.message));
  EXPECT_FALSE(frame.wantsReply);
  EXPECT_EQ(frame.service, kSessionService);
  // Kinds are read exactly: an unsigned 7 is not a signed one.
  EXPECT_FALSE(lxtest::ipcEqual(IpcValue::makeDictionary({{"cid", IpcValue::int64(7)},
                                                           {"flag", IpcValue::boolean(true)},
                                                           {"mTyp", IpcValue::string("DscA")},
                                                           {"pwrS", IpcValue::int64(5)}}),
                                frame.message));
  // With no service named, nextFrame takes a frame from whichever service has one; here only the
  // LE frame is left.
  auto other = nextFrame();
  ASSERT_TRUE(other);
  EXPECT_EQ(other.service, kLEAttributeService);
  // The history still counts both frames although nextFrame has already handed them out.
  EXPECT_EQ(daemon().history().size(), 2u);
}

TEST_F(StandInDaemonTest, TimeoutSaysWhatWasAwaitedAndWhatArrived) {
  auto le = connect(kLEAttributeService);
  // Frames are routed in order: once message 5 is taken, message 4 waits.
  Semaphore routed;
  lxdaemon::Expectation marker;
  marker.description = "marker";
  // Takes message 5 alone, so message 4 stays among the waiting frames and can appear in the
  // failure text.
  marker.matches = lxdaemon::matchesExactly(managerMessage(5));
  // Signalling from the action tells the test that routing has reached message 5. Without that
  // wait, the 20 ms timeout below could expire before message 4 had arrived.
  marker.action = [&routed](const lxdaemon::ReceivedFrame&) { routed.signal(); };
  daemon().expect(marker);
  le.connection->send(managerMessage(4));
  le.connection->send(managerMessage(5));
  ASSERT_TRUE(lxtest::waitForSignal(routed, "the marker frame"));
  std::string failure;
  // The LE frame is there, but not what is awaited.
  EXPECT_FALSE(daemon().waitForFrame(lxdaemon::Duration(20), &failure, kClassicService));
  EXPECT_NE(failure.find("no frame from a client on " + std::string(kClassicService) + " within 20 ms"),
            std::string::npos)
      << failure;
  // The diagnosis covers the whole daemon and not just the awaited service: the one client counted
  // is on the LE service, while the wait was on the classic one.
  EXPECT_NE(failure.find("1 client(s) connected"), std::string::npos) << failure;
  EXPECT_NE(failure.find("kLXMsgId = 4"), std::string::npos) << failure;
}

TEST_F(StandInDaemonTest, AnswersRequestsWithReplyAndBlockingOnes) {
  auto c = connect(kClassicService);
  auto replies = std::make_shared<lxtest::IpcEventRecorder>();
  c.connection->sendWithReply(managerMessage(30), nullptr, [replies](const IpcValue& r) { replies->add(r); });
  auto frame = nextFrame();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame.wantsReply);
  auto answer = IpcValue::makeDictionary({{"kLXMsgArgState", IpcValue::int64(5)}});
  EXPECT_TRUE(daemon().reply(frame, answer));
  EXPECT_FALSE(daemon().reply(frame, answer)) << "a request is answered once";
  ASSERT_TRUE(replies->waitForCount(1, "reply"));
  EXPECT_TRUE(lxtest::ipcEqual(answer, replies->values()[0]));

  // A blocking send waits on its own thread while the test answers.
  IpcValue blockingReply;
  // The send blocks until the daemon replies, so it cannot run on the thread that has to write
  // that reply.
  std::thread sender([&] { blockingReply = c.connection->sendWithReplySync(managerMessage(7)); });
  auto blocking = nextFrame();
  ASSERT_TRUE(blocking);
  EXPECT_TRUE(blocking.wantsReply);
  daemon().reply(blocking, answer);
  // The join comes after the reply, since joining first would wait forever. It also makes
  // blockingReply, which the other thread writes by reference, ready to read.
  sender.join();
  EXPECT_TRUE(lxtest::ipcEqual(answer, blockingReply));

  // A frame that wants no reply cannot be answered.
  c.connection->send(managerMessage(2));
  auto plain = nextFrame();
  EXPECT_FALSE(daemon().reply(plain, answer));
}

TEST_F(StandInDaemonTest, PushesEventsToOneClientOrAll) {
  auto a = connect(kLEAttributeService);
  auto b = connect(kLEAttributeService);
  auto s = connect(kSessionService);
  ASSERT_TRUE(waitForConnections(3));
  auto ids = daemon().clients(kLEAttributeService);
  ASSERT_EQ(ids.size(), 2u);

  // The return value is the number of clients reached: two of the three connected, because the
  // session client is filtered out.
  EXPECT_EQ(daemon().pushAll(managerMessage(6), kLEAttributeService), 2u);
  ASSERT_TRUE(a.events->waitForCount(1, "event to a"));
  ASSERT_TRUE(b.events->waitForCount(1, "event to b"));

  EXPECT_TRUE(daemon().push(daemon().clients(kSessionService)[0].id, managerMessage(3)));
  ASSERT_TRUE(s.events->waitForCount(1, "event to the session client"));
  // The session client's first event is message 3, not 6, which shows that the filtered push
  // passed it by.
  EXPECT_EQ(s.events->values()[0]["kLXMsgId"].asInt64(), 3);
  // No client has the id 999, so push reports failure.
  EXPECT_FALSE(daemon().push(999, managerMessage(3)));
  // Waiting for a count proves that an event came, not that no more follow. Draining the queue
  // first gives a stray message 3 the chance to show up in a's count.
  ASSERT_TRUE(lxtest::drainQueue(queue_));
  EXPECT_EQ(a.events->count(), 1u);
}

TEST_F(StandInDaemonTest, DroppingOneClientInterruptsOnlyThatClient) {
  auto a = connect(kLEAttributeService);
  auto b = connect(kLEAttributeService);
  ASSERT_TRUE(waitForConnections(2));
  // Only a sends, so the frame's clientId tells the test which daemon-side client belongs to a.
  a.connection->send(managerMessage(1));
  auto frame = nextFrame();
  ASSERT_TRUE(frame);

  EXPECT_TRUE(daemon().dropClient(frame.clientId));
  EXPECT_EQ(daemon().connectionCount(), 1u);
  ASSERT_TRUE(a.events->waitForCount(1, "interruption"));
  EXPECT_TRUE(a.events->values()[0].isInterrupted());
  // An interruption wrongly sent to b could still be queued, so the queue is drained before the
  // count of zero is trusted.
  ASSERT_TRUE(lxtest::drainQueue(queue_));
  EXPECT_EQ(b.events->count(), 0u);

  // The dropped client comes back on its next send, as a new client.
  a.connection->send(managerMessage(1));
  auto again = nextFrame();
  ASSERT_TRUE(again);
  EXPECT_NE(again.clientId, frame.clientId);
  EXPECT_EQ(daemon().connectionCount(), 2u);
}

TEST_F(StandInDaemonTest, RestartInterruptsEveryClientAndTheyReconnect) {
  auto a = connect(kLEAttributeService);
  auto s = connect(kSessionService);
  ASSERT_TRUE(waitForConnections(2));
  auto replies = std::make_shared<lxtest::IpcEventRecorder>();
  s.connection->sendWithReply(managerMessage(1), nullptr, [replies](const IpcValue& r) { replies->add(r); });
  // The request must have reached the daemon before the restart, so that it is pending there,
  // unanswered, when the connection breaks.
  ASSERT_TRUE(nextFrame());

  daemon().restart();
  // An interrupted client reconnects on its next send and not by itself, so the count stays at
  // zero until the sends below.
  EXPECT_EQ(daemon().connectionCount(), 0u);
  EXPECT_TRUE(daemon().isListening());
  ASSERT_TRUE(a.events->waitForCount(1, "interruption of a"));
  ASSERT_TRUE(s.events->waitForCount(1, "interruption of s"));
  ASSERT_TRUE(replies->waitForCount(1, "pending reply"));
  // A pending request is completed with the interruption, so its handler runs even though no
  // answer will come.
  EXPECT_TRUE(replies->values()[0].isInterrupted());

  a.connection->send(managerMessage(1));
  s.connection->send(managerMessage(1));
  ASSERT_TRUE(waitForConnections(2));
}

TEST_F(StandInDaemonTest, StoppedServiceIsWaitedForAndListensAgain) {
  // Retry delays of 1 to 10 ms let the client find the returning service quickly. The settings
  // hold until the end of the test's scope.
  lxtest::ScopedIpcSettings fast([](auto& settings) {
    settings.reconnectInitialDelay = std::chrono::milliseconds(1);
    settings.reconnectMaxDelay = std::chrono::milliseconds(10);
  });
  auto a = connect(kSessionService);
  ASSERT_TRUE(waitForConnections(1));
  daemon().stop();
  EXPECT_FALSE(daemon().isListening());
  ASSERT_TRUE(a.events->waitForCount(1, "interruption"));
  EXPECT_TRUE(a.events->values()[0].isInterrupted());
  // The client that was connected waits for the service; its frame goes out once it is back.
  a.connection->send(managerMessage(7));
  std::string error;
  ASSERT_TRUE(daemon().listenAgain(&error)) << error;
  auto frame = nextFrame(kSessionService);
  ASSERT_TRUE(frame);
  EXPECT_EQ(LXManagerFrame::msgId(frame.message), 7);
  // The single event is the interruption from stop; the wait and the reconnection add none.
  EXPECT_EQ(a.events->count(), 1u) << "no invalidation while the service was away";
}

// As a daemon does, the stand-in finalises a manager that checks out: message 5 on the manager
// services, nothing on the others or when a test turns it off.
TEST_F(StandInDaemonTest, CheckOutOfAManagerIsAnsweredWithMessage5) {
  struct Case {
    const char* service;
    bool answers;
    bool finalised;
  };
  // The session row keeps answers on but expects none, so the service decides there; the last row
  // repeats the LE service with answers off, so the switch decides.
  const Case cases[] = {
      {kLEAttributeService, true, true},
      {lxdaemon::kLEPipeService, true, true},
      {kClassicService, true, true},
      {kSessionService, true, false},
      {kLEAttributeService, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + (c.answers ? "" : ", turned off"));
    daemon().setAnswersCheckOut(c.answers);
    auto client = connect(c.service);
    client.connection->send(LXManagerFrame::make(kLXMsgIdCheckOut));
    // A round trip after the check-out: an answer to it would be delivered first.
    auto replies = std::make_shared<lxtest::IpcEventRecorder>();
    client.connection->sendWithReply(managerMessage(250), nullptr, [replies](const IpcValue& r) { replies->add(r); });
    // The check-out still reaches the test as an ordinary frame, even where the daemon answers it,
    // and it has to be taken before the ping behind it.
    ASSERT_EQ(LXManagerFrame::msgId(nextFrame(c.service).message), kLXMsgIdCheckOut);
    auto ping = nextFrame(c.service);
    ASSERT_TRUE(daemon().reply(ping, IpcValue::makeDictionary()));
    ASSERT_TRUE(replies->waitForCount(1, "the reply after the check-out"));
    auto events = client.events->values();
    // The dictionary check keeps an error event, such as an interruption, from being read as a
    // manager message.
    const bool finalised = !events.empty() && events[0].isDictionary() && LXManagerFrame::msgId(events[0]) == kLXMsgIdFinalized;
    EXPECT_EQ(finalised, c.finalised);
    EXPECT_EQ(events.size(), c.finalised ? 1u : 0u);
    client.connection->cancel();
  }
}

// Key material a client sends prints masked in the daemon's debug lines, as in the library's.
TEST_F(StandInDaemonTest, DebugLinesMaskKeyMaterial) {
  // The sink is in place before any frame is sent, so the line logged when the expectation takes
  // the frame is captured.
  platform::log::CaptureSink log;
  lxdaemon::Expectation pairing;
  pairing.description = "pairing";
  // Accepts any frame, so the one sent below is sure to be taken and logged.
  pairing.matches = [](const IpcValue&) { return true; };
  daemon().expect(pairing);
  auto client = connect(kLEAttributeService);
  // One secret sits directly in the arguments and the other in a dictionary inside an array, so
  // masking has to follow nested values. The plain entry shows that ordinary values still print.
  const IpcValue args = IpcValue::makeDictionary(
      {{kLXMsgArgPairingPasskey, IpcValue::string("314159")},
       {"nested", IpcValue::makeArray({IpcValue::makeDictionary(
                      {{kLXGlobalTemporaryLTK, IpcValue::data(Data{0xde, 0xad, 0xbe, 0xef, 0x42})}})})},
       {"plain", IpcValue::string("visible")}});
  client.connection->send(IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(23)}, {kLXMsgArgs, args}}));
  ASSERT_TRUE(lxtest::waitForLog(log, "Expectation \"pairing\" took"));
  std::string line;
  for (const auto& m : log.messages())
    if (m.find("Expectation \"pairing\" took") != std::string::npos) line = m;
  EXPECT_EQ(line.find("314159"), std::string::npos) << line;
  EXPECT_EQ(line.find("deadbeef"), std::string::npos) << line;
  EXPECT_EQ(line.find("de ad be ef"), std::string::npos) << line;
  // The mask keeps the length: the passkey 314159 has six characters, and the key data de ad be ef
  // 42 has five bytes.
  EXPECT_NE(line.find("<masked: 6 bytes"), std::string::npos) << line;
  EXPECT_NE(line.find("<masked: 5 bytes"), std::string::npos) << line;
  EXPECT_NE(line.find("visible"), std::string::npos) << line;
}

TEST_F(StandInDaemonTest, ReadsEachClientsCredentials) {
  auto a = connect(kSessionService);
  a.connection->send(managerMessage(1));
  auto frame = nextFrame();
  ASSERT_TRUE(frame);
  auto info = daemon().client(frame.clientId);
  ASSERT_TRUE(info);
  // Client and daemon share the test process, so the credentials read from the connection must
  // equal the process's own.
  EXPECT_EQ(info->credentials.pid, ::getpid());
  EXPECT_EQ(info->credentials.uid, ::getuid());
  EXPECT_EQ(info->credentials.gid, ::getgid());
}

TEST_F(StandInDaemonTest, ScriptedExpectationsAnswerAndPushAndAreCheckedAtTheEnd) {
  auto c = connect(kLEAttributeService);
  lxdaemon::Expectation checkIn;
  checkIn.description = "check-in";
  checkIn.service = kLEAttributeService;
  // Names only the id, so the match need not spell out the arguments that managerMessage adds.
  checkIn.matches = lxdaemon::matchesEntries(IpcValue::makeDictionary({{"kLXMsgId", IpcValue::int64(1)}}));
  // Both events go to the client that sent the frame, in the order listed, which the checks on
  // values 0 and 1 rely on.
  checkIn.push = {managerMessage(3), managerMessage(6)};
  daemon().expect(checkIn);

  lxdaemon::Expectation query;
  query.description = "state query";
  query.matches = lxdaemon::matchesExactly(managerMessage(7));
  query.reply = IpcValue::makeDictionary({{"kLXMsgArgState", IpcValue::int64(5)}});
  daemon().expect(query);

  lxdaemon::Expectation never;
  never.description = "message 99 that nobody sends";
  never.matches = lxdaemon::matchesEntries(IpcValue::makeDictionary({{"kLXMsgId", IpcValue::int64(99)}}));
  daemon().expect(never);

  c.connection->send(managerMessage(1));
  ASSERT_TRUE(c.events->waitForCount(2, "scripted events"));
  EXPECT_EQ(c.events->values()[0]["kLXMsgId"].asInt64(), 3);
  EXPECT_EQ(c.events->values()[1]["kLXMsgId"].asInt64(), 6);
  auto reply = c.connection->sendWithReplySync(managerMessage(7));
  EXPECT_EQ(reply["kLXMsgArgState"].asInt64(), 5);
  // A frame no expectation takes waits for the test.
  c.connection->send(managerMessage(2));
  auto frame = nextFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame.message["kLXMsgId"].asInt64(), 2);

  // An expectation is reported by its description until a frame uses it up. The check-in and the
  // query were each met once, so only message 99 remains.
  EXPECT_EQ(daemon().unconsumedExpectations(), std::vector<std::string>{"message 99 that nobody sends"});
  // The fixture's end-of-test check would fail on it; meet it here. A request an
  // expectation takes without a scripted reply still gets its one (empty) answer.
  EXPECT_TRUE(lxtest::ipcEqual(IpcValue::makeDictionary(), c.connection->sendWithReplySync(managerMessage(99))));
  EXPECT_TRUE(daemon().unconsumedExpectations().empty());
}

// An expectation that keeps its frame answers it and still leaves it to the test, in its
// place among the frames no expectation took.
TEST_F(StandInDaemonTest, AKeptFrameIsAnsweredAndStillWaitsInOrder) {
  auto c = connect(kLEAttributeService);
  lxdaemon::Expectation query;
  query.description = "state query";
  query.matches = lxdaemon::matchesExactly(managerMessage(7));
  query.reply = IpcValue::makeDictionary({{"kLXMsgArgState", IpcValue::int64(5)}});
  query.keepFrame = true;
  daemon().expect(query);

  c.connection->send(managerMessage(4));
  // The blocking send returns only once the scripted answer is back, so message 7 is handled
  // before message 8 is sent.
  EXPECT_EQ(c.connection->sendWithReplySync(managerMessage(7))["kLXMsgArgState"].asInt64(), 5);
  c.connection->send(managerMessage(8));
  for (int64_t id : {4, 7, 8}) {
    auto frame = nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.message["kLXMsgId"].asInt64(), id);
    // The kept frame still says that it wanted a reply, although the expectation has answered it.
    EXPECT_EQ(frame.wantsReply, id == 7);
  }
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);
}

TEST_F(StandInDaemonTest, AWorldAnswersWhatNoExpectationTook) {
  // Returning true claims a frame, and returning false leaves it for nextFrame. The counter is
  // atomic because the daemon's callback and the test thread both touch it.
  struct EchoWorld : lxdaemon::World {
    std::atomic<int> connected{0};
    bool handleFrame(lxdaemon::StandInDaemon& d, const lxdaemon::ReceivedFrame& f) override {
      // asString gives null when the entry is not a string, so the pointer is checked before it is
      // dereferenced.
      if (f.message["mTyp"].asString() == nullptr || *f.message["mTyp"].asString() != "Echo") return false;
      d.reply(f, f.message);
      return true;
    }
    void clientConnected(lxdaemon::StandInDaemon&, const lxdaemon::ClientInfo&) override { ++connected; }
  };
  auto world = std::make_shared<EchoWorld>();
  // Set before the client connects, so that clientConnected is called for it.
  daemon().setWorld(world);
  auto c = connect(kSessionService);
  auto echo = IpcValue::makeDictionary({{"mTyp", IpcValue::string("Echo")}, {"n", IpcValue::int64(1)}});
  EXPECT_TRUE(lxtest::ipcEqual(echo, c.connection->sendWithReplySync(echo)));
  EXPECT_EQ(world->connected, 1);
  c.connection->send(IpcValue::makeDictionary({{"mTyp", IpcValue::string("Othr")}}));
  auto frame = nextFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame.message["mTyp"].asString(), "Othr");
  // The echoed frame was claimed by the world, so nothing is left once the "Othr" frame is taken.
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);
}

TEST_F(StandInDaemonTest, NoDescriptorsLeakAcrossClientsRestartsAndStop) {
  {
    // A first client goes through a full life before the baseline is taken, so descriptors opened
    // once and then kept do not count as leaks.
    auto warm = connect(kSessionService);
    warm.connection->send(managerMessage(1));
    ASSERT_TRUE(nextFrame());
    warm.connection->cancel();
    ASSERT_TRUE(warm.events->waitForCount(1, "invalid"));
    // The client's last event does not show that the daemon has closed its end, so the test also
    // waits for the connection count to reach zero.
    ASSERT_TRUE(waitForConnections(0));
  }
  int before = lxtest::openDescriptorCount();
  {
    auto a = connect(kSessionService);
    auto b = connect(kClassicService);
    // Sends a descriptor inside the frame, so the check also covers descriptors that travel in
    // messages.
    a.connection->send(IpcValue::makeDictionary({{"fd", IpcValue::copyFd(STDERR_FILENO)}}));
    ASSERT_TRUE(nextFrame());
    ASSERT_TRUE(waitForConnections(2));
    daemon().restart();
    ASSERT_TRUE(a.events->waitForCount(1, "interruption"));
    ASSERT_TRUE(b.events->waitForCount(1, "interruption"));
    // Only b reconnects, so the cancels below cover both a live connection and one still
    // interrupted.
    b.connection->send(managerMessage(1));
    ASSERT_TRUE(nextFrame());
    a.connection->cancel();
    b.connection->cancel();
    // The second event follows the interruption: cancel ends each connection with a final event of
    // its own.
    ASSERT_TRUE(a.events->waitForCount(2, "invalid"));
    ASSERT_TRUE(b.events->waitForCount(2, "invalid"));
    ASSERT_TRUE(waitForConnections(0));
  }
  // The recorded frame holds the descriptor it carried until the history goes.
  EXPECT_EQ(lxtest::openDescriptorCount(), before + 1);
  daemon().clearHistory();
  EXPECT_EQ(lxtest::openDescriptorCount(), before);
}
