#pragma once
// A stand-in for the daemon's in-process server object, for direct mode: a scripted device
// map, completions on a thread of its own (at once, delayed, held until released, or
// failing), and a log of every call.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/sessions/LXDaemonServer.h>

namespace lxdaemon {

class StandInDaemonServer : public LXDaemonServer {
 public:
  StandInDaemonServer();
  ~StandInDaemonServer() override;

  // ---- script ----
  void setDeviceMap(DeviceMap map);
  // The error the next activations complete with (null: success).
  void setActivateError(platform::Ref<platform::Error> error);
  // Delay before each completion runs on the server's thread.
  void setCompletionDelay(std::chrono::milliseconds delay);
  // While held, activation completions wait for releaseActivations().
  void holdActivations(bool hold);
  void releaseActivations();

  // ---- what was called: "activateLXDiscovery CID 0x1", "deviceMap", ... ----
  std::vector<std::string> calls() const;
  bool waitForCallCount(size_t count, std::chrono::milliseconds timeout) const;

  void activateLXDiscovery(const platform::Ref<LXDiscovery>& discovery, Completion completion) override;
  void invalidateLXDiscovery(const platform::Ref<LXDiscovery>& discovery, std::function<void()> completion) override;
  void activateLXAdvertiser(const platform::Ref<LXAdvertiser>& advertiser, Completion completion) override;
  void invalidateLXAdvertiser(const platform::Ref<LXAdvertiser>& advertiser, std::function<void()> completion) override;
  DeviceMap deviceMap() override;
  void clearDuplicateFilterCache(const platform::Ref<LXDiscovery>& discovery) override;

 private:
  void record(std::string call);
  // Records the call and completes with the scripted error (or holds the completion).
  void activate(std::string call, Completion completion);
  void complete(std::function<void()> work);

  const platform::Ref<platform::Queue> queue_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  DeviceMap deviceMap_;
  platform::Ref<platform::Error> activateError_;
  std::chrono::milliseconds delay_{0};
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
  std::vector<std::string> calls_;
};

}  // namespace lxdaemon
