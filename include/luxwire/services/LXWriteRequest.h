#pragma once
// LXWriteRequest: one gather write of up to 16 buffers to a connection's byte stream,
// optionally followed by closing the sending direction. The buffers are written in place,
// without a copy, so they must stay unchanged until the completion.
//
// Threads: as LXReadRequest.
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>

class LXConnection;
class LXReadRequest;

// Most buffers one write request takes.
inline constexpr size_t kLXWriteRequestMaxElements = 16;

class LX_EXPORT LXWriteRequest {
 public:
  static platform::Ref<LXWriteRequest> make() { return std::make_shared<LXWriteRequest>(); }

  const std::vector<platform::Data>& dataArray() const { return dataArray_; }
  void setDataArray(std::vector<platform::Data> v) { dataArray_ = std::move(v); }
  bool endOfData() const { return endOfData_; }
  void setEndOfData(bool v) { endOfData_ = v; }
  const platform::Ref<platform::Error>& error() const { return error_; }
  const std::function<void()>& completion() const { return completion_; }
  void setCompletion(std::function<void()> c) { completion_ = std::move(c); }

 private:
  friend class LXConnection;

  std::vector<platform::Data> dataArray_;
  bool endOfData_ = false;
  platform::Ref<platform::Error> error_;
  std::function<void()> completion_;
  // The gather write's pairs, the first not yet written and how many are left.
  std::array<iovec, kLXWriteRequestMaxElements> iov_{};
  iovec* pending_ = nullptr;
  int pendingCount_ = 0;
  uint64_t offset_ = 0;
};

// What serves the requests: LXConnection.
class LX_EXPORT LXReadWriteRequestable {
 public:
  virtual ~LXReadWriteRequestable() = default;
  virtual void readWithLXReadRequest(const platform::Ref<LXReadRequest>& request) = 0;
  virtual void writeWithLXWriteRequest(const platform::Ref<LXWriteRequest>& request) = 0;
  virtual void writeEndOfDataWithCompletion(std::function<void(const platform::Ref<platform::Error>&)> completion) = 0;
};
