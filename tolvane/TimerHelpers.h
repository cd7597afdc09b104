#pragma once
// Timer settings on work queues, in seconds.
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Timer.h>

namespace tolvane {

// Schedules `timer`: first fire after `startSeconds`, then every `intervalSeconds` when that is
// above 0 (0 or below, such as -1: once). Negative or NaN starts fire at once. The leeway is
// how late the system may fire; these timers fire on time, so it is accepted and not used.
void setTimer(platform::Timer& timer, double startSeconds, double intervalSeconds, double leewaySeconds);

// A one-shot timer on `queue` that calls `handler` there after `seconds`, already started.
// Cancel it to stop it; nothing runs after cancel() returns unless it had already started.
platform::Ref<platform::Timer> startOneShotTimer(platform::Ref<platform::Queue> queue, double seconds,
                                                 double leewaySeconds, platform::Work handler);

}  // namespace tolvane
