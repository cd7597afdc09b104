#pragma once
// A server object standing in for the daemon's in direct mode: it accepts every activation
// and assertion and confirms invalidation at once, recording each call.
#include <memory>
#include <string>

#include <luxwire/services/LXController.h>
#include "services/LXControllerServer.h"
#include "tests/support/Wait.h"

namespace lxtest {

class FakeControllerServer : public LXDaemonServer, public LXControllerServer {
 public:
  // Records "server activate <assertion flags>" and "server invalidate".
  explicit FakeControllerServer(std::shared_ptr<EventRecorder<std::string>> events) : events_(std::move(events)) {}
  void activateLXController(const platform::Ref<LXController>& c, LXControllerServer::Completion completion) override {
    events_->add("server activate " + std::to_string(c->assertionFlags()));
    completion(nullptr);
  }
  void invalidateLXController(const platform::Ref<LXController>&, std::function<void()> completion) override {
    events_->add("server invalidate");
    completion();
  }

 private:
  std::shared_ptr<EventRecorder<std::string>> events_;
};

}  // namespace lxtest
