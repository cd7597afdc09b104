#pragma once
// The LE world's record of one channel, shared by the world's sources (daemon/world/LEWorld*.cpp).
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "daemon/world/LEWorld.h"
#include <luxwire/platform/queue/FdSource.h>

namespace lxdaemon {

// The world's end of one channel. Socket channels move bytes on their own queue, so a
// blocked peer never holds up the world.
struct LEWorld::Channel {
  uint64_t client = 0;
  size_t device = 0;
  platform::Uuid identifier;
  uint16_t psm = 0;
  uint16_t cid = 0;
  L2CAPBehaviour behaviour = L2CAPBehaviour::Echo;
  int fd = -1;  // the world's end; -1 in packet mode
  platform::Ref<platform::Queue> queue;
  platform::Ref<platform::FdSource> reader;
  platform::Ref<platform::FdSource> writer;
  std::vector<uint8_t> backlog;  // echo bytes not yet written back (the channel's queue only)
  // A channel between two clients: both ends belong to clients, the world keeps none; the
  // other client's end has this CID (0 for a channel to a simulated device or central).
  uint16_t partnerCid = 0;
  bool packet = false;  // packets travel as 31 and 32

  // Stops both sources; the descriptor closes once both have stopped watching it (at once
  // for a channel without sources).
  void close() {
    if (reader) reader->cancel();
    if (writer) writer->cancel();
    if (!reader && !writer && fd >= 0) ::close(fd);
    reader.reset();
    writer.reset();
    fd = -1;
  }
  // Whether the client has closed its end (a half-close is not a close).
  bool clientClosed() const {
    if (fd < 0) return false;
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
  }
};

}  // namespace lxdaemon
