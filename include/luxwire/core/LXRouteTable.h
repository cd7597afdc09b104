#pragma once
// LXRouteTable: where the daemon messages of one receiver go (a role manager, a peer, the
// pairing agent). A receiver writes its routes once, as constexpr rows of message id, member
// handler, route kind and guard, and hands every incoming message to the table:
//
//   void LXThing::handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) {
//     static constexpr auto kRoutes = LXMakeRouteTable<LXThing>({
//         {kLXMsgIdSomething, &LXThing::handleSomething},
//         {kLXMsgIdPeerEvent, nullptr, LXRouteKind::Peer},
//         {kLXMsgIdPoweredEvent, &LXThing::handlePoweredEvent, LXRouteKind::Handler, LXRouteGuard::PoweredOn},
//     });
//     kRoutes.route(*this, msgId, args);
//   }
//
// The table is built at compile time: an id listed twice, a handler row without a handler, a
// guard on a row with nothing to guard, or a kind or guard the receiver has no hook for fails
// the build. A row first forwards the message when its kind says so (to the peer named by
// kLXMsgArgDeviceUUID, or to the pairing agent), then runs its handler, if it has one, when
// its guard holds. Forwarding is never guarded: the peer or the agent applies its own rules.
//
// Hooks a receiver provides for the kinds and guards its rows use; they may be private when the
// receiver declares `template <class, size_t> friend class ::LXRouteTable;`:
//   void routeToPeer(uint16_t msgId, const platform::Value::Dictionary& args);
//   void routeToPairingAgent(uint16_t msgId, const platform::Value::Dictionary& args);
//   bool routeGuardHolds(LXRouteGuard guard, uint16_t msgId);  // logs why when it does not
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXMsgIdSet.h>
#include <luxwire/platform/object/Value.h>

enum class LXRouteKind : uint8_t {
  Handler,       // the receiver's own handler only
  Peer,          // the peer named by kLXMsgArgDeviceUUID, then the handler when the row has one
  PairingAgent,  // the manager's pairing agent, then the handler when the row has one
};

// What must hold for a row's handler to run; the receiver's routeGuardHolds decides.
enum class LXRouteGuard : uint8_t {
  None,
  PoweredOn,  // the manager is powered on (each role says which states count)
  Connected,  // the peer is connected
};

template <class Owner>
struct LXRoute {
  using Handler = void (Owner::*)(const platform::Value::Dictionary& args);

  uint16_t msgId = 0;
  Handler handler = nullptr;
  LXRouteKind kind = LXRouteKind::Handler;
  LXRouteGuard guard = LXRouteGuard::None;
};

namespace lx_route_detail {

// Not constexpr on purpose, like the id set's: reaching one while the table is built fails
// the build and names the fault.
inline void handlerRowWithoutHandler() {}
inline void guardWithoutHandler() {}
inline void peerRouteWithoutRouteToPeerHook() {}
inline void pairingAgentRouteWithoutRouteToPairingAgentHook() {}
inline void guardWithoutRouteGuardHoldsHook() {}

}  // namespace lx_route_detail

template <class Owner, size_t N>
class LXRouteTable {
 public:
  using Route = LXRoute<Owner>;

  consteval explicit LXRouteTable(const Route (&routes)[N]) {
    for (size_t i = 0; i < N; ++i) routes_[i] = routes[i];
    lx_msgid_detail::sortRejectingDuplicates(routes_, [](const Route& r) { return r.msgId; });
    for (const Route& r : routes_) {
      if (r.kind == LXRouteKind::Handler && !r.handler) lx_route_detail::handlerRowWithoutHandler();
      if (r.guard != LXRouteGuard::None && !r.handler) lx_route_detail::guardWithoutHandler();
      if (r.kind == LXRouteKind::Peer && !kHasPeerHook) lx_route_detail::peerRouteWithoutRouteToPeerHook();
      if (r.kind == LXRouteKind::PairingAgent && !kHasPairingAgentHook)
        lx_route_detail::pairingAgentRouteWithoutRouteToPairingAgentHook();
      if (r.guard != LXRouteGuard::None && !kHasGuardHook) lx_route_detail::guardWithoutRouteGuardHoldsHook();
    }
  }

  // The row of `msgId`, or null.
  constexpr const Route* find(uint16_t msgId) const {
    size_t low = 0, high = N;
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (routes_[mid].msgId < msgId) low = mid + 1;
      else high = mid;
    }
    return low < N && routes_[low].msgId == msgId ? &routes_[low] : nullptr;
  }

  // Delivers the message as its row says; false when no row has its id (the receiver's
  // fallback, such as a base class's table, then runs).
  bool dispatch(Owner& owner, uint16_t msgId, const platform::Value::Dictionary& args) const {
    const Route* r = find(msgId);
    if (!r) return false;
    if constexpr (kHasPeerHook) {
      if (r->kind == LXRouteKind::Peer) owner.routeToPeer(msgId, args);
    }
    if constexpr (kHasPairingAgentHook) {
      if (r->kind == LXRouteKind::PairingAgent) owner.routeToPairingAgent(msgId, args);
    }
    if (!r->handler) return true;
    if constexpr (kHasGuardHook) {
      if (r->guard != LXRouteGuard::None && !owner.routeGuardHolds(r->guard, msgId)) return true;
    }
    (owner.*(r->handler))(args);
    return true;
  }

  // dispatch, logging a message no row names ("Unhandled IPC message: %u") and dropping it.
  void route(Owner& owner, uint16_t msgId, const platform::Value::Dictionary& args) const {
    if (!dispatch(owner, msgId, args)) LXLogComponent().error("Unhandled IPC message: %u", msgId);
  }

  constexpr size_t size() const { return N; }
  // The rows in ascending id order.
  constexpr const Route* begin() const { return routes_.data(); }
  constexpr const Route* end() const { return routes_.data() + N; }

 private:
  static constexpr bool kHasPeerHook = requires(Owner& o, uint16_t id, const platform::Value::Dictionary& a) {
    o.routeToPeer(id, a);
  };
  static constexpr bool kHasPairingAgentHook = requires(Owner& o, uint16_t id, const platform::Value::Dictionary& a) {
    o.routeToPairingAgent(id, a);
  };
  static constexpr bool kHasGuardHook = requires(Owner& o, LXRouteGuard g, uint16_t id) {
    { o.routeGuardHolds(g, id) } -> std::same_as<bool>;
  };

  std::array<Route, N> routes_{};
};

// The route table of `Owner`, built at compile time from its rows.
template <class Owner, size_t N>
consteval LXRouteTable<Owner, N> LXMakeRouteTable(const LXRoute<Owner> (&routes)[N]) {
  return LXRouteTable<Owner, N>(routes);
}
