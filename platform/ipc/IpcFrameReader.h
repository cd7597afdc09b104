#pragma once
// Reassembles frames from the byte stream of one socket, with the descriptors
// that arrived beside the bytes.
//
// The sender attaches a frame's descriptors to the write that carries the frame's
// first byte, and the kernel hands them to the read that returns that byte; so
// once a frame's header is complete its descriptors have arrived, and they are
// taken from the front of the received ones in order. A frame that finds fewer
// than it counts, or a peer that piles up unclaimed descriptors, is a protocol
// error. The reader owns every descriptor it holds and closes what it drops.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"

namespace platform {

class IpcFrameReader {
 public:
  struct Frame {
    IpcWire::Header header;
    IpcValue body;
  };
  enum class Result { Frame, NeedMore, Error };

  IpcFrameReader();

  // Room for at least `minimum` more bytes; fill some of it, then commit().
  std::span<uint8_t> space(size_t minimum);
  // `n` bytes written into space(); `fds` arrived with them (ownership taken).
  void commit(size_t n, std::vector<int> fds = {});
  // Copies bytes in (space + commit).
  void feed(std::span<const uint8_t> bytes, std::vector<int> fds = {});

  // Decodes a message frame's body in place of the reader (its bytes and descriptors);
  // false with a text when the body is malformed.
  using MessageBodyDecoder = std::function<bool(std::span<const uint8_t> body, std::vector<IpcValue>& fds,
                                                std::string* error)>;

  // The next complete frame, NeedMore, or Error (with a text). After an error the
  // reader stays failed. With `decodeMessage`, a message frame (not a request or a reply)
  // is handed to it instead of being decoded: the frame returned has no body.
  Result next(Frame& out, std::string* error = nullptr, const MessageBodyDecoder* decodeMessage = nullptr);

  // Whether next() would return a frame or an error without more bytes.
  bool hasFrame() const;
  // Bytes received but not yet returned as frames.
  size_t buffered() const { return end_ - start_; }
  size_t pendingFds() const { return fds_.size(); }

 private:
  Result failWith(std::string* error, std::string text);
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t peak_ = 0;                 // the most bytes held since the last shrink check
  unsigned emptiedSincePeak_ = 0;  // times the buffer emptied since then
  std::deque<IpcValue> fds_;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace platform
