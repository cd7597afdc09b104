// lx_packetlog: receives the packet logger's HCI trace records and prints, once a second,
// how many arrived by record type and connection handle. Record bytes are never printed:
// they may hold link keys and PINs.
//
// It starts the stand-in daemon in this process with its packet logger sending synthetic
// ACL traffic on three handles, so it runs anywhere without a controller or privilege.
//
//   lx_packetlog [--seconds N] [--rate RECORDS_PER_SECOND]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "daemon/world/HarkboxWorld.h"
#include "examples/ExampleDaemon.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/services/LXHarkboxClient.h>

namespace {

using Counts = std::map<std::pair<int, int>, uint64_t>;  // (type, handle) -> records

const char* typeName(int type) {
  switch (type) {
    case lxdaemon::kHarkboxRecordAclSent: return "ACL sent";
    case lxdaemon::kHarkboxRecordAclReceived: return "ACL received";
  }
  return "other";
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  unsigned rate = 500;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) rate = static_cast<unsigned>(std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--rate RECORDS_PER_SECOND]\n", argv[0]);
      return 2;
    }
  }
  auto world = std::make_shared<lxdaemon::HarkboxWorld>();
  lxexample::ExampleDaemon stand_in("lx_packetlog", world, {lxdaemon::kHarkboxService});
  if (!stand_in.ok()) return 1;

  auto queue = platform::Queue::makeSerial("lx_packetlog");
  auto counts = std::make_shared<platform::Guarded<Counts>>();
  auto client = LXHarkboxClient::init();
  client->setDispatchQueue(queue);
  client->setRawPacketHandler([counts](const platform::IpcValue& packet) {
    const platform::Data* bytes = packet.asData();
    if (!bytes || bytes->size() < 15) return;
    const int type = (*bytes)[12];
    const int handle = ((*bytes)[13] | ((*bytes)[14] << 8)) & 0x0FFF;
    counts->update([&](Counts& c) { ++c[{type, handle}]; });
  });
  platform::Semaphore activated;
  client->activateWithCompletion([&activated](const platform::Ref<platform::Error>& error) {
    if (error) std::printf("Activation failed: %s\n", error->description().c_str());
    activated.signal();
  });
  activated.wait();
  world->startTrace(stand_in.daemon(), {0x0040, 0x0041, 0x0042}, rate);
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Counts c = counts->exchange(Counts{});
    std::printf("second %d:\n", s);
    for (const auto& [key, n] : c)
      std::printf("  %-12s handle 0x%03X  %llu records\n", typeName(key.first), key.second,
                  static_cast<unsigned long long>(n));
  }
  world->stopTrace();
  platform::Semaphore done;
  client->setInvalidationHandler([&done] { done.signal(); });
  client->invalidate();
  done.wait();
  return 0;
}
