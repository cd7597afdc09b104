#pragma once
// Non-blocking socket reads with a minimum and a maximum, and gather writes that resume where
// they stopped. Both return one of four outcomes:
//   0                                 done (the minimum is in, or everything is written);
//   kSocketWouldBlock                 the socket has nothing more now (EAGAIN/EWOULDBLOCK);
//   kTolvaneConnectionInterruptedErr  the peer closed the stream (reads only);
//   any other value                   this host's error number of the failed call.
// Writes use sendmsg with MSG_NOSIGNAL, so a closed peer gives EPIPE, never a signal, and the
// process's SIGPIPE disposition is left alone.
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tolvane {

inline constexpr int kSocketWouldBlock = EWOULDBLOCK;

// Reads into buffer[*length ...] at most maxLength - *length bytes per call, adding what was
// read to *length, until *length reaches minLength (or maxLength). A minLength of 0 completes
// after one attempt, with whatever that attempt brought.
int socketReadMinMax(int fd, uint8_t* buffer, size_t minLength, size_t maxLength, size_t* length);

// Writes the *count pairs from *pending with as few gather writes as the socket allows,
// advancing *pending and *count past what was written (a partly written pair is shortened).
// Nothing to write is done at once, without a call.
int socketWriteGather(int fd, struct iovec** pending, int* count);

}  // namespace tolvane
