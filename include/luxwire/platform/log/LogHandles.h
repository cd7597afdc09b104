#pragma once
// The library's log handles: one subsystem, one handle per category, each made once on
// first use and valid for the life of the process. Code that logs takes its handle from
// here; a new category adds its function here (the session family's per-class categories
// are made by name through tolvane::logCategory, under the same subsystem).
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/log/Log.h>

namespace platform::log {

// The subsystem of every line the library logs.
inline constexpr std::string_view kSubsystem = "com.vantor.bluetooth";

// "Luxwire": the manager family (its system name is LXLogComponent) and the assertion handler.
LX_EXPORT const Handle& luxwireLog();
// "IPC": the transport (connections and listeners).
LX_EXPORT const Handle& ipcLog();
// "Preferences": the preference store.
LX_EXPORT const Handle& preferencesLog();
// "Tolvane": the utility library.
LX_EXPORT const Handle& tolvaneLog();
// "LXDevice": the device record.
LX_EXPORT const Handle& deviceLog();
// "StandInDaemon": the stand-in daemon.
LX_EXPORT const Handle& standInDaemonLog();

}  // namespace platform::log

// The one log handle of the manager family: category "Luxwire".
inline const platform::log::Handle& LXLogComponent() { return platform::log::luxwireLog(); }
