#pragma once
// Byte streams over a descriptor they do not own: an input stream reads from it, an
// output stream writes to it. A connected pair on one socket is what the channel and
// pipe objects hand their callers; whoever made the pair closes the descriptor, after
// closing (or releasing) both streams, so no source ever watches a closed descriptor.
//
// Reads and writes never block: they move what the descriptor takes now and return the
// count. Events (opened, bytes available, space available, end, error) go to a handler
// on a queue the caller chooses; an availability event is sent once and again only after
// the caller has read or written, so a handler that leaves data waiting is not called in
// a loop. Every member may be called from any thread; the handler never runs with the
// stream's lock held.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

enum class StreamStatus { NotOpen, Open, AtEnd, Closed, Error };
enum class StreamEvent { OpenCompleted, HasBytesAvailable, HasSpaceAvailable, EndEncountered, ErrorOccurred };

LX_EXPORT const char* streamEventName(StreamEvent event);

class LX_EXPORT ByteStream : public Object {
 public:
  using EventHandler = std::function<void(StreamEvent)>;
  ~ByteStream() override;

  // Opens the stream; with a handler scheduled, OpenCompleted is delivered, then the
  // availability events. Opening twice or after close does nothing.
  void open();
  // Stops all events and the descriptor watch; the stream moves no more bytes.
  void close();
  // Events go to `handler` on `queue`. Replaces an earlier schedule.
  void schedule(Ref<Queue> queue, EventHandler handler);
  // No more events; the stream keeps working for direct reads and writes.
  void unschedule();

  StreamStatus status() const;
  // The errno of the failure once the status is Error, else 0.
  int streamError() const;
  int fd() const { return fd_; }

 protected:
  enum class Direction { In, Out };
  ByteStream(int fd, Direction direction);

  // Called after each read or write: records the outcome and lets the next
  // availability event through. `moved` < 0 is a failure with errno `err`.
  void afterTransfer(long moved, int err, bool atEnd);
  // The outcome of one read or write system call: the count to return, with the stream's
  // state brought up to date (`err` is the call's errno when `n` < 0).
  long settle(long n, int err, bool zeroIsEnd);
  bool isOpen() const;

 private:
  void watchLocked() LX_REQUIRES(mutex_);
  void onReady();
  void post(StreamEvent event, bool thenWatch = false) LX_REQUIRES(mutex_);

  const int fd_;
  const Direction direction_;
  mutable Mutex mutex_;
  StreamStatus status_ LX_GUARDED_BY(mutex_) = StreamStatus::NotOpen;
  int error_ LX_GUARDED_BY(mutex_) = 0;
  Ref<Queue> queue_ LX_GUARDED_BY(mutex_);
  std::shared_ptr<EventHandler> handler_ LX_GUARDED_BY(mutex_);
  Ref<FdSource> source_ LX_GUARDED_BY(mutex_);
  bool sourceSuspended_ LX_GUARDED_BY(mutex_) = true;
  bool endPosted_ LX_GUARDED_BY(mutex_) = false;
};

class LX_EXPORT InputStream final : public ByteStream {
 public:
  static Ref<InputStream> make(int fd);
  std::string className() const override { return "InputStream"; }
  // Reads at most `length` bytes; returns the count (0 when none is waiting or at end,
  // see status()), or -1 on failure (status Error, see streamError()).
  long read(std::uint8_t* buffer, std::size_t length);
  // True when a read would return bytes (or report the end or an error) now.
  bool hasBytesAvailable() const;

 private:
  explicit InputStream(int fd) : ByteStream(fd, Direction::In) {}
};

class LX_EXPORT OutputStream final : public ByteStream {
 public:
  static Ref<OutputStream> make(int fd);
  std::string className() const override { return "OutputStream"; }
  // Writes at most `length` bytes; returns the count taken (0 when the descriptor is
  // full), or -1 on failure (status Error, see streamError()).
  long write(const std::uint8_t* buffer, std::size_t length);
  // True when a write would take at least one byte now.
  bool hasSpaceAvailable() const;

 private:
  explicit OutputStream(int fd) : ByteStream(fd, Direction::Out) {}
};

// A connected pair of streams on one socket descriptor, which neither owns.
struct LX_EXPORT StreamPair {
  Ref<InputStream> input;
  Ref<OutputStream> output;
};
// Null streams for a descriptor that is not open.
LX_EXPORT StreamPair makeStreamPairWithSocket(int fd);

}  // namespace platform
