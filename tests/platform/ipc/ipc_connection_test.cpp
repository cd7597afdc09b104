// The transport end to end over real sockets: a service listener in a private
// temporary directory, clients connecting to it by name or through an endpoint.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/platform/ipc/IpcConnection.h>
#include "platform/ipc/IpcListener.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "tests/support/Assertions.h"
#include "tests/support/Environment.h"
#include "tests/support/Wait.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

using lxtest::kDeadline;
const char* const kService = "com.vantor.test.echo";

IpcValue msg(int64_t n) { return IpcValue::makeDictionary({{"n", IpcValue::int64(n)}}); }

using Recorder = lxtest::EventRecorder<IpcValue>;

// A plain socket at the test service's path, for a peer that reads and writes frames by
// hand: listening there, or connected to it; -1 when that fails.
int rawSocketAtService(bool listening) {
  auto path = IpcConnection::socketPathForService(kService);
  if (!path) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
  const auto* a = reinterpret_cast<const sockaddr*>(&addr);
  const bool ok =
      listening ? ::bind(fd, a, sizeof addr) == 0 && ::listen(fd, 4) == 0 : ::connect(fd, a, sizeof addr) == 0;
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A server side that writes by hand.
int rawServiceListener() { return rawSocketAtService(true); }

// A service listener whose accepted peers record what they receive.
class TestServer {
 public:
  struct Request {
    Ref<IpcConnection> peer;
    IpcValue message;
    IpcConnection::Replier replier;
  };

  explicit TestServer(std::string name = kService, bool activatePeers = true) : activatePeers_(activatePeers) {
    std::string error;
    listener_ = IpcListener::makeForService(name, &error);
    EXPECT_TRUE(listener_) << error;
    if (!listener_) return;
    listener_->setTargetQueue(queue_);
    listener_->setConnectionHandler([this](const Ref<IpcConnection>& peer) { adopt(peer); });
    listener_->activate();
  }
  ~TestServer() {
    stop();
    // A hand-over already under way may adopt one more peer: drop it too, then
    // wait for every adopted peer's final event, since the handlers refer to us.
    queue_->sync([] {});
    dropClients();
    EXPECT_TRUE(invalid_.waitForCount(peers().size(), "final events of the server side"));
  }

  void adopt(const Ref<IpcConnection>& peer) {
    peer->setTargetQueue(queue_);
    Weak<IpcConnection> weak = peer;
    peer->setEventHandler([this, weak](const IpcValue& event) {
      if (event.isInvalid()) {
        invalid_.add(event);
        return;
      }
      std::lock_guard lock(mutex_);
      requests_.push_back({weak.lock(), event, {}});
      cv_.notify_all();
    });
    peer->setRequestHandler([this, weak](const IpcValue& message, const IpcConnection::Replier& replier) {
      if (echo_) {
        replier.reply(message);
        return;
      }
      std::lock_guard lock(mutex_);
      requests_.push_back({weak.lock(), message, replier});
      cv_.notify_all();
    });
    {
      std::lock_guard lock(mutex_);
      peers_.push_back(peer);
    }
    peersSeen_.add(IpcValue::null());
    if (activatePeers_) peer->activate();
  }

  // The next message or request from any client.
  Request next() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, kDeadline, [&] { return !requests_.empty(); })) {
      ADD_FAILURE() << "no message from a client within the deadline";
      return {};
    }
    auto r = std::move(requests_.front());
    requests_.pop_front();
    return r;
  }

  void setEcho(bool echo) { echo_ = echo; }
  std::vector<Ref<IpcConnection>> peers() {
    std::lock_guard lock(mutex_);
    return peers_;
  }
  Recorder& peersSeen() { return peersSeen_; }
  Recorder& invalidPeers() { return invalid_; }
  const Ref<IpcListener>& listener() const { return listener_; }

  // Drops every client (as a restarting daemon would).
  void dropClients() {
    for (auto& p : peers()) p->cancel();
  }
  void stop() {
    if (listener_) listener_->cancel();
    dropClients();
  }

 private:
  bool activatePeers_;
  std::atomic<bool> echo_{false};
  Ref<Queue> queue_ = Queue::makeSerial("test.server");
  Ref<IpcListener> listener_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request> requests_;
  std::vector<Ref<IpcConnection>> peers_;
  Recorder peersSeen_;
  Recorder invalid_;
};

class IpcTransportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& c : clients_) c->cancel();
  }

  // A client of `name` recording its events; cancelled at the end of the test.
  // Handlers capture only what they own: events may run after the test body.
  Ref<IpcConnection> client(const std::shared_ptr<Recorder>& events, std::string name = kService,
                            Ref<Queue> queue = nullptr) {
    auto c = IpcConnection::makeForService(std::move(name), queue ? queue : clientQueue_);
    c->setEventHandler([events](const IpcValue& e) { events->add(e); });
    clients_.push_back(c);
    return c;
  }

  // A client that reached the service, which then went away (its first event, the
  // interruption, is recorded). Reconnects are fast while the test lives.
  Ref<IpcConnection> clientOfAServiceThatWentAway(const std::shared_ptr<Recorder>& events) {
    if (!fastReconnect_)
      fastReconnect_.emplace([](auto& s) {
        s.reconnectInitialDelay = 1ms;
        s.reconnectMaxDelay = 8ms;
      });
    auto c = client(events);
    TestServer server;
    c->activate();
    c->send(msg(1));
    server.next();
    server.stop();
    EXPECT_TRUE(events->waitForCount(1, "interruption"));
    return c;
  }

  lxtest::ScopedSocketDirectory dir_;
  std::optional<lxtest::ScopedIpcSettings> fastReconnect_;
  Ref<Queue> clientQueue_ = Queue::makeSerial("test.client");
  std::vector<Ref<IpcConnection>> clients_;
};

}  // namespace

TEST_F(IpcTransportTest, SocketPathAndDirectoryFollowTheEnvironment) {
  EXPECT_EQ(IpcConnection::socketPathForService("com.vantor.bluetooth.ipc"),
            dir_.path() + "/com.vantor.bluetooth.ipc.sock");
  for (const char* bad : {"", "../etc/passwd", "a/b", ".hidden", "sp ace"})
    EXPECT_FALSE(IpcConnection::socketPathForService(bad)) << bad;

  // A missing directory is created private to its owner.
  std::string sub = dir_.path() + "/sockets";
  lxtest::ScopedEnvironment subdirectory(IpcConnection::kSocketDirectoryVariable, sub.c_str());
  auto listener = IpcListener::makeForService(kService);
  ASSERT_TRUE(listener);
  struct stat st{};
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::access((sub + "/" + kService + ".sock").c_str(), F_OK), 0);
  // A second server for the same live name is refused->
  EXPECT_FALSE(IpcListener::makeForService(kService));
  listener->cancel();
  EXPECT_NE(::access((sub + "/" + kService + ".sock").c_str(), F_OK), 0);
}

TEST_F(IpcTransportTest, MessagesAndEventsArriveInOrderOnTheTargetQueue) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto offQueue = std::make_shared<std::atomic<int>>(0);
  auto c = IpcConnection::makeForService(kService, clientQueue_);
  c->setEventHandler([events, offQueue, queue = clientQueue_](const IpcValue& e) {
    if (!queue->isCurrent()) ++*offQueue;
    events->add(e);
  });
  clients_.push_back(c);
  c->activate();
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) c->send(msg(i));

  Ref<IpcConnection> peer;
  for (int i = 0; i < kCount; ++i) {
    auto r = server.next();
    ASSERT_EQ(r.message["n"].asInt64(), i);
    peer = r.peer;
  }
  ASSERT_TRUE(peer);
  for (int i = 0; i < kCount; ++i) peer->send(msg(1000 + i));
  ASSERT_TRUE(events->waitForCount(kCount, "events"));
  auto got = events->values();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i]["n"].asInt64(), 1000 + i);
  EXPECT_EQ(offQueue->load(), 0);

  // Retargeting moves later events to the new queue.
  auto other = Queue::makeSerial("test.other");
  auto onOther = std::make_shared<std::atomic<bool>>(false);
  c->setTargetQueue(other);
  c->setEventHandler([events, onOther, other](const IpcValue& e) {
    if (!e.isInvalid()) *onOther = other->isCurrent();
    events->add(e);
  });
  peer->send(msg(-1));
  ASSERT_TRUE(events->waitForCount(kCount + 1, "event after retargeting"));
  EXPECT_TRUE(*onOther);
}

TEST_F(IpcTransportTest, RepliesAreMatchedToTheirRequestsUnderConcurrency) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();

  constexpr int kThreads = 6;
  constexpr int kPerThread = 40;
  auto replyQueue = Queue::makeSerial("test.replies");
  std::atomic<int> mismatched{0}, offQueue{0}, answered{0};
  Semaphore asyncAnswers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int64_t n = t * 1000 + i;
        if (i % 4 == 3) {
          // Blocking sends interleave with the callback ones.
          auto reply = c->sendWithReplySync(msg(n));
          if (reply["n"].asInt64() != n) ++mismatched;
          ++answered;
          continue;
        }
        c->sendWithReply(msg(n), replyQueue, [&, n](const IpcValue& reply) {
          if (reply["n"].asInt64() != n) ++mismatched;
          if (!replyQueue->isCurrent()) ++offQueue;
          ++answered;
          asyncAnswers.signal();
        });
      }
    });
  }
  // Answer in batches, newest first, so replies come back out of request order.
  int total = kThreads * kPerThread;
  int served = 0;
  while (served < total) {
    std::vector<TestServer::Request> batch;
    int blocking = 0;
    for (int i = 0; i < 10 && served + static_cast<int>(batch.size()) < total; ++i) {
      batch.push_back(server.next());
      if (batch.back().message["n"].asInt64().value_or(0) % 1000 % 4 == 3) ++blocking;
      // A blocked sender sends nothing more until answered: answer its batch now.
      if (blocking) break;
    }
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) it->replier.reply(it->message);
    served += static_cast<int>(batch.size());
  }
  for (auto& t : threads) t.join();
  int asyncCount = kThreads * (kPerThread - kPerThread / 4);
  for (int i = 0; i < asyncCount; ++i) ASSERT_TRUE(asyncAnswers.waitFor(kDeadline)) << "reply " << i;
  EXPECT_EQ(answered.load(), total);
  EXPECT_EQ(mismatched.load(), 0);
  EXPECT_EQ(offQueue.load(), 0);
}

TEST_F(IpcTransportTest, BlockingReplyWorksFromTheTargetQueueItself) {
  TestServer server;
  server.setEcho(true);
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();
  EXPECT_EQ(c->sendWithReplySync(msg(5))["n"].asInt64(), 5);

  IpcValue fromQueue;
  clientQueue_->sync([&] { fromQueue = c->sendWithReplySync(msg(6)); });
  EXPECT_EQ(fromQueue["n"].asInt64(), 6);
}

// Messages and replies to the connection's queue keep one order whether they are
// handled inside the read (idle queue) or queued behind earlier items (busy queue).
TEST_F(IpcTransportTest, EventsAndRepliesKeepTheirOrderWhenTheTargetQueueIsBusy) {
  TestServer server;
  auto seen = std::make_shared<Recorder>();
  auto c = client(seen);
  c->activate();
  c->send(msg(0));
  auto peer = server.next().peer;
  ASSERT_TRUE(peer);

  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy target queue" : "idle target queue");
    size_t base = seen->count();
    Semaphore release;
    Semaphore blocked;
    if (busy) {
      clientQueue_->async([&] {
        blocked.signal();
        release.wait();
      });
      blocked.wait();
    }
    // The server answers each request only after pushing an event, so the
    // client receives event, reply, event, reply, ... in that order.
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i)
      c->sendWithReply(msg(100 + i), nullptr, [seen](const IpcValue& r) {
        seen->add(IpcValue::makeDictionary({{"reply", r["n"]}}));
      });
    for (int i = 0; i < kRounds; ++i) {
      auto r = server.next();
      r.peer->send(msg(200 + i));
      r.replier.reply(r.message);
    }
    if (busy) release.signal();
    ASSERT_TRUE(seen->waitForCount(base + 2 * kRounds, "events and replies"));
    auto got = seen->values();
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(got[base + 2 * i]["n"].asInt64(), 200 + i);
      EXPECT_EQ(got[base + 2 * i + 1]["reply"].asInt64(), 100 + i);
    }
  }
}

// A sender blocked off-queue reads the socket while the target queue is busy: what
// it reads is queued, and what the queue's own read finds later goes behind it.
TEST_F(IpcTransportTest, EventsReadByABlockedSenderStayAheadOfLaterOnes) {
  TestServer server;
  auto seen = std::make_shared<Recorder>();
  auto c = client(seen);
  c->activate();
  c->send(msg(0));
  auto peer = server.next().peer;
  ASSERT_TRUE(peer);
  for (int round = 0; round < 20; ++round) {
    size_t base = seen->count();
    Semaphore release;
    Semaphore blocked;
    clientQueue_->async([&] {
      blocked.signal();
      release.wait();
    });
    blocked.wait();
    peer->send(msg(1));  // likely seen by the queue's read, which cannot run yet
    std::thread sender([&] { c->sendWithReplySync(msg(0)); });
    auto r = server.next();
    r.peer->send(msg(2));
    r.replier.reply(r.message);
    sender.join();
    r.peer->send(msg(3));  // arrives after the sender let go of the socket
    release.signal();
    ASSERT_TRUE(seen->waitForCount(base + 3, "events"));
    auto got = seen->values();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(got[base + i]["n"].asInt64(), i + 1) << "round " << round;
  }
}

TEST_F(IpcTransportTest, AnEventRightBehindTheReplyOfABlockedSenderIsNotLeftUnread) {
  // A sender blocked on a plain thread reads the socket itself; an event written straight
  // after the reply lands while it reads or just after it let go of the socket, and must
  // reach the handler either way.
  TestServer server;
  auto seen = std::make_shared<Recorder>();
  auto c = client(seen);
  c->activate();
  for (int round = 0; round < 100; ++round) {
    std::thread sender([&] { EXPECT_TRUE(c->sendWithReplySync(msg(round)).isDictionary()); });
    auto r = server.next();
    r.replier.reply(r.message);
    r.peer->send(msg(round));
    sender.join();
    ASSERT_TRUE(seen->waitForCount(static_cast<size_t>(round) + 1, "the event behind the reply"));
    EXPECT_EQ(seen->values()[static_cast<size_t>(round)]["n"].asInt64(), round);
  }
}

// Retargeting while a stream of messages arrives: nothing lost, reordered or run
// twice at once, and later messages run on the new queue.
TEST_F(IpcTransportTest, RetargetingWhileMessagesArriveKeepsOrderAndSerialDelivery) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto overlap = std::make_shared<std::atomic<int>>(0);
  auto inHandler = std::make_shared<std::atomic<bool>>(false);
  auto queues = std::vector<Ref<Queue>>{clientQueue_, Queue::makeSerial("test.a"), Queue::makeSerial("test.b"),
                                        Queue::global()};
  auto last = queues.front();
  auto c = client(events);
  c->setEventHandler([events, overlap, inHandler](const IpcValue& e) {
    if (inHandler->exchange(true)) ++*overlap;
    events->add(e);
    inHandler->store(false);
  });
  c->activate();
  c->send(msg(0));
  auto peer = server.next().peer;
  ASSERT_TRUE(peer);

  constexpr int kCount = 2000;
  std::thread pusher([&] {
    for (int i = 0; i < kCount; ++i) peer->send(msg(i));
  });
  for (int round = 0; round < 40; ++round) {
    last = queues[static_cast<size_t>(round) % queues.size()];
    c->setTargetQueue(last);
  }
  last = Queue::makeSerial("test.final");
  c->setTargetQueue(last);
  pusher.join();
  ASSERT_TRUE(events->waitForCount(kCount, "events"));
  auto got = events->values();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i]["n"].asInt64(), i) << "at " << i;
  EXPECT_EQ(overlap->load(), 0);

  auto onLast = std::make_shared<std::atomic<bool>>(false);
  c->setEventHandler([events, onLast, last](const IpcValue& e) {
    if (!e.isInvalid()) *onLast = last->isCurrent();
    events->add(e);
  });
  peer->send(msg(-1));
  ASSERT_TRUE(events->waitForCount(kCount + 1, "event after the last retarget"));
  EXPECT_TRUE(*onLast);
}

// A handler that blocks on a reply, on the very queue the socket is read on.
TEST_F(IpcTransportTest, BlockingReplyFromInsideAnEventHandlerOnTheTargetQueue) {
  TestServer server;
  auto replies = std::make_shared<Recorder>();
  auto c = IpcConnection::makeForService(kService, clientQueue_);
  clients_.push_back(c);
  Weak<IpcConnection> weak = c;
  c->setEventHandler([replies, weak](const IpcValue& e) {
    if (!e.isDictionary()) return;
    if (auto self = weak.lock()) replies->add(self->sendWithReplySync(msg(e["n"].asInt64().value_or(0) + 1)));
  });
  c->activate();
  c->send(msg(0));
  auto peer = server.next().peer;
  ASSERT_TRUE(peer);
  server.setEcho(true);
  // Two events at once: the second sits in the buffer behind the blocked first.
  peer->send(msg(10));
  peer->send(msg(20));
  ASSERT_TRUE(replies->waitForCount(2, "replies read while the handler blocked"));
  auto got = replies->values();
  EXPECT_EQ(got[0]["n"].asInt64(), 11);
  EXPECT_EQ(got[1]["n"].asInt64(), 21);
}

TEST_F(IpcTransportTest, BarrierRunsOnceEarlierSendsAreHandedToTheSocket) {
  // Peers are not activated: the server reads nothing until the test says so.
  TestServer server(kService, /*activatePeers=*/false);
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();

  // Far more than the socket buffer holds: it stays queued while nobody reads.
  auto big = IpcValue::makeDictionary({{"blob", IpcValue::data(Data(8u << 20, 0x5a))}});
  std::vector<std::string> order;
  std::mutex orderMutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(orderMutex);
    order.push_back(std::move(what));
  };
  Semaphore barriers;
  c->send(big);
  c->sendBarrier([&] {
    note("first barrier");
    barriers.signal();
  });
  c->send(msg(1));
  c->sendBarrier([&] {
    note("second barrier");
    barriers.signal();
  });
  {
    std::lock_guard lock(orderMutex);
    EXPECT_TRUE(order.empty()) << "a barrier ran before its message was handed over";
  }
  ASSERT_TRUE(server.peersSeen().waitForCount(1, "peer"));
  server.peers()[0]->activate();
  ASSERT_TRUE(barriers.waitFor(kDeadline));
  ASSERT_TRUE(barriers.waitFor(kDeadline));
  EXPECT_EQ(order, (std::vector<std::string>{"first barrier", "second barrier"}));
  EXPECT_EQ(server.next().message, big);
  EXPECT_EQ(server.next().message["n"].asInt64(), 1);

  // With nothing queued the barrier still runs, on the target queue.
  std::atomic<bool> onQueue{false};
  c->sendBarrier([&] {
    onQueue = clientQueue_->isCurrent();
    barriers.signal();
  });
  ASSERT_TRUE(barriers.waitFor(kDeadline));
  EXPECT_TRUE(onQueue);
}

TEST_F(IpcTransportTest, DescriptorSentIsUsableOnTheOtherSide) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();

  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  auto m = IpcValue::makeDictionary({{"fd", IpcValue::adoptFd(pipeFds[0])}, {"n", IpcValue::int64(1)}});
  c->send(m);
  auto r = server.next();
  int received = r.message["fd"].fd();
  ASSERT_GE(received, 0);
  EXPECT_NE(received, pipeFds[0]);
  ASSERT_EQ(::write(pipeFds[1], "ping", 4), 4);
  char buf[8] = {};
  ASSERT_EQ(::read(received, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");
  ::close(pipeFds[1]);

  // Back the other way, several in one event.
  int a[2];
  ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
  r.peer->send(IpcValue::makeDictionary(
      {{"fds", IpcValue::makeArray({IpcValue::adoptFd(a[0]), IpcValue::adoptFd(a[1])})}}));
  ASSERT_TRUE(events->waitForCount(1, "event with descriptors"));
  auto fds = events->values()[0]["fds"];
  ASSERT_EQ(fds.count(), 2u);
  ASSERT_EQ(::write(fds.at(1).fd(), "x", 1), 1);
  ASSERT_EQ(::read(fds.at(0).fd(), buf, 1), 1);
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(IpcTransportTest, SixteenMebibyteMessageCrossesTheSocket) {
  TestServer server;
  server.setEcho(true);
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();
  auto big = IpcValue::makeDictionary({{"blob", IpcValue::data(Data(16u << 20, 0xc3))}});
  EXPECT_EQ(c->sendWithReplySync(big), big);
}

TEST_F(IpcTransportTest, InterruptionAnswersPendingRepliesAndTheNextSendReconnects) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();

  auto replies = std::make_shared<Recorder>();
  c->sendWithReply(msg(1), nullptr, [replies](const IpcValue& reply) { replies->add(reply); });
  auto first = server.next();  // left unanswered
  ASSERT_TRUE(first.peer);
  // A blocked sender, reading the socket itself, is answered too.
  IpcValue blockingReply;
  std::thread blocked([&] { blockingReply = c->sendWithReplySync(msg(9)); });
  server.next();

  server.dropClients();  // the daemon restarts
  blocked.join();
  EXPECT_TRUE(blockingReply.isInterrupted());
  ASSERT_TRUE(replies->waitForCount(1, "reply to the pending request"));
  EXPECT_TRUE(replies->values()[0].isInterrupted());
  ASSERT_TRUE(events->waitForCount(1, "interruption"));
  EXPECT_TRUE(events->values()[0].isInterrupted());
  EXPECT_FALSE(c->isConnected());

  c->send(msg(2));
  auto again = server.next();
  EXPECT_EQ(again.message["n"].asInt64(), 2);
  EXPECT_NE(again.peer, first.peer);
  EXPECT_EQ(server.peers().size(), 2u);
  EXPECT_EQ(events->count(), 1u);  // nothing but the one interruption
}

// A service that was reached once and went away is waited for: frames sent meanwhile go out,
// in order, once a server listens under the name again; only cancel() is final.
TEST_F(IpcTransportTest, ServiceThatWentAwayIsRetriedUntilItComesBack) {
  auto events = std::make_shared<Recorder>();
  auto c = clientOfAServiceThatWentAway(events);
  ASSERT_TRUE(events->values()[0].isInterrupted());
  log::CaptureSink log;
  c->send(msg(2));
  auto replies = std::make_shared<Recorder>();
  c->sendWithReply(msg(3), nullptr, [replies](const IpcValue& r) { replies->add(r); });
  ASSERT_TRUE(lxtest::waitForLog(log, "Service com.vantor.test.echo is away: reconnecting"));
  ASSERT_TRUE(lxtest::waitForLog(log, "Service com.vantor.test.echo still unavailable"));
  EXPECT_FALSE(c->isConnected());
  // A blocking send on the queue the socket will be read on has its reply read all the same.
  Semaphore blocking;
  std::promise<IpcValue> blocked;
  clientQueue_->async([&] {
    blocking.signal();
    blocked.set_value(c->sendWithReplySync(msg(4)));
  });
  ASSERT_TRUE(blocking.waitFor(kDeadline));
  {
    TestServer server;
    EXPECT_EQ(server.next().message["n"].asInt64(), 2);
    auto request = server.next();
    EXPECT_EQ(request.message["n"].asInt64(), 3);
    // The blocked queue also delivers the other reply: answer the blocking send first.
    auto syncRequest = server.next();
    EXPECT_EQ(syncRequest.message["n"].asInt64(), 4);
    syncRequest.replier.reply(msg(40));
    auto syncReply = blocked.get_future();
    ASSERT_TRUE(lxtest::waitForFuture(syncReply, "the blocking send's reply"));
    EXPECT_EQ(syncReply.get(), msg(40));
    request.replier.reply(msg(30));
    ASSERT_TRUE(replies->waitForCount(1, "the reply after the reconnect"));
    EXPECT_EQ(replies->values()[0], msg(30));
    EXPECT_TRUE(lxtest::waitForLog(log, "Reconnected to com.vantor.test.echo"));
    server.stop();
  }
  ASSERT_TRUE(events->waitForCount(2, "second interruption"));
  c->cancel();
  ASSERT_TRUE(events->waitForCount(3, "invalid"));
  EXPECT_TRUE(events->values()[1].isInterrupted());
  EXPECT_TRUE(events->values()[2].isInvalid());
}

// What is really final stays final while reconnecting: a server of an untrusted user, or
// cancel() while the service is away, ends the connection with the invalid event.
TEST_F(IpcTransportTest, AReconnectEndsForGoodOnAnUntrustedServerOrACancel) {
  for (bool untrusted : {true, false}) {
    SCOPED_TRACE(untrusted ? "untrusted server" : "cancelled");
    auto events = std::make_shared<Recorder>();
    auto c = clientOfAServiceThatWentAway(events);
    ASSERT_EQ(events->count(), 1u);
    log::CaptureSink log;
    auto replies = std::make_shared<Recorder>();
    c->sendWithReply(msg(2), nullptr, [replies](const IpcValue& r) { replies->add(r); });
    ASSERT_TRUE(lxtest::waitForLog(log, "is away: reconnecting"));
    if (untrusted) {
      IpcConnection::setTrustedServerUids({::geteuid() + 4242});
      TestServer server;
      ASSERT_TRUE(events->waitForCount(2, "invalid"));
      IpcConnection::setTrustedServerUids({});
    } else {
      c->cancel();
      ASSERT_TRUE(events->waitForCount(2, "invalid"));
    }
    EXPECT_TRUE(events->values()[1].isInvalid());
    ASSERT_TRUE(replies->waitForCount(1, "the waiting request's answer"));
    EXPECT_TRUE(replies->values()[0].isInvalid());
  }
}

// A blocking send waits at most the setting, whoever blocks: a plain thread (which reads the
// socket itself) or the queue the socket is read on. A late reply is dropped, and the
// connection keeps working.
TEST_F(IpcTransportTest, SynchronousSendGivesUpAfterTheTimeout) {
  lxtest::ScopedIpcSettings quick([](auto& s) { s.syncReplyTimeout = 50ms; });
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();
  log::CaptureSink log;

  bool timedOut = false;
  EXPECT_TRUE(c->sendWithReplySync(msg(1), &timedOut).isInterrupted());
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(lxtest::waitForLog(log, "No reply from com.vantor.test.echo to request 1 within 50 ms"));
  server.next().replier.reply(msg(1));

  IpcValue onReadQueue;
  clientQueue_->sync([&] { onReadQueue = c->sendWithReplySync(msg(2), &timedOut); });
  EXPECT_TRUE(onReadQueue.isInterrupted());
  EXPECT_TRUE(timedOut);
  server.next().replier.reply(msg(2));

  server.setEcho(true);
  EXPECT_EQ(c->sendWithReplySync(msg(3), &timedOut), msg(3));
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(events->count(), 0u) << "a timeout is no event of the connection";
}

// A peer that does not read holds back at most maxQueuedBytes: later sends fail (a request
// is answered with the interruption) until the peer reads again.
TEST_F(IpcTransportTest, SendsToAPeerThatDoesNotReadAreBounded) {
  lxtest::ScopedIpcSettings bound([](auto& s) { s.maxQueuedBytes = 64 * 1024; });
  TestServer server(kService, /*activatePeers=*/false);
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();
  ASSERT_TRUE(server.peersSeen().waitForCount(1, "the client"));
  log::CaptureSink log;
  const IpcValue kilobyte = IpcValue::makeDictionary({{"pad", IpcValue::data(Data(1024, 0xAB))}});
  // Far more than the socket's buffers and the bound together.
  for (int i = 0; i < 20000 && log.count("bytes already wait for the peer") == 0; ++i) c->send(kilobyte);
  ASSERT_TRUE(lxtest::waitForLog(log, "Not sending to com.vantor.test.echo: "));
  auto refused = std::make_shared<Recorder>();
  c->sendWithReply(kilobyte, nullptr, [refused](const IpcValue& r) { refused->add(r); });
  ASSERT_TRUE(refused->waitForCount(1, "the refused request's answer"));
  EXPECT_TRUE(refused->values()[0].isInterrupted());

  // The peer reads again: what waited goes out, and sending works once more.
  server.setEcho(true);
  for (auto& peer : server.peers()) peer->activate();
  EXPECT_EQ(c->sendWithReplySync(msg(2)), msg(2));
  EXPECT_TRUE(c->isConnected());
  EXPECT_EQ(events->count(), 0u);
}

// An existing socket directory is used only when it is ours (or root's) and others cannot
// write to it.
TEST(IpcSocketDirectory, ExistingDirectoryMustBeOwnedAndClosedToOthers) {
  struct Case {
    const char* name;
    mode_t mode;
    bool foreignOwner;
    bool listens;
  };
  const Case cases[] = {
      {"0700", 0700, false, true},
      {"0755", 0755, false, true},
      {"0777", 0777, false, false},
      {"0703 (others write)", 0703, false, false},
      {"1777 (sticky, others write)", 01777, false, false},
      {"owned by another user", 0700, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreignOwner && ::geteuid() != 0) continue;  // only root can give a directory away
    lxtest::TemporaryDirectory parent("luxwire-dir");
    const std::string dir = parent.path() + "/sockets";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.foreignOwner) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
    lxtest::ScopedEnvironment variable(IpcConnection::kSocketDirectoryVariable, dir.c_str());
    std::string error;
    auto listener = IpcListener::makeForService(kService, &error);
    EXPECT_EQ(listener != nullptr, c.listens) << error;
    if (listener) {
      listener->cancel();
    } else {
      EXPECT_NE(error.find("Not listening in the socket directory " + dir), std::string::npos) << error;
    }
  }
}

TEST_F(IpcTransportTest, MissingServiceIsInvalidOnceAndAnswersEverySend) {
  auto events = std::make_shared<Recorder>();
  auto c = client(events, "com.vantor.test.missing");
  c->activate();
  ASSERT_TRUE(events->waitForCount(1, "invalid"));
  EXPECT_TRUE(events->values()[0].isInvalid());

  EXPECT_TRUE(c->sendWithReplySync(msg(1)).isInvalid());
  auto replies = std::make_shared<Recorder>();
  c->sendWithReply(msg(2), nullptr, [replies](const IpcValue& r) { replies->add(r); });
  c->send(msg(3));
  c->cancel();
  ASSERT_TRUE(replies->waitForCount(1, "reply"));
  EXPECT_TRUE(replies->values()[0].isInvalid());
  Semaphore flushed;
  clientQueue_->async([&] { flushed.signal(); });
  ASSERT_TRUE(flushed.waitFor(kDeadline));
  EXPECT_EQ(events->count(), 1u);
}

// A user whose program finds no daemon learns which socket was tried, why, and where the
// library looks: once per socket, however many connections try it.
TEST_F(IpcTransportTest, UnreachableServiceIsLoggedOnceWithItsSocketPathErrnoAndHint) {
  log::resetFirstTimes();
  log::CaptureSink log;
  const std::vector<std::string> names = {"com.vantor.test.missing", "com.vantor.test.missing", "com.vantor.test.gone"};
  for (const auto& name : names) {
    auto events = std::make_shared<Recorder>();
    auto c = client(events, name);
    c->activate();
    ASSERT_TRUE(events->waitForCount(1, "invalid"));
  }
  for (std::string name : {"com.vantor.test.missing", "com.vantor.test.gone"}) {
    const std::string path = *IpcConnection::socketPathForService(name);
    const std::string line = "Cannot reach service " + name + " at " + path + ": " + std::strerror(ENOENT) +
                             " (errno " + std::to_string(ENOENT) + ")";
    EXPECT_EQ(log.count(line), 1u) << line;
    size_t errors = 0;
    for (const auto& r : log.records())
      if (r.message.find(line) != std::string::npos) {
        ++errors;
        EXPECT_EQ(r.level, log::Level::Error);
        EXPECT_NE(r.message.find("LUXWIRE_IPC_DIR names its socket directory (now " +
                                 std::filesystem::path(path).parent_path().string() + ")"),
                  std::string::npos)
            << r.message;
      }
    EXPECT_EQ(errors, 1u);
  }
}

TEST_F(IpcTransportTest, CancelDeliversOneFinalInvalidEventThenReleasesTheHandler) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto owner = std::make_shared<int>(42);
  Weak<int> watch = owner;
  auto c = IpcConnection::makeForService(kService, clientQueue_);
  // The handler holds `owner`, as a session's handler holds the session.
  c->setEventHandler([events, owner](const IpcValue& e) { events->add(e); });
  owner.reset();
  c->activate();
  auto replies = std::make_shared<Recorder>();
  c->sendWithReply(msg(1), nullptr, [replies](const IpcValue& r) { replies->add(r); });
  server.next();
  EXPECT_FALSE(watch.expired());
  // Cancelled from here while another thread is blocked reading for its reply.
  IpcValue blockingReply;
  std::thread blocked([&] { blockingReply = c->sendWithReplySync(msg(9)); });
  server.next();

  c->cancel();
  blocked.join();
  EXPECT_TRUE(blockingReply.isInvalid());
  c->cancel();
  c->send(msg(2));
  ASSERT_TRUE(events->waitForCount(1, "final event"));
  ASSERT_TRUE(replies->waitForCount(1, "pending reply"));
  EXPECT_TRUE(replies->values()[0].isInvalid());
  // The server sees its client go.
  ASSERT_TRUE(server.invalidPeers().waitForCount(1, "server-side invalid"));

  Semaphore flushed;
  clientQueue_->async([&] { flushed.signal(); });
  ASSERT_TRUE(flushed.waitFor(kDeadline));
  EXPECT_EQ(events->count(), 1u);
  EXPECT_TRUE(events->values()[0].isInvalid());
  EXPECT_TRUE(watch.expired()) << "the handler's captures outlived the final event";
}

TEST_F(IpcTransportTest, UntrustedServerIsRefused) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  log::CaptureSink logs;
  {
    // Trust only a user that is not us: our own server no longer qualifies.
    lxtest::ScopedTrustedServerUids others({::geteuid() + 4242});
    auto c = client(events);
    c->activate();
    ASSERT_TRUE(events->waitForCount(1, "invalid"));
    EXPECT_TRUE(events->values()[0].isInvalid());
    EXPECT_FALSE(c->peerCredentials().has_value());
  }
  EXPECT_TRUE(logs.contains("Refusing service com.vantor.test.echo: served by uid " + std::to_string(::geteuid()) +
                            ", which is not trusted"));
  EXPECT_EQ(IpcConnection::trustedServerUids(), IpcConnection::defaultTrustedServerUids(::geteuid()))
      << "the guard gives the default back";
}

// A connection's own options: its socket directory instead of LUXWIRE_IPC_DIR, and exactly the
// users it trusts as server. The server is this test's own (its uid is ours, root included), so
// a list without our uid, root's too, must refuse it.
TEST_F(IpcTransportTest, ConnectOptionsChooseTheDirectoryAndTheTrustedServer) {
  TestServer server;
  server.setEcho(true);
  const std::string served = dir_.path();
  lxtest::TemporaryDirectory elsewhere("lx-ipc-elsewhere");
  lxtest::ScopedEnvironment moved(IpcConnection::kSocketDirectoryVariable, elsewhere.path().c_str());
  EXPECT_EQ(IpcConnection::socketPathForService(kService, served), served + "/" + kService + ".sock");
  EXPECT_FALSE(IpcConnection::socketPathForService("../x", served)) << "the name rules hold with a directory";
  EXPECT_FALSE(IpcConnection::socketPathForService(kService, "")) << "no directory names no path";

  struct Case {
    const char* what;
    std::string directory;
    std::vector<uid_t> trusted;
    bool connects;
  };
  const Case cases[] = {
      {"the connection's directory", served, {}, true},
      {"the variable's directory, where nothing listens", "", {}, false},
      {"our own user listed", served, {::geteuid()}, true},
      {"a faked expected user: our server refused", served, {::geteuid() + 4242}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log::CaptureSink logs;
    auto connection = IpcConnection::makeForService(kService, clientQueue_, {c.directory, c.trusted});
    connection->setEventHandler([](const IpcValue&) {});
    clients_.push_back(connection);
    connection->activate();
    IpcValue reply = connection->sendWithReplySync(msg(7));
    if (c.connects) {
      EXPECT_TRUE(lxtest::ipcEqual(msg(7), reply));
      ASSERT_TRUE(connection->peerCredentials());
      EXPECT_EQ(connection->peerCredentials()->uid, ::geteuid());
    } else {
      EXPECT_TRUE(reply.isInvalid()) << reply.description();
    }
    if (!c.trusted.empty() && !c.connects) {
      EXPECT_TRUE(logs.contains("Refusing service com.vantor.test.echo: served by uid " + std::to_string(::geteuid())));
    }
  }
  // The process-wide list is untouched by a connection's own.
  EXPECT_EQ(IpcConnection::trustedServerUids(), IpcConnection::defaultTrustedServerUids(::geteuid()));
}

// The decision alone, fed the credentials of both sides, so it does not depend on the user
// that runs the tests: root and the client's own user by default, exactly the list when set.
TEST(IpcTrust, DecisionByServerAndClientUid) {
  using Uids = std::vector<uid_t>;
  EXPECT_EQ(IpcConnection::defaultTrustedServerUids(0), Uids{0});
  EXPECT_EQ(IpcConnection::defaultTrustedServerUids(1000), (Uids{0, 1000}));
  struct Case {
    uid_t server, client;
    Uids trusted;
    bool accepted;
  };
  const Case cases[] = {
      {0, 1000, {}, true},          {1000, 1000, {}, true},       {1001, 1000, {}, false},
      {0, 0, {}, true},             {1000, 0, {}, false},         {65534, 1000, {}, false},
      {1001, 1000, {1001}, true},   {1000, 1000, {1001}, false},  {0, 1000, {1001}, false},
      {0, 1000, {0, 1001}, true},   {1002, 1000, {1001}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IpcConnection::isTrustedServerUid(c.server, c.client, c.trusted), c.accepted)
        << "server " << c.server << ", client " << c.client << ", " << c.trusted.size() << " listed";
  }
}

TEST_F(IpcTransportTest, BothSidesReadThePeersCredentials) {
  TestServer server;
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();
  c->send(msg(1));
  auto r = server.next();
  auto creds = r.peer->peerCredentials();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->pid, ::getpid());
  EXPECT_EQ(creds->uid, ::getuid());
  EXPECT_EQ(creds->gid, ::getgid());
  ASSERT_TRUE(c->peerCredentials());
  EXPECT_EQ(c->peerCredentials()->uid, ::geteuid());
}

TEST_F(IpcTransportTest, EndpointConnectionsReachAnAnonymousListener) {
  auto listener = IpcListener::makeAnonymous("test.endpoint");
  auto serverQueue = Queue::makeSerial("test.endpoint.server");
  std::vector<Ref<IpcConnection>> peers;
  listener->setTargetQueue(serverQueue);
  listener->setConnectionHandler([&](const Ref<IpcConnection>& peer) {
    peers.push_back(peer);
    peer->setRequestHandler([](const IpcValue& m, const IpcConnection::Replier& r) { r.reply(m); });
    peer->activate();
  });
  listener->activate();

  auto events = std::make_shared<Recorder>();
  auto c = IpcConnection::makeWithEndpoint(listener->endpoint(), clientQueue_);
  c->setEventHandler([events](const IpcValue& e) { events->add(e); });
  clients_.push_back(c);
  c->activate();
  EXPECT_EQ(c->sendWithReplySync(msg(7))["n"].asInt64(), 7);
  EXPECT_EQ(c->name(), "test.endpoint");

  // Once the listener and its clients are gone: interrupted, then invalid on next use.
  listener->cancel();
  serverQueue->sync([&] {
    for (auto& p : peers) p->cancel();
  });
  ASSERT_TRUE(events->waitForCount(1, "interruption"));
  EXPECT_TRUE(events->values()[0].isInterrupted());
  EXPECT_TRUE(c->sendWithReplySync(msg(8)).isInvalid());
  ASSERT_TRUE(events->waitForCount(2, "invalid"));
  EXPECT_TRUE(events->values()[1].isInvalid());
}

TEST_F(IpcTransportTest, MalformedFramesDropTheConnectionWithoutHarm) {
  // A raw server that answers with garbage.
  int listenFd = rawServiceListener();
  ASSERT_GE(listenFd, 0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> hugeLength = {'L', 'W', 1, 1, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> deep = {'L', 'W', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {IpcWire::kTagArray, 1});
  deep.push_back(IpcWire::kTagNull);
  uint32_t len = static_cast<uint32_t>(deep.size() - IpcWire::kHeaderSize);
  std::memcpy(&deep[4], &len, 4);
  // The encoder refuses such a frame: header and value written by hand.
  std::vector<uint8_t> notDictionary(IpcWire::kHeaderSize);
  std::vector<IpcValue> fds;
  ASSERT_TRUE(IpcWire::encodeValue(IpcValue::int64(1), notDictionary, fds));
  IpcWire::writeHeader(
      {IpcWire::FrameType::Message, static_cast<uint32_t>(notDictionary.size() - IpcWire::kHeaderSize), 0, 0},
      notDictionary.data());
  const Case cases[] = {
      {"bad magic", std::vector<uint8_t>(20, 'x')},
      {"huge length", hugeLength},
      {"deep nesting", deep},
      {"body not a dictionary", notDictionary},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto events = std::make_shared<Recorder>();
    auto c = client(events);
    c->activate();
    int peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::write(peer, k.bytes.data(), k.bytes.size()), static_cast<ssize_t>(k.bytes.size()));
    ASSERT_TRUE(events->waitForCount(1, "interruption"));
    EXPECT_TRUE(events->values()[0].isInterrupted());
    EXPECT_EQ(events->count(), 1u);
    ::close(peer);
    c->cancel();
  }
  ::close(listenFd);
}

TEST_F(IpcTransportTest, FramesFollowedAtOnceByThePeersCloseAllArriveBeforeTheInterruption) {
  // A raw server writes its last frames and closes straight away, so the bytes and the
  // end may be seen in one readiness report: every frame comes, then the interruption.
  int listenFd = rawServiceListener();
  ASSERT_GE(listenFd, 0);
  for (int frames : {1, 3, 40}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << frames << " frames, round " << round);
      std::vector<uint8_t> bytes;
      for (int i = 0; i < frames; ++i) {
        std::vector<IpcValue> fds;
        ASSERT_TRUE(IpcWire::encodeFrame(IpcWire::FrameType::Message, 0, msg(i), bytes, fds));
      }
      auto events = std::make_shared<Recorder>();
      auto c = client(events);
      c->activate();
      int peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(peer, 0);
      ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(peer);
      ASSERT_TRUE(events->waitForCount(static_cast<size_t>(frames) + 1, "frames and the interruption"));
      auto got = events->values();
      for (int i = 0; i < frames; ++i) EXPECT_EQ(got[static_cast<size_t>(i)]["n"].asInt64(), i);
      EXPECT_TRUE(got[static_cast<size_t>(frames)].isInterrupted());
      c->cancel();
    }
  }
  ::close(listenFd);
}

TEST_F(IpcTransportTest, ServerSideRejectsAMalformedClient) {
  TestServer server;
  std::string path = *IpcConnection::socketPathForService(kService);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A frame that claims a descriptor it never sent.
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  IpcWire::encodeFrame(IpcWire::FrameType::Message, 0,
                       IpcValue::makeDictionary({{"fd", IpcValue::copyFd(STDIN_FILENO)}}), bytes, fds);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(server.invalidPeers().waitForCount(1, "server-side invalid"));
  char c;
  EXPECT_EQ(::read(fd, &c, 1), 0) << "the server should have closed the connection";
  ::close(fd);
}

TEST_F(IpcTransportTest, NoDescriptorIsLeftOpenOnAnyPath) {
  // Warm up the threads and descriptors that live for the whole process.
  {
    TestServer server;
    server.setEcho(true);
    auto events = std::make_shared<Recorder>();
    auto c = client(events);
    c->activate();
    c->sendWithReplySync(msg(0));
    c->cancel();
    ASSERT_TRUE(events->waitForCount(1, "invalid"));
    server.stop();
    ASSERT_TRUE(server.invalidPeers().waitForCount(1, "server-side invalid"));
  }
  clients_.clear();
  int before = lxtest::openDescriptorCount();
  {
    TestServer server;
    auto events = std::make_shared<Recorder>();
    auto c = client(events);
    c->activate();
    // Descriptors passed both ways, one left unread in a pending request.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    c->send(IpcValue::makeDictionary({{"fd", IpcValue::adoptFd(p[0])}}));
    auto replies = std::make_shared<Recorder>();
    c->sendWithReply(IpcValue::makeDictionary({{"fd", IpcValue::adoptFd(p[1])}}), nullptr,
                     [replies](const IpcValue& r) { replies->add(r); });
    auto first = server.next();
    auto second = server.next();
    first.peer->send(IpcValue::makeDictionary({{"fd", IpcValue::copyFd(first.message["fd"].fd())}}));
    ASSERT_TRUE(events->waitForCount(1, "event"));
    // Interrupted with a reply pending, reconnect, then cancel.
    first = {};
    second = {};
    server.dropClients();
    ASSERT_TRUE(replies->waitForCount(1, "interrupted reply"));
    ASSERT_TRUE(events->waitForCount(2, "interruption"));
    c->send(msg(1));
    server.next();
    c->cancel();
    ASSERT_TRUE(events->waitForCount(3, "invalid"));
    ASSERT_TRUE(server.invalidPeers().waitForCount(2, "server-side invalid"));
    // A missing service and a refused one.
    auto missing = std::make_shared<Recorder>();
    auto m = client(missing, "com.vantor.test.none");
    m->activate();
    ASSERT_TRUE(missing->waitForCount(1, "invalid"));
    auto refused = std::make_shared<Recorder>();
    {
      lxtest::ScopedTrustedServerUids others({::geteuid() + 4242});
      auto r = client(refused);
      r->activate();
      ASSERT_TRUE(refused->waitForCount(1, "invalid"));
    }
    server.stop();
  }
  clients_.clear();
  EXPECT_EQ(lxtest::openDescriptorCount(), before);
}

TEST_F(IpcTransportTest, ListenerCancelledWhileClientsConnectStillAnswersEveryRequestOnce) {
  constexpr int kClients = 16;
  TestServer server;
  server.setEcho(true);
  auto replies = std::make_shared<Recorder>();
  std::vector<std::shared_ptr<Recorder>> answers;
  // Each client's final event, waited for at the end so no descriptor outlives the test.
  std::vector<std::pair<Ref<IpcConnection>, std::shared_ptr<Semaphore>>> clients;
  auto request = [&](int i) {
    auto c = IpcConnection::makeForService(kService, clientQueue_);
    auto invalid = std::make_shared<Semaphore>();
    c->setEventHandler([invalid](const IpcValue& e) {
      if (e.isInvalid()) invalid->signal();
    });
    clients.emplace_back(c, invalid);
    c->activate();
    auto answer = std::make_shared<Recorder>();
    answers.push_back(answer);
    c->sendWithReply(msg(i), nullptr, [replies, answer](const IpcValue& r) {
      answer->add(r);
      replies->add(r);
    });
  };
  // The first half is served; for the second, accepting and cancelling race.
  for (int i = 0; i < kClients / 2; ++i) request(i);
  ASSERT_TRUE(replies->waitForCount(kClients / 2, "answers before the cancel"));
  for (int i = kClients / 2; i < kClients; ++i) {
    request(i);
    if (i == kClients / 2 + 2) server.listener()->cancel();
  }
  ASSERT_TRUE(replies->waitForCount(kClients, "one answer per request"));
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    auto got = answers[i]->values();
    ASSERT_EQ(got.size(), 1u);
    if (i < kClients / 2 || got[0].isDictionary()) {
      EXPECT_EQ(got[0]["n"].asInt64(), i);
    } else {
      EXPECT_TRUE(got[0].isInterrupted() || got[0].isInvalid());
    }
  }
  for (auto& [c, invalid] : clients) {
    c->cancel();
    EXPECT_TRUE(invalid->waitFor(kDeadline)) << "no final event from a client";
  }
}

// ---- delivery at the limit: gathered writes, edge-triggered reads, several loops ----

namespace {

// A pipe whose read end travels in a frame; the frame's number is written into it, so the
// receiver can tell which frame a descriptor came with.
int pipeCarrying(int64_t n) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  EXPECT_EQ(::write(p[1], &n, sizeof n), static_cast<ssize_t>(sizeof n));
  ::close(p[1]);
  return p[0];
}

// A client side that writes frames by hand.
int rawClient() { return rawSocketAtService(false); }

// A message frame numbered `n`, padded to exactly `size` bytes.
bool frameOfSize(int64_t n, size_t size, std::vector<uint8_t>& out) {
  for (size_t keyLength = 1; keyLength <= 3; ++keyLength) {
    for (size_t pad = size > 64 ? size - 64 : 0; pad <= size; ++pad) {
      auto m = msg(n);
      m.set(std::string(keyLength, 'p'), IpcValue::data(Data(pad, 0x11)));
      out.clear();
      std::vector<IpcValue> fds;
      if (!IpcWire::encodeFrame(IpcWire::FrameType::Message, 0, m, out, fds)) return false;
      if (out.size() == size) return true;
      if (out.size() > size) break;
    }
  }
  return false;
}

int64_t numberIn(int fd) {
  int64_t n = -1;
  EXPECT_EQ(::read(fd, &n, sizeof n), static_cast<ssize_t>(sizeof n));
  return n;
}

}  // namespace

TEST_F(IpcTransportTest, FramesQueuedForASlowReaderGoOutTogetherIntactAndInOrder) {
  // The server side does not read at first: the client fills the socket buffer, the rest
  // waits and is gathered into writes once the server reads. Every fifth frame carries a
  // descriptor, some frames carry payloads written from the value itself.
  TestServer server(kService, false);
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();
  constexpr int kFrames = 400;
  for (int i = 0; i < kFrames; ++i) {
    auto m = msg(i);
    m.set("pad", IpcValue::data(Data(static_cast<size_t>(i % 3 == 0 ? 40000 + i : 700 + i), static_cast<uint8_t>(i))));
    if (i % 5 == 0) m.set("fd", IpcValue::adoptFd(pipeCarrying(i)));
    c->send(m);
  }
  Semaphore flushed;
  c->sendBarrier([&flushed] { flushed.signal(); });
  ASSERT_TRUE(server.peersSeen().waitForCount(1, "the client"));
  auto peer = server.peers().front();
  EXPECT_FALSE(flushed.waitFor(50ms)) << "the socket took everything: nothing was queued";
  peer->activate();
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    auto r = server.next();
    ASSERT_EQ(r.message["n"].asInt64(), i);
    const Data* pad = r.message["pad"].asData();
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->size(), static_cast<size_t>(i % 3 == 0 ? 40000 + i : 700 + i));
    EXPECT_TRUE(std::all_of(pad->begin(), pad->end(), [i](uint8_t b) { return b == static_cast<uint8_t>(i); }));
    if (i % 5 == 0) {
      ASSERT_GE(r.message["fd"].fd(), 0);
      EXPECT_EQ(numberIn(r.message["fd"].fd()), i);
    } else {
      EXPECT_FALSE(r.message.contains("fd"));
    }
  }
  EXPECT_TRUE(flushed.waitFor(kDeadline)) << "the writer did not resume once the reader drained";
}

TEST_F(IpcTransportTest, FramesSentAsOneBatchArriveIntactAndInOrderAmongSingleSends) {
  // Batches larger than one gathered write (64 pieces), some frames with descriptors or
  // payloads written from the value, a value that is no dictionary (skipped), single sends
  // before and after; the first round goes to a server that does not read yet, so the batch
  // waits behind a full socket and must resume when it drains.
  for (bool readerStalled : {true, false}) {
    SCOPED_TRACE(readerStalled ? "stalled reader" : "reading server");
    TestServer server(kService, !readerStalled);
    auto events = std::make_shared<Recorder>();
    auto c = client(events);
    c->activate();
    constexpr int kBatch = 300;
    auto frame = [](int i) {
      auto m = msg(i);
      m.set("pad", IpcValue::data(Data(static_cast<size_t>(i % 7 == 0 ? 20000 + i : 30 + i), static_cast<uint8_t>(i))));
      if (i % 9 == 0) m.set("fd", IpcValue::adoptFd(pipeCarrying(i)));
      return m;
    };
    c->send(frame(0));
    std::vector<IpcValue> batch;
    for (int i = 1; i <= kBatch; ++i) {
      batch.push_back(frame(i));
      if (i == 100) batch.push_back(IpcValue::int64(7));
    }
    c->sendAll(batch);
    c->send(frame(kBatch + 1));
    Semaphore flushed;
    c->sendBarrier([&flushed] { flushed.signal(); });
    ASSERT_TRUE(server.peersSeen().waitForCount(1, "the client"));
    if (readerStalled) {
      EXPECT_FALSE(flushed.waitFor(50ms)) << "the socket took everything: nothing waited";
      server.peers().front()->activate();
    }
    for (int i = 0; i <= kBatch + 1; ++i) {
      SCOPED_TRACE(i);
      auto r = server.next();
      ASSERT_EQ(r.message["n"].asInt64(), i);
      const Data* pad = r.message["pad"].asData();
      ASSERT_TRUE(pad);
      EXPECT_EQ(pad->size(), static_cast<size_t>(i % 7 == 0 ? 20000 + i : 30 + i));
      EXPECT_TRUE(std::all_of(pad->begin(), pad->end(), [i](uint8_t b) { return b == static_cast<uint8_t>(i); }));
      if (i % 9 == 0) {
        ASSERT_GE(r.message["fd"].fd(), 0);
        EXPECT_EQ(numberIn(r.message["fd"].fd()), i);
      } else {
        EXPECT_FALSE(r.message.contains("fd"));
      }
    }
    EXPECT_TRUE(flushed.waitFor(kDeadline));
    c->cancel();
  }
}

TEST_F(IpcTransportTest, BurstsEndingAtAReadBoundaryAreReadWhole) {
  // Frames written by a raw peer in one write whose total ends just before, at, or just
  // after the reader's chunk (64 KiB), or at twice it; then a second burst. Nothing may be
  // left unread waiting for a readiness report that never comes.
  struct Case {
    size_t total;
    int frames;
  };
  const Case cases[] = {{65535, 3}, {65536, 1}, {65536, 7}, {65537, 2}, {131072, 5}, {196608, 40}};
  TestServer server;
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.total << " bytes in " << tc.frames << " frames");
    int raw = rawClient();
    ASSERT_GE(raw, 0);
    for (int burst = 0; burst < 2; ++burst) {
      std::vector<uint8_t> bytes;
      for (int i = 0; i < tc.frames; ++i) {
        auto m = msg(burst * 1000 + i);
        std::vector<uint8_t> frame;
        std::vector<IpcValue> fds;
        ASSERT_TRUE(IpcWire::encodeFrame(IpcWire::FrameType::Message, 0, m, frame, fds));
        if (i + 1 == tc.frames) {
          // The last frame is padded so that the burst ends exactly at `total`.
          ASSERT_TRUE(frameOfSize(burst * 1000 + i, tc.total - bytes.size(), frame));
        }
        bytes.insert(bytes.end(), frame.begin(), frame.end());
      }
      ASSERT_EQ(bytes.size(), tc.total);
      ASSERT_EQ(::send(raw, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
      for (int i = 0; i < tc.frames; ++i) EXPECT_EQ(server.next().message["n"].asInt64(), burst * 1000 + i);
    }
    ::close(raw);
  }
}

TEST_F(IpcTransportTest, ManyConnectionsAtOnceKeepEachOnesOrder) {
  // More connections than the reactor has loops, each served on a queue of its own and
  // driven from a thread of its own, with one-way messages and requests mixed: every
  // connection sees its own messages once each, in order, and its replies match.
  constexpr int kConnections = 24;
  constexpr int kMessages = 300;
  auto listener = IpcListener::makeAnonymous("order");
  struct PeerLog {
    std::mutex mutex;
    std::vector<int64_t> seen;
  };
  std::vector<std::shared_ptr<PeerLog>> logs;
  std::vector<Ref<IpcConnection>> peers;
  std::mutex peersMutex;
  auto listenerQueue = Queue::makeSerial("order.listener");
  listener->setTargetQueue(listenerQueue);
  listener->setConnectionHandler([&](const Ref<IpcConnection>& peer) {
    auto log = std::make_shared<PeerLog>();
    peer->setTargetQueue(Queue::makeSerial("order.peer"));
    peer->setEventHandler([log](const IpcValue& e) {
      if (!e.isDictionary()) return;
      std::lock_guard lock(log->mutex);
      log->seen.push_back(*e["n"].asInt64());
    });
    peer->setRequestHandler([log](const IpcValue& m, const IpcConnection::Replier& r) {
      {
        std::lock_guard lock(log->mutex);
        log->seen.push_back(*m["n"].asInt64());
      }
      r.reply(m);
    });
    std::lock_guard lock(peersMutex);
    logs.push_back(log);
    peers.push_back(peer);
    peer->activate();
  });
  listener->activate();
  std::vector<Ref<IpcConnection>> clients;
  for (int i = 0; i < kConnections; ++i) {
    auto c = IpcConnection::makeWithEndpoint(listener->endpoint(), Queue::makeSerial("order.client"));
    c->setEventHandler([](const IpcValue&) {});
    c->activate();
    clients.push_back(c);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([c, &mismatches] {
      for (int n = 0; n < kMessages; ++n) {
        if (n % 3 == 2) {
          if (c->sendWithReplySync(msg(n))["n"].asInt64() != n) ++mismatches;
        } else {
          c->send(msg(n));
        }
      }
      // The last one tells when everything before it was handled.
      c->sendWithReplySync(msg(kMessages));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  std::lock_guard lock(peersMutex);
  ASSERT_EQ(logs.size(), static_cast<size_t>(kConnections));
  for (auto& log : logs) {
    std::lock_guard l(log->mutex);
    ASSERT_EQ(log->seen.size(), static_cast<size_t>(kMessages + 1));
    for (int n = 0; n <= kMessages; ++n) ASSERT_EQ(log->seen[static_cast<size_t>(n)], n);
  }
  for (auto& c : clients) c->cancel();
  listener->cancel();
  listenerQueue->sync([&] {
    for (auto& p : peers) p->cancel();
  });
}

TEST_F(IpcTransportTest, AHandlerThatBlocksDoesNotStallOtherConnections) {
  // Handlers of several connections block (more than the reactor has loops, so some share
  // a loop with the free one); a request on the free connection is still answered.
  constexpr int kBlocked = 12;
  auto listener = IpcListener::makeAnonymous("blocking");
  auto listenerQueue = Queue::makeSerial("blocking.listener");
  Semaphore entered, gate;
  std::vector<Ref<IpcConnection>> peers;
  listener->setTargetQueue(listenerQueue);
  listener->setConnectionHandler([&](const Ref<IpcConnection>& peer) {
    peer->setTargetQueue(Queue::makeSerial("blocking.peer"));
    peer->setEventHandler([&](const IpcValue& e) {
      if (!e.isDictionary()) return;
      entered.signal();
      gate.wait();
    });
    peer->setRequestHandler([](const IpcValue& m, const IpcConnection::Replier& r) { r.reply(m); });
    peers.push_back(peer);
    peer->activate();
  });
  listener->activate();
  std::vector<Ref<IpcConnection>> clients;
  for (int i = 0; i <= kBlocked; ++i) {
    auto c = IpcConnection::makeWithEndpoint(listener->endpoint(), Queue::makeSerial("blocking.client"));
    c->setEventHandler([](const IpcValue&) {});
    c->activate();
    clients.push_back(c);
  }
  for (int i = 0; i < kBlocked; ++i) {
    clients[static_cast<size_t>(i)]->send(msg(i));
    ASSERT_TRUE(entered.waitFor(kDeadline)) << "handler " << i;
  }
  EXPECT_EQ(clients.back()->sendWithReplySync(msg(99))["n"].asInt64(), 99);
  for (int i = 0; i < kBlocked; ++i) gate.signal();
  for (auto& c : clients) c->cancel();
  listener->cancel();
  listenerQueue->sync([&] {
    for (auto& p : peers) p->cancel();
  });
}

TEST_F(IpcTransportTest, LargeValuesRoundTripByteExactAroundTheBufferBoundaries) {
  TestServer server;
  server.setEcho(true);
  auto events = std::make_shared<Recorder>();
  auto c = client(events);
  c->activate();
  // Around the size from which payloads are written in place (16 KiB), the read chunk and
  // the initial read buffer (64 KiB, less and more a header), and well past them.
  const size_t sizes[] = {16383, 16384, 65515, 65516, 65536, 65537, 262151, 1u << 20, (4u << 20) + 3};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    Data bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + size);
    // Two payloads and a long string in one frame: slices between plain bytes.
    auto m = IpcValue::makeDictionary({{"a", IpcValue::data(bytes)},
                                       {"b", IpcValue::string(std::string(size / 2 + 1, 'q'))},
                                       {"c", IpcValue::data(Data(bytes.rbegin(), bytes.rend()))},
                                       {"n", IpcValue::int64(7)}});
    EXPECT_EQ(c->sendWithReplySync(m), m);
  }
}
