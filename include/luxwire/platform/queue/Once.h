#pragma once
#include <mutex>
#include <utility>

#include <luxwire/Export.h>

namespace platform {

// One-time initialisation (a thin, explicit wrapper over std::call_once).
class LX_EXPORT Once {
 public:
  template <class F>
  void run(F&& f) {
    std::call_once(flag_, std::forward<F>(f));
  }

 private:
  std::once_flag flag_;
};

}  // namespace platform
