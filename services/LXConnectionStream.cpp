// The byte stream of an in-process LXConnection over its L2CAP channel's socket: queued read
// and write requests, two descriptor sources on the dispatch queue that sleep while there is
// nothing to do, and the end of every request. Everything here runs on the dispatch queue.
//
// The channel owns the socket: the connection never closes it, and never opens the channel's
// streams (two readers on one descriptor would steal each other's bytes).
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/services/LXConnection.h>
#include "services/LXConnectionErrors.h"
#include "tolvane/SocketIO.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::Ref;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;
using tolvane::kLogLevelVerbose;

using lxconnection_detail::statusError;

namespace {


constexpr int64_t kCreateReadSourceErr = -6746;
constexpr int64_t kCreateWriteSourceErr = -6747;
// Requests that complete alone or refused in a pass of their own.
constexpr int kRequestsPerPass = 4;

// A system error number, or -6700 when the call left none.
int64_t systemError(int error) { return error != 0 ? error : tolvane::kTolvaneUnknownErr; }

}  // namespace

// ---- Requests ----

void LXConnection::readWithLXReadRequest(const Ref<LXReadRequest>& request) {
  if (!request) return;
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, request] { self->_read(request); });
}

void LXConnection::writeWithLXWriteRequest(const Ref<LXWriteRequest>& request) {
  if (!request) return;
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, request] { self->_write(request); });
}

void LXConnection::writeEndOfDataWithCompletion(std::function<void(const Ref<platform::Error>&)> completion) {
  Ref<LXWriteRequest> request = LXWriteRequest::make();
  request->setEndOfData(true);
  LXWriteRequest* raw = request.get();  // alive while its completion runs
  request->setCompletion([raw, completion = std::move(completion)] {
    if (completion) completion(raw->error());
  });
  writeWithLXWriteRequest(request);
}

void LXConnection::readWithRequest(const Ref<tolvane::TSReadRequest>& request) {
  if (!request) return;
  Ref<LXReadRequest> read = LXReadRequest::make();
  read->setMinLength(request->minLength);
  read->setMaxLength(request->maxLength);
  LXReadRequest* raw = read.get();
  read->setCompletion([raw, request] {
    request->data = raw->data();
    request->error = raw->error();
    request->length = raw->length();
    if (auto completion = std::exchange(request->completion, nullptr)) completion();
  });
  readWithLXReadRequest(read);
}

void LXConnection::writeWithRequest(const Ref<tolvane::TSWriteRequest>& request) {
  if (!request) return;
  Ref<LXWriteRequest> write = LXWriteRequest::make();
  write->setDataArray(request->dataArray);
  write->setEndOfData(request->endOfData);
  LXWriteRequest* raw = write.get();
  write->setCompletion([raw, request] {
    request->error = raw->error();
    if (auto completion = std::exchange(request->completion, nullptr)) completion();
  });
  writeWithLXWriteRequest(write);
}

void LXConnection::_read(const Ref<LXReadRequest>& request) {
  if (_invalidateCalled() || ended_) {
    _completeRead(request, statusError(tolvane::kTolvaneInvalidatedErr, "Invalidated (R)"));
  } else if (!requestQueuesCreated_) {
    _completeRead(request, statusError(tolvane::kTolvaneUnknownErr, "No byte stream"));
  } else if (request->minLength_ > request->maxLength_) {
    // Could never complete: refused alone, the stream untouched.
    _completeRead(request, statusError(tolvane::kTolvaneParamErr, "Read lengths refused (%zu min, %zu max)",
                                       request->minLength_, request->maxLength_));
  } else if (request->maxLength_ == 0) {
    request->buffer_.clear();
    request->length_ = 0;
    _completeRead(request, nullptr);
  } else {
    readQueue_.push_back(request);
    if (streamFD_ >= 0) _readPass(false);
  }
}

void LXConnection::_write(const Ref<LXWriteRequest>& request) {
  if (_invalidateCalled() || ended_) {
    _completeWrite(request, statusError(tolvane::kTolvaneInvalidatedErr, "Invalidated (W)"));
  } else if (!requestQueuesCreated_) {
    _completeWrite(request, statusError(tolvane::kTolvaneUnknownErr, "No byte stream"));
  } else {
    writeQueue_.push_back(request);
    if (streamFD_ >= 0) _writePass();
  }
}

void LXConnection::_completeRead(const Ref<LXReadRequest>& request, const Ref<platform::Error>& error) {
  if (_log().numericEnabled(kLogLevelVerbose))
    _log().ulog(kLogLevelVerbose, "Read completed: %zu byte(s), %@", request->length_, error);
  request->error_ = error;
  if (auto completion = std::exchange(request->completion_, nullptr)) completion();
}

void LXConnection::_completeWrite(const Ref<LXWriteRequest>& request, const Ref<platform::Error>& error) {
  if (_log().numericEnabled(kLogLevelVerbose)) _log().ulog(kLogLevelVerbose, "Write completed: %@", error);
  request->error_ = error;
  if (auto completion = std::exchange(request->completion_, nullptr)) completion();
}

// ---- Setup ----

bool LXConnection::_setupStream(Ref<platform::Error>* error) {
  Ref<LXL2CAPChannel> channel = l2capChannel();
  const int fd = channel ? channel->socketFD() : -1;
  if (fd < 0) {
    *error = statusError(tolvane::kTolvaneUnknownErr, "No L2CAP socket: %s",
                         channel ? channel->description() : std::string("(null)"));
    return false;
  }
  {
    platform::MutexLock guard(sessionLock_);
    // A launch event's duplicate is replaced by the channel's socket, which is not ours.
    if (ownsSocketFD_ && socketFD_ >= 0) ::close(socketFD_);
    ownsSocketFD_ = false;
    socketFD_ = fd;
  }
  // No broken-pipe socket option exists here: writes pass MSG_NOSIGNAL instead.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    *error = statusError(systemError(errno), "Make non-blocking failed");
    return false;
  }
  streamFD_ = fd;
  platform::Weak<LXConnection> weak = weakSelf<LXConnection>();
  try {
    readSource_ = platform::FdSource::make(fd, platform::FdSource::Kind::Read, dispatchQueue());
    readSource_->setHandler([weak] {
      if (auto c = weak.lock()) c->_readPass(true);
    });
    readSource_->setCancelHandler([weak] {
      if (auto c = weak.lock()) {
        c->readSource_.reset();
        c->_invalidated();
      }
    });
    readSource_->resume();
    readSuspended_ = false;
  } catch (const std::exception&) {
    readSource_.reset();
    *error = statusError(kCreateReadSourceErr, "Create read source failed");
    return false;
  }
  try {
    writeSource_ = platform::FdSource::make(fd, platform::FdSource::Kind::Write, dispatchQueue());
    writeSource_->setHandler([weak] {
      if (auto c = weak.lock()) c->_writePass();
    });
    writeSource_->setCancelHandler([weak] {
      if (auto c = weak.lock()) {
        c->writeSource_.reset();
        c->_invalidated();
      }
    });
    writeSuspended_ = true;
  } catch (const std::exception&) {
    writeSource_.reset();
    *error = statusError(kCreateWriteSourceErr, "Create write source failed");
    return false;
  }
  return true;
}

void LXConnection::_suspendSource(const Ref<platform::FdSource>& source, bool& suspended) {
  if (!source || suspended) return;
  source->suspend();
  suspended = true;
}

void LXConnection::_resumeSource(const Ref<platform::FdSource>& source, bool& suspended) {
  if (!source || !suspended) return;
  try {
    source->resume();
    suspended = false;
  } catch (const std::exception& e) {
    _log().ulog(kLogLevelError, "### Resume socket source failed: %s", std::string(e.what()));
  }
}

void LXConnection::_cancelSources() {
  // This platform's sources run their cancel handler suspended or not: no resume first.
  if (readSource_) readSource_->cancel();
  if (writeSource_) writeSource_->cancel();
  readSuspended_ = false;
  writeSuspended_ = false;
}

// ---- Reads ----

void LXConnection::_readPass(bool socketEvent) {
  int completed = 0;
  for (;;) {
    if (!currentRead_) {
      if (readQueue_.empty()) break;
      currentRead_ = std::move(readQueue_.front());
      readQueue_.pop_front();
      LXReadRequest& r = *currentRead_;
      r.buffer_.assign(r.maxLength_, 0);
      r.length_ = 0;
      r.error_ = nullptr;
      if (_log().numericEnabled(kLogLevelVerbose))
        _log().ulog(kLogLevelVerbose, "Read prepared (%zu min, %zu max)", r.minLength_, r.maxLength_);
    }
    LXReadRequest& r = *currentRead_;
    const size_t before = r.length_;
    const int code = tolvane::socketReadMinMax(streamFD_, r.buffer_.data(), r.minLength_, r.maxLength_, &r.length_);
    if (_log().numericEnabled(kLogLevelVerbose))
      _log().ulog(kLogLevelVerbose, "Read socket %d, %zu min, %zu max, %zu offset, %zu nread, %d", streamFD_,
                  r.minLength_, r.maxLength_, before, r.length_ - before, code);
    if (code == tolvane::kSocketWouldBlock) {
      _resumeSource(readSource_, readSuspended_);
      return;
    }
    if (code != 0) {
      _abortReads(code == tolvane::kTolvaneConnectionInterruptedErr ? statusError(code, "Read EOF")
                                                                     : statusError(code, "Read error"));
      return;
    }
    r.buffer_.resize(r.length_);
    Ref<LXReadRequest> done = std::move(currentRead_);
    _completeRead(done, nullptr);
    if (++completed == kRequestsPerPass) {
      _resumeSource(readSource_, readSuspended_);
      return;
    }
  }
  if (!socketEvent) return;
  if (completed > 0) _resumeSource(readSource_, readSuspended_);
  else if (_readIdle()) _suspendSource(readSource_, readSuspended_);
  else _resumeSource(readSource_, readSuspended_);
}

bool LXConnection::_readIdle() {
  uint8_t byte = 0;
  ssize_t n;
  do {
    n = ::recv(streamFD_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return true;  // data waits for a request: sleep until one comes
  if (n == 0) {
    _takeAndCallErrorHandler(statusError(tolvane::kTolvaneConnectionInterruptedErr, "Read status EOF"));
    return true;
  }
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) return false;
  _takeAndCallErrorHandler(statusError(systemError(error), "Read status error"));
  return true;
}

void LXConnection::_takeAndCallErrorHandler(const Ref<platform::Error>& error) {
  LXSessionErrorHandler handler = errorHandler();
  if (!handler) return;
  setErrorHandler(nullptr);
  handler(error);
}

void LXConnection::_abortReads(const Ref<platform::Error>& error) {
  const bool any = currentRead_ || !readQueue_.empty();
  if (any) {
    _log().ulog(kLogLevelInfo, "Abort reads: %@", error);
    if (Ref<LXReadRequest> current = std::move(currentRead_)) _completeRead(current, error);
    std::deque<Ref<LXReadRequest>> queued = std::move(readQueue_);
    readQueue_.clear();
    for (const Ref<LXReadRequest>& r : queued) _completeRead(r, error);
  }
  _suspendSource(readSource_, readSuspended_);
  // The requests' callers have the error; the handler hears of the stream's failure once.
  if (any) _takeAndCallErrorHandler(error);
  _requestEnd();
}

// ---- Writes ----

void LXConnection::_writePass() {
  int handled = 0;
  for (;;) {
    if (!currentWrite_) {
      if (writeQueue_.empty()) {
        _suspendSource(writeSource_, writeSuspended_);
        return;
      }
      Ref<LXWriteRequest> next = std::move(writeQueue_.front());
      writeQueue_.pop_front();
      if (next->dataArray_.size() > kLXWriteRequestMaxElements) {
        _completeWrite(next, statusError(tolvane::kTolvaneLimitErr, "Too many write elements (%zu max)",
                                         kLXWriteRequestMaxElements));
        if (++handled == kRequestsPerPass) {
          _resumeSource(writeSource_, writeSuspended_);
          return;
        }
        continue;
      }
      // Only a newly taken request is prepared: a partly written one goes on from its pending pair.
      size_t total = 0;
      for (size_t i = 0; i < next->dataArray_.size(); ++i) {
        platform::Data& d = next->dataArray_[i];
        next->iov_[i] = {d.data(), d.size()};
        total += d.size();
      }
      next->pending_ = next->iov_.data();
      next->pendingCount_ = static_cast<int>(next->dataArray_.size());
      next->offset_ = 0;
      next->error_ = nullptr;
      if (_log().numericEnabled(kLogLevelVerbose))
        _log().ulog(kLogLevelVerbose, "Write prepared (%d iov, %zu total)", next->pendingCount_, total);
      currentWrite_ = std::move(next);
    }
    LXWriteRequest& w = *currentWrite_;
    const int before = w.pendingCount_;
    const int code = tolvane::socketWriteGather(streamFD_, &w.pending_, &w.pendingCount_);
    if (_log().numericEnabled(kLogLevelVerbose))
      _log().ulog(kLogLevelVerbose, "Write socket %d, pre-ion %d, post-ion %d, %d", streamFD_, before,
                  w.pendingCount_, code);
    if (code == tolvane::kSocketWouldBlock) {
      _resumeSource(writeSource_, writeSuspended_);
      return;
    }
    if (code != 0) {
      _abortWrites(statusError(code, "Write failed"));
      return;
    }
    Ref<platform::Error> error;
    if (w.endOfData_) {
      _log().ulog(kLogLevelVerbose, "Shutdown socket %d", streamFD_);
      if (::shutdown(streamFD_, SHUT_WR) != 0) error = statusError(systemError(errno), "shutdown() failed");
    }
    Ref<LXWriteRequest> done = std::move(currentWrite_);
    _completeWrite(done, error);
    if (++handled == kRequestsPerPass) {
      _resumeSource(writeSource_, writeSuspended_);
      return;
    }
  }
}

void LXConnection::_abortWrites(const Ref<platform::Error>& error) {
  const bool any = currentWrite_ || !writeQueue_.empty();
  if (any) {
    _log().ulog(kLogLevelInfo, "Abort writes: %@", error);
    if (Ref<LXWriteRequest> current = std::move(currentWrite_)) _completeWrite(current, error);
    std::deque<Ref<LXWriteRequest>> queued = std::move(writeQueue_);
    writeQueue_.clear();
    for (const Ref<LXWriteRequest>& w : queued) _completeWrite(w, error);
  }
  _suspendSource(writeSource_, writeSuspended_);
  if (any) _takeAndCallErrorHandler(error);
  _requestEnd();
}
