/*
 * Reads and writes a descriptor without blocking and reports its readiness, end and errors as
 * events on a queue. Once a handler is scheduled and the stream is open, an FdSource watches the
 * descriptor; each report suspends the source and calls the handler, and the next read or write
 * resumes it through settle() and afterTransfer(). End and error are final for transfers: the
 * status leaves Open and watching stops. mutex_ guards the shared state and is released before
 * handlers run, so they may call back into the stream. The descriptor is neither duplicated nor
 * closed here.
 */
#include <luxwire/platform/stream/ByteStream.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <luxwire/platform/object/Exception.h>

namespace platform {

namespace {

// EINTR counts as "nothing moved yet": the caller gets 0 and the stream stays open.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

bool pollNow(int fd, short events) {
  pollfd p{fd, events, 0};
  // A hang-up or error also counts as ready, so the following read or write meets the condition
  // itself; only an invalid descriptor is refused.
  return poll(&p, 1, 0) == 1 && !(p.revents & POLLNVAL);
}

}  // namespace

const char* streamEventName(StreamEvent event) {
  switch (event) {
    case StreamEvent::OpenCompleted: return "OpenCompleted";
    case StreamEvent::HasBytesAvailable: return "HasBytesAvailable";
    case StreamEvent::HasSpaceAvailable: return "HasSpaceAvailable";
    case StreamEvent::EndEncountered: return "EndEncountered";
    case StreamEvent::ErrorOccurred: return "ErrorOccurred";
  }
  return "?";
}

ByteStream::ByteStream(int fd, Direction direction) : fd_(fd), direction_(direction) {}

ByteStream::~ByteStream() {
  Ref<FdSource> source;
  {
    MutexLock lk(mutex_);
    source = std::move(source_);
  }
  if (source) source->cancel();
}

void ByteStream::open() {
  MutexLock lk(mutex_);
  if (status_ != StreamStatus::NotOpen) return;
  status_ = StreamStatus::Open;
  // The descriptor is watched only after OpenCompleted ran, so it comes first.
  if (handler_) post(StreamEvent::OpenCompleted, true);
}

void ByteStream::close() {
  Ref<FdSource> source;
  {
    MutexLock lk(mutex_);
    status_ = StreamStatus::Closed;
    handler_.reset();
    queue_.reset();
    source = std::move(source_);
  }
  // Cancelling removes the descriptor from the reactor before this returns.
  if (source) source->cancel();
}

void ByteStream::schedule(Ref<Queue> queue, EventHandler handler) {
  if (!queue || !handler) throw Exception("InvalidArgument", "a stream schedule needs a queue and a handler");
  Ref<FdSource> old;
  {
    MutexLock lk(mutex_);
    if (status_ == StreamStatus::Closed) return;
    old = std::move(source_);
    sourceSuspended_ = true;
    queue_ = std::move(queue);
    // A new object for each schedule, because post() compares pointers to drop events queued for a
    // handler since replaced.
    handler_ = std::make_shared<EventHandler>(std::move(handler));
    // On a stream that is already open, watching starts at once and the new handler gets no
    // OpenCompleted; otherwise open() posts that event, and the watch follows it.
    if (status_ == StreamStatus::Open) watchLocked();
  }
  if (old) old->cancel();
}

void ByteStream::unschedule() {
  Ref<FdSource> old;
  {
    MutexLock lk(mutex_);
    handler_.reset();
    queue_.reset();
    old = std::move(source_);
  }
  if (old) old->cancel();
}

StreamStatus ByteStream::status() const {
  MutexLock lk(mutex_);
  return status_;
}

int ByteStream::streamError() const {
  MutexLock lk(mutex_);
  return error_;
}

bool ByteStream::isOpen() const {
  MutexLock lk(mutex_);
  return status_ == StreamStatus::Open;
}

// Creates the source on first use and resumes it if suspended; call with mutex_ held. Repeated
// calls are harmless, since a source that is already resumed is left alone.
void ByteStream::watchLocked() {
  if (!handler_ || status_ != StreamStatus::Open) return;
  if (!source_) {
    try {
      source_ = FdSource::make(fd_, direction_ == Direction::In ? FdSource::Kind::Read : FdSource::Kind::Write, queue_);
    } catch (const Exception&) {
      status_ = StreamStatus::Error;
      error_ = EBADF;
      post(StreamEvent::ErrorOccurred);
      return;
    }
    // A strong reference here would form a cycle: the stream owns the source, the source its
    // handler, and the handler the stream.
    Weak<ByteStream> weak = weakSelf<ByteStream>();
    source_->setHandler([weak] {
      if (auto self = weak.lock()) self->onReady();
    });
    sourceSuspended_ = true;
  }
  if (sourceSuspended_) {
    sourceSuspended_ = false;
    try {
      source_->resume();
    } catch (const Exception&) {
      sourceSuspended_ = true;
      status_ = StreamStatus::Error;
      error_ = EBADF;
      post(StreamEvent::ErrorOccurred);
    }
  }
}

// Runs on the scheduled queue when the descriptor is ready. The source stays
// suspended until the caller moves bytes, so each availability is reported once.
void ByteStream::onReady() {
  std::shared_ptr<EventHandler> handler;
  StreamEvent event;
  {
    MutexLock lk(mutex_);
    // Drops a report that was already on its way when the stream was closed, ended or had its
    // source suspended.
    if (status_ != StreamStatus::Open || !source_ || sourceSuspended_) return;
    source_->suspend();
    sourceSuspended_ = true;
    event = direction_ == Direction::In ? StreamEvent::HasBytesAvailable : StreamEvent::HasSpaceAvailable;
    if (direction_ == Direction::In) {
      std::uint8_t probe;
      // Peeking tells the end of a socket from data without consuming a byte. On a pipe it fails
      // with ENOTSOCK, so HasBytesAvailable is reported and the end shows up when read() returns
      // 0.
      ssize_t n = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) {
        status_ = StreamStatus::AtEnd;
        endPosted_ = true;
        event = StreamEvent::EndEncountered;
      } else if (n < 0 && !wouldBlock(errno) && errno != ENOTSOCK) {
        status_ = StreamStatus::Error;
        error_ = errno;
        event = StreamEvent::ErrorOccurred;
      }
    }
    handler = handler_;
  }
  // Called without the lock, since the handler normally calls read() or write(), which take it.
  if (handler && *handler) (*handler)(event);
}

// Call with mutex_ held, as queue_ and handler_ are read directly. The event runs later on the
// queue, never inside this call's lock.
void ByteStream::post(StreamEvent event, bool thenWatch) {
  if (!queue_ || !handler_) return;
  Weak<ByteStream> weak = weakSelf<ByteStream>();
  Weak<EventHandler> handler = handler_;
  queue_->async([weak, handler, event, thenWatch] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<EventHandler> h;
    {
      MutexLock lk(self->mutex_);
      h = self->handler_;
      // Replaced or removed since the event was posted: it is not this schedule's.
      if (h != handler.lock() || self->status_ == StreamStatus::Closed) return;
    }
    (*h)(event);
    if (thenWatch) {
      MutexLock lk(self->mutex_);
      // The handler may have installed another schedule, which started its own watch. If it has
      // already moved bytes, the source is resumed and this call changes nothing.
      if (self->handler_ == h) self->watchLocked();
    }
  });
}

// Turns a raw result into the caller's. A read of -1 with EAGAIN returns 0 and stays Open, while a
// read of 0 returns 0 and becomes AtEnd, so a caller must check status() to tell them apart.
long ByteStream::settle(long n, int err, bool zeroIsEnd) {
  if (n < 0) {
    if (wouldBlock(err)) {
      afterTransfer(0, 0, false);
      return 0;
    }
    afterTransfer(-1, err, false);
    return -1;
  }
  afterTransfer(n, 0, zeroIsEnd && n == 0);
  return n;
}

void ByteStream::afterTransfer(long moved, int err, bool atEnd) {
  MutexLock lk(mutex_);
  // The transfer ran without the lock, so the stream may have been closed or failed meanwhile;
  // that status is kept.
  if (status_ != StreamStatus::Open) return;
  if (moved < 0) {
    status_ = StreamStatus::Error;
    error_ = err;
    post(StreamEvent::ErrorOccurred);
    return;
  }
  if (atEnd) {
    status_ = StreamStatus::AtEnd;
    if (!endPosted_) {
      endPosted_ = true;
      post(StreamEvent::EndEncountered);
    }
    return;
  }
  // Also reached when nothing moved; without this resume, no further availability would be
  // reported.
  watchLocked();
}

Ref<InputStream> InputStream::make(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return nullptr;
  return Ref<InputStream>(new InputStream(fd));
}

long InputStream::read(std::uint8_t* buffer, std::size_t length) {
  StreamStatus st = status();
  if (st == StreamStatus::AtEnd) return 0;
  if (st != StreamStatus::Open) return -1;
  // Must come before the transfer: a zero-length read returns 0, which settle() would take for the
  // end.
  if (length == 0 || !buffer) return 0;
  ssize_t n = recv(fd(), buffer, length, MSG_DONTWAIT);
  if (n < 0 && errno == ENOTSOCK) {
    // Plain read() has no per-call non-blocking flag, so poll first; "not ready" is turned into
    // EAGAIN, which settle() reports as 0.
    if (pollNow(fd(), POLLIN)) {
      n = ::read(fd(), buffer, length);
    } else {
      n = -1;
      errno = EAGAIN;
    }
  }
  return settle(n, errno, true);
}

bool InputStream::hasBytesAvailable() const { return isOpen() && pollNow(fd(), POLLIN); }

Ref<OutputStream> OutputStream::make(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return nullptr;
  return Ref<OutputStream>(new OutputStream(fd));
}

long OutputStream::write(const std::uint8_t* buffer, std::size_t length) {
  if (!isOpen()) return -1;
  if (length == 0 || !buffer) return 0;
  // On a socket whose peer has gone, MSG_NOSIGNAL gives an EPIPE error instead of raising SIGPIPE.
  ssize_t n = send(fd(), buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) {
    // A pipe: after a readiness poll, PIPE_BUF bytes never block.
    if (pollNow(fd(), POLLOUT)) {
      // With a PIPE_BUF of 4096, a request for 10000 bytes moves at most 4096, and the caller must
      // send the rest.
      n = ::write(fd(), buffer, length < PIPE_BUF ? length : PIPE_BUF);
    } else {
      n = -1;
      errno = EAGAIN;
    }
  }
  return settle(n, errno, false);
}

bool OutputStream::hasSpaceAvailable() const { return isOpen() && pollNow(fd(), POLLOUT); }

StreamPair makeStreamPairWithSocket(int fd) {
  StreamPair pair{InputStream::make(fd), OutputStream::make(fd)};
  // Both streams use the same descriptor, so a bad one yields an empty pair, never half of one.
  if (!pair.input || !pair.output) return {};
  return pair;
}

}  // namespace platform
