// Must not compile: a session event table with a fault. The build of this file is a test
// (tests/CMakeLists.txt); LX_PLANTED_FAULT chooses the fault, and the test passes only when the
// compiler names it.
#include <luxwire/sessions/LXSessionEvents.h>

namespace {

struct Receiver {
  void first(const platform::IpcValue&) {}
  void second(const platform::IpcValue&) {}
};

#if LX_PLANTED_FAULT == 1
// The same type on two rows.
[[maybe_unused]] constexpr LXSessionEvent<Receiver> kRows[] = {
    {"DvFo", &Receiver::first}, {"DvLo", &Receiver::second}, {"DvFo", &Receiver::second}};
#elif LX_PLANTED_FAULT == 2
// The power event belongs to the session base.
[[maybe_unused]] constexpr LXSessionEvent<Receiver> kRows[] = {{"PwrC", &Receiver::first}};
#elif LX_PLANTED_FAULT == 3
// A type that is not four characters.
[[maybe_unused]] constexpr LXSessionEvent<Receiver> kRows[] = {{"DvFound", &Receiver::first}};
#else
#error "LX_PLANTED_FAULT names no fault"
#endif
[[maybe_unused]] constexpr auto kEvents = makeLXSessionEventTable(kRows);

}  // namespace
