#include <luxwire/platform/consent/Consent.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/Wait.h"

namespace consent = platform::consent;
using namespace std::chrono_literals;

namespace {

using lxtest::kDeadline;

struct Answer {
  bool granted;
  std::thread::id thread;
};

// Requests access and returns a future of the answer and the thread it came on.
std::future<Answer> request(consent::Service& service) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  service.requestAccess(consent::kServiceBluetooth, [promise](bool granted) {
    promise->set_value({granted, std::this_thread::get_id()});
  });
  return future;
}

TEST(Consent, AbsentUnlessInstalledAndInstallationsNest) {
  EXPECT_EQ(consent::service(), nullptr);
  auto a = consent::TestService::make();
  auto b = consent::TestService::make();
  {
    consent::Installation outer(a);
    EXPECT_EQ(consent::service(), a);
    {
      consent::Installation inner(b);
      EXPECT_EQ(consent::service(), b);
    }
    EXPECT_EQ(consent::service(), a);
  }
  EXPECT_EQ(consent::service(), nullptr);
}

TEST(Consent, PreflightAndRestrictionAnswerAsSet) {
  for (auto preflight : {consent::Preflight::Granted, consent::Preflight::Denied, consent::Preflight::NotDetermined})
    for (bool restricted : {false, true}) {
      auto service = consent::TestService::make({.preflight = preflight, .restricted = restricted});
      consent::Installation installed(service);
      EXPECT_EQ(consent::service()->preflight(consent::kServiceBluetooth), preflight);
      EXPECT_EQ(consent::service()->isRestricted(consent::kServiceBluetooth), restricted);
    }
  auto service = consent::TestService::make();
  service->setPreflight(consent::Preflight::Denied);
  service->setRestricted(true);
  EXPECT_EQ(service->preflight(consent::kServiceBluetooth), consent::Preflight::Denied);
  EXPECT_TRUE(service->isRestricted(consent::kServiceBluetooth));
  EXPECT_EQ(service->requestCount(), 0u) << "a preflight asks nothing";
}

TEST(Consent, RequestsAreAnsweredOnTheServicesOwnThread) {
  for (bool grant : {true, false}) {
    auto service = consent::TestService::make({.grant = grant});
    auto answer = request(*service);
    ASSERT_TRUE(lxtest::waitForFuture(answer, "the answer"));
    Answer a = answer.get();
    EXPECT_EQ(a.granted, grant);
    EXPECT_NE(a.thread, std::this_thread::get_id());
    EXPECT_EQ(a.thread, service->answerThreadId());
    ASSERT_TRUE(service->waitForAnswers(1, kDeadline));
    EXPECT_EQ(service->requestCount(), 1u);
    EXPECT_EQ(service->requestedKeys(), std::vector<std::string>{"BluetoothAlways"});
  }
}

TEST(Consent, HeldAnswersWaitForReleaseAndTakeTheAnswerThenSet) {
  auto service = consent::TestService::make({.grant = true, .holdAnswers = true});
  auto first = request(*service);
  auto second = request(*service);
  ASSERT_TRUE(service->waitForRequests(2, kDeadline));
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(service->answerCount(), 0u);

  service->setGrant(false);
  service->releaseAnswers();
  ASSERT_TRUE(lxtest::waitForFuture(first, "the first answer"));
  ASSERT_TRUE(lxtest::waitForFuture(second, "the second answer"));
  EXPECT_FALSE(first.get().granted);
  EXPECT_FALSE(second.get().granted);
  ASSERT_TRUE(service->waitForAnswers(2, kDeadline));
  EXPECT_EQ(service->requestCount(), 2u);
}

TEST(Consent, EveryRequestIsAnsweredEvenWhenTheServiceGoes) {
  auto service = consent::TestService::make({.grant = true, .holdAnswers = true});
  auto held = request(*service);
  service.reset();  // answers what was still held, then ends its thread
  ASSERT_TRUE(lxtest::waitForFuture(held, "the held answer"));
  EXPECT_TRUE(held.get().granted);
}

TEST(Consent, LastReferenceMayGoInsideACompletion) {
  auto service = consent::TestService::make();
  std::promise<void> callerDropped, done;
  auto dropped = callerDropped.get_future();
  auto finished = done.get_future();
  // Once the caller has let go, the completion owns the only reference: the service
  // is destroyed on its own answer thread, inside the completion.
  service->requestAccess(consent::kServiceBluetooth, [keep = service, &dropped, &done](bool) mutable {
    dropped.wait();
    keep.reset();
    done.set_value();
  });
  service.reset();
  callerDropped.set_value();
  ASSERT_TRUE(lxtest::waitForFuture(finished, "the finished request"));
}

}  // namespace
