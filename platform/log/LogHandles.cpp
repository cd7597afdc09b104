#include <luxwire/platform/log/LogHandles.h>

namespace platform::log {

// Handle::get already makes each handle once; the local static skips its lookup.
#define LX_LOG_HANDLE(function, category)                            \
  const Handle& function() {                                         \
    static const Handle& handle = Handle::get(kSubsystem, category); \
    return handle;                                                   \
  }

LX_LOG_HANDLE(luxwireLog, "Luxwire")
LX_LOG_HANDLE(ipcLog, "IPC")
LX_LOG_HANDLE(preferencesLog, "Preferences")
LX_LOG_HANDLE(tolvaneLog, "Tolvane")
LX_LOG_HANDLE(deviceLog, "LXDevice")
LX_LOG_HANDLE(standInDaemonLog, "StandInDaemon")

#undef LX_LOG_HANDLE

}  // namespace platform::log
