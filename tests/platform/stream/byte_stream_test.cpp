// Byte streams on a socketpair: bytes both ways, partial writes and short reads,
// end of data, errors, events on the chosen queue, and descriptor ownership.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/stream/ByteStream.h>

using namespace std::chrono_literals;
using platform::InputStream;
using platform::OutputStream;
using platform::Queue;
using platform::StreamEvent;
using platform::StreamStatus;

namespace {

// Drives input and output streams over one end of a socketpair while the test plays the peer on
// the other end with plain reads and writes. Stream events arrive on a serial queue, where a
// handler stores them in a log under a mutex; the test thread waits on that log before it takes
// its next step. Waiting consumes events, so a later count shows only what came after the last
// match. Logs and descriptors are locals that handlers and streams still use, so streams are
// closed and the queue is drained before they go out of scope.
constexpr auto kDeadline = 20s;

// Owns both descriptors and closes them on destruction; -1 marks an end that is not open. The
// streams only borrow `ours`.
struct Pair {
  int ours = -1, theirs = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~Pair() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
  void closeTheirs() {
    ::close(theirs);
    // Keeps the destructor from closing this number a second time, when it could already belong to
    // another descriptor.
    theirs = -1;
  }
};

// Records the events a stream delivers, and on which queue.
struct EventLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<StreamEvent> events;
  bool wrongQueue = false;

  // The returned handler holds a plain pointer to this log, so the log must outlive the last event
  // delivered. The queue is held by reference count.
  platform::ByteStream::EventHandler handler(const platform::Ref<Queue>& queue) {
    return [this, queue](StreamEvent e) {
      std::lock_guard lk(mutex);
      if (!queue->isCurrent()) wrongQueue = true;
      events.push_back(e);
      cv.notify_all();
    };
  }
  // Waits for `e`, dropping the events before it.
  bool waitFor(StreamEvent e) {
    std::unique_lock lk(mutex);
    // The predicate runs with the mutex held and removes what it inspects. With OpenCompleted and
    // HasSpaceAvailable logged, waiting for the second empties the log, and a later wait for
    // OpenCompleted would time out. Waits must therefore follow the order of delivery.
    return cv.wait_for(lk, kDeadline, [&] {
      while (!events.empty()) {
        if (events.front() == e) {
          events.pop_front();
          return true;
        }
        events.pop_front();
      }
      return false;
    });
  }
  // Counts only events that no wait has consumed yet, so zero after a successful wait means there
  // was no repeat.
  size_t count(StreamEvent e) {
    std::lock_guard lk(mutex);
    size_t n = 0;
    for (auto x : events) n += x == e;
    return n;
  }
};

// Closes the streams and lets any handler already running finish, so nothing
// touches the log or the descriptors after the test's scope.
template <class... S>
void finish(const platform::Ref<Queue>& queue, const S&... streams) {
  (streams->close(), ...);
  queue->sync([] {});
}

// Collects at least `want` bytes, and returns fewer on an error, at the end of data or when no
// event comes in time. It can return more, since each read offers the whole buffer.
std::string readAll(InputStream& in, size_t want, EventLog& log) {
  std::string got;
  std::vector<uint8_t> buf(4096);
  while (got.size() < want) {
    long n = in.read(buf.data(), buf.size());
    if (n < 0) break;
    if (n == 0) {
      // Zero is ambiguous: on an open stream it means nothing has arrived yet, so wait and retry;
      // in any other state no more will come.
      if (in.status() != StreamStatus::Open || !log.waitFor(StreamEvent::HasBytesAvailable)) break;
      continue;
    }
    got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
  }
  return got;
}

TEST(ByteStream, MovesBytesBothWaysWithEventsOnTheChosenQueue) {
  Pair p;
  auto queue = Queue::makeSerial("stream-test");
  EventLog inLog, outLog;
  // Both streams share the one descriptor, one for each direction.
  auto pair = platform::makeStreamPairWithSocket(p.ours);
  ASSERT_TRUE(pair.input && pair.output);
  pair.input->schedule(queue, inLog.handler(queue));
  pair.output->schedule(queue, outLog.handler(queue));
  EXPECT_EQ(pair.input->status(), StreamStatus::NotOpen);
  EXPECT_EQ(pair.input->read(nullptr, 0), -1);  // not open yet
  pair.input->open();
  pair.output->open();
  ASSERT_TRUE(inLog.waitFor(StreamEvent::OpenCompleted));
  ASSERT_TRUE(outLog.waitFor(StreamEvent::OpenCompleted));
  ASSERT_TRUE(outLog.waitFor(StreamEvent::HasSpaceAvailable));

  const std::string out = "to the peer";
  ASSERT_EQ(pair.output->write(reinterpret_cast<const uint8_t*>(out.data()), out.size()),
            static_cast<long>(out.size()));
  char buf[64];
  ASSERT_EQ(::read(p.theirs, buf, sizeof buf), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(std::string(buf, out.size()), out);

  const std::string in = "from the peer";
  ASSERT_EQ(::write(p.theirs, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(inLog.waitFor(StreamEvent::HasBytesAvailable));
  EXPECT_TRUE(pair.input->hasBytesAvailable());
  // A short read takes only what fits, the rest stays for the next one.
  uint8_t small[4];
  ASSERT_EQ(pair.input->read(small, sizeof small), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), "from");
  // The message has 13 bytes and 4 are gone, so 9 are left.
  EXPECT_EQ(readAll(*pair.input, in.size() - 4, inLog), " the peer");
  // Nothing waiting: a read moves nothing and the stream stays open.
  EXPECT_EQ(pair.input->read(small, sizeof small), 0);
  EXPECT_EQ(pair.input->status(), StreamStatus::Open);
  EXPECT_FALSE(pair.input->hasBytesAvailable());
  EXPECT_FALSE(inLog.wrongQueue || outLog.wrongQueue);
  finish(queue, pair.input, pair.output);
}

TEST(ByteStream, AvailabilityIsReportedOnceUntilTheCallerReads) {
  Pair p;
  auto queue = Queue::makeSerial("stream-once");
  EventLog log;
  auto in = InputStream::make(p.ours);
  in->schedule(queue, log.handler(queue));
  in->open();
  ASSERT_EQ(::write(p.theirs, "a", 1), 1);
  ASSERT_TRUE(log.waitFor(StreamEvent::HasBytesAvailable));
  ASSERT_EQ(::write(p.theirs, "b", 1), 1);
  // The wait above emptied the log. These empty blocks let work already queued run, so a second
  // report for "b" would show in the count.
  queue->sync([] {});
  queue->sync([] {});
  EXPECT_EQ(log.count(StreamEvent::HasBytesAvailable), 0u);
  uint8_t b[2];
  // Takes only "a". With "b" still unread, there is something to report again.
  ASSERT_EQ(in->read(b, 1), 1);  // reading lets the next report through
  ASSERT_TRUE(log.waitFor(StreamEvent::HasBytesAvailable));
  finish(queue, in);
}

TEST(ByteStream, PartialWritesResumeWhenThePeerDrains) {
  Pair p;
  int size = 16 * 1024;
  // A small send buffer lets the write loop fill the socket quickly.
  setsockopt(p.ours, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  auto queue = Queue::makeSerial("stream-full");
  EventLog log;
  auto out = OutputStream::make(p.ours);
  out->schedule(queue, log.handler(queue));
  out->open();
  ASSERT_TRUE(log.waitFor(StreamEvent::HasSpaceAvailable));
  std::vector<uint8_t> chunk(64 * 1024, 0x5A);
  size_t written = 0;
  long n;
  while ((n = out->write(chunk.data(), chunk.size())) > 0) written += static_cast<size_t>(n);
  ASSERT_EQ(n, 0);  // full: nothing taken, no failure
  EXPECT_EQ(out->status(), StreamStatus::Open);
  EXPECT_FALSE(out->hasSpaceAvailable());
  EXPECT_GT(written, 0u);
  // Drains exactly the number of bytes the writes claimed to take. One read may return less than
  // asked, hence the loop.
  std::vector<uint8_t> sink(written);
  size_t drained = 0;
  while (drained < written) {
    ssize_t r = ::read(p.theirs, sink.data() + drained, written - drained);
    ASSERT_GT(r, 0);
    drained += static_cast<size_t>(r);
  }
  ASSERT_TRUE(log.waitFor(StreamEvent::HasSpaceAvailable));
  EXPECT_GT(out->write(chunk.data(), 1), 0);
  finish(queue, out);
}

TEST(ByteStream, EndAndErrorAreReportedOnce) {
  Pair p;
  auto queue = Queue::makeSerial("stream-end");
  EventLog inLog, outLog;
  auto pair = platform::makeStreamPairWithSocket(p.ours);
  pair.input->schedule(queue, inLog.handler(queue));
  pair.output->schedule(queue, outLog.handler(queue));
  pair.input->open();
  pair.output->open();
  // Both bytes are in the socket before the peer closes, so the input must deliver them ahead of
  // the end.
  ASSERT_EQ(::write(p.theirs, "xy", 2), 2);
  p.closeTheirs();
  ASSERT_TRUE(inLog.waitFor(StreamEvent::HasBytesAvailable));
  uint8_t b[8];
  EXPECT_EQ(pair.input->read(b, sizeof b), 2);  // data before the end is not lost
  ASSERT_TRUE(inLog.waitFor(StreamEvent::EndEncountered));
  EXPECT_EQ(pair.input->status(), StreamStatus::AtEnd);
  EXPECT_EQ(pair.input->read(b, sizeof b), 0);

  // The same closed peer that gives the input a normal end makes the output fail, with EPIPE.
  EXPECT_EQ(pair.output->write(b, 1), -1);
  EXPECT_EQ(pair.output->status(), StreamStatus::Error);
  EXPECT_EQ(pair.output->streamError(), EPIPE);
  ASSERT_TRUE(outLog.waitFor(StreamEvent::ErrorOccurred));
  EXPECT_EQ(pair.output->write(b, 1), -1);
  queue->sync([] {});
  // The waits consumed the first end and the first error, so anything counted here is a repeat,
  // such as one from the second failed write.
  EXPECT_EQ(inLog.count(StreamEvent::EndEncountered) + outLog.count(StreamEvent::ErrorOccurred), 0u);
  finish(queue, pair.input, pair.output);
}

TEST(ByteStream, CloseStopsEventsAndNeverClosesTheDescriptor) {
  Pair p;
  auto queue = Queue::makeSerial("stream-close");
  EventLog log;
  {
    auto pair = platform::makeStreamPairWithSocket(p.ours);
    pair.input->schedule(queue, log.handler(queue));
    pair.input->open();
    ASSERT_TRUE(log.waitFor(StreamEvent::OpenCompleted));
    pair.input->close();
    EXPECT_EQ(pair.input->status(), StreamStatus::Closed);
    // Sent after the close, so it must raise no event and stay in the socket.
    ASSERT_EQ(::write(p.theirs, "z", 1), 1);
    queue->sync([] {});
    EXPECT_EQ(log.count(StreamEvent::HasBytesAvailable), 0u);
    uint8_t b;
    EXPECT_EQ(pair.input->read(&b, 1), -1);
    pair.output->open();  // released while open and unscheduled
    finish(queue, pair.input);
  }
  // F_GETFD fails on a closed descriptor, so this detects a stream that closed it.
  EXPECT_GE(fcntl(p.ours, F_GETFD), 0);  // still ours to close
  char c;
  // Reads the "z" that the closed input left behind.
  EXPECT_EQ(::read(p.ours, &c, 1), 1);
  EXPECT_FALSE(platform::makeStreamPairWithSocket(-1).input);
}

}  // namespace
