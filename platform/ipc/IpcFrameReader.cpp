#include "platform/ipc/IpcFrameReader.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
constexpr size_t kInitialBuffer = 64 * 1024;
// Times the buffer empties before a large one is looked at for shrinking.
constexpr unsigned kShrinkAfter = 256;
// Received descriptors not yet claimed by a frame header; a well-behaved peer never
// has more than one frame's worth outstanding.
constexpr size_t kMaxPendingFds = 2 * IpcWire::kMaxFds;
}  // namespace

IpcFrameReader::IpcFrameReader() = default;

std::span<uint8_t> IpcFrameReader::space(size_t minimum) {
  if (start_ == end_) {
    start_ = end_ = 0;
    // Give back the room large frames needed once a while has passed without them: a
    // stream of large frames keeps its buffer instead of growing it for every frame.
    if (buffer_.size() > 4 * kInitialBuffer && minimum <= kInitialBuffer && ++emptiedSincePeak_ >= kShrinkAfter) {
      if (peak_ * 4 < buffer_.size()) {
        buffer_.resize(std::max(kInitialBuffer, peak_ * 2));
        buffer_.shrink_to_fit();
      }
      emptiedSincePeak_ = 0;
      peak_ = 0;
    }
  }
  if (buffer_.size() - end_ < minimum) {
    // Move the unread bytes to the front before growing.
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() - end_ < minimum) {
      size_t want = std::max(buffer_.size() * 2, std::max(kInitialBuffer, end_ + minimum));
      buffer_.resize(want);
    }
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void IpcFrameReader::commit(size_t n, std::vector<int> fds) {
  end_ += n;
  peak_ = std::max(peak_, end_);
  for (int fd : fds) fds_.push_back(IpcValue::adoptFd(fd));
}

void IpcFrameReader::feed(std::span<const uint8_t> bytes, std::vector<int> fds) {
  auto room = space(bytes.size());
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  commit(bytes.size(), std::move(fds));
}

IpcFrameReader::Result IpcFrameReader::failWith(std::string* error, std::string text) {
  failed_ = true;
  failure_ = std::move(text);
  fds_.clear();
  if (error) *error = failure_;
  return Result::Error;
}

bool IpcFrameReader::hasFrame() const {
  if (failed_) return true;
  size_t avail = end_ - start_;
  if (avail < IpcWire::kHeaderSize) return false;
  IpcWire::Header header;
  if (!IpcWire::decodeHeader(buffer_.data() + start_, header, nullptr)) return true;
  return avail >= IpcWire::kHeaderSize + header.bodyLength;
}

IpcFrameReader::Result IpcFrameReader::next(Frame& out, std::string* error, const MessageBodyDecoder* decodeMessage) {
  if (failed_) {
    if (error) *error = failure_;
    return Result::Error;
  }
  if (fds_.size() > kMaxPendingFds) return failWith(error, "too many descriptors without a frame");
  size_t avail = end_ - start_;
  if (avail < IpcWire::kHeaderSize) return Result::NeedMore;
  IpcWire::Header header;
  std::string why;
  if (!IpcWire::decodeHeader(buffer_.data() + start_, header, &why)) return failWith(error, why);
  if (fds_.size() < header.fdCount) return failWith(error, "frame descriptors missing");
  // The buffer grows as bytes arrive, not by what a header claims: a peer cannot make
  // us reserve a large frame it never sends.
  if (avail < IpcWire::kHeaderSize + header.bodyLength) return Result::NeedMore;
  std::vector<IpcValue> frameFds;
  frameFds.reserve(header.fdCount);
  for (uint32_t i = 0; i < header.fdCount; ++i) {
    frameFds.push_back(std::move(fds_.front()));
    fds_.pop_front();
  }
  std::span<const uint8_t> body(buffer_.data() + start_ + IpcWire::kHeaderSize, header.bodyLength);
  if (decodeMessage && *decodeMessage && header.type == IpcWire::FrameType::Message) {
    if (!(*decodeMessage)(body, frameFds, &why)) return failWith(error, why);
    start_ += IpcWire::kHeaderSize + header.bodyLength;
    out.header = header;
    out.body = IpcValue();
    return Result::Frame;
  }
  IpcValue value;
  if (!IpcWire::decodeValue(body, std::move(frameFds), value, &why)) return failWith(error, why);
  if (!value.isDictionary())
    return failWith(error, std::string("the body is a ") + IpcValue::kindName(value.kind()) + ", not a dictionary");
  start_ += IpcWire::kHeaderSize + header.bodyLength;
  out.header = header;
  out.body = std::move(value);
  return Result::Frame;
}

}  // namespace platform
