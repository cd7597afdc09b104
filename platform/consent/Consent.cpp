#include <luxwire/platform/consent/Consent.h>
#include <luxwire/platform/thread/Guarded.h>

#include <condition_variable>
#include <deque>
#include <utility>

namespace platform::consent {

namespace {

using Installed = Guarded<Ref<Service>>;

Installed& installed() {
  static auto* i = new Installed;  // never destroyed: lookups may run during exit
  return *i;
}

}  // namespace

Ref<Service> service() {
  return installed().read();
}

Installation::Installation(Ref<Service> service) {
  previous_ = installed().exchange(std::move(service));
}

Installation::~Installation() {
  // The installed service may be the last reference to it; it goes here, outside the lock.
  installed().write(std::move(previous_));
}

struct TestService::State {
  platform::Mutex mutex;
  std::condition_variable changed;
  Settings settings LX_GUARDED_BY(mutex);
  std::deque<std::function<void(bool)>> pending LX_GUARDED_BY(mutex);
  std::vector<std::string> keys LX_GUARDED_BY(mutex);
  size_t answers LX_GUARDED_BY(mutex) = 0;
  bool stopping LX_GUARDED_BY(mutex) = false;

  // The answer thread: delivers pending answers in order, unless they are held;
  // once the service goes it delivers whatever is left and ends.
  void run() {
    platform::UniqueLock lock(mutex);
    for (;;) {
      while (!stopping && (pending.empty() || settings.holdAnswers)) changed.wait(lock.native());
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
  {
    platform::MutexLock lock(state_->mutex);
    state_->settings = settings;
  }
  thread_ = std::thread([state = state_] { state->run(); });
}

Ref<TestService> TestService::make(Settings settings) { return Ref<TestService>(new TestService(settings)); }

TestService::~TestService() {
  {
    platform::MutexLock lock(state_->mutex);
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
  platform::MutexLock lock(state_->mutex);
  return state_->settings.preflight;
}

bool TestService::isRestricted(std::string_view) {
  platform::MutexLock lock(state_->mutex);
  return state_->settings.restricted;
}

void TestService::requestAccess(std::string_view serviceKey, std::function<void(bool granted)> completion) {
  // The answer may drop the last reference to this service before this returns.
  auto state = state_;
  {
    platform::MutexLock lock(state->mutex);
    state->keys.emplace_back(serviceKey);
    // A request without a completion still counts, and its answer still goes out.
    state->pending.push_back(completion ? std::move(completion) : [](bool) {});
  }
  state->changed.notify_all();
}

void TestService::setPreflight(Preflight answer) {
  platform::MutexLock lock(state_->mutex);
  state_->settings.preflight = answer;
}

void TestService::setRestricted(bool restricted) {
  platform::MutexLock lock(state_->mutex);
  state_->settings.restricted = restricted;
}

void TestService::setGrant(bool grant) {
  platform::MutexLock lock(state_->mutex);
  state_->settings.grant = grant;
}

void TestService::holdAnswers() {
  platform::MutexLock lock(state_->mutex);
  state_->settings.holdAnswers = true;
}

void TestService::releaseAnswers() {
  {
    platform::MutexLock lock(state_->mutex);
    state_->settings.holdAnswers = false;
  }
  state_->changed.notify_all();
}

size_t TestService::requestCount() const {
  platform::MutexLock lock(state_->mutex);
  return state_->keys.size();
}

size_t TestService::answerCount() const {
  platform::MutexLock lock(state_->mutex);
  return state_->answers;
}

std::vector<std::string> TestService::requestedKeys() const {
  platform::MutexLock lock(state_->mutex);
  return state_->keys;
}

bool TestService::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  platform::UniqueLock lock(state_->mutex);
  return platform::waitFor(state_->changed, lock, timeout,
                           [&]() LX_REQUIRES(state_->mutex) { return state_->keys.size() >= count; });
}

bool TestService::waitForAnswers(size_t count, std::chrono::milliseconds timeout) const {
  platform::UniqueLock lock(state_->mutex);
  return platform::waitFor(state_->changed, lock, timeout,
                           [&]() LX_REQUIRES(state_->mutex) { return state_->answers >= count; });
}

std::thread::id TestService::answerThreadId() const { return thread_.get_id(); }

}  // namespace platform::consent
