// The byte stream of an in-process connection, over an incoming channel on a socketpair whose
// other end the test holds: reads by minimum and maximum, data left unread while nobody asks,
// end of data, gather writes and their limit, closing the sending direction, invalidation of
// queued and later requests, and descriptors across the whole life.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/services/LXConnection.h>
#include "tests/services/connection/ConnectionTestSupport.h"
#include "tests/support/Environment.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/ReadWriteRequest.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::Ref;
using platform::Value;

namespace lxtest {
namespace {

using Events = EventRecorder<std::string>;

// Runs an in-process LXConnection on one end of a socketpair while the test plays the peer on the
// other. SetUp wraps the first end in an incoming channel and activates the connection, so each
// test body starts with a working stream. The read and write helpers queue requests whose
// completions go into shared recorders; a test then acts on peerEnd and waits for a count.
// FIONREAD on the channel's socket shows what the connection has not yet taken, and reading
// peerEnd shows what it sent. TearDown invalidates, releases and then checks that the descriptors
// are gone.
constexpr const char* kPeer = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01";

// Byte i is seed + 7i cut to 8 bits, so seed 5 and length 2 give 5, 12. The sequence repeats only
// after 256 bytes, so a dropped byte shifts the rest into a mismatch.
Data pattern(size_t length, uint8_t seed) {
  Data d(length);
  for (size_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
  return d;
}

// Reads exactly `length` bytes from a blocking descriptor (or fewer at end of data).
Data readExactly(int fd, size_t length) {
  Data out;
  out.resize(length);
  size_t got = 0;
  // A stream read may return less than was asked, hence the loop. Both end of data (0) and an
  // error (negative) stop it, and the resize below cuts the result to what came, so callers can
  // compare sizes.
  while (got < length) {
    const ssize_t n = ::read(fd, out.data() + got, length - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

void writeAll(int fd, const Data& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. A send may take
    // only part of the data, so the next turn goes on from `done`.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// Bytes waiting unread on a descriptor.
int waitingBytes(int fd) {
  // A failed query gives -1, which differs from the 0 of an empty socket.
  int n = -1;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits (yielding, never sleeping) until the connection has taken what was waiting.
::testing::AssertionResult waitUntilTaken(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Zero says that the bytes have left the socket, not that the request has finished with them, so
  // a caller drains the queue before looking at the request. A failed query is not 0 and runs into
  // the deadline.
  while (waitingBytes(fd) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return timedOut(kDeadline, "the bytes to be read");
    std::this_thread::yield();
  }
  return ::testing::AssertionSuccess();
}

class ConnectionStream : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = platform::Queue::makeSerial("test.connection.stream");
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The test keeps this end and closes it itself. The other end goes to the channel below and is
    // not closed by the fixture.
    peerEnd = ends[1];
    auto peer = LXPeer::initWithInfo({{kLXMsgArgDeviceUUID, Value(*platform::Uuid::parse(kPeer))}}, nullptr);
    ASSERT_TRUE(peer);
    channel = LXL2CAPChannel::initWithPeer(peer, nullptr,
                                           {{kLXMsgArgPSM, Value(0x80)},
                                            {kLXMsgArgCID, Value(0x41)},
                                            {kLXMsgArgOutMTU, Value(512)},
                                            {kLXMsgArgIsIncoming, Value(1)},
                                            {kLXMsgArgSocket, Value(ends[0])}});
    ASSERT_TRUE(channel);
    connection = LXConnection::init();
    connection->setDispatchQueue(queue);
    connection->setL2capChannel(channel);
    // A local copy, so that the handlers share ownership of the recorder and do not capture the
    // fixture.
    auto events = this->events;
    connection->setErrorHandler([events](const Ref<platform::Error>& e) { events->add("error " + codeText(e)); });
    connection->setInvalidationHandler([events] { events->add("invalidated"); });
    connection->setServerInvalidationHandler([events] { events->add("server invalidated"); });
    connection->activateWithCompletion([events](const Ref<platform::Error>& e) { events->add("activated " + codeText(e)); });
    ASSERT_TRUE(events->waitForCount(1, "the activation"));
    ASSERT_EQ(events->values()[0], "activated 0");
    // The library's own threads start on first use: count from here, with both socket ends open.
    descriptorsOpen_ = openDescriptorCount();
  }

  void TearDown() override {
    // Null when SetUp stopped before creating the connection, since TearDown still runs then.
    // Otherwise invalidate, wait for the handler and drain, so that no queued work is left when
    // the references go.
    if (connection) {
      connection->invalidate();
      // A match and not a count, because tests leave different numbers of records, and the
      // invalidation test has this one already.
      EXPECT_TRUE(events->waitForMatch([](const std::string& s) { return s == "invalidated"; }, "the invalidation"));
      EXPECT_TRUE(drainQueue(queue));
    }
    connection.reset();
    channel.reset();
    // -1 marks an end that a test has closed itself. Closing the old number again could hit a
    // descriptor opened since.
    if (peerEnd >= 0) ::close(peerEnd);
    // The stream's descriptors close on library threads just after the invalidation. Only growth
    // is refused: a descriptor the library opened before the count (a set-up one) may close on
    // its own thread meanwhile.
    EXPECT_TRUE(pollUntil([&] { return openDescriptorCount() <= descriptorsOpen_ - 2; }, "the stream's closes"))
        << openDescriptorCount() << " open, at most " << descriptorsOpen_ - 2 << " expected: a descriptor leaked";
  }

  // A read whose completion records "read <code> <bytes>" and keeps the data.
  Ref<LXReadRequest> read(size_t min, size_t max) {
    auto r = LXReadRequest::make();
    r->setMinLength(min);
    r->setMaxLength(max);
    // A raw pointer, because the request holds this completion and a captured Ref would form a
    // cycle. Many callers drop the returned Ref, so the connection has to keep the request alive
    // until it completes.
    LXReadRequest* raw = r.get();
    auto reads = this->reads;
    auto data = this->readData;
    r->setCompletion([raw, reads, data] {
      // Added before the text, so that once a wait on `reads` returns, `readData` already has the
      // matching entry.
      data->add(raw->data());
      reads->add("read " + codeText(raw->error()) + " " + std::to_string(raw->length()));
    });
    connection->readWithLXReadRequest(r);
    return r;
  }
  Ref<LXWriteRequest> write(std::vector<Data> buffers, bool endOfData = false) {
    auto w = LXWriteRequest::make();
    w->setDataArray(std::move(buffers));
    // With this set, the sending direction closes behind these buffers, and the peer reads end of
    // data after the last byte.
    w->setEndOfData(endOfData);
    LXWriteRequest* raw = w.get();
    auto writes = this->writes;
    w->setCompletion([raw, writes] { writes->add("write " + codeText(raw->error())); });
    connection->writeWithLXWriteRequest(w);
    return w;
  }
  size_t errorHandlerCalls() const {
    size_t n = 0;
    // rfind with position 0 is a starts-with test, and the bool it yields adds 1 for a match.
    for (const std::string& e : events->values()) n += e.rfind("error ", 0) == 0;
    return n;
  }

  platform::Ref<platform::Queue> queue;
  int peerEnd = -1;
  Ref<LXL2CAPChannel> channel;
  Ref<LXConnection> connection;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<Events> reads = std::make_shared<Events>();
  std::shared_ptr<Events> writes = std::make_shared<Events>();
  std::shared_ptr<EventRecorder<Data>> readData = std::make_shared<EventRecorder<Data>>();

 private:
  // Counted with both socket ends open, so it must fall by at least 2 in TearDown: a count of 12
  // has to reach 10 or less.
  int descriptorsOpen_ = 0;
};

TEST_F(ConnectionStream, IncomingActivationTakesPeerAndPSMFromTheChannel) {
  // SetUp gave the connection a channel and no peer or PSM, so these values can only have come
  // from the channel.
  EXPECT_EQ(connection->blePeerUUID()->string(), kPeer);
  EXPECT_EQ(connection->blePSM(), 0x80);
  ASSERT_TRUE(connection->peerDevice());
  EXPECT_EQ(*connection->peerDevice()->identifier(), kPeer);
  // The same number, so the connection works on the channel's own socket and not on a duplicate.
  EXPECT_EQ(connection->socketFD(), channel->socketFD());
}

// Each read starts on a fresh stream with `sent` bytes waiting.
struct ReadCase {
  const char* name;
  size_t min, max, sent;
  // As the read helper records it, with the length last: "read 0 5" is success with five bytes.
  std::string outcome;
  // What must stay in the socket: 10 bytes sent and a maximum of 4 leave 6.
  size_t leftUnread;
};

TEST_F(ConnectionStream, ReadsByMinimumAndMaximum) {
  const ReadCase cases[] = {
      {"takes what is there up to max", 1, 8, 5, "read 0 5", 0},
      {"never more than max", 4, 4, 10, "read 0 4", 6},
      {"min 0 completes with what one attempt brings", 0, 8, 0, "read 0 0", 0},
      {"min above max is refused alone", 5, 3, 2, "read -6705 status Read lengths refused (5 min, 3 max) 0", 2},
      {"max 0 completes empty without a read", 0, 0, 3, "read 0 0", 3},
  };
  // The recorders and the connection last through all the cases, so the expected count grows by
  // one each time and the newest entry is the one to check.
  size_t seen = 0;
  size_t unreadBefore = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(peerEnd, pattern(c.sent, 1));
    ASSERT_TRUE(drainQueue(queue));
    read(c.min, c.max);
    ASSERT_TRUE(reads->waitForCount(++seen, "the read"));
    EXPECT_EQ(reads->values().back(), c.outcome);
    // The completion has been recorded, but the queue may still be finishing that pass. Drain
    // before counting what is left.
    ASSERT_TRUE(drainQueue(queue));
    int waiting = 0;
    ASSERT_EQ(::ioctl(channel->socketFD(), FIONREAD, &waiting), 0);
    EXPECT_EQ(static_cast<size_t>(waiting), unreadBefore + c.leftUnread);
    // Drain what the case left, so the next starts clean.
    if (waiting > 0) {
      Data rest(static_cast<size_t>(waiting));
      // Taken directly from the connection's socket, which works because no request is pending.
      // MSG_DONTWAIT keeps the test from hanging if the bytes are gone.
      ASSERT_EQ(::recv(channel->socketFD(), rest.data(), rest.size(), MSG_DONTWAIT), waiting);
    }
    unreadBefore = 0;
  }
  // The refused lengths in the fourth case are reported to that read alone and not to the
  // connection's error handler.
  EXPECT_EQ(errorHandlerCalls(), 0u);
}

TEST_F(ConnectionStream, PartialArrivalsStayPendingUntilTheMinimum) {
  auto r = read(10, 100);
  writeAll(peerEnd, pattern(4, 10));
  // Without this wait, the zero count below could merely mean that the four bytes had not been
  // noticed yet.
  ASSERT_TRUE(waitUntilTaken(channel->socketFD()));
  ASSERT_TRUE(drainQueue(queue));
  EXPECT_EQ(reads->count(), 0u);
  // The request shows its progress, 4 bytes of at least 10, while its completion is held back.
  EXPECT_EQ(r->length(), 4u);
  writeAll(peerEnd, pattern(20, 14));
  ASSERT_TRUE(reads->waitForCount(1, "the read"));
  // 4 bytes from before and 20 new ones. Once past the minimum of 10, the read does not stop there
  // but takes what is waiting, up to 100.
  EXPECT_EQ(reads->values()[0], "read 0 24");
  Data expected = pattern(4, 10);
  Data second = pattern(20, 14);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(readData->values()[0], expected);
  EXPECT_EQ(r->data().size(), 24u);
}

TEST_F(ConnectionStream, DataNobodyAsksForStaysUnreadUntilARequestComes) {
  writeAll(peerEnd, pattern(5, 3));
  // The readable socket wakes the source once; it then sleeps instead of spinning.
  ASSERT_TRUE(drainQueue(queue));
  // The second drain gives work queued during the first one a turn before the socket is checked.
  ASSERT_TRUE(drainQueue(queue));
  int waiting = 0;
  ASSERT_EQ(::ioctl(channel->socketFD(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 5);
  read(5, 5);
  ASSERT_TRUE(reads->waitForCount(1, "the read"));
  EXPECT_EQ(reads->values()[0], "read 0 5");
  EXPECT_EQ(readData->values()[0], pattern(5, 3));
}

TEST_F(ConnectionStream, QueuedReadsCompleteInOrderAcrossPasses) {
  // All six requests are queued before a byte arrives, so byte i of the pattern must end up in
  // read i.
  for (int i = 0; i < 6; ++i) read(1, 1);
  Data sent = pattern(6, 40);
  writeAll(peerEnd, sent);
  ASSERT_TRUE(reads->waitForCount(6, "six reads"));
  auto data = readData->values();
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(data[i], Data{sent[i]}) << "read " << i;
}

TEST_F(ConnectionStream, EndOfDataReachesTheHandlerOnceAndLaterReads) {
  // Closes only the peer's sending direction. peerEnd itself stays open for TearDown.
  ASSERT_EQ(::shutdown(peerEnd, SHUT_WR), 0);
  ASSERT_TRUE(events->waitForMatch([](const std::string& s) { return s.rfind("error ", 0) == 0; }, "the handler"));
  // No read was pending, hence "Read status EOF". A read made after the end gets "Read EOF"
  // instead.
  EXPECT_EQ(events->values().back(), "error -6753 status Read status EOF");
  read(1, 10);
  ASSERT_TRUE(reads->waitForCount(1, "the read"));
  EXPECT_EQ(reads->values()[0], "read -6753 status Read EOF 0");
  ASSERT_TRUE(drainQueue(queue));
  // The later read reports the end to its own completion only, so the handler's count stays at 1.
  EXPECT_EQ(errorHandlerCalls(), 1u);
}

TEST_F(ConnectionStream, PendingReadEndsWhenThePeerCloses) {
  read(4, 8);
  writeAll(peerEnd, pattern(2, 0));
  ASSERT_EQ(::shutdown(peerEnd, SHUT_WR), 0);
  ASSERT_TRUE(reads->waitForCount(1, "the read"));
  // The last number is the length: the 2 bytes that came before the end stay with the request,
  // although it wanted at least 4.
  EXPECT_EQ(reads->values()[0], "read -6753 status Read EOF 2");
  ASSERT_TRUE(drainQueue(queue));
  EXPECT_EQ(errorHandlerCalls(), 1u);
  // With a read pending, the handler gets the same error text as that read.
  EXPECT_EQ(events->values().back(), "error -6753 status Read EOF");
}

TEST_F(ConnectionStream, GatherWritesKeepOrderAndSeventeenBuffersAreRefusedAlone) {
  std::vector<Data> sixteen;
  Data expected;
  for (uint8_t i = 0; i < 16; ++i) {
    // Lengths run from 100 to 115 and each buffer has its own seed, so a buffer cut short or out
    // of place changes the bytes.
    sixteen.push_back(pattern(100 + i, i));
    expected.insert(expected.end(), sixteen.back().begin(), sixteen.back().end());
  }
  write(sixteen);
  // One buffer over the limit. None of its bytes may reach the peer: `expected` goes straight from
  // the sixteen buffers to the last three bytes.
  write(std::vector<Data>(17, Data{1}));
  write({pattern(3, 9)});
  const Data last = pattern(3, 9);
  expected.insert(expected.end(), last.begin(), last.end());
  ASSERT_TRUE(writes->waitForCount(3, "three writes"));
  EXPECT_EQ(writes->values(), (std::vector<std::string>{"write 0", "write -6764 status Too many write elements (16 max)",
                                                        "write 0"}));
  Data got = readExactly(peerEnd, expected.size());
  EXPECT_EQ(got, expected);
}

TEST_F(ConnectionStream, AWriteLargerThanTheSocketTakesContinuesWhereItStopped) {
  // Far more than a socket buffer: the write blocks, resumes on writability, and the bytes
  // arrive whole and in order.
  std::vector<Data> buffers;
  Data expected;
  for (uint8_t i = 0; i < 16; ++i) {
    // Lengths run from 65536 to 65551, a little over 1 MiB in all.
    buffers.push_back(pattern(64 * 1024 + i, static_cast<uint8_t>(i * 3)));
    expected.insert(expected.end(), buffers.back().begin(), buffers.back().end());
  }
  write(buffers);
  write({pattern(10, 99)}, /*endOfData=*/true);
  Data tail = pattern(10, 99);
  expected.insert(expected.end(), tail.begin(), tail.end());
  // Read before waiting for the completions: the first write cannot finish until this end makes
  // room, so the other order would run into the deadline.
  Data got = readExactly(peerEnd, expected.size() + 1);  // one more: end of data must follow
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  ASSERT_TRUE(writes->waitForCount(2, "both writes"));
  EXPECT_EQ(writes->values(), (std::vector<std::string>{"write 0", "write 0"}));
}

TEST_F(ConnectionStream, EmptyWritesAndEndOfDataBehindEarlierWrites) {
  // No buffers means nothing to send, yet the completion must still run and report success.
  write({});
  write({pattern(8, 1)});
  auto done = std::make_shared<Events>();
  connection->writeEndOfDataWithCompletion([done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(1, "the end of data"));
  EXPECT_EQ(done->values()[0], "0");
  // Needs no wait of its own: the end of data is queued behind both writes, so its completion
  // comes after theirs.
  EXPECT_EQ(writes->values(), (std::vector<std::string>{"write 0", "write 0"}));
  EXPECT_EQ(readExactly(peerEnd, 9), pattern(8, 1));  // eight bytes, then end of data
}

TEST_F(ConnectionStream, WritingToAClosedPeerFailsWithoutASignal) {
  ::close(peerEnd);
  peerEnd = -1;
  write({pattern(16, 0)});
  ASSERT_TRUE(writes->waitForCount(1, "the write"));
  // The code is the errno of the failed send. By default a SIGPIPE would end the process, so
  // getting here shows that none was raised.
  EXPECT_EQ(writes->values()[0], "write " + std::to_string(EPIPE) + " status Write failed");
}

TEST_F(ConnectionStream, InvalidationEndsQueuedAndLaterRequestsThenCallsHandlersInOrder) {
  // Nothing is sent, so this read stays at the head of the queue and the next one waits behind it.
  // The invalidation must end both.
  read(100, 100);
  read(1, 1);
  connection->invalidate();
  // Made after invalidate has been called, so this read and the write below are refused as late
  // requests, marked (R) and (W), while the two queued reads get (I).
  read(1, 1);
  write({pattern(1, 0)});
  ASSERT_TRUE(reads->waitForCount(3, "three reads"));
  ASSERT_TRUE(writes->waitForCount(1, "the write"));
  EXPECT_EQ(reads->values(), (std::vector<std::string>{"read -71148 status Invalidated (I) 0",
                                                       "read -71148 status Invalidated (I) 0",
                                                       "read -71148 status Invalidated (R) 0"}));
  EXPECT_EQ(writes->values()[0], "write -71148 status Invalidated (W)");
  ASSERT_TRUE(events->waitForMatch([](const std::string& s) { return s == "server invalidated"; }, "the server's"));
  // There is no "error" record: an invalidation the owner asked for does not go to the error
  // handler.
  EXPECT_EQ(events->values(), (std::vector<std::string>{"activated 0", "invalidated", "server invalidated"}));
}

TEST_F(ConnectionStream, UtilityRecordsAreServedThroughTheConnection) {
  auto done = std::make_shared<Events>();
  auto w = std::make_shared<tolvane::TSWriteRequest>();
  w->dataArray = {pattern(3, 1), pattern(2, 5)};
  // The completion holds its own request, which is a cycle. It is broken when the connection takes
  // the completion out of the request, as the last check confirms.
  w->completion = [done, w] { done->add("write " + codeText(w->error)); };
  connection->writeWithRequest(w);
  auto r = std::make_shared<tolvane::TSReadRequest>();
  r->minLength = 4;
  r->maxLength = 4;
  r->completion = [done, r] { done->add("read " + codeText(r->error) + " " + std::to_string(r->length)); };
  connection->readWithRequest(r);
  writeAll(peerEnd, pattern(4, 7));
  ASSERT_TRUE(done->waitForCount(2, "both requests"));
  EXPECT_EQ(r->data, pattern(4, 7));
  Data expected = pattern(3, 1);
  // The second buffer, pattern(2, 5), written out: 5, then 5 + 7 = 12.
  expected.insert(expected.end(), {5, 12});
  EXPECT_EQ(readExactly(peerEnd, 5), expected);
  EXPECT_FALSE(w->completion);  // taken and cleared
}

TEST_F(ConnectionStream, RequestsFromOtherThreadsWhileBytesArrive) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::atomic<int> echoed{0};
  std::thread peer([&] {
    // Echo everything back until the connection's end of data.
    uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = ::read(peerEnd, buffer, sizeof buffer);
      if (n <= 0) break;
      ASSERT_EQ(::send(peerEnd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL), n);
      echoed += static_cast<int>(n);
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&] {
      // Each turn sends 8 bytes and asks for 8, so the echo covers the reads exactly: 4 threads ×
      // 50 turns × 8 bytes = 1600.
      for (int i = 0; i < kEach; ++i) {
        write({pattern(8, static_cast<uint8_t>(i))});
        read(8, 8);
      }
    });
  for (auto& c : callers) c.join();
  ASSERT_TRUE(writes->waitForCount(kThreads * kEach, "every write"));
  // Both waits come before the end of data, so the peer has echoed everything by the time its loop
  // is told to stop.
  ASSERT_TRUE(reads->waitForCount(kThreads * kEach, "every read"));
  auto done = std::make_shared<Events>();
  connection->writeEndOfDataWithCompletion([done](const Ref<platform::Error>& e) { done->add(codeText(e)); });
  ASSERT_TRUE(done->waitForCount(1, "the end of data"));
  // The end of data makes the peer's read return 0. Without it this join would never return.
  peer.join();
  EXPECT_EQ(echoed.load(), kThreads * kEach * 8);
  // The threads interleave, so which bytes a given read gets is not fixed. Only success and size
  // are checked.
  for (const std::string& r : reads->values()) EXPECT_EQ(r, "read 0 8");
}

}  // namespace
}  // namespace lxtest
