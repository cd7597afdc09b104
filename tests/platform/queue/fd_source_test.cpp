// Descriptor sources on socketpairs: level-triggered reads and writes, draining
// handlers, suspension, cancellation and lifetimes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <luxwire/platform/object/Exception.h>
#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using platform::FdSource;
using platform::Queue;
using platform::Ref;
using platform::Semaphore;

namespace {

using lxtest::kDeadline;

// A non-blocking socketpair, closed at the end of the test unless handed off.
struct Pair {
  int fd[2] = {-1, -1};
  Pair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    for (int f : fd) fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
  }
  ~Pair() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void send(const std::string& s) const {
    ASSERT_EQ(::send(fd[1], s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
};

}  // namespace

TEST(FdSource, ReadIsLevelTriggeredAndRespectsSuspension) {
  Pair p;
  auto q = Queue::makeSerial("fd.read");
  auto src = FdSource::make(p.fd[0], FdSource::Kind::Read, q);
  EXPECT_EQ(src->fd(), p.fd[0]);
  std::string got;
  Semaphore readOne;
  std::atomic<int> calls{0};
  src->setHandler([&] {
    EXPECT_TRUE(q->isCurrent());
    ++calls;
    char c;
    if (read(p.fd[0], &c, 1) == 1) {  // one byte per call: the rest must re-trigger
      got += c;
      readOne.signal();
    }
  });

  p.send("ab");
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(calls, 0) << "created suspended";
  src->resume();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(readOne.waitFor(kDeadline));
  EXPECT_EQ(got, "ab");

  src->suspend();
  q->sync([] {});
  int before = calls;
  p.send("cd");
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(calls, before) << "suspended";
  src->resume();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(readOne.waitFor(kDeadline));
  EXPECT_EQ(got, "abcd");

  // Nothing more to read: no more calls.
  q->sync([] {});
  before = calls;
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(calls, before);
  src->cancel();
}

TEST(FdSource, WriteFiresOnlyWhileWritable) {
  Pair p;
  // Fill the send buffer so the descriptor is not writable.
  std::vector<char> chunk(4096, 'x');
  while (write(p.fd[0], chunk.data(), chunk.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);

  auto q = Queue::makeSerial("fd.write");
  auto src = FdSource::make(p.fd[0], FdSource::Kind::Write, q);
  std::atomic<bool> drained{false}, spurious{false};
  Semaphore writable;
  src->setHandler([&] {
    if (!drained) spurious = true;
    src->suspend();  // one report is enough
    writable.signal();
  });
  src->resume();
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_FALSE(spurious);

  drained = true;
  while (read(p.fd[1], chunk.data(), chunk.size()) > 0) {
  }
  ASSERT_TRUE(writable.waitFor(kDeadline));
  EXPECT_FALSE(spurious);
  src->cancel();
}

TEST(FdSource, ReadAndWriteSourcesShareADescriptor) {
  Pair p;
  auto q = Queue::makeSerial("fd.both");
  auto reader = FdSource::make(p.fd[0], FdSource::Kind::Read, q);
  auto writer = FdSource::make(p.fd[0], FdSource::Kind::Write, q);
  Semaphore wrote, readIt;
  std::string got;
  writer->setHandler([&] {
    EXPECT_EQ(write(p.fd[0], "ping", 4), 4);
    writer->suspend();
    wrote.signal();
  });
  reader->setHandler([&] {
    char buf[16];
    ssize_t n = read(p.fd[0], buf, sizeof buf);
    if (n > 0) {
      got.append(buf, n);
      readIt.signal();
    }
  });
  reader->resume();
  writer->resume();
  ASSERT_TRUE(wrote.waitFor(kDeadline));
  char buf[8];
  ASSERT_EQ(read(p.fd[1], buf, sizeof buf), 4);
  p.send("pong");
  ASSERT_TRUE(readIt.waitFor(kDeadline));
  EXPECT_EQ(got, "pong");

  // Cancelling one leaves the other watching.
  writer->cancel();
  p.send("!");
  ASSERT_TRUE(readIt.waitFor(kDeadline));
  EXPECT_EQ(got, "pong!");
  reader->cancel();
}

TEST(FdSource, CancelHandlerRunsOnceOnTheQueueAndMayCloseTheDescriptor) {
  struct Case {
    const char* name;
    bool resumed;
    bool fromHandler;
    bool release;  // drop the source instead of calling cancel()
  };
  const Case cases[] = {
      {"cancel while watching", true, false, false},
      {"cancel from the handler", true, true, false},
      {"cancel while suspended", false, false, false},
      {"released without cancel", true, false, true},
  };
  for (const auto& c : cases) {
    Pair p;
    auto q = Queue::makeSerial("fd.cancel");
    Ref<FdSource> src = FdSource::make(p.fd[0], FdSource::Kind::Read, q);
    std::atomic<int> calls{0}, cancels{0};
    std::atomic<bool> afterCancel{false}, late{false};
    Semaphore called, cancelled;
    int fd = p.fd[0];
    p.fd[0] = -1;  // the cancel handler owns it now
    src->setHandler([&] {
      if (afterCancel) late = true;
      ++calls;
      if (c.fromHandler) {
        src->cancel();  // the byte stays unread: only cancel stops the level trigger
      } else {
        char b;
        EXPECT_EQ(read(fd, &b, 1), 1);
      }
      called.signal();
    });
    src->setCancelHandler([&, fd] {
      EXPECT_TRUE(q->isCurrent()) << c.name;
      close(fd);
      ++cancels;
      cancelled.signal();
    });
    if (c.resumed) {
      src->resume();
      p.send("x");
      ASSERT_TRUE(called.waitFor(kDeadline)) << c.name;
    }
    if (!c.fromHandler) {
      if (c.resumed) p.send("y");  // races with the cancel below
      if (c.release) {
        src.reset();
      } else {
        src->cancel();
      }
    }
    ASSERT_TRUE(cancelled.waitFor(kDeadline)) << c.name;
    q->sync([] {});
    afterCancel = true;
    if (src) {
      src->cancel();  // idempotent
      src->resume();
      EXPECT_TRUE(src->isCancelled());
    }
    ASSERT_TRUE(lxtest::settle(q, 10ms));
    EXPECT_EQ(cancels, 1) << c.name;
    EXPECT_FALSE(late) << c.name;
    if (c.fromHandler) {
      EXPECT_EQ(calls, 1) << c.name;
    } else if (c.resumed) {
      EXPECT_GE(calls, 1) << c.name;
      EXPECT_LE(calls, 2) << c.name;
    } else {
      EXPECT_EQ(calls, 0) << c.name;
    }
  }
}

TEST(FdSource, BlockedHandlersDoNotStallOtherDescriptors) {
  // Each blocked handler holds a thread; more of them than the reactor has threads,
  // and the last descriptor must still be served.
  constexpr int kBlocked = 8;
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<Ref<FdSource>> sources;
  Semaphore entered, gate, left;
  for (int i = 0; i <= kBlocked; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    auto q = Queue::makeSerial("fd.blocked." + std::to_string(i));
    int fd = pairs.back()->fd[0];
    auto src = FdSource::make(fd, FdSource::Kind::Read, q);
    bool releaser = i == kBlocked;
    src->setHandler([&, fd, releaser] {
      char c;
      if (read(fd, &c, 1) != 1) return;
      if (releaser) {
        for (int k = 0; k < kBlocked; ++k) gate.signal();
      } else {
        entered.signal();
        gate.wait();
      }
      left.signal();
    });
    src->resume();
    sources.push_back(src);
  }
  for (int i = 0; i < kBlocked; ++i) {
    pairs[i]->send("x");
    ASSERT_TRUE(entered.waitFor(kDeadline)) << "handler " << i;
  }
  pairs[kBlocked]->send("x");
  for (int i = 0; i <= kBlocked; ++i) ASSERT_TRUE(left.waitFor(kDeadline));
  for (auto& s : sources) s->cancel();
}

TEST(FdSource, AHandlerThatBlocksDoesNotHoldBackTheOthersOfTheSameReport) {
  // Two read sources on one descriptor, on queues of their own, so one readiness report
  // readies both: the first blocks until the second has run, which it can only do if the
  // reactor hands it out instead of waiting for the first to return.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Pair p;
    auto qa = Queue::makeSerial("fd.same.a");
    auto qb = Queue::makeSerial("fd.same.b");
    auto a = FdSource::make(p.fd[0], FdSource::Kind::Read, qa);
    auto b = FdSource::make(p.fd[0], FdSource::Kind::Read, qb);
    Semaphore bRan, aDone;
    std::atomic<bool> aWaited{false};
    a->setHandler([&] {
      if (aWaited.exchange(true)) return;
      EXPECT_TRUE(bRan.waitFor(kDeadline)) << "the second source was held back";
      aDone.signal();
    });
    std::atomic<bool> bSignalled{false};
    b->setHandler([&] {
      char c;
      while (read(p.fd[0], &c, 1) == 1) {
      }
      if (!bSignalled.exchange(true)) bRan.signal();
    });
    a->resume();
    b->resume();
    p.send("x");
    ASSERT_TRUE(aDone.waitFor(kDeadline));
    a->cancel();
    b->cancel();
    qa->sync([] {});
    qb->sync([] {});
  }
}

TEST(FdSource, HandlerMayDropTheLastReference) {
  Pair p;
  auto q = Queue::makeSerial("fd.drop");
  Ref<FdSource> holder = FdSource::make(p.fd[0], FdSource::Kind::Read, q);
  Semaphore cancelled;
  holder->setHandler([&] { holder.reset(); });
  holder->setCancelHandler([&] { cancelled.signal(); });
  holder->resume();
  p.send("x");
  ASSERT_TRUE(cancelled.waitFor(kDeadline));
  q->sync([&] { EXPECT_EQ(holder, nullptr); });
}

TEST(FdSource, PeerCloseWakesTheReader) {
  Pair p;
  auto q = Queue::makeSerial("fd.eof");
  auto src = FdSource::make(p.fd[0], FdSource::Kind::Read, q);
  Semaphore eof;
  src->setHandler([&] {
    char c;
    if (read(p.fd[0], &c, 1) == 0) {
      src->cancel();
      eof.signal();
    }
  });
  src->resume();
  close(p.fd[1]);
  p.fd[1] = -1;
  ASSERT_TRUE(eof.waitFor(kDeadline));
}

// A draining handler that says it took everything is run again only for new bytes,
// never by the source looking at readiness: here it leaves bytes unread on purpose.
TEST(FdSource, DrainingHandlerRunsAgainOnlyForNewBytes) {
  Pair p;
  auto q = Queue::makeSerial("fd.drain");
  auto src = FdSource::make(p.fd[0], FdSource::Kind::Read, q);
  std::atomic<int> calls{0};
  Semaphore ran;
  src->setDrainingHandler([&] {
    char c;
    EXPECT_EQ(read(p.fd[0], &c, 1), 1);
    ++calls;
    ran.signal();
    return true;
  });
  p.send("abc");
  src->resume();
  ASSERT_TRUE(ran.waitFor(kDeadline));
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(calls, 1) << "two bytes are left, but the handler said it drained";
  p.send("d");
  ASSERT_TRUE(ran.waitFor(kDeadline));
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(calls, 2);
  src->cancel();
}

// Bytes and the peer's close reported together: a short read drains the bytes but not
// the end, which the source still hands to the handler. Both a full close and a half
// close (the peer only stops writing); and a handler that first stops early (a reader
// that gives other descriptors their turn) and drains the rest in a later run.
TEST(FdSource, DrainingHandlerStillSeesTheEndBehindTheLastBytes) {
  for (bool halfClose : {false, true}) {
    for (bool stopsEarly : {false, true}) {
      SCOPED_TRACE(halfClose ? "half close" : "close");
      SCOPED_TRACE(stopsEarly ? "first run stops early" : "every run drains");
      Pair p;
      auto q = Queue::makeSerial("fd.drain.end");
      auto src = FdSource::make(p.fd[0], FdSource::Kind::Read, q);
      std::string got;
      Semaphore eof;
      bool first = true;
      src->setDrainingHandler([&] {
        char buf[64];
        const bool early = std::exchange(first, false) && stopsEarly;
        ssize_t n = read(p.fd[0], buf, early ? 1 : sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        if (n == 0) {
          src->cancel();
          eof.signal();
        }
        return !early && n > 0 && static_cast<size_t>(n) < sizeof buf;  // short read: drained
      });
      p.send("last words");
      if (halfClose) {
        shutdown(p.fd[1], SHUT_WR);
      } else {
        close(p.fd[1]);
        p.fd[1] = -1;
      }
      src->resume();
      ASSERT_TRUE(eof.waitFor(kDeadline));
      EXPECT_EQ(got, "last words");
    }
  }
}

TEST(FdSource, RegularFileIsAlwaysReady) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto q = Queue::makeSerial("fd.file");
  auto src = FdSource::make(fileno(f), FdSource::Kind::Read, q);
  Semaphore cancelled;
  std::atomic<int> calls{0};
  src->setHandler([&] {
    if (++calls == 3) src->cancel();
  });
  src->setCancelHandler([&] { cancelled.signal(); });
  src->resume();
  ASSERT_TRUE(cancelled.waitFor(kDeadline));
  EXPECT_EQ(calls, 3);
  std::fclose(f);
}

TEST(FdSource, MakeRejectsBadArguments) {
  Pair p;
  auto q = Queue::makeSerial("fd.bad");
  EXPECT_THROW(FdSource::make(-1, FdSource::Kind::Read, q), platform::Exception);
  EXPECT_THROW(FdSource::make(p.fd[0], FdSource::Kind::Read, nullptr), platform::Exception);
  int closed = dup(p.fd[0]);
  close(closed);
  EXPECT_THROW(FdSource::make(closed, FdSource::Kind::Write, q), platform::Exception);
}

