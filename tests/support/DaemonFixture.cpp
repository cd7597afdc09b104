#include "DaemonFixture.h"  // same folder: the support library has no include path of its own

namespace lxtest {

DaemonScope::DaemonScope() : DaemonScope(lxdaemon::allServices()) {}

DaemonScope::DaemonScope(std::vector<std::string> services) {
  if (directory_.path().empty()) {
    ADD_FAILURE() << "cannot make a socket directory";
    return;
  }
  std::string error;
  daemon_ = lxdaemon::StandInDaemon::start(std::move(services), &error);
  if (!daemon_) ADD_FAILURE() << "the stand-in daemon did not start: " << error;
}

DaemonScope::~DaemonScope() { finish(); }

void DaemonScope::finish() {
  if (!daemon_) return;
  auto left = daemon_->unconsumedExpectations();
  if (!left.empty()) {
    std::string list;
    for (const auto& e : left) list += "\n  " + e;
    ADD_FAILURE() << left.size() << " scripted expectation(s) never met:" << list;
  }
  daemon_->stop();
  daemon_.reset();
}

lxdaemon::ReceivedFrame DaemonScope::nextFrame(std::string_view service, std::chrono::milliseconds timeout) {
  std::string failure;
  if (auto frame = daemon_->waitForFrame(timeout, &failure, service)) return std::move(*frame);
  ADD_FAILURE() << failure;
  return {};
}

::testing::AssertionResult DaemonScope::waitForConnections(size_t count, std::string_view service,
                                                           std::chrono::milliseconds timeout) {
  std::string failure;
  if (daemon_->waitForConnectionCount(count, timeout, service, &failure)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure;
}

DaemonFixture::DaemonFixture() : DaemonFixture(lxdaemon::allServices()) {}

DaemonFixture::DaemonFixture(std::vector<std::string> services) : services_(std::move(services)) {}

void DaemonFixture::SetUp() {
  scope_.emplace(services_);
  ASSERT_TRUE(scope_->started());
}

void DaemonFixture::TearDown() { scope_.reset(); }

}  // namespace lxtest
