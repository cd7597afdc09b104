#pragma once
// Log categories of the session family, all under the library's one subsystem
// (platform::log::kSubsystem), with the family's numeric levels. The library's own handles
// are in platform/log/LogHandles.h.
//
// A category is a platform::log::Handle: log with handle.ulog(level, fmt, args...) (a line
// passes when its level is at or above the handle's numeric threshold, 30 by default) or
// with the plain levels. Handles are made once and live for the process.
//
//   tolvane::logCategory(tolvane::kLogCategoryDiscovery).ulog(tolvane::kLogLevelInfo, "Activated: %@", x);
//   const auto& log = tolvane::logCategoryWithLabel(tolvane::logCategory(tolvane::kLogCategoryConnection), "pairing");
//   // category "LXConnection-pairing"
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/log/LogHandles.h>

namespace tolvane {

using LogCategory = platform::log::Handle;

inline constexpr const char* kLogCategoryDiscovery = "LXDiscovery";
inline constexpr const char* kLogCategoryAdvertiser = "LXAdvertiser";
inline constexpr const char* kLogCategorySpatial = "LXSpatial";
inline constexpr const char* kLogCategoryController = "LXController";
inline constexpr const char* kLogCategoryConnection = "LXConnection";
inline constexpr const char* kLogCategoryServer = "LXServer";
inline constexpr const char* kLogCategoryUserController = "LXUserController";
inline constexpr const char* kLogCategoryHarkboxClient = "LXHarkboxClient";
inline constexpr const char* kLogCategoryHIDPerf = "LXHIDPerf";

// Numeric levels of the session family.
inline constexpr int kLogLevelChatty = 9;     // the trace of every incoming IPC event
inline constexpr int kLogLevelVerbose = 10;   // "unchanged" notes
inline constexpr int kLogLevelTrace = 15;     // per-device found and lost lines
inline constexpr int kLogLevelInfo = 30;      // progress
inline constexpr int kLogLevelNotice = 50;    // mild warnings
inline constexpr int kLogLevelWarning = 60;   // warnings ("### ...")
inline constexpr int kLogLevelError = 90;     // errors ("### ...")

// The category `name` under the library's subsystem.
LX_EXPORT const LogCategory& logCategory(std::string_view name);

// A labelled copy of `base`: the category "<base category>-<label>" in the same subsystem,
// starting with the numeric threshold `base` has when the copy is first made. An empty label
// gives `base` itself.
LX_EXPORT const LogCategory& logCategoryWithLabel(const LogCategory& base, std::string_view label);

}  // namespace tolvane
