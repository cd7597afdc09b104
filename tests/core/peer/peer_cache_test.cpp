// The weak peer cache of the managers: identity while a peer is held, a new peer after its
// release, sweeping of released entries, and handing everything over.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <luxwire/core/LXPeerCache.h>
#include <luxwire/platform/object/Object.h>

namespace {

using platform::Ref;

struct Thing : platform::Object {
  explicit Thing(int n) : number(n) {}
  int number;
};

// Only the last byte varies, so each n from 0 to 255 gives a distinct id; a larger n would wrap
// and repeat one.
platform::Uuid id(uint8_t n) {
  platform::Uuid::Bytes b{};
  b[15] = n;
  return platform::Uuid(b);
}

TEST(PeerCache, KeepsIdentityWhileHeldAndMakesANewPeerAfterRelease) {
  LXPeerCache<Thing> cache;
  int made = 0;
  // The counter numbers the peers in the order they are made, so a lookup that is served from the
  // cache leaves it unchanged.
  auto make = [&] { return std::make_shared<Thing>(++made); };
  bool created = false;
  Ref<Thing> first = cache.findOrMake(id(1), make, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(cache.findOrMake(id(1), make, &created), first);
  EXPECT_FALSE(created);
  EXPECT_EQ(cache.find(id(1)), first);
  EXPECT_EQ(cache.find(id(2)), nullptr);
  EXPECT_EQ(cache.findOrMake(id(2), [] { return Ref<Thing>(); }), nullptr);
  EXPECT_EQ(cache.entryCount(), 1u) << "a peer that could not be made is not cached";

  // This drops the last strong reference, since the temporaries in the checks above died with
  // their statements.
  first.reset();
  EXPECT_EQ(cache.find(id(1)), nullptr) << "the cache does not keep peers alive";
  Ref<Thing> second = cache.findOrMake(id(1), make, &created);
  EXPECT_TRUE(created);
  // The number 2 shows that make ran just twice: once for first, once after its release.
  EXPECT_EQ(second->number, 2);
  EXPECT_EQ(cache.live(), std::vector<Ref<Thing>>{second});
}

TEST(PeerCache, ReleasedEntriesAreSweptAndTakeAllEmptiesTheCache) {
  LXPeerCache<Thing> cache;
  Ref<Thing> kept = cache.findOrMake(id(0), [] { return std::make_shared<Thing>(0); });
  // Each returned peer dies at the end of its statement, so without sweeping 200 entries would
  // remain, 199 of them expired.
  for (int n = 1; n < 200; ++n) cache.findOrMake(id(static_cast<uint8_t>(n)), [n] { return std::make_shared<Thing>(n); });
  EXPECT_LT(cache.entryCount(), 130u) << "entries of released peers do not pile up";
  EXPECT_EQ(cache.live(), std::vector<Ref<Thing>>{kept});
  auto taken = cache.takeAll();
  EXPECT_EQ(cache.entryCount(), 0u);
  ASSERT_TRUE(taken.count(id(0)));
  // The lock succeeds only because kept still owns the peer.
  EXPECT_EQ(taken.at(id(0)).lock(), kept);
}

}  // namespace
