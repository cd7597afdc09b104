/*
 * Plays the server object of direct mode without any real device work: each call is logged first,
 * then its completion is handed to one serial queue, so completions run one at a time and off the
 * caller's thread. Activations can also be made to fail or be parked until released, while
 * invalidations skip both settings and share only the delay. One mutex guards the script and the
 * log, and it is let go before work is queued.
 */
#include "daemon/StandInDaemonServer.h"

#include <luxwire/platform/format/Format.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/sessions/LXDiscovery.h>

namespace lxdaemon {

StandInDaemonServer::StandInDaemonServer()
    : queue_(platform::Queue::makeSerial("com.vantor.luxwired.stand-in.server")) {}

// Releasing first means no held completion is dropped unrun. The empty sync then waits behind the
// work already queued without a delay.
StandInDaemonServer::~StandInDaemonServer() {
  releaseActivations();
  queue_->sync([] {});
}

void StandInDaemonServer::setDeviceMap(DeviceMap map) {
  std::lock_guard lock(mutex_);
  deviceMap_ = std::move(map);
}

// An activation takes its error when it is called, so a change made here doesn't reach completions
// already held.
void StandInDaemonServer::setActivateError(platform::Ref<platform::Error> error) {
  std::lock_guard lock(mutex_);
  activateError_ = std::move(error);
}

void StandInDaemonServer::setCompletionDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// Passing false only affects later activations; those already held stay so until
// releaseActivations().
void StandInDaemonServer::holdActivations(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void StandInDaemonServer::releaseActivations() {
  // The held work is swapped out and completed after the lock ends, because complete() takes the
  // same non-recursive mutex and would deadlock.
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
    held.swap(held_);
  }
  for (auto& work : held) complete(std::move(work));
}

std::vector<std::string> StandInDaemonServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool StandInDaemonServer::waitForCallCount(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The log is never cleared, so `count` is a total since construction, and a total already
  // reached returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

void StandInDaemonServer::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

void StandInDaemonServer::complete(std::function<void()> work) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = delay_;
  }
  if (delay.count() > 0) queue_->asyncAfter(delay, std::move(work));
  else queue_->async(std::move(work));
}

void StandInDaemonServer::activate(std::string call, Completion completion) {
  record(std::move(call));
  platform::Ref<platform::Error> error;
  bool hold;
  {
    std::lock_guard lock(mutex_);
    error = activateError_;
    hold = hold_;
  }
  // The completion and its error travel together, so held work needs nothing more from the script
  // when it is released.
  auto work = [completion = std::move(completion), error] { completion(error); };
  if (hold) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(work));
    return;
  }
  complete(std::move(work));
}

void StandInDaemonServer::activateLXDiscovery(const platform::Ref<LXDiscovery>& discovery, Completion completion) {
  activate(platform::format("activateLXDiscovery CID 0x%X", discovery->clientID()), std::move(completion));
}

void StandInDaemonServer::invalidateLXDiscovery(const platform::Ref<LXDiscovery>& discovery,
                                                std::function<void()> completion) {
  record(platform::format("invalidateLXDiscovery CID 0x%X", discovery->clientID()));
  complete(std::move(completion));
}

void StandInDaemonServer::activateLXAdvertiser(const platform::Ref<LXAdvertiser>& advertiser, Completion completion) {
  activate(platform::format("activateLXAdvertiser CID 0x%X", advertiser->clientID()), std::move(completion));
}

void StandInDaemonServer::invalidateLXAdvertiser(const platform::Ref<LXAdvertiser>& advertiser,
                                                 std::function<void()> completion) {
  record(platform::format("invalidateLXAdvertiser CID 0x%X", advertiser->clientID()));
  complete(std::move(completion));
}

LXDaemonServer::DeviceMap StandInDaemonServer::deviceMap() {
  // Recorded before the lock is taken, since record() locks the same mutex.
  record("deviceMap");
  std::lock_guard lock(mutex_);
  return deviceMap_;
}

void StandInDaemonServer::clearDuplicateFilterCache(const platform::Ref<LXDiscovery>& discovery) {
  record(platform::format("clearDuplicateFilterCache CID 0x%X", discovery->clientID()));
}

}  // namespace lxdaemon
