// The route table and the message-id set: built at compile time, one lookup, rows delivered
// by kind and guard. Whole roles are exercised through their own tests; the fixture here is a
// receiver that records what reached it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <luxwire/core/LXMsgIdSet.h>
#include <luxwire/core/LXRouteTable.h>
#include <luxwire/platform/log/Log.h>

using platform::Value;
using Dict = Value::Dictionary;

namespace {

// Handlers are public so that the table below can name them; the hooks stay private, as in
// the roles, and reach the table through its friendship.
class Receiver {
 public:
  std::vector<std::string> calls;
  bool guardHolds = true;

  void dispatchAll(uint16_t msgId, const Dict& args);
  bool dispatch(uint16_t msgId, const Dict& args);

  void handleOwn(const Dict& args) { calls.push_back("own " + std::to_string(args.size())); }
  void handleGuarded(const Dict&) { calls.push_back("guarded"); }
  void handleAfterPeer(const Dict&) { calls.push_back("after peer"); }

 private:
  template <class, size_t>
  friend class ::LXRouteTable;

  void routeToPeer(uint16_t msgId, const Dict&) { calls.push_back("peer " + std::to_string(msgId)); }
  void routeToPairingAgent(uint16_t msgId, const Dict&) { calls.push_back("agent " + std::to_string(msgId)); }
  bool routeGuardHolds(LXRouteGuard guard, uint16_t msgId) {
    calls.push_back(std::string(guard == LXRouteGuard::PoweredOn ? "powered? " : "connected? ") + std::to_string(msgId));
    return guardHolds;
  }
};

using K = LXRouteKind;
using G = LXRouteGuard;
// Rows out of order on purpose: the table sorts them.
constexpr auto kRoutes = LXMakeRouteTable<Receiver>({
    {300, &Receiver::handleOwn},
    {7, &Receiver::handleGuarded, K::Handler, G::PoweredOn},
    {65535, &Receiver::handleOwn},
    {0, &Receiver::handleOwn},
    {19, nullptr, K::PairingAgent},
    {171, &Receiver::handleAfterPeer, K::Peer, G::Connected},
    {185, nullptr, K::Peer},
});

void Receiver::dispatchAll(uint16_t msgId, const Dict& args) { kRoutes.route(*this, msgId, args); }
bool Receiver::dispatch(uint16_t msgId, const Dict& args) { return kRoutes.dispatch(*this, msgId, args); }

// The table is a constant: its lookups can be checked by the compiler.
static_assert(kRoutes.size() == 7);
static_assert(kRoutes.find(7) != nullptr && kRoutes.find(7)->guard == LXRouteGuard::PoweredOn);
static_assert(kRoutes.find(8) == nullptr);

TEST(RouteTable, RowsAreSortedAndFoundByTheirIdOnly) {
  std::vector<uint16_t> ids;
  for (const auto& route : kRoutes) ids.push_back(route.msgId);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0, 7, 19, 171, 185, 300, 65535}));
  for (uint16_t id : ids) {
    SCOPED_TRACE(id);
    ASSERT_NE(kRoutes.find(id), nullptr);
    EXPECT_EQ(kRoutes.find(id)->msgId, id);
  }
  for (uint16_t id : {1, 6, 8, 170, 172, 299, 301, 65534}) EXPECT_EQ(kRoutes.find(id), nullptr) << id;
}

TEST(RouteTable, DeliversEachRowByItsKindAndGuard) {
  struct Case {
    const char* name;
    uint16_t msgId;
    bool guardHolds;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"own handler with the arguments", 300, true, {"own 1"}},
      {"guarded handler, guard holds", 7, true, {"powered? 7", "guarded"}},
      {"guarded handler, guard fails: dropped", 7, false, {"powered? 7"}},
      {"pairing agent", 19, true, {"agent 19"}},
      {"peer only", 185, false, {"peer 185"}},
      {"peer then handler, guard holds", 171, true, {"peer 171", "connected? 171", "after peer"}},
      {"peer then handler, guard fails: the peer still has it", 171, false, {"peer 171", "connected? 171"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver r;
    r.guardHolds = c.guardHolds;
    EXPECT_TRUE(r.dispatch(c.msgId, Dict{{"a", Value(1)}}));
    EXPECT_EQ(r.calls, c.calls);
  }
}

TEST(RouteTable, AnIdWithoutARowIsLeftToTheReceiverOrLogged) {
  Receiver r;
  EXPECT_FALSE(r.dispatch(8, {}));
  EXPECT_TRUE(r.calls.empty());

  platform::log::CaptureSink capture;
  r.dispatchAll(8, {});
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(capture.contains("Unhandled IPC message: 8"));
}

constexpr LXMsgIdSet kGate{37, 4, 9, 8, 0xFFFF};
static_assert(kGate.size() == 5);
static_assert(kGate.contains(4) && kGate.contains(37) && kGate.contains(0xFFFF));
static_assert(!kGate.contains(0) && !kGate.contains(5) && !kGate.contains(36));

TEST(MsgIdSet, HoldsExactlyItsIdsInOrder) {
  EXPECT_EQ(std::vector<uint16_t>(kGate.begin(), kGate.end()), (std::vector<uint16_t>{4, 8, 9, 37, 0xFFFF}));
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    const bool listed = id == 4 || id == 8 || id == 9 || id == 37 || id == 0xFFFF;
    ASSERT_EQ(kGate.contains(static_cast<uint16_t>(id)), listed) << id;
  }
}

}  // namespace
