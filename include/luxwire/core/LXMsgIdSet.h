#pragma once
// LXMsgIdSet: a constant set of manager message ids, the form of the send gate's allow-lists
// (isMsgAllowedWhenOff / isMsgAllowedAlways of every role). A set is built at compile time
// from its ids; an id listed twice or outside 0 to 65535 fails the build.
//
//   constexpr LXMsgIdSet kAllowedAlways{kLXMsgIdPairingRegister, kLXMsgIdStopTracking};
//   kAllowedAlways.contains(msgId)
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace lx_msgid_detail {

// Not constexpr on purpose: a table that reaches one of these while it is built at compile
// time is not a constant expression, so the build fails and names the fault.
inline void messageIdListedTwice() {}
inline void messageIdOutOfRange() {}

// Sorts `items` by `key` and fails the build when two of them have the same key.
template <class T, size_t N, class Key>
constexpr void sortRejectingDuplicates(std::array<T, N>& items, Key key) {
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  for (size_t i = 1; i < N; ++i)
    if (key(items[i - 1]) == key(items[i])) messageIdListedTwice();
}

}  // namespace lx_msgid_detail

template <size_t N>
class LXMsgIdSet {
 public:
  template <std::integral... Ids>
    requires(sizeof...(Ids) == N)
  consteval LXMsgIdSet(Ids... ids) : ids_{checked(ids)...} {
    lx_msgid_detail::sortRejectingDuplicates(ids_, [](uint16_t id) { return id; });
  }

  constexpr bool contains(uint16_t msgId) const { return std::binary_search(ids_.begin(), ids_.end(), msgId); }
  constexpr size_t size() const { return N; }
  // The ids in ascending order.
  constexpr const uint16_t* begin() const { return ids_.data(); }
  constexpr const uint16_t* end() const { return ids_.data() + N; }

 private:
  template <std::integral Id>
  static consteval uint16_t checked(Id id) {
    if (!std::in_range<uint16_t>(id)) lx_msgid_detail::messageIdOutOfRange();
    return static_cast<uint16_t>(id);
  }

  std::array<uint16_t, N> ids_{};
};

template <std::integral... Ids>
LXMsgIdSet(Ids...) -> LXMsgIdSet<sizeof...(Ids)>;
