/*
 * Answers packet logger subscriptions as scripted and sends events to the clients it admitted. A
 * subscription frame is counted, checked against the refused uids and answered, and an admitted
 * client stays on the list until it disconnects. Pushed events, whether from a caller or from the
 * trace thread, go to a copy of that list. The mutex guards the subscription state; the trace
 * thread is steered by an atomic flag and is joined before another starts or the world goes.
 */
#include "daemon/world/HarkboxWorld.h"

#include <algorithm>
#include <chrono>

#include "daemon/StandInDaemon.h"
#include <luxwire/platform/object/Error.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/TolvaneError.h>

namespace lxdaemon {

using platform::IpcValue;

HarkboxWorld::~HarkboxWorld() { stopTrace(); }

void HarkboxWorld::setAnswer(Answer answer) {
  platform::MutexLock lock(mutex_);
  answer_ = answer;
}

void HarkboxWorld::setRefusedUids(std::set<uid_t> uids) {
  platform::MutexLock lock(mutex_);
  refused_ = std::move(uids);
}

std::vector<uint64_t> HarkboxWorld::subscribers() const {
  platform::MutexLock lock(mutex_);
  return subscribers_;
}

size_t HarkboxWorld::subscriptionCount() const {
  platform::MutexLock lock(mutex_);
  return subscriptions_;
}

bool HarkboxWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  if (frame.service != kHarkboxService) return false;
  auto client = daemon.client(frame.clientId);
  // An unknown client counts as uid -1, so it is refused just when that value is in the set.
  const uid_t uid = client ? client->credentials.uid : static_cast<uid_t>(-1);
  Answer answer;
  bool refused;
  {
    platform::MutexLock lock(mutex_);
    ++subscriptions_;
    answer = answer_;
    refused = refused_.count(uid) != 0;
    // A client that subscribes again keeps its one place, or it would get each event twice.
    if (!refused && std::find(subscribers_.begin(), subscribers_.end(), frame.clientId) == subscribers_.end())
      subscribers_.push_back(frame.clientId);
    if (!refused && answer == Answer::NoReply) held_.push_back(frame);
    // The local copy still says Drop, so this client is dropped below while the next is served.
    if (!refused && answer == Answer::Drop) answer_ = Answer::Reply;
  }
  if (refused) {
    IpcValue reply = IpcValue::makeDictionary();
    tolvane::encodeError(reply, tolvane::makeErrorInDomain(platform::kStatusCodeErrorDomain, EPERM,
                                                           "Packet logger: permission denied"));
    daemon.reply(frame, reply);
    return true;
  }
  switch (answer) {
    case Answer::Reply: daemon.reply(frame, IpcValue::makeDictionary()); break;
    case Answer::NoReply: break;
    case Answer::EncodedError: {
      IpcValue reply = IpcValue::makeDictionary();
      tolvane::encodeError(reply, tolvane::makeError(tolvane::kTolvaneNotPreparedErr, "Packet logger not ready"));
      daemon.reply(frame, reply);
      break;
    }
    case Answer::Drop: daemon.dropClient(frame.clientId); break;
  }
  return true;
}

void HarkboxWorld::clientDisconnected(StandInDaemon&, const ClientInfo& client) {
  platform::MutexLock lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), client.id), subscribers_.end());
  held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const ReceivedFrame& f) { return f.clientId == client.id; }),
              held_.end());
}

size_t HarkboxWorld::pushEvent(StandInDaemon& daemon, const IpcValue& event) {
  size_t reached = 0;
  for (uint64_t id : subscribers()) reached += daemon.push(id, event) ? 1 : 0;
  return reached;
}

void HarkboxWorld::startTrace(StandInDaemon& daemon, std::vector<uint16_t> handles, uint32_t recordsPerSecond,
                              size_t payloadSize) {
  // Assigning to a std::thread that is still joinable would end the process, so the old trace is
  // joined first.
  stopTrace();
  if (handles.empty()) return;
  tracing_.store(true);
  trace_ = std::thread([this, &daemon, handles = std::move(handles), recordsPerSecond, payloadSize] {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto epoch = std::chrono::system_clock::now().time_since_epoch();
    uint64_t n = 0;
    HarkboxRecord record;
    record.payload.assign(payloadSize, 0xA1);
    while (tracing_.load()) {
      if (recordsPerSecond) {
        // Due times count from the start, so delays don't add up: at 200 a second, record 3 is due
        // at 15000 microseconds.
        const auto due = start + std::chrono::microseconds(n * 1000000 / recordsPerSecond);
        if (Clock::now() < due) std::this_thread::sleep_until(due);  // pacing of the generator, not a test wait
      }
      record.handle = handles[n % handles.size()];
      // With two handles, records 0 and 1 are received, 2 and 3 sent.
      record.type = (n / handles.size()) % 2 ? kHarkboxRecordAclSent : kHarkboxRecordAclReceived;
      // Start time plus steady-clock progress: a change of the system clock doesn't move the
      // stamps.
      record.timestampMics = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(epoch + (Clock::now() - start)).count());
      pushRecord(daemon, record);
      traced_.fetch_add(1);
      ++n;
    }
  });
}

void HarkboxWorld::stopTrace() {
  tracing_.store(false);
  if (trace_.joinable()) trace_.join();
}

}  // namespace lxdaemon
