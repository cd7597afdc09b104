// Must not compile: a route table or a message-id set that lists an id twice. The build of
// this file is a test (tests/CMakeLists.txt); LX_PLANTED_FAULT chooses the fault, and the test
// passes only when the compiler names it.
#include <luxwire/core/LXMsgIdSet.h>
#include <luxwire/core/LXRouteTable.h>

namespace {

struct Receiver {
  void first(const platform::Value::Dictionary&) {}
  void second(const platform::Value::Dictionary&) {}
};

#if LX_PLANTED_FAULT == 1
// The same id on two rows, far apart as they would be in a long table.
[[maybe_unused]] constexpr auto kRoutes = LXMakeRouteTable<Receiver>({
    {91, &Receiver::first},
    {92, &Receiver::second},
    {140, &Receiver::second},
    {91, &Receiver::second},
});
#elif LX_PLANTED_FAULT == 2
[[maybe_unused]] constexpr LXMsgIdSet kAllowed{4, 8, 9, 37, 8};
#else
#error "LX_PLANTED_FAULT names no fault"
#endif

}  // namespace
