#include "sessions/LXMockRegistry.h"

#include <algorithm>
#include <map>
#include <vector>

#include <luxwire/platform/thread/Mutex.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/sessions/LXDiscovery.h>

using platform::Ref;
using platform::Weak;

namespace {

// A weak member with its identity; `weak` may be empty for a member added while no strong
// reference to it existed.
template <class T>
struct Member {
  Weak<T> weak;
  const T* identity;
};

template <class T>
using MemberSet = std::vector<Member<T>>;

platform::Mutex gLXMockLock;
// Created on the first add, never freed (sessions may remove themselves at process exit).
std::map<std::string, MemberSet<LXAdvertiser>>* gLXMockAdvertisers LX_GUARDED_BY(gLXMockLock) = nullptr;
std::map<std::string, MemberSet<LXDiscovery>>* gLXMockDiscoveryObjects LX_GUARDED_BY(gLXMockLock) = nullptr;

template <class T>
Weak<T> weakOf(T* object) {
  return object->weak_from_this().expired() ? Weak<T>() : object->template weakSelf<T>();
}

template <class T>
void addMember(MemberSet<T>& set, T* object) {
  auto found = std::find_if(set.begin(), set.end(), [object](const Member<T>& m) { return m.identity == object; });
  if (found == set.end()) set.push_back({weakOf(object), object});
}

// The live discoveries of a set, strongly held for the reports (those freed meanwhile drop out).
std::vector<Ref<LXDiscovery>> liveDiscoveries(MemberSet<LXDiscovery>& set) {
  std::vector<Ref<LXDiscovery>> live;
  std::erase_if(set, [&live](const Member<LXDiscovery>& m) {
    Ref<LXDiscovery> strong = m.weak.lock();
    if (!strong) return true;
    live.push_back(std::move(strong));
    return false;
  });
  return live;
}

std::vector<Ref<LXDiscovery>> discoveriesOf(const std::string& mockID) LX_REQUIRES(gLXMockLock) {
  if (!gLXMockDiscoveryObjects) return {};
  auto it = gLXMockDiscoveryObjects->find(mockID);
  return it == gLXMockDiscoveryObjects->end() ? std::vector<Ref<LXDiscovery>>() : liveDiscoveries(it->second);
}

}  // namespace

void LXMockAddOrUpdateAdvertiser(const std::string& mockID, LXAdvertiser* advertiser) {
  platform::MutexLock guard(gLXMockLock);
  if (!gLXMockAdvertisers) gLXMockAdvertisers = new std::map<std::string, MemberSet<LXAdvertiser>>();
  addMember((*gLXMockAdvertisers)[mockID], advertiser);
  Ref<LXDevice> device = advertiser->mockDevice();
  if (!device) return;
  for (const Ref<LXDiscovery>& discovery : discoveriesOf(mockID)) discovery->reportMockDeviceFound(device);
}

void LXMockRemoveAdvertiser(const std::string& mockID, LXAdvertiser* advertiser) {
  platform::MutexLock guard(gLXMockLock);
  if (!gLXMockAdvertisers) return;
  auto it = gLXMockAdvertisers->find(mockID);
  if (it == gLXMockAdvertisers->end()) return;
  MemberSet<LXAdvertiser>& set = it->second;
  auto found = std::find_if(set.begin(), set.end(),
                            [advertiser](const Member<LXAdvertiser>& m) { return m.identity == advertiser; });
  if (found == set.end()) return;
  set.erase(found);
  if (set.empty()) gLXMockAdvertisers->erase(it);
  Ref<LXDevice> device = advertiser->mockDevice();
  if (!device) return;
  for (const Ref<LXDiscovery>& discovery : discoveriesOf(mockID)) discovery->reportMockDeviceLost(device);
}

void LXMockAddOrUpdateDiscovery(const std::string& mockID, LXDiscovery* discovery) {
  platform::MutexLock guard(gLXMockLock);
  if (!gLXMockDiscoveryObjects) gLXMockDiscoveryObjects = new std::map<std::string, MemberSet<LXDiscovery>>();
  addMember((*gLXMockDiscoveryObjects)[mockID], discovery);
  if (!gLXMockAdvertisers) return;
  auto it = gLXMockAdvertisers->find(mockID);
  if (it == gLXMockAdvertisers->end()) return;
  std::erase_if(it->second, [discovery](const Member<LXAdvertiser>& m) {
    Ref<LXAdvertiser> advertiser = m.weak.lock();
    if (!advertiser) return true;  // freed without removal
    if (Ref<LXDevice> device = advertiser->mockDevice()) discovery->reportMockDeviceFound(device);
    return false;
  });
  if (it->second.empty()) gLXMockAdvertisers->erase(it);
}

void LXMockRemoveDiscovery(const std::string& mockID, LXDiscovery* discovery) {
  platform::MutexLock guard(gLXMockLock);
  if (!gLXMockDiscoveryObjects) return;
  auto it = gLXMockDiscoveryObjects->find(mockID);
  if (it == gLXMockDiscoveryObjects->end()) return;
  std::erase_if(it->second, [discovery](const Member<LXDiscovery>& m) { return m.identity == discovery; });
  if (it->second.empty()) gLXMockDiscoveryObjects->erase(it);
}

size_t LXMockAdvertiserCount(const std::string& mockID) {
  platform::MutexLock guard(gLXMockLock);
  if (!gLXMockAdvertisers) return 0;
  auto it = gLXMockAdvertisers->find(mockID);
  return it == gLXMockAdvertisers->end() ? 0 : it->second.size();
}

size_t LXMockDiscoveryCount(const std::string& mockID) {
  platform::MutexLock guard(gLXMockLock);
  if (!gLXMockDiscoveryObjects) return 0;
  auto it = gLXMockDiscoveryObjects->find(mockID);
  return it == gLXMockDiscoveryObjects->end() ? 0 : it->second.size();
}
