#pragma once
// Waiting helpers for manager tests: log lines and observed state values, with deadlines.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/LXManager.h"
#include "platform/log/Log.h"

namespace lxtest {

// Captures every log message while it lives and lets a test wait for one.
class LogWaiter {
 public:
  LogWaiter() : s_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = s_;
    platform::log::setSink([weak](const platform::log::Record& r) {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mutex);
        s->messages.push_back(r.message);
        s->changed.notify_all();
      }
    });
  }
  ~LogWaiter() { platform::log::setSink(nullptr); }
  LogWaiter(const LogWaiter&) = delete;
  LogWaiter& operator=(const LogWaiter&) = delete;

  // Waits for a message containing `text`; false at the deadline.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(s_->mutex);
    return s_->changed.wait_for(lock, timeout, [&] { return countLocked(text) > 0; });
  }
  size_t count(const std::string& text) {
    std::lock_guard lock(s_->mutex);
    return countLocked(text);
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(s_->mutex);
    return s_->messages;
  }
  void clear() {
    std::lock_guard lock(s_->mutex);
    s_->messages.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
  };
  size_t countLocked(const std::string& text) {
    size_t n = 0;
    for (const auto& m : s_->messages)
      if (m.find(text) != std::string::npos) ++n;
    return n;
  }
  std::shared_ptr<State> s_;
};

// Records every value the manager's "state" takes, as announced to observers.
class StateRecorder {
 public:
  explicit StateRecorder(const platform::Ref<LXManager>& manager) : s_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = s_;
    LXManager* m = manager.get();
    observation_ = manager->observe("state", [weak, m](const platform::ChangeNotice&) {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mutex);
        s->states.push_back(m->state());
        s->changed.notify_all();
      }
    });
  }
  // Waits until the state has been set to `state` (at any point since recording began).
  bool waitFor(LXManagerState state, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(s_->mutex);
    return s_->changed.wait_for(lock, timeout, [&] {
      for (auto v : s_->states)
        if (v == state) return true;
      return false;
    });
  }
  std::vector<LXManagerState> states() {
    std::lock_guard lock(s_->mutex);
    return s_->states;
  }
  void clear() {
    std::lock_guard lock(s_->mutex);
    s_->states.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LXManagerState> states;
  };
  std::shared_ptr<State> s_;
  platform::Observation observation_;
};

}  // namespace lxtest
