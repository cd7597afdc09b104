#pragma once
// LXReadRequest: one read of a connection's byte stream. It completes once at least
// minLength bytes are in and never holds more than maxLength; the bytes land directly in
// the request's own buffer.
//
// Threads: set the lengths and the completion before handing the request over; the
// connection then owns it on its dispatch queue until the completion, which runs there.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>

class LXConnection;

class LX_EXPORT LXReadRequest {
 public:
  static platform::Ref<LXReadRequest> make() { return std::make_shared<LXReadRequest>(); }

  size_t minLength() const { return minLength_; }
  void setMinLength(size_t v) { minLength_ = v; }
  size_t maxLength() const { return maxLength_; }
  void setMaxLength(size_t v) { maxLength_ = v; }
  // The buffer (maxLength bytes while reading), cut to the bytes read at completion.
  const platform::Data& bufferData() const { return buffer_; }
  const platform::Data& data() const { return buffer_; }
  // Bytes read so far: also the offset of the next read.
  size_t length() const { return length_; }
  const platform::Ref<platform::Error>& error() const { return error_; }
  const std::function<void()>& completion() const { return completion_; }
  void setCompletion(std::function<void()> c) { completion_ = std::move(c); }

 private:
  friend class LXConnection;

  size_t minLength_ = 0;
  size_t maxLength_ = 0;
  platform::Data buffer_;
  size_t length_ = 0;
  platform::Ref<platform::Error> error_;
  std::function<void()> completion_;
};
