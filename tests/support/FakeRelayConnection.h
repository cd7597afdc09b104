#pragma once
// A relay connection with no far host: it records what the manager hands it and lets a test
// play the far side (answers, interruption, failure). FakeRelayFactory installs it as the
// process's relay connection factory for the life of a scope.
//
// Handlers run on the connection's dispatch queue, as the real connection's do. Every member is
// safe to call from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/core/LXRelayConnection.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>

namespace lxtest {

class FakeRelayConnection : public LXRelayConnection, public std::enable_shared_from_this<FakeRelayConnection> {
 public:
  // What activateWithCompletion answers (null: success). Set before the manager activates.
  void setActivationError(platform::Ref<platform::Error> error) { activationError_.write(std::move(error)); }
  // Called with each forwarded message, on the forwarding thread (as well as recorded).
  void setOnForward(std::function<void(const platform::IpcValue&)> onForward) {
    onForward_.write(std::move(onForward));
  }

  // ---- The far side ----
  // An answer from the far host, delivered on the dispatch queue.
  void answer(const platform::IpcValue& message);
  void interrupt();
  void fail(platform::Ref<platform::Error> error);

  // ---- What the manager did ----
  std::vector<platform::IpcValue> forwarded() const { return forwarded_.read(); }
  int activations() const {
    return state_.read([](const State& s) { return s.activations; });
  }
  bool invalidated() const {
    return state_.read([](const State& s) { return s.invalidated; });
  }
  bool hasForwardReceiveHandler() const { return static_cast<bool>(forwardReceive_.read()); }

  // ---- LXRelayConnection ----
  platform::Ref<platform::Queue> dispatchQueue() const override { return queue_.read(); }
  void setDispatchQueue(platform::Ref<platform::Queue> queue) override { queue_.write(std::move(queue)); }
  std::optional<std::string> peerDeviceIdentifier() const override { return peer_.read(); }
  void setPeerDeviceIdentifier(std::optional<std::string> id) override { peer_.write(std::move(id)); }
  std::optional<std::string> remoteDeviceIdentifier() const override { return remote_.read(); }
  void setRemoteDeviceIdentifier(std::optional<std::string> id) override { remote_.write(std::move(id)); }
  void setErrorHandler(ErrorHandler h) override { error_.write(std::move(h)); }
  Handler interruptionHandler() const override { return interruption_.read(); }
  void setInterruptionHandler(Handler h) override { interruption_.write(std::move(h)); }
  void setInvalidationHandler(Handler h) override { invalidation_.write(std::move(h)); }
  void setForwardReceiveHandler(MessageHandler h) override { forwardReceive_.write(std::move(h)); }
  void ipcForwardMessage(const platform::IpcValue& message) override;
  void activateWithCompletion(Completion completion) override;
  void invalidate() override;

 private:
  struct State {
    int activations = 0;
    bool invalidated = false;
  };
  // Runs `work` on the dispatch queue (the main queue when none is set).
  void onQueue(std::function<void()> work) const;

  platform::Guarded<platform::Ref<platform::Queue>> queue_;
  platform::Guarded<std::optional<std::string>> peer_;
  platform::Guarded<std::optional<std::string>> remote_;
  platform::Guarded<ErrorHandler> error_;
  platform::Guarded<Handler> interruption_;
  platform::Guarded<Handler> invalidation_;
  platform::Guarded<MessageHandler> forwardReceive_;
  platform::Guarded<platform::Ref<platform::Error>> activationError_;
  platform::Guarded<std::function<void(const platform::IpcValue&)>> onForward_;
  platform::Guarded<std::vector<platform::IpcValue>> forwarded_;
  platform::Guarded<State> state_;
};

// Installs a factory of FakeRelayConnection while it lives (none with `enabled` false, for the
// path where no connection can be made) and restores the one it found.
class FakeRelayFactory {
 public:
  explicit FakeRelayFactory(bool enabled = true);
  ~FakeRelayFactory();
  FakeRelayFactory(const FakeRelayFactory&) = delete;
  FakeRelayFactory& operator=(const FakeRelayFactory&) = delete;

  // The activation error of the connections made from now on (null: they activate).
  void setActivationError(platform::Ref<platform::Error> error) { activationError_->write(std::move(error)); }
  // The connections made so far, in order.
  std::vector<std::shared_ptr<FakeRelayConnection>> made() const { return made_->read(); }
  std::shared_ptr<FakeRelayConnection> last() const;

 private:
  std::shared_ptr<platform::Guarded<std::vector<std::shared_ptr<FakeRelayConnection>>>> made_;
  std::shared_ptr<platform::Guarded<platform::Ref<platform::Error>>> activationError_ =
      std::make_shared<platform::Guarded<platform::Ref<platform::Error>>>();
  LXRelayConnectionFactory previous_;
};

}  // namespace lxtest
