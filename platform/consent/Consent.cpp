#include "platform/consent/Consent.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace platform::consent {

namespace {

struct Installed {
  std::mutex mutex;
  Ref<Service> service;
};

Installed& installed() {
  static auto* i = new Installed;  // never destroyed: lookups may run during exit
  return *i;
}

}  // namespace

Ref<Service> service() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  return i.service;
}

Installation::Installation(Ref<Service> service) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  previous_ = std::exchange(i.service, std::move(service));
}

Installation::~Installation() {
  Ref<Service> mine;
  {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    mine = std::exchange(i.service, std::move(previous_));
  }
  // `mine` may be the last reference; it goes here, outside the lock.
}

struct TestService::State {
  std::mutex mutex;
  std::condition_variable changed;
  Settings settings;
  std::deque<std::function<void(bool)>> pending;
  std::vector<std::string> keys;
  size_t answers = 0;
  bool stopping = false;

  // The answer thread: delivers pending answers in order, unless they are held;
  // once the service goes it delivers whatever is left and ends.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || (!pending.empty() && !settings.holdAnswers); });
      if (pending.empty()) {
        if (stopping) return;
        continue;
      }
      auto completion = std::move(pending.front());
      pending.pop_front();
      bool grant = settings.grant;
      lock.unlock();
      completion(grant);
      completion = nullptr;  // drop what it captured before counting the answer
      lock.lock();
      ++answers;
      changed.notify_all();
    }
  }
};

TestService::TestService(Settings settings) : state_(std::make_shared<State>()) {
  state_->settings = settings;
  thread_ = std::thread([state = state_] { state->run(); });
}

Ref<TestService> TestService::make(Settings settings) { return Ref<TestService>(new TestService(settings)); }

TestService::~TestService() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  // The last reference may go inside a completion, on the answer thread itself.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

Preflight TestService::preflight(std::string_view) {
  std::lock_guard lock(state_->mutex);
  return state_->settings.preflight;
}

bool TestService::isRestricted(std::string_view) {
  std::lock_guard lock(state_->mutex);
  return state_->settings.restricted;
}

void TestService::requestAccess(std::string_view serviceKey, std::function<void(bool granted)> completion) {
  // The answer may drop the last reference to this service before this returns.
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->keys.emplace_back(serviceKey);
    // A request without a completion still counts, and its answer still goes out.
    state->pending.push_back(completion ? std::move(completion) : [](bool) {});
  }
  state->changed.notify_all();
}

void TestService::setPreflight(Preflight answer) {
  std::lock_guard lock(state_->mutex);
  state_->settings.preflight = answer;
}

void TestService::setRestricted(bool restricted) {
  std::lock_guard lock(state_->mutex);
  state_->settings.restricted = restricted;
}

void TestService::setGrant(bool grant) {
  std::lock_guard lock(state_->mutex);
  state_->settings.grant = grant;
}

void TestService::holdAnswers() {
  std::lock_guard lock(state_->mutex);
  state_->settings.holdAnswers = true;
}

void TestService::releaseAnswers() {
  {
    std::lock_guard lock(state_->mutex);
    state_->settings.holdAnswers = false;
  }
  state_->changed.notify_all();
}

size_t TestService::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->keys.size();
}

size_t TestService::answerCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->answers;
}

std::vector<std::string> TestService::requestedKeys() const {
  std::lock_guard lock(state_->mutex);
  return state_->keys;
}

bool TestService::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->keys.size() >= count; });
}

bool TestService::waitForAnswers(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->answers >= count; });
}

std::thread::id TestService::answerThreadId() const { return thread_.get_id(); }

}  // namespace platform::consent
