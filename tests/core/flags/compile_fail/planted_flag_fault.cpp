// Must not compile: a delegate flag list that does not match its flag enum. The build of this
// file is a test (tests/CMakeLists.txt); LX_PLANTED_FAULT chooses the fault, and the test
// passes only when the compiler names it.
#include <functional>

#include "core/LXDelegateFlags.h"

namespace {

struct Delegate {
  std::function<void()> first;
  std::function<void()> second;
  std::function<void()> third;
};

enum DelegateFlag : uint32_t {
  DelegateFlagFirst = 1u << 0,
  DelegateFlagSecond = 1u << 1,
  DelegateFlagThird = 1u << 2,
  DelegateFlagCount = 3,
};

#if LX_PLANTED_FAULT == 1
// A flag of the enum without its member.
[[maybe_unused]] constexpr LXDelegateFlagTable kFlags(DelegateFlagCount, LXFlagFor(DelegateFlagFirst, &Delegate::first),
                                                      LXFlagFor(DelegateFlagSecond, &Delegate::second));
#elif LX_PLANTED_FAULT == 2
// Two members listed in the wrong order.
[[maybe_unused]] constexpr LXDelegateFlagTable kFlags(DelegateFlagCount, LXFlagFor(DelegateFlagFirst, &Delegate::first),
                                                      LXFlagFor(DelegateFlagThird, &Delegate::third),
                                                      LXFlagFor(DelegateFlagSecond, &Delegate::second));
#else
#error "LX_PLANTED_FAULT names no fault"
#endif

}  // namespace
