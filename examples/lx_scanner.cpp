// lx_scanner: scans for LE peripherals and prints each one once, with its identifier, name,
// RSSI, advertised services, manufacturer data (company id and bytes) and TX power when
// present. With --duplicates it also prints each later RSSI report of a peripheral. With
// --connect it then connects each connectable peripheral, lists its services and
// characteristics, prints every readable value (hex, and text when it is printable), listens to
// one notifying characteristic for a few updates, and disconnects. On SIGINT (Ctrl-C) it stops
// the scan, prints its summary line and cleans up.
//
// It uses only the public API and links only libluxwire. Unless LUXWIRE_IPC_DIR names a
// running daemon's directory, it starts the stand-in daemon program (luxwire-standin) in a
// temporary socket directory, which it removes when it ends, so it runs anywhere without a
// Bluetooth controller.
//
//   lx_scanner [--seconds N] [--service UUID] [--duplicates] [--connect] [--help]
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <luxwire/core/LXUUID.h>
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXService.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Mutex.h>

extern char** environ;

using platform::Ref;
using platform::Value;

namespace {

constexpr const char* kUsage =
    "usage: lx_scanner [--seconds N] [--service UUID] [--duplicates] [--connect] [--help]\n"
    "  --seconds N     scan for N seconds (default 3)\n"
    "  --service UUID  only peripherals advertising this service\n"
    "  --duplicates    also print each later RSSI report of a peripheral\n"
    "  --connect       then connect each connectable peripheral and explore it\n"
    "Uses the daemon in $LUXWIRE_IPC_DIR when set, else starts luxwire-standin (no radio)\n"
    "in a temporary socket directory. Ctrl-C stops the scan early.\n";

struct Options {
  int seconds = 3;
  std::string service;
  bool duplicates = false;
  bool connect = false;
  bool help = false;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::atoi(argv[++i]);
      if (options.seconds <= 0) return false;
    } else if (arg == "--service" && i + 1 < argc) {
      options.service = argv[++i];
    } else if (arg == "--duplicates") {
      options.duplicates = true;
    } else if (arg == "--connect") {
      options.connect = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      return false;
    }
  }
  return true;
}

const Value& arg(const Value::Dictionary& dictionary, const char* key) {
  static const Value none;
  auto it = dictionary.find(key);
  return it == dictionary.end() ? none : it->second;
}

// "company 0x004c: 02 15 ..." from manufacturer data (the company id is little-endian).
std::string manufacturerText(const Value& value) {
  const platform::Data* bytes = value.data();
  if (!bytes || bytes->size() < 2) return {};
  char company[24];
  std::snprintf(company, sizeof company, "company 0x%04x", (*bytes)[0] | ((*bytes)[1] << 8));
  std::string text = company;
  if (bytes->size() > 2) text += ":";
  for (size_t i = 2; i < bytes->size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, " %02x", (*bytes)[i]);
    text += pair;
  }
  return text;
}

// The stand-in daemon program in a temporary socket directory, for the life of the scanner.
class StandIn {
 public:
  StandIn() {
    char pattern[] = "/tmp/lx-scanner-XXXXXX";
    if (!::mkdtemp(pattern)) {
      std::perror("mkdtemp");
      return;
    }
    directory_ = pattern;
    const char* program = std::getenv("LUXWIRE_STANDIN");
    // The program built beside this one, else luxwire-standin on the PATH (an installed one).
    if (!program || !*program)
      program = ::access(LX_STANDIN_PROGRAM, X_OK) == 0 ? LX_STANDIN_PROGRAM : "luxwire-standin";
    int out[2];
    if (::pipe(out) != 0) {
      std::perror("pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string dirArg = directory_;
    char* args[] = {const_cast<char*>(program), const_cast<char*>("--dir"), dirArg.data(), nullptr};
    int rc = posix_spawnp(&pid_, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(rc));
      pid_ = 0;
      ::close(out[0]);
      return;
    }
    // It prints one line per service, then "ready ...".
    FILE* lines = ::fdopen(out[0], "r");
    char line[512];
    while (lines && std::fgets(line, sizeof line, lines))
      if (std::strncmp(line, "ready", 5) == 0) {
        ready_ = true;
        break;
      }
    if (lines) std::fclose(lines);
    if (!ready_) {
      std::fprintf(stderr, "%s did not start\n", program);
      return;
    }
    ::setenv("LUXWIRE_IPC_DIR", directory_.c_str(), 1);
    std::printf("Stand-in daemon (%s) serving in %s\n", program, directory_.c_str());
  }
  ~StandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool ok() const { return ready_; }

 private:
  std::string directory_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// Waits up to `seconds` for SIGINT (blocked in every thread); true when it came.
bool interruptedWithin(const sigset_t& interrupt, int seconds) {
  timespec timeout{seconds, 0};
  for (;;) {
    int signal = ::sigtimedwait(&interrupt, nullptr, &timeout);
    if (signal == SIGINT) return true;
    if (signal < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string servicesText(const Value& list) {
  std::string text;
  if (const Value::Array* uuids = list.array())
    for (const Value& v : *uuids)
      if (auto uuid = v.object<LXUUID>()) text += (text.empty() ? "" : ", ") + uuid->description();
  return text.empty() ? "none" : text;
}

// "0a 1b ..." and, when every byte is printable, the text too.
std::string valueText(const Value& value) {
  const platform::Data* bytes = value.data();
  if (!bytes) return "(no value)";
  std::string hex, text;
  bool printable = !bytes->empty();
  for (uint8_t b : *bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02x", hex.empty() ? "" : " ", b);
    hex += pair;
    printable = printable && b >= 0x20 && b < 0x7F;
    text += static_cast<char>(b);
  }
  if (hex.empty()) return "(empty)";
  return printable ? hex + "  \"" + text + "\"" : hex;
}

// The central's answers: connections and disconnections.
struct Answers {
  platform::Semaphore connected, disconnected;
  std::atomic<bool> failed{false};
};

// The answers of one peripheral's requests, one at a time; shared with its delegate, whose
// last calls may come after the exploration has moved on.
struct Steps {
  platform::Semaphore services, characteristics, value;
  platform::Mutex mutex;
  Value lastValue LX_GUARDED_BY(mutex);
  Ref<platform::Error> lastError LX_GUARDED_BY(mutex);
};

constexpr auto kStepTimeout = std::chrono::seconds(5);
constexpr uint64_t kPropertyRead = 0x02;
constexpr uint64_t kPropertyNotify = 0x10;

// Connects, explores and disconnects one peripheral; false when a step did not answer.
bool explore(const Ref<LXCentralManager>& central, const Ref<LXPeripheral>& peripheral, Answers& answers) {
  std::printf("Connecting to %s...\n", peripheral->name().value_or("(no name)").c_str());
  auto steps = std::make_shared<Steps>();
  Steps& answer = *steps;
  auto delegate = std::make_shared<LXPeripheralDelegate>();
  delegate->didDiscoverServices = [steps](const Ref<LXPeripheral>&, const Ref<platform::Error>&) { steps->services.signal(); };
  delegate->didDiscoverCharacteristicsForService = [steps](const Ref<LXPeripheral>&, const Ref<LXService>&,
                                                           const Ref<platform::Error>&) { steps->characteristics.signal(); };
  delegate->didUpdateValueForCharacteristic = [steps](const Ref<LXPeripheral>&, const Ref<LXCharacteristic>& c,
                                                      const Ref<platform::Error>& error) {
    {
      platform::MutexLock lock(steps->mutex);
      steps->lastValue = c->value();
      steps->lastError = error;
    }
    steps->value.signal();
  };
  peripheral->setDelegate(delegate);
  central->connectPeripheral(peripheral);
  if (!answers.connected.waitFor(kStepTimeout) || answers.failed.load()) {
    std::printf("  could not connect\n");
    return false;
  }
  peripheral->discoverServices();
  if (!answer.services.waitFor(kStepTimeout)) return false;
  Ref<LXCharacteristic> notifying;
  for (const auto& service : peripheral->services().value_or(std::vector<Ref<LXService>>{})) {
    std::printf("  service %s\n", service->UUID()->description().c_str());
    peripheral->discoverCharacteristics(Value(), service);
    if (!answer.characteristics.waitFor(kStepTimeout)) return false;
    for (const auto& c : service->characteristics().value_or(std::vector<Ref<LXCharacteristic>>{})) {
      std::string line = "    characteristic " + c->UUID()->description();
      if (!notifying && (c->properties() & kPropertyNotify)) notifying = c;
      if (c->properties() & kPropertyRead) {
        peripheral->readValueForCharacteristic(c);
        if (!answer.value.waitFor(kStepTimeout)) return false;
        platform::MutexLock lock(answer.mutex);
        line += answer.lastError ? ": read failed" : ": " + valueText(answer.lastValue);
      }
      std::printf("%s\n", line.c_str());
    }
  }
  if (notifying) {
    std::printf("  listening to %s:\n", notifying->UUID()->description().c_str());
    peripheral->setNotifyValue(true, notifying);
    for (int i = 0; i < 3; ++i) {
      if (!answer.value.waitFor(kStepTimeout)) return false;
      platform::MutexLock lock(answer.mutex);
      std::printf("    %s\n", valueText(answer.lastValue).c_str());
    }
    peripheral->setNotifyValue(false, notifying);
  }
  central->cancelPeripheralConnection(peripheral);
  if (!answers.disconnected.waitFor(kStepTimeout)) return false;
  std::printf("  disconnected\n");
  peripheral->setDelegate(nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Ref<LXUUID> filter;
  if (!options.service.empty()) {
    filter = LXUUID::initWithString(options.service, true);
    if (!filter) {
      std::fprintf(stderr, "not a Bluetooth UUID: %s\n", options.service.c_str());
      return 2;
    }
  }
  // SIGINT is taken by sigtimedwait; blocked before any thread starts, so every thread
  // inherits the mask (the stand-in program too, which waits for it the same way).
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  // Quiet unless asked otherwise: the library logs to stderr.
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);

  std::optional<StandIn> standIn;
  const char* ipcDir = std::getenv("LUXWIRE_IPC_DIR");
  if (!ipcDir || !*ipcDir) {
    standIn.emplace();
    if (!standIn->ok()) return 1;
  }

  platform::Mutex mutex;
  std::map<platform::Uuid, std::string> seen;  // identifier -> printed line
  size_t updates = 0;
  std::vector<Ref<LXPeripheral>> connectable;
  platform::Semaphore poweredOn;
  Answers answers;

  auto delegate = std::make_shared<LXCentralManagerDelegate>();
  delegate->centralManagerDidUpdateState = [&](const Ref<LXCentralManager>& central) {
    std::printf("Central manager state: %s\n", LXManagerStateToString(central->state()));
    if (central->state() == LXManagerStatePoweredOn) poweredOn.signal();
  };
  delegate->didDiscoverPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& peripheral,
                                        const Value::Dictionary& advertisement, const Value& rssi) {
    platform::MutexLock lock(mutex);
    const long long rssiValue = static_cast<long long>(rssi.asInt64().value_or(0));
    const std::string id = peripheral->identifier().string();
    if (seen.count(peripheral->identifier())) {
      if (options.duplicates) {
        ++updates;
        std::printf("  %s  RSSI %4lld\n", id.c_str(), rssiValue);
      }
      return;
    }
    const Value& localName = arg(advertisement, LXAdvertisementDataLocalNameKey);
    std::string name = localName.string() ? *localName.string() : peripheral->name().value_or("(no name)");
    std::string line = "  " + id + "  " + name;
    char rssiText[32];
    std::snprintf(rssiText, sizeof rssiText, "  RSSI %4lld", rssiValue);
    line += rssiText;
    line += "  services: " + servicesText(arg(advertisement, LXAdvertisementDataServiceUUIDsKey));
    std::string manufacturer = manufacturerText(arg(advertisement, LXAdvertisementDataManufacturerDataKey));
    if (!manufacturer.empty()) line += "  " + manufacturer;
    if (auto tx = arg(advertisement, LXAdvertisementDataTxPowerLevelKey).asInt64())
      line += "  TX power " + std::to_string(*tx) + " dBm";
    seen.emplace(peripheral->identifier(), line);
    if (arg(advertisement, LXAdvertisementDataIsConnectable).asBool().value_or(false))
      connectable.push_back(peripheral);
    std::printf("%s\n", line.c_str());
  };
  delegate->didConnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&) {
    answers.failed.store(false);
    answers.connected.signal();
  };
  delegate->didFailToConnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&,
                                             const Ref<platform::Error>&) {
    answers.failed.store(true);
    answers.connected.signal();
  };
  delegate->didDisconnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&,
                                          const Ref<platform::Error>&) { answers.disconnected.signal(); };

  auto queue = platform::Queue::makeSerial("lx_scanner");
  auto central = LXCentralManager::initWithDelegate(delegate, queue, {});
  int status = 0;
  if (!poweredOn.waitFor(std::chrono::seconds(5))) {
    std::fprintf(stderr, "the central manager did not reach PoweredOn\n");
    status = 1;
  } else {
    Value::Array services;
    if (filter) services.emplace_back(filter);
    Value::Dictionary scanOptions;
    if (options.duplicates) scanOptions.emplace(LXCentralManagerScanOptionAllowDuplicatesKey, Value(true));
    std::printf("Scanning for %d second%s%s...\n", options.seconds, options.seconds == 1 ? "" : "s",
                filter ? (" for " + filter->UUIDString()).c_str() : "");
    central->scanForPeripheralsWithServices(services, scanOptions);
    const bool interrupted = interruptedWithin(interrupt, options.seconds);
    central->stopScan();
    queue->sync([] {});  // reports already queued are printed before the summary
    std::vector<Ref<LXPeripheral>> toExplore;
    {
      platform::MutexLock lock(mutex);
      std::printf("%s: found %zu peripheral%s", interrupted ? "Interrupted" : "Done", seen.size(),
                  seen.size() == 1 ? "" : "s");
      if (options.duplicates) std::printf(", %zu RSSI update%s", updates, updates == 1 ? "" : "s");
      std::printf(".\n");
      toExplore = connectable;
    }
    if (options.connect && !interrupted)
      for (const auto& peripheral : toExplore) {
        if (interruptedWithin(interrupt, 0)) break;
        if (!explore(central, peripheral, answers)) status = 1;
      }
  }

  central.reset();
  return status;
}
