// Delegate capability flags from the members a delegate struct has set.
#include <gtest/gtest.h>

#include <functional>

#include "core/LXDelegateFlags.h"

namespace {

struct Delegate {
  std::function<void()> first;
  std::function<void(int)> second;
  std::function<int(const char*)> third;
  std::function<void()> notFlagged;  // looked up when due, outside the flag word
};

enum DelegateFlag : uint32_t {
  DelegateFlagFirst = 1u << 0,
  DelegateFlagSecond = 1u << 1,
  DelegateFlagThird = 1u << 2,
  DelegateFlagCount = 3,
};

constexpr LXDelegateFlagTable kFlags(DelegateFlagCount, LXFlagFor(DelegateFlagFirst, &Delegate::first),
                                     LXFlagFor(DelegateFlagSecond, &Delegate::second),
                                     LXFlagFor(DelegateFlagThird, &Delegate::third));
static_assert(kFlags.size() == DelegateFlagCount);

TEST(DelegateFlags, EachSetMemberSetsItsOwnFlag) {
  struct Case {
    const char* name;
    std::function<void(Delegate&)> fill;
    uint32_t expected;
  };
  const Case cases[] = {
      {"nothing set", [](Delegate&) {}, 0},
      {"first only", [](Delegate& d) { d.first = [] {}; }, DelegateFlagFirst},
      {"last only", [](Delegate& d) { d.third = [](const char*) { return 0; }; }, DelegateFlagThird},
      {"an unlisted member sets nothing", [](Delegate& d) { d.notFlagged = [] {}; }, 0},
      {"all",
       [](Delegate& d) {
         d.first = [] {};
         d.second = [](int) {};
         d.third = [](const char*) { return 1; };
       },
       DelegateFlagFirst | DelegateFlagSecond | DelegateFlagThird},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Delegate d;
    c.fill(d);
    EXPECT_EQ(kFlags.flagsOf(&d), c.expected);
  }
  EXPECT_EQ(kFlags.flagsOf(nullptr), 0u);
}

}  // namespace
