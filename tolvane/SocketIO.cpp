#include "tolvane/SocketIO.h"

#include <sys/socket.h>
#include <unistd.h>

#include <luxwire/tolvane/TolvaneError.h>

namespace tolvane {

namespace {
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
}  // namespace

int socketReadMinMax(int fd, uint8_t* buffer, size_t minLength, size_t maxLength, size_t* length) {
  for (;;) {
    if (*length >= maxLength) return 0;
    const ssize_t n = ::read(fd, buffer + *length, maxLength - *length);
    if (n > 0) {
      *length += static_cast<size_t>(n);
      if (*length >= minLength) return 0;
      continue;
    }
    if (n == 0) return kTolvaneConnectionInterruptedErr;
    const int error = errno;
    if (error == EINTR) continue;
    if (wouldBlock(error)) return *length >= minLength ? 0 : kSocketWouldBlock;
    return error;
  }
}

int socketWriteGather(int fd, struct iovec** pending, int* count) {
  while (*count > 0) {
    msghdr message{};
    message.msg_iov = *pending;
    message.msg_iovlen = static_cast<size_t>(*count);
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return wouldBlock(error) ? kSocketWouldBlock : error;
    }
    // Skip the pairs written whole, then shorten a partly written one.
    while (*count > 0 && static_cast<size_t>(n) >= (*pending)->iov_len) {
      n -= static_cast<ssize_t>((*pending)->iov_len);
      ++*pending;
      --*count;
    }
    if (*count > 0 && n > 0) {
      (*pending)->iov_base = static_cast<uint8_t*>((*pending)->iov_base) + n;
      (*pending)->iov_len -= static_cast<size_t>(n);
    }
  }
  return 0;
}

}  // namespace tolvane
