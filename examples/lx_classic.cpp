// lx_classic: inquires for classic (BR/EDR) devices and prints each one once, with its name,
// address, device type, identifiers and SDP services. With --rfcomm it then connects a device
// that offers a serial port, opens that RFCOMM channel, writes a line, prints the echo,
// releases the channel and disconnects. With --settings it connects the audio accessory, prints
// its settings, switches its listening mode, renames it and prints what the accessory reports
// back.
//
// It starts the stand-in daemon in this process, with its simulated classic world, in a
// private socket directory, so it runs anywhere without a Bluetooth controller. The world
// asks for privacy consent; this program supplies a small consent service that stands for the
// user and answers yes (it says so when asked).
//
//   lx_classic [--seconds N] [--rfcomm] [--settings]

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/classic/LXClassicManager.h>
#include <luxwire/classic/LXClassicPeer.h>
#include <luxwire/classic/LXClassicPeerFields.h>
#include <luxwire/classic/LXClassicProtocol.h>
#include <luxwire/classic/LXRFCOMMChannel.h>
#include <luxwire/core/LXUUID.h>
#include "daemon/world/ClassicWorld.h"
#include "examples/ExampleDaemon.h"
#include <luxwire/platform/consent/Consent.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Mutex.h>

using platform::Ref;
using platform::Value;

namespace {

struct Options {
  int seconds = 3;
  bool rfcomm = false;
  bool settings = false;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::atoi(argv[++i]);
      if (options.seconds <= 0) return false;
    } else if (arg == "--rfcomm") {
      options.rfcomm = true;
    } else if (arg == "--settings") {
      options.settings = true;
    } else {
      return false;
    }
  }
  return true;
}

// The consent service of this program: it stands for the user, who says yes. The answer is
// recorded where the (stand-in) system keeps the user's answers, as a real consent prompt
// would record it.
class YesConsent : public platform::consent::Service {
 public:
  explicit YesConsent(std::shared_ptr<lxdaemon::ClassicWorld> world) : world_(std::move(world)) {}
  ~YesConsent() override {
    for (auto& t : answers_) t.join();
  }
  platform::consent::Preflight preflight(std::string_view) override { return platform::consent::Preflight::NotDetermined; }
  bool isRestricted(std::string_view) override { return false; }
  void requestAccess(std::string_view, std::function<void(bool)> completion) override {
    std::printf("Bluetooth access requested: answering yes on the user's behalf\n");
    world_->recordConsent(::getuid(), true);
    // Answers come on a thread of the service's own.
    answers_.emplace_back([completion = std::move(completion)] { completion(true); });
  }

 private:
  std::shared_ptr<lxdaemon::ClassicWorld> world_;
  std::vector<std::thread> answers_;
};

std::string servicesText(const Value::Array& services) {
  std::string text;
  for (const Value& entry : services) {
    auto uuid = entry[kLXMsgArgServiceUUID].object<LXUUID>();
    if (!uuid) continue;
    text += text.empty() ? "" : ", ";
    text += uuid->description();
    if (auto psm = entry[kLXMsgArgPSM].asInt64()) text += " (PSM 0x" + [&] {
      char b[8];
      std::snprintf(b, sizeof b, "%04llX", static_cast<unsigned long long>(*psm));
      return std::string(b);
    }() + ")";
    if (auto channel = entry[kLXMsgArgRFCOMMChannelID].asInt64()) text += " (RFCOMM " + std::to_string(*channel) + ")";
  }
  return text.empty() ? "none" : text;
}

// Waits for `condition` for at most `seconds`.
template <class F>
bool waitFor(F condition, int seconds = 5) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int runRFCOMM(const Ref<LXClassicManager>& manager, const Ref<LXClassicPeer>& peer) {
  const auto serialPort = LXUUID::UUIDWithString("1101");
  const Value entry = peer->service(serialPort);
  const auto channelID = static_cast<uint8_t>(entry[kLXMsgArgRFCOMMChannelID].asInt64().value_or(0));
  std::printf("Connecting %s for its serial port (RFCOMM %u)...\n", peer->name().value_or("?").c_str(), channelID);

  platform::Semaphore connected, opened, disconnected;
  int64_t connectResult = -1, openResult = -1;
  Ref<LXRFCOMMChannel> channel;
  manager->setConnectCallback([&](const Ref<LXClassicPeer>&, int64_t code) {
    connectResult = code;
    connected.signal();
  });
  manager->setDisconnectCallback([&](const Ref<LXClassicPeer>&, int64_t) { disconnected.signal(); });
  peer->setConnectRFCOMMCallback([&](const Ref<LXRFCOMMChannel>& c, int64_t code) {
    channel = c;
    openResult = code;
    opened.signal();
  });
  manager->connectPeer(peer);
  if (!connected.waitFor(std::chrono::seconds(5)) || connectResult != 0) {
    std::fprintf(stderr, "connection failed (%lld)\n", static_cast<long long>(connectResult));
    return 1;
  }
  peer->openRFCOMMChannel(channelID);
  if (!opened.waitFor(std::chrono::seconds(5)) || !channel) {
    std::fprintf(stderr, "the RFCOMM channel did not open (%lld)\n", static_cast<long long>(openResult));
    return 1;
  }
  std::printf("Opened %s\n", channel->description().c_str());

  auto input = channel->inputStream();
  auto output = channel->outputStream();
  auto streams = platform::Queue::makeSerial("lx_classic.streams");
  std::string echo;
  platform::Semaphore lineBack;
  input->schedule(streams, [&](platform::StreamEvent event) {
    if (event != platform::StreamEvent::HasBytesAvailable) return;
    uint8_t buffer[256];
    const long n = input->read(buffer, sizeof buffer);
    if (n > 0) echo.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    if (echo.find('\n') != std::string::npos) lineBack.signal();
  });
  input->open();
  output->open();
  const std::string line = "Hello from lx_classic\n";
  output->write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  const bool echoed = lineBack.waitFor(std::chrono::seconds(5));
  input->unschedule();
  streams->sync([] {});
  if (echoed) std::printf("Echo: %s", echo.c_str());
  else std::fprintf(stderr, "no echo came back\n");

  channel.reset();  // closes the descriptor and asks the daemon to close the channel
  std::printf("Released the channel\n");
  manager->cancelPeerConnection(peer);
  if (disconnected.waitFor(std::chrono::seconds(5))) std::printf("Disconnected\n");
  return echoed ? 0 : 1;
}

void printSettings(const Ref<LXClassicPeer>& peer) {
  std::printf("Settings of %s:\n", peer->name().value_or("?").c_str());
  for (size_t i = 0; i < lx_classic_detail::kSettingFields.size(); ++i)
    std::printf("  %-24s %llu\n", lx_classic_detail::kSettingFields[i].name,
                static_cast<unsigned long long>(peer->setting(static_cast<LXClassicPeerSetting>(i))));
}

int runSettings(const Ref<LXClassicManager>& manager, const Ref<LXClassicPeer>& accessory) {
  std::printf("Connecting %s...\n", accessory->name().value_or("?").c_str());
  platform::Semaphore connected;
  int64_t connectResult = -1;
  manager->setConnectCallback([&](const Ref<LXClassicPeer>&, int64_t code) {
    connectResult = code;
    connected.signal();
  });
  manager->connectPeer(accessory);
  if (!connected.waitFor(std::chrono::seconds(5)) || connectResult != 0) {
    std::fprintf(stderr, "connection failed (%lld)\n", static_cast<long long>(connectResult));
    return 1;
  }
  printSettings(accessory);

  // Listening modes 1 to 3 in turn; each change goes to the accessory at once.
  const uint8_t mode = static_cast<uint8_t>(accessory->listeningMode() % 3 + 1);
  const std::string name = "lx_classic headphones";
  std::printf("Switching the listening mode %u -> %u and renaming it \"%s\"...\n", accessory->listeningMode(), mode,
              name.c_str());
  accessory->setListeningMode(mode);
  accessory->setName(name);
  // The rename goes last: once the accessory's update brings the new name, it has taken both.
  if (!waitFor([&] { return accessory->name() == name; })) {
    std::fprintf(stderr, "the accessory did not report the new name\n");
    return 1;
  }
  std::printf("The accessory reports: name \"%s\", listening mode %u\n", accessory->name().value_or("?").c_str(),
              accessory->listeningMode());
  manager->cancelPeerConnection(accessory);
  return accessory->listeningMode() == mode ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--rfcomm] [--settings]\n", argv[0]);
    return 2;
  }
  auto world = lxdaemon::ClassicWorld::make();
  lxexample::ExampleDaemon daemon("lx-classic", world, {lxdaemon::kClassicService});
  if (!daemon.ok()) return 1;

  int status = 0;
  {
    platform::consent::Installation consent(std::make_shared<YesConsent>(world));
    auto queue = platform::Queue::makeSerial("lx_classic");
    auto manager = LXClassicManager::initWithQueue(queue);
    if (!waitFor([&] { return manager->state() == LXManagerStatePoweredOn && manager->prvApproved(); })) {
      std::fprintf(stderr, "the classic manager did not reach PoweredOn with consent\n");
      status = 1;
    } else {
      std::printf("Classic manager state: %s\n", LXManagerStateToString(manager->state()));
      platform::Mutex mutex;
      std::map<platform::Uuid, Ref<LXClassicPeer>> seen;
      manager->startInquiryWithOptions(
          {{LXInquiryInfiniteKey, Value(true)}},
          [&](const Ref<LXClassicManager>&, const Ref<LXClassicPeer>& peer, const Value::Dictionary&) {
            platform::MutexLock lock(mutex);
            if (!seen.emplace(peer->identifier(), peer).second) return;
            std::printf("  %-22s %s  type %u  ids %u:0x%04X:0x%04X  services: %s\n",
                        peer->name().value_or("(no name)").c_str(), peer->addressString().value_or("?").c_str(),
                        peer->deviceType(), peer->vendorIDSource(), peer->vendorID(), peer->productID(),
                        servicesText(peer->services()).c_str());
          });
      std::printf("Inquiring for %d second%s...\n", options.seconds, options.seconds == 1 ? "" : "s");
      std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
      manager->stopInquiry();
      queue->sync([] {});  // results already queued are printed before the summary
      Ref<LXClassicPeer> serial, accessory;
      {
        platform::MutexLock lock(mutex);
        std::printf("Found %zu device%s.\n", seen.size(), seen.size() == 1 ? "" : "s");
        for (const auto& [id, peer] : seen) {
          if (!serial && !peer->service(LXUUID::UUIDWithString("1101"))[kLXMsgArgRFCOMMChannelID].isNil()) serial = peer;
          // The maker's audio accessory reports a listening mode with its settings.
          if (!accessory && peer->isVantorDevice() && peer->listeningMode() != 0) accessory = peer;
        }
      }
      if (options.rfcomm) {
        if (!serial) {
          std::fprintf(stderr, "no device with a serial port was found\n");
          status = 1;
        } else {
          status = runRFCOMM(manager, serial);
        }
      }
      if (options.settings && status == 0) {
        if (!accessory) {
          std::fprintf(stderr, "no audio accessory was found\n");
          status = 1;
        } else {
          status = runSettings(manager, accessory);
        }
      }
    }
  }

  return status;
}
