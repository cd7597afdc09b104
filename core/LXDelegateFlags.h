#pragma once
// LXDelegateFlagTable: the capability flags of a delegate struct, computed from which of its
// members are set. A role lists each flag beside the member that turns it on, once:
//
//   constexpr LXDelegateFlagTable kDelegateFlags(LXThingDelegateFlagCount,
//       LXFlagFor(LXThingDelegateFlagDidA, &LXThingDelegate::didA),
//       LXFlagFor(LXThingDelegateFlagDidB, &LXThingDelegate::didB));
//   delegateFlags_.store(kDelegateFlags.flagsOf(delegate.get()));
//
// The list is checked at compile time: its flags must be bits 0, 1, 2, ... in that order (no
// gap, no repeat), and its length the flag enum's count (the enum's last entry,
// `<Enum>Count`), so a flag added to the enum without its member fails the build.
#include <cstddef>
#include <cstdint>
#include <tuple>

// One row: a flag and the delegate member whose being set turns it on.
template <class Delegate, class Member>
struct LXDelegateFlag {
  uint32_t flag;
  Member Delegate::*member;
};

template <class Flag, class Delegate, class Member>
constexpr LXDelegateFlag<Delegate, Member> LXFlagFor(Flag flag, Member Delegate::*member) {
  return {static_cast<uint32_t>(flag), member};
}

namespace lx_flags_detail {

// Not constexpr on purpose: reaching one while the table is built fails the build and names
// the fault.
inline void flagsNotInBitOrder() {}
inline void flagListLengthDiffersFromTheFlagCount() {}

}  // namespace lx_flags_detail

template <class Delegate, class... Members>
class LXDelegateFlagTable {
 public:
  static_assert(sizeof...(Members) <= 32, "a flag word holds 32 flags");

  consteval LXDelegateFlagTable(size_t flagCount, LXDelegateFlag<Delegate, Members>... rows) : rows_(rows...) {
    if (flagCount != sizeof...(Members)) lx_flags_detail::flagListLengthDiffersFromTheFlagCount();
    uint32_t bit = 0;
    ((rows.flag == (uint32_t{1} << bit++) ? void() : lx_flags_detail::flagsNotInBitOrder()), ...);
  }

  // The flag of every listed member the delegate has set; 0 for no delegate.
  uint32_t flagsOf(const Delegate* delegate) const {
    if (!delegate) return 0;
    return std::apply(
        [delegate](const auto&... row) {
          return ((static_cast<bool>(delegate->*row.member) ? row.flag : uint32_t{0}) | ... | uint32_t{0});
        },
        rows_);
  }

  static constexpr size_t size() { return sizeof...(Members); }

 private:
  std::tuple<LXDelegateFlag<Delegate, Members>...> rows_;
};
