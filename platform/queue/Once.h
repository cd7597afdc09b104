#pragma once
#include <mutex>
#include <utility>

namespace platform {

// One-time initialisation (a thin, explicit wrapper over std::call_once).
class Once {
 public:
  template <class F>
  void run(F&& f) {
    std::call_once(flag_, std::forward<F>(f));
  }

 private:
  std::once_flag flag_;
};

}  // namespace platform
