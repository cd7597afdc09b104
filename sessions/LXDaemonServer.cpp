#include <luxwire/sessions/LXDaemonServer.h>

#include <luxwire/core/LXError.h>
#include <luxwire/tolvane/TolvaneError.h>

std::atomic<LXDaemonServer*> gLXDaemonServer{nullptr};

void LXDaemonServer::activateLXDiscovery(const platform::Ref<LXDiscovery>&, Completion completion) {
  if (completion) completion(LXErrorF(tolvane::kTolvaneUnsupportedErr, "unsupported"));
}

void LXDaemonServer::invalidateLXDiscovery(const platform::Ref<LXDiscovery>&, std::function<void()> completion) {
  if (completion) completion();
}

LXDaemonServer::DeviceMap LXDaemonServer::deviceMap() { return {}; }

void LXDaemonServer::clearDuplicateFilterCache(const platform::Ref<LXDiscovery>&) {}

void LXDaemonServer::activateLXAdvertiser(const platform::Ref<LXAdvertiser>&, Completion completion) {
  if (completion) completion(LXErrorF(tolvane::kTolvaneUnsupportedErr, "unsupported"));
}

void LXDaemonServer::invalidateLXAdvertiser(const platform::Ref<LXAdvertiser>&, std::function<void()> completion) {
  if (completion) completion();
}
