#pragma once
// The privacy-consent service. There is none on this platform: `service()` is
// null and callers take their "service absent" path. Tests install a
// `TestService` to make it present with chosen answers.
//
// A service answers an access request exactly once, on a thread of its own
// (never the caller's thread, never a work queue).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Ref.h>

namespace platform::consent {

// The service key of Bluetooth access.
inline constexpr std::string_view kServiceBluetooth = "BluetoothAlways";

// What a preflight check answers, asking the user nothing.
enum class Preflight { Granted, Denied, NotDetermined };

class LX_EXPORT Service {
 public:
  virtual ~Service() = default;
  virtual Preflight preflight(std::string_view serviceKey) = 0;
  // Whether access to the service is restricted (by policy, beyond the user's choice).
  virtual bool isRestricted(std::string_view serviceKey) = 0;
  // Asks for access; `completion` runs once, on the service's own thread.
  virtual void requestAccess(std::string_view serviceKey, std::function<void(bool granted)> completion) = 0;
};

// The installed service, or null when the service is absent.
LX_EXPORT Ref<Service> service();

// Installs a service while it lives; the one installed before comes back after.
// Nest them last-in, first-out.
class LX_EXPORT Installation {
 public:
  explicit Installation(Ref<Service> service);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

 private:
  Ref<Service> previous_;
};

// A scriptable service for tests. Answers come from one answer thread owned by the
// service. While answers are held, requests wait until `releaseAnswers()`; the
// answer given is the `grant` setting at the time it is delivered. Requests still
// waiting when the service goes are answered then, so every request gets its answer.
class LX_EXPORT TestService : public Service {
 public:
  struct Settings {
    Preflight preflight = Preflight::NotDetermined;
    bool restricted = false;
    bool grant = true;
    bool holdAnswers = false;
  };
  static Ref<TestService> make(Settings settings);
  static Ref<TestService> make() { return make(Settings{}); }
  ~TestService() override;

  Preflight preflight(std::string_view serviceKey) override;
  bool isRestricted(std::string_view serviceKey) override;
  void requestAccess(std::string_view serviceKey, std::function<void(bool granted)> completion) override;

  void setPreflight(Preflight answer);
  void setRestricted(bool restricted);
  void setGrant(bool grant);
  // Holds the answers of requests from now on (and of those not yet answered).
  void holdAnswers();
  // Lets every held answer go, and the ones after it.
  void releaseAnswers();

  // Requests made so far, and answers delivered (their completions have returned).
  size_t requestCount() const;
  size_t answerCount() const;
  // The service keys requests named, in order.
  std::vector<std::string> requestedKeys() const;
  // Wait until at least `count` requests were made / answers delivered; false at the deadline.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  bool waitForAnswers(size_t count, std::chrono::milliseconds timeout) const;
  // The id of the answer thread.
  std::thread::id answerThreadId() const;

 private:
  explicit TestService(Settings settings);

  // Shared with the answer thread, so that the thread may outlive the service when
  // the last reference goes inside a completion.
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform::consent
