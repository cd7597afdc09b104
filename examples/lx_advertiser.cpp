// lx_advertiser: two managers of one program meet over the simulated LE world. A peripheral
// manager advertises a name and a service and publishes an encrypted L2CAP PSM; a central
// manager scans for the service, connects to the advertiser, pairs with it by numeric
// comparison (both sides are shown one value and accept; the program prints the prompt's kind,
// never the value), opens the channel, and the two exchange a few lines over its streams.
//
// It starts the stand-in daemon in this process, with its simulated LE world, in a private
// socket directory, so it runs anywhere without a Bluetooth controller.
//
//   lx_advertiser
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "examples/ExampleDaemon.h"
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/le/LXPeripheralManager.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/stream/ByteStream.h>
#include <luxwire/platform/thread/Guarded.h>

using platform::Ref;
using platform::Value;
using ErrorRef = Ref<platform::Error>;

namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr const char* kServiceUUID = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
constexpr const char* kName = "Luxwire Advertiser";

bool wait(platform::Semaphore& semaphore, const char* what) {
  if (semaphore.waitFor(kWait)) return true;
  std::fprintf(stderr, "gave up waiting for %s\n", what);
  return false;
}

std::string describe(const ErrorRef& error) { return error ? error->description() : "no error"; }

// A pairing agent delegate that accepts every prompt and says what it was asked, never the value.
Ref<LXPairingAgentDelegate> acceptingAgent(const char* side, platform::Semaphore& paired, bool& ok) {
  auto d = std::make_shared<LXPairingAgentDelegate>();
  d->peerDidRequestPairing = [side](const LXPairingAgentDelegate::Agent& agent,
                                    const LXPairingAgentDelegate::Peer& peer, int64_t type, const Value&) {
    std::printf("%s: pairing prompt (%s) for %s; accepting\n", side, LXPairingTypeName(type),
                peer->identifier().string().c_str());
    agent->respondToPairingRequest(peer, type, true, nullptr);
  };
  d->peerDidCompletePairing = [side, &paired, &ok](const LXPairingAgentDelegate::Agent&,
                                                   const LXPairingAgentDelegate::Peer&) {
    std::printf("%s: paired\n", side);
    ok = true;
    paired.signal();
  };
  d->peerDidFailToCompletePairing = [side, &paired](const LXPairingAgentDelegate::Agent&,
                                                    const LXPairingAgentDelegate::Peer&, const ErrorRef& error) {
    std::printf("%s: pairing failed: %s\n", side, describe(error).c_str());
    paired.signal();
  };
  return d;
}

// Collects the lines a channel's input stream receives, on `queue`.
class LineReader {
 public:
  LineReader(const Ref<platform::InputStream>& input, const Ref<platform::Queue>& queue)
      : input_(input), queue_(queue) {
    input_->schedule(queue, [this](platform::StreamEvent event) {
      if (event != platform::StreamEvent::HasBytesAvailable) return;
      uint8_t buffer[512];
      for (long n; (n = input_->read(buffer, sizeof buffer)) > 0;) {
        pending_.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
          lines_.update([&](std::vector<std::string>& lines) { lines.push_back(pending_.substr(0, end)); });
          pending_.erase(0, end + 1);
          arrived_.signal();
        }
      }
    });
    input_->open();
  }
  ~LineReader() {
    input_->close();
    queue_->sync([] {});  // a handler still running finishes before the reader goes
  }

  // The next line (waits for it); none at the deadline.
  std::optional<std::string> next() {
    if (!arrived_.waitFor(kWait)) return std::nullopt;
    const size_t index = taken_++;
    return lines_.read([&](const std::vector<std::string>& lines) { return lines[index]; });
  }

 private:
  Ref<platform::InputStream> input_;
  Ref<platform::Queue> queue_;
  std::string pending_;  // the queue's only
  platform::Guarded<std::vector<std::string>> lines_;
  size_t taken_ = 0;
  platform::Semaphore arrived_{0};
};

bool writeLine(const Ref<platform::OutputStream>& output, const std::string& text) {
  const std::string line = text + "\n";
  size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (written < line.size() && std::chrono::steady_clock::now() < deadline) {
    const long n = output->write(reinterpret_cast<const uint8_t*>(line.data()) + written, line.size() - written);
    if (n < 0) return false;
    written += static_cast<size_t>(n);
  }
  return written == line.size();
}

}  // namespace

int main() {
  lxdaemon::LEWorld::Options options;
  options.pairing = true;  // the world answers pairing for its clients
  options.advertisingInterval = std::chrono::milliseconds(50);
  auto world = lxdaemon::LEWorld::make({}, options);
  lxexample::ExampleDaemon daemon("lx-advertiser", world);
  if (!daemon.ok()) return 1;
  auto queue = platform::Queue::makeSerial("lx_advertiser");

  // ---- The peripheral side ----
  platform::Semaphore peripheralReady(0), advertising(0), publishedSignal(0), peripheralOpened(0);
  uint16_t psm = 0;
  Ref<LXL2CAPChannel> served;
  auto peripheralDelegate = std::make_shared<LXPeripheralManagerDelegate>();
  peripheralDelegate->peripheralManagerDidUpdateState = [&](const Ref<LXPeripheralManager>& m) {
    if (m->state() == LXManagerStatePoweredOn) peripheralReady.signal();
  };
  peripheralDelegate->peripheralManagerDidStartAdvertising = [&](const Ref<LXPeripheralManager>&,
                                                                 const ErrorRef& error) {
    std::printf("Peripheral: advertising \"%s\" (%s)\n", kName, describe(error).c_str());
    advertising.signal();
  };
  peripheralDelegate->didPublishL2CAPChannel = [&](const Ref<LXPeripheralManager>&, uint16_t published,
                                                   const ErrorRef& error) {
    std::printf("Peripheral: published PSM 0x%04X, encryption required (%s)\n", published, describe(error).c_str());
    psm = error ? 0 : published;
    publishedSignal.signal();
  };
  peripheralDelegate->didOpenL2CAPChannel = [&](const Ref<LXPeripheralManager>&, const Ref<LXL2CAPChannel>& channel,
                                                const ErrorRef& error) {
    if (channel)
      std::printf("Peripheral: a central opened PSM 0x%04X\n", channel->PSM());
    else
      std::printf("Peripheral: a channel failed: %s\n", describe(error).c_str());
    served = channel;
    peripheralOpened.signal();
  };
  auto peripheralManager = LXPeripheralManager::initWithDelegate(peripheralDelegate, queue);

  // ---- The central side ----
  platform::Semaphore centralReady(0), found(0), connected(0), centralOpened(0);
  Ref<LXPeripheral> advertiser;
  Ref<LXL2CAPChannel> opened;
  auto centralDelegate = std::make_shared<LXCentralManagerDelegate>();
  centralDelegate->centralManagerDidUpdateState = [&](const Ref<LXCentralManager>& m) {
    if (m->state() == LXManagerStatePoweredOn) centralReady.signal();
  };
  centralDelegate->didDiscoverPeripheral = [&](const Ref<LXCentralManager>& m, const Ref<LXPeripheral>& p,
                                               const Value::Dictionary& adv, const Value& rssi) {
    if (advertiser) return;
    const std::string* name = LXArg(adv, LXAdvertisementDataLocalNameKey).string();
    std::printf("Central: found \"%s\" at %lld dBm\n", name ? name->c_str() : "?",
                static_cast<long long>(rssi.asInt64().value_or(0)));
    m->stopScan();
    advertiser = p;
    found.signal();
  };
  centralDelegate->didConnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&) {
    std::printf("Central: connected\n");
    connected.signal();
  };
  auto linkDelegate = std::make_shared<LXPeripheralDelegate>();
  linkDelegate->didOpenL2CAPChannel = [&](const Ref<LXPeripheral>&, const Ref<LXL2CAPChannel>& channel,
                                          const ErrorRef& error) {
    if (channel)
      std::printf("Central: opened PSM 0x%04X\n", channel->PSM());
    else
      std::printf("Central: opening failed: %s\n", describe(error).c_str());
    opened = channel;
    centralOpened.signal();
  };
  auto centralManager = LXCentralManager::initWithDelegate(centralDelegate, queue, {});

  if (!wait(peripheralReady, "the peripheral manager") || !wait(centralReady, "the central manager")) return 1;

  // Advertise a name and a service, and publish a PSM that only an encrypted link opens.
  const Value::Dictionary advertisement{
      {LXAdvertisementDataLocalNameKey, Value(kName)},
      {LXAdvertisementDataServiceUUIDsKey, Value(Value::Array{Value(LXUUID::UUIDWithString(kServiceUUID)->data())})}};
  peripheralManager->startAdvertising(&advertisement);
  peripheralManager->publishL2CAPChannelWithEncryption(true);
  if (!wait(advertising, "advertising") || !wait(publishedSignal, "the published PSM") || psm == 0) return 1;

  centralManager->scanForPeripheralsWithServices({Value(LXUUID::UUIDWithString(kServiceUUID))});
  if (!wait(found, "the advertiser")) return 1;
  advertiser->setDelegate(linkDelegate);
  centralManager->connectPeripheral(advertiser);
  if (!wait(connected, "the connection")) return 1;

  // Both sides pair programmatically: each is shown the same value and accepts.
  platform::Semaphore centralPaired(0), peripheralPaired(0);
  bool centralOk = false, peripheralOk = false;
  auto centralAgentDelegate = acceptingAgent("Central", centralPaired, centralOk);
  auto peripheralAgentDelegate = acceptingAgent("Peripheral", peripheralPaired, peripheralOk);
  auto peripheralAgent = peripheralManager->sharedPairingAgent();
  peripheralAgent->setDelegate(peripheralAgentDelegate);
  auto centralAgent = centralManager->sharedPairingAgent();
  centralAgent->setDelegate(centralAgentDelegate);
  peripheralAgent->retrievePairedPeers();  // a round trip: the peripheral's registration is in
  centralAgent->pairPeer(advertiser);
  if (!wait(centralPaired, "the central's pairing") || !wait(peripheralPaired, "the peripheral's pairing") ||
      !centralOk || !peripheralOk)
    return 1;

  advertiser->openL2CAPChannel(psm);
  if (!wait(centralOpened, "the central's channel") || !opened) return 1;
  if (!wait(peripheralOpened, "the peripheral's channel") || !served) return 1;

  // A few lines each way over the channel's streams.
  auto readerQueue = platform::Queue::makeSerial("lx_advertiser.lines");
  LineReader atPeripheral(served->inputStream(), readerQueue);
  LineReader atCentral(opened->inputStream(), readerQueue);
  auto centralOut = opened->outputStream();
  auto peripheralOut = served->outputStream();
  centralOut->open();
  peripheralOut->open();
  const char* lines[] = {"hello from the central", "how is the weather over there?", "bye"};
  for (const char* line : lines) {
    if (!writeLine(centralOut, line)) return 1;
    auto got = atPeripheral.next();
    if (!got) return 1;
    std::printf("Peripheral received: %s\n", got->c_str());
    if (!writeLine(peripheralOut, "echo: " + *got)) return 1;
    auto back = atCentral.next();
    if (!back) return 1;
    std::printf("Central received: %s\n", back->c_str());
  }
  centralOut->close();
  peripheralOut->close();
  std::printf("Done\n");
  return 0;
}
