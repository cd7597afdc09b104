/*
 * Plays the daemon's side of the pipe protocol: it answers client frames, records what clients
 * register and lets tests act as remote devices that connect over socket pairs. handleFrame
 * updates the tables under mutex_ and passes its answers to a serial queue, which sends them in
 * the order they were queued. connectDevice gives one socket to the client and publishes the other
 * in ends_, where serve moves the bytes on a separate thread. An end is taken out of ends_ under
 * mutex_ and only then given to closeEnd, without that lock, because closeEnd waits for the
 * thread.
 */
#include "daemon/world/PipeWorld.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "classic/LXPipeProtocol.h"
#include <luxwire/classic/LXScalablePipeManager.h>
#include <luxwire/core/LXError.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/ManagerService.h"
#include <luxwire/tolvane/IpcCodec.h>

namespace lxdaemon {

using platform::IpcValue;
using platform::Value;

namespace {

constexpr size_t kChunk = 64 * 1024;
// The error a statistics request gets when one is scripted: "The Pipe connection has failed
// unexpectedly" of the daemon's results.
constexpr int64_t kScriptedStatisticsResult = 2504;

// A frame whose arguments are already on the IPC side (they carry a descriptor).
IpcValue frame(uint16_t msgId, const IpcValue& args) {
  IpcValue message = LXManagerFrame::make(msgId);
  message.set(kLXMsgArgs, args);
  return message;
}

IpcValue frame(uint16_t msgId, const Value::Dictionary& args) { return LXManagerFrame::make(msgId, Value(args)); }

// Takes the signed reading first, then the unsigned one; a value that offers neither counts as 0,
// so a registration without a usable type or priority is still accepted.
int64_t integer(const Value& v) {
  if (auto i = v.asInt64()) return *i;
  if (auto u = v.asUInt64()) return static_cast<int64_t>(*u);
  return 0;
}

// send may take only part of the buffer, so the loop moves on by what was taken: if 40000 of 65536
// bytes go out, the next call offers the remaining 25536. MSG_NOSIGNAL turns a closed peer into a
// false return; without it SIGPIPE could end the process.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. The world has to be owned by a
// shared_ptr, since answer and answerLater rely on weak_from_this.
std::shared_ptr<PipeWorld> PipeWorld::make(Options options) {
  return std::shared_ptr<PipeWorld>(new PipeWorld(std::move(options)));
}

// powerState_ reads options_, not the parameter, which has been moved from by then. This depends
// on options_ being declared before powerState_.
PipeWorld::PipeWorld(Options options)
    : options_(std::move(options)),
      queue_(platform::Queue::makeSerial("lxdaemon.world.pipe")),
      powerState_(options_.powerState) {}

// Swapping the map out first keeps the thread joins in closeEnd outside mutex_. Blocks still
// waiting on the queue hold only weak references and do nothing once the world is gone.
PipeWorld::~PipeWorld() {
  std::map<PipeKey, std::shared_ptr<End>> ends;
  {
    platform::MutexLock lock(mutex_);
    ends.swap(ends_);
  }
  for (auto& [key, end] : ends) closeEnd(end);
}

Value::Dictionary PipeWorld::pipeInfo(const platform::Uuid& device, const std::string& endpoint, int64_t type,
                                      int64_t priority) {
  return {{kLXMsgArgDeviceUUID, Value(device)},
          {kLXMsgArgName, Value(endpoint)},
          {kLXMsgArgType, Value(type)},
          {kLXLePipeMsgArgPriority, Value(priority)},
          {kLXLePipeMsgArgReliable, Value(1)},
          {kLXLePipeMsgArgPeerType, Value(1)},
          {kLXLePipeMsgArgPeerCLVersion, Value(3)},
          {kLXLePipeMsgArgPeerCLFeatures, Value(0x0F)},
          {kLXLePipeMsgArglocalCLVersion, Value(3)},
          {kLXLePipeMsgArglocalCLFeatures, Value(0x1F)}};
}

Value::Dictionary PipeWorld::statistics() {
  return {{kLXLePipeStatisticsTotalTimeSpentUpgraded, Value(1500)}};
}

// Returns null until the first pipe frame has arrived, or when the daemon has gone. The caller
// gets a strong reference and uses it after mutex_ is released.
std::shared_ptr<StandInDaemon> PipeWorld::daemon() const {
  platform::MutexLock lock(mutex_);
  return daemon_.lock();
}

// The queued block does not keep the world alive; if the world or the daemon is gone when it runs,
// the message is dropped. Nothing here takes mutex_ on the calling thread.
void PipeWorld::answer(uint64_t clientId, IpcValue message) {
  std::weak_ptr<PipeWorld> weak = weak_from_this();
  queue_->async([weak, clientId, message = std::move(message)] {
    if (auto world = weak.lock())
      if (auto d = world->daemon()) d->push(clientId, message);
  });
}

void PipeWorld::answerLater(const ReceivedFrame& received, IpcValue reply) {
  std::weak_ptr<PipeWorld> weak = weak_from_this();
  queue_->async([weak, received, reply = std::move(reply)] {
    if (auto world = weak.lock())
      if (auto d = world->daemon()) d->reply(received, reply);
  });
}

bool PipeWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& received) {
  if (received.service != kLEPipeService) return false;
  const uint16_t msgId = LXManagerFrame::msgId(received.message);
  const Value::Dictionary args = LXManagerFrame::argsDictionary(received.message);
  const uint64_t client = received.clientId;
  int64_t state;
  {
    platform::MutexLock lock(mutex_);
    // The daemon is learned from the first pipe frame and replaced only after the earlier one has
    // gone. World calls made before that have nobody to send to.
    if (daemon_.expired()) daemon_ = daemon.weak_from_this();
    // Copied under the lock, so the check-in and state query cases below can use it without
    // locking again.
    state = powerState_;
  }

  switch (msgId) {
    case kLXMsgIdCheckIn: {
      {
        platform::MutexLock lock(mutex_);
        clients_[client].checkedIn = true;
      }
      // Both go through the serial queue, so the client sees the consent message before the state.
      answer(client, consentQuestion(false));
      answer(client, stateUpdate(state, options_.localAddress, options_.localName));
      return true;
    }
    case kLXMsgIdCheckOut: {
      platform::MutexLock lock(mutex_);
      clients_.erase(client);
      return true;
    }
    case kLXMsgIdConsentDone: return true;
    case kLXMsgIdLocalStateQuery:
      // Builds the whole state message and keeps only its arguments, so the reply carries the same
      // entries as message 6.
      answerLater(received, *LXManagerFrame::ipcArgs(stateUpdate(state, options_.localAddress, options_.localName)));
      return true;
    case kLXMsgIdPipeRegisterEndpoint: {
      const std::string* name = LXArg(args, kLXMsgArgName).string();
      if (!name) return false;
      int64_t result = 0;
      const Endpoint endpoint{integer(LXArg(args, kLXMsgArgType)), integer(LXArg(args, kLXLePipeMsgArgPriority))};
      {
        platform::MutexLock lock(mutex_);
        if (auto it = failures_.find(*name); it != failures_.end()) result = it->second;
        // A failed name is not recorded, though an earlier successful registration of it stays.
        // Registering the same name again overwrites its type and priority. The entry may be
        // created here for a client that never checked in; setPowerState skips such clients.
        if (result == 0) clients_[client].endpoints[*name] = endpoint;
      }
      answer(client, frame(kLXMsgIdPipeEndpointAdded, Value::Dictionary{{kLXMsgArgName, Value(*name)},
                                                                         {kLXMsgArgResult, Value(result)}}));
      if (result == 0 && options_.connectToServerEndpoints && endpoint.type == LXScalablePipeTypeServer) {
        Connection c;
        c.device = options_.autoDevice;
        c.endpoint = *name;
        c.mode = options_.autoMode;
        // After the endpoint-added answer, which leaves from the same queue.
        std::weak_ptr<PipeWorld> weak = weak_from_this();
        queue_->async([weak, c] {
          if (auto world = weak.lock()) world->connectDevice(c);
        });
      }
      return true;
    }
    case kLXMsgIdPipeUnregisterEndpoint: {
      const std::string* name = LXArg(args, kLXMsgArgName).string();
      if (!name) return false;
      {
        platform::MutexLock lock(mutex_);
        if (auto it = clients_.find(client); it != clients_.end()) it->second.endpoints.erase(*name);
      }
      answer(client, frame(kLXMsgIdPipeEndpointRemoved, Value::Dictionary{{kLXMsgArgName, Value(*name)}}));
      return true;
    }
    case kLXMsgIdPipeSetLinkRequirements:
    case kLXMsgIdPipeSetLinkRequirementsWithLatency: {
      const platform::Uuid* device = LXArg(args, kLXMsgArgDeviceUUID).uuid();
      if (!device) return false;
      // Held to the end of the case. The message is only recorded, with its id to tell the two
      // kinds apart, and gets no answer.
      platform::MutexLock lock(mutex_);
      linkRequirements_[*device].emplace_back(msgId, args);
      return true;
    }
    case kLXMsgIdPipeGetStatistics: {
      if (!received.wantsReply) return false;
      StatisticsAnswer how;
      {
        platform::MutexLock lock(mutex_);
        how = statisticsAnswer_;
        // Read and stored under one lock, so a concurrent setStatisticsAnswer falls wholly before
        // or after this request. A held request stays in the list until restart takes it out.
        if (how == StatisticsAnswer::NoAnswer) unanswered_.push_back(received);
      }
      if (how == StatisticsAnswer::Dictionary) {
        answerLater(received, LXIpcCreateIPCDictionaryWithObDictionary(statistics()));
      } else if (how == StatisticsAnswer::Error) {
        IpcValue reply = IpcValue::makeDictionary();
        tolvane::encodeError(reply, LXError::errorWithInfo({{kLXMsgArgResult, Value(kScriptedStatisticsResult)}}));
        answerLater(received, std::move(reply));
      }
      return true;
    }
    default:
      // Every request gets one answer, even one the world knows nothing about.
      if (received.wantsReply) {
        answerLater(received, IpcValue::makeDictionary());
        return true;
      }
      return false;
  }
}

void PipeWorld::clientDisconnected(StandInDaemon&, const ClientInfo& client) {
  platform::MutexLock lock(mutex_);
  clients_.erase(client.id);
}

// Clients are picked in the same locked step that stores the state; the sending needs no lock, as
// answer only queues and options_ is const.
void PipeWorld::setPowerState(int64_t state) {
  std::vector<uint64_t> targets;
  {
    platform::MutexLock lock(mutex_);
    powerState_ = state;
    for (const auto& [id, c] : clients_)
      if (c.checkedIn) targets.push_back(id);
  }
  for (uint64_t id : targets)
    answer(id, stateUpdate(state, options_.localAddress, options_.localName));
}

int64_t PipeWorld::powerState() const {
  platform::MutexLock lock(mutex_);
  return powerState_;
}

// Forgets clients, pipes and held requests, but keeps the scripted failures, the statistics
// script, the recorded link requirements and the power state. The ends are closed before the
// daemon itself restarts. If no frame has arrived yet, there is no daemon to restart.
void PipeWorld::restart() {
  std::map<PipeKey, std::shared_ptr<End>> ends;
  std::vector<ReceivedFrame> unanswered;
  std::shared_ptr<StandInDaemon> d;
  {
    platform::MutexLock lock(mutex_);
    clients_.clear();
    ends.swap(ends_);
    unanswered.swap(unanswered_);
    d = daemon_.lock();
  }
  for (auto& [key, end] : ends) closeEnd(end);
  if (d) d->restart();
}

void PipeWorld::failRegistration(const std::string& name, int64_t result) {
  platform::MutexLock lock(mutex_);
  if (result == 0) {
    failures_.erase(name);
  } else {
    failures_[name] = result;
  }
}

// A name registered by several clients appears once.
std::set<std::string> PipeWorld::endpoints() const {
  platform::MutexLock lock(mutex_);
  std::set<std::string> names;
  for (const auto& [id, c] : clients_)
    for (const auto& [name, endpoint] : c.endpoints) names.insert(name);
  return names;
}

std::vector<std::pair<uint16_t, Value::Dictionary>> PipeWorld::linkRequirements(const platform::Uuid& device) const {
  platform::MutexLock lock(mutex_);
  auto it = linkRequirements_.find(device);
  return it == linkRequirements_.end() ? std::vector<std::pair<uint16_t, Value::Dictionary>>{} : it->second;
}

void PipeWorld::setStatisticsAnswer(StatisticsAnswer answer) {
  platform::MutexLock lock(mutex_);
  statisticsAnswer_ = answer;
}

// The map is ordered by client id, so when two clients registered the same name, the one with the
// lower id is chosen. The endpoint is returned by value and stays usable after the lock is
// released.
std::optional<std::pair<uint64_t, PipeWorld::Endpoint>> PipeWorld::clientForEndpointLocked(
    const std::string& endpoint) const {
  for (const auto& [id, c] : clients_)
    if (auto it = c.endpoints.find(endpoint); it != c.endpoints.end()) return std::make_pair(id, it->second);
  return std::nullopt;
}

bool PipeWorld::connectDevice(const Connection& c) {
  uint64_t client;
  IpcValue args;
  {
    platform::MutexLock lock(mutex_);
    auto found = clientForEndpointLocked(c.endpoint);
    if (!found) return false;
    client = found->first;
    args = LXIpcCreateIPCDictionaryWithObDictionary(
        pipeInfo(c.device, c.endpoint, found->second.type, found->second.priority));
  }
  switch (c.socket) {
    case SocketKind::Descriptor: {
      int sv[2];
      // sv[0] stays with the world and sv[1] goes to the client. SOCK_CLOEXEC keeps both out of
      // programs started by exec, where a stray copy would hold the connection open and hide its
      // closing.
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
      auto end = std::make_shared<End>();
      {
        // Serving starts before the end is published, so whoever takes it out can stop it.
        platform::MutexLock lock(end->mutex);
        end->fd = sv[0];
        if (c.mode != EndMode::Idle) end->thread = std::thread([end, mode = c.mode] { serve(end, mode); });
      }
      // The frame owns the client's end until it has been sent.
      args.set(kLXLePipeMsgArgSocket, IpcValue::adoptFd(sv[1]));
      std::shared_ptr<End> replaced;
      {
        platform::MutexLock lock(mutex_);
        // A second connection for the same device and endpoint takes the place of the first, and
        // the old end is closed after mutex_ is released. For a new key the exchange yields null.
        // Publishing comes before the message is queued, so a test reacting to that message
        // already finds the end.
        replaced = std::exchange(ends_[{c.device, c.endpoint}], end);
      }
      if (replaced) closeEnd(replaced);
      break;
    }
    case SocketKind::ZeroUuid: args.set(kLXLePipeMsgArgSocket, IpcValue::uuid(platform::Uuid())); break;
    case SocketKind::ChannelUuid: args.set(kLXLePipeMsgArgSocket, IpcValue::uuid(c.channel)); break;
    case SocketKind::PlainInteger: args.set(kLXLePipeMsgArgSocket, IpcValue::int64(c.plainInteger)); break;
    case SocketKind::String: args.set(kLXLePipeMsgArgSocket, IpcValue::string("socket")); break;
    case SocketKind::None: break;
  }
  // Applied last, so these entries can also override the socket value chosen above.
  for (const auto& [key, value] : c.info) args.set(key, value);
  answer(client, frame(kLXMsgIdPipeConnected, args));
  return true;
}

// Needs a client that still has the endpoint registered; the pipe itself may be absent, and the
// message is sent even so. Once the end is removed, bytesReceived gives 0 and waitForEndClosed
// returns true at once for this pipe.
bool PipeWorld::disconnectDevice(const platform::Uuid& device, const std::string& endpoint, int64_t result) {
  std::shared_ptr<End> end;
  uint64_t client;
  {
    platform::MutexLock lock(mutex_);
    auto found = clientForEndpointLocked(endpoint);
    if (!found) return false;
    client = found->first;
    if (auto it = ends_.find({device, endpoint}); it != ends_.end()) {
      end = it->second;
      ends_.erase(it);
    }
  }
  answer(client, frame(kLXMsgIdPipeDisconnected, Value::Dictionary{{kLXMsgArgName, Value(endpoint)},
                                                                    {kLXMsgArgDeviceUUID, Value(device)},
                                                                    {kLXMsgArgResult, Value(result)}}));
  if (end) closeEnd(end);
  return true;
}

bool PipeWorld::setHostState(const platform::Uuid& device, const std::string& endpoint, int64_t state) {
  uint64_t client;
  {
    platform::MutexLock lock(mutex_);
    auto found = clientForEndpointLocked(endpoint);
    if (!found) return false;
    client = found->first;
  }
  answer(client, frame(kLXMsgIdPipeHostStateUpdated, Value::Dictionary{{kLXMsgArgName, Value(endpoint)},
                                                                        {kLXMsgArgDeviceUUID, Value(device)},
                                                                        {kLXMsgArgState, Value(state)}}));
  return true;
}

// The shared pointer keeps the end usable for a waiter even if another thread removes it from
// ends_ meanwhile.
std::shared_ptr<PipeWorld::End> PipeWorld::endFor(const platform::Uuid& device, const std::string& endpoint) const {
  platform::MutexLock lock(mutex_);
  auto it = ends_.find({device, endpoint});
  return it == ends_.end() ? nullptr : it->second;
}

// An end whose thread has finished stays in ends_, so its final count can still be read after the
// client closes.
uint64_t PipeWorld::bytesReceived(const platform::Uuid& device, const std::string& endpoint) const {
  auto end = endFor(device, endpoint);
  return end ? end->received.load() : 0;
}

// A pipe that is not in ends_ counts as closed. An idle end has no thread to notice the peer
// closing, so its descriptor becomes -1 only through closeEnd.
bool PipeWorld::waitForEndClosed(const platform::Uuid& device, const std::string& endpoint,
                                 std::chrono::milliseconds timeout) {
  auto end = endFor(device, endpoint);
  if (!end) return true;
  platform::UniqueLock lock(end->mutex);
  return platform::waitFor(end->changed, lock, timeout, [&]() LX_REQUIRES(end->mutex) { return end->fd < 0; });
}

bool PipeWorld::waitForBytesReceived(const platform::Uuid& device, const std::string& endpoint, uint64_t count,
                                     std::chrono::milliseconds timeout) {
  auto end = endFor(device, endpoint);
  if (!end) return false;
  platform::UniqueLock lock(end->mutex);
  return platform::waitFor(end->changed, lock, timeout, [&] { return end->received.load() >= count; });
}

// The queue is serial, so the empty block runs only after the blocks queued before it.
void PipeWorld::drain() { queue_->sync([] {}); }

// The world's end of one pipe, on its own thread, with blocking I/O until the client's end
// closes or the world shuts the socket down; then the end closes.
void PipeWorld::serve(const std::shared_ptr<End>& end, EndMode mode) {
  int fd;
  {
    platform::MutexLock lock(end->mutex);
    // The copy stays valid for the whole loop: when an end has a thread, only that thread closes
    // the descriptor, while closeEnd merely shuts it down.
    fd = end->fd;
  }
  std::vector<uint8_t> buffer(kChunk);
  if (mode == EndMode::Source) {
    // Gives 7, 38, 69 and so on, wrapping at 256: index 8 is 255 and index 9 is 30. The pattern
    // repeats every 256 bytes and the buffer length is a multiple of that, so it runs on unbroken
    // from one buffer to the next.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 31 + 7);
    while (writeAll(fd, buffer.data(), buffer.size())) {
    }
  } else {
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed or closeEnd shut the socket down; both end the loop, as does a
      // real error.
      if (n <= 0) break;
      end->received.fetch_add(static_cast<uint64_t>(n));
      {
        platform::MutexLock lock(end->mutex);  // a waiter checks the count under the lock
        end->changed.notify_all();
      }
      if (mode == EndMode::Echo && !writeAll(fd, buffer.data(), static_cast<size_t>(n))) break;
    }
  }
  // Closing and setting -1 happen under one lock, so closeEnd cannot act on a descriptor number
  // that was closed and perhaps reused elsewhere.
  platform::MutexLock lock(end->mutex);
  ::close(end->fd);
  end->fd = -1;
  end->changed.notify_all();
}

// Stops the end's thread (it sees the shutdown and closes the end) or closes an idle end.
void PipeWorld::closeEnd(const std::shared_ptr<End>& end) {
  {
    platform::MutexLock lock(end->mutex);
    if (end->fd >= 0) {
      // Shutting down wakes a thread blocked in recv or send. Closing here instead would pull the
      // descriptor from under that thread.
      if (end->thread.joinable()) {
        ::shutdown(end->fd, SHUT_RDWR);
      } else {
        ::close(end->fd);
        end->fd = -1;
        end->changed.notify_all();
      }
    }
  }
  // Joined after the lock is released, because serve needs the same mutex to finish. The join is
  // also needed when the thread has already ended by itself: destroying a std::thread that is
  // still joinable terminates the process.
  if (end->thread.joinable()) end->thread.join();
}

}  // namespace lxdaemon
