#pragma once
// The vocabulary shared by the queue layer's types: a unit of work and a duration.
#include <chrono>
#include <functional>

namespace platform {

using Work = std::function<void()>;
using Duration = std::chrono::nanoseconds;

}  // namespace platform
