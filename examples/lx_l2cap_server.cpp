// lx_l2cap_server: an L2CAP listening server. It publishes a PSM the daemon assigns, prints
// it, and accepts the channel a central of the simulated world opens on it; the server echoes
// every line the central sends, and the program prints both sides.
//
// It starts the stand-in daemon in this process, with its simulated LE world, in a private
// socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_l2cap_server
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "examples/ExampleDaemon.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/services/LXServer.h>

using platform::Data;
using platform::Ref;

namespace {

// Reads whatever arrives and writes it back, until the peer ends or the connection goes.
void echo(const Ref<LXConnection>& connection) {
  auto request = LXReadRequest::make();
  request->setMinLength(1);
  request->setMaxLength(512);
  LXReadRequest* raw = request.get();
  request->setCompletion([connection, raw] {
    if (raw->error() || raw->length() == 0) return;
    auto write = LXWriteRequest::make();
    write->setDataArray({raw->data()});
    connection->writeWithLXWriteRequest(write);
    echo(connection);
  });
  connection->readWithLXReadRequest(request);
}

bool readLine(int fd, std::string& line) {
  line.clear();
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

}  // namespace

int main() {
  auto world = lxdaemon::LEWorld::make({}, lxdaemon::LEWorld::Options{});
  lxexample::ExampleDaemon daemon("lx-l2cap-server", world);
  if (!daemon.ok()) return 1;

  auto queue = platform::Queue::makeSerial("lx_l2cap_server");
  auto server = LXServer::init();
  server->setDispatchQueue(queue);
  server->setBleListenPSM(0);  // the daemon assigns one
  platform::Semaphore accepted(0);
  server->setAcceptHandler([&accepted](const Ref<LXConnection>& connection, LXServer::Responder respond) {
    const Ref<LXL2CAPChannel> channel = connection->l2capChannel();
    std::printf("Accepted a channel from %s\n", channel->peer()->identifier().string().c_str());
    respond(nullptr);
    echo(connection);
    accepted.signal();
  });
  platform::Semaphore activated(0);
  Ref<platform::Error> activateError;
  server->activateWithCompletion([&](const Ref<platform::Error>& error) {
    activateError = error;
    activated.signal();
  });
  if (!activated.waitFor(std::chrono::seconds(10)) || activateError) {
    std::fprintf(stderr, "the server did not start listening\n");
    return 1;
  }
  uint16_t psm = 0;
  platform::Semaphore read(0);
  queue->async([&] {
    psm = server->bleListeningPSM();
    read.signal();
  });
  read.wait();
  std::printf("Listening on PSM 0x%X\n", unsigned{psm});

  const platform::Uuid central = *platform::Uuid::parse("6C1B7E2A-0D4F-4E8B-A1C3-5D6E7F80AB01");
  if (!world->openChannelToPublished(central, psm, lxdaemon::L2CAPBehaviour::Peer) ||
      !accepted.waitFor(std::chrono::seconds(10))) {
    std::fprintf(stderr, "no channel was accepted\n");
    return 1;
  }
  const int peer = world->takeChannelEnd(central, psm);
  if (peer < 0) return 1;
  for (const char* text : {"hello", "from the central", "goodbye"}) {
    const std::string line = std::string(text) + "\n";
    if (::send(peer, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) break;
    std::string back;
    if (!readLine(peer, back)) break;
    std::printf("  central sent \"%s\", server echoed \"%s\"\n", text, back.c_str());
  }
  ::close(peer);

  platform::Semaphore done(0);
  server->setInvalidationHandler([&done] { done.signal(); });
  server->invalidate();
  done.waitFor(std::chrono::seconds(10));
  std::printf("Server invalidated\n");
  return 0;
}
