#include "tolvane/TimerHelpers.h"

#include <chrono>
#include <cmath>

namespace tolvane {

namespace {

platform::Duration toDuration(double seconds) {
  if (!(seconds > 0)) return platform::Duration::zero();
  // Past about 292 years nanoseconds overflow; such a timer never fires in practice.
  constexpr double kMaxSeconds = 9.0e9;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void setTimer(platform::Timer& timer, double startSeconds, double intervalSeconds, double /*leewaySeconds*/) {
  timer.schedule(toDuration(startSeconds), intervalSeconds > 0 ? toDuration(intervalSeconds) : platform::Duration::zero());
}

platform::Ref<platform::Timer> startOneShotTimer(platform::Ref<platform::Queue> queue, double seconds,
                                                 double leewaySeconds, platform::Work handler) {
  auto timer = platform::Timer::make(std::move(queue));
  timer->setHandler(std::move(handler));
  setTimer(*timer, seconds, -1, leewaySeconds);
  timer->resume();
  return timer;
}

}  // namespace tolvane
