// The library's handles: one subsystem, the categories the system logs under.
#include <luxwire/platform/log/LogHandles.h>

#include <gtest/gtest.h>

namespace {

using platform::log::Handle;

// The address check is stricter than comparing names: each accessor must return the very object
// that Handle::get keeps for that subsystem and category, so a threshold set through one route
// also holds through the other.
TEST(LogHandles, CategoriesUnderTheOneSubsystem) {
  const struct {
    const Handle& handle;
    const char* category;
  } cases[] = {
      {platform::log::luxwireLog(), "Luxwire"},        {platform::log::ipcLog(), "IPC"},
      {platform::log::preferencesLog(), "Preferences"}, {platform::log::tolvaneLog(), "Tolvane"},
      {platform::log::deviceLog(), "LXDevice"},         {platform::log::standInDaemonLog(), "StandInDaemon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(c.handle.subsystem(), "com.vantor.bluetooth");
    EXPECT_EQ(c.handle.category(), c.category);
    EXPECT_EQ(&c.handle, &Handle::get("com.vantor.bluetooth", c.category));
  }
  // LXLogComponent() must yield the same object as luxwireLog(), not an equal second one.
  EXPECT_EQ(&LXLogComponent(), &platform::log::luxwireLog());
}

}  // namespace
