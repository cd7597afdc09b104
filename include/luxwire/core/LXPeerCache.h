#pragma once
// LXPeerCache<Peer>: a manager's peers by device identifier, held weakly: a peer lives only as
// long as something else keeps it, and the next message about its device makes a new one.
// Entries of released peers are swept now and then, so the cache stays the size of what is
// alive. The lock is never held while a peer is called, except for `make`, which only
// constructs.
#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/thread/Mutex.h>

template <class Peer>
class LXPeerCache {
 public:
  using Map = std::unordered_map<platform::Uuid, platform::Weak<Peer>>;

  // The cached live peer, or null.
  platform::Ref<Peer> find(const platform::Uuid& identifier) const {
    platform::MutexLock lock(mutex_);
    auto it = peers_.find(identifier);
    return it == peers_.end() ? nullptr : it->second.lock();
  }

  // The cached live peer, or the one `make()` returns, cached (a null one is not). `created`
  // says which.
  template <class Make>
  platform::Ref<Peer> findOrMake(const platform::Uuid& identifier, Make&& make, bool* created = nullptr) {
    platform::MutexLock lock(mutex_);
    if (created) *created = false;
    auto it = peers_.find(identifier);
    if (it != peers_.end())
      if (platform::Ref<Peer> peer = it->second.lock()) return peer;
    platform::Ref<Peer> peer = make();
    if (!peer) return nullptr;
    if (created) *created = true;
    if (it != peers_.end()) {
      it->second = peer;
      return peer;
    }
    if (peers_.size() >= sweepAt_) {
      std::erase_if(peers_, [](const auto& entry) { return entry.second.expired(); });
      sweepAt_ = std::max<size_t>(kFirstSweep, peers_.size() * 2);
    }
    peers_.emplace(identifier, peer);
    return peer;
  }

  // The live peers, in no particular order.
  std::vector<platform::Ref<Peer>> live() const {
    std::vector<platform::Ref<Peer>> peers;
    platform::MutexLock lock(mutex_);
    peers.reserve(peers_.size());
    for (const auto& [identifier, weak] : peers_)
      if (auto peer = weak.lock()) peers.push_back(std::move(peer));
    return peers;
  }

  // Empties the cache and hands its entries over.
  Map takeAll() {
    Map taken;
    platform::MutexLock lock(mutex_);
    taken.swap(peers_);
    sweepAt_ = kFirstSweep;
    return taken;
  }

  // Entries, released peers included (until the next sweep).
  size_t entryCount() const {
    platform::MutexLock lock(mutex_);
    return peers_.size();
  }

 private:
  static constexpr size_t kFirstSweep = 64;

  mutable platform::Mutex mutex_;
  Map peers_ LX_GUARDED_BY(mutex_);
  size_t sweepAt_ LX_GUARDED_BY(mutex_) = kFirstSweep;  // cache size at which expired entries are swept next
};
