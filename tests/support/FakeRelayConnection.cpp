#include "tests/support/FakeRelayConnection.h"

#include <utility>

namespace lxtest {

void FakeRelayConnection::onQueue(std::function<void()> work) const {
  platform::Ref<platform::Queue> queue = queue_.read();
  (queue ? queue : platform::Queue::main())->async(std::move(work));
}

void FakeRelayConnection::answer(const platform::IpcValue& message) {
  onQueue([self = shared_from_this(), message] {
    if (auto handler = self->forwardReceive_.read()) handler(message);
  });
}

void FakeRelayConnection::interrupt() {
  onQueue([self = shared_from_this()] {
    if (auto handler = self->interruption_.read()) handler();
  });
}

void FakeRelayConnection::fail(platform::Ref<platform::Error> error) {
  onQueue([self = shared_from_this(), error] {
    if (auto handler = self->error_.read()) handler(error);
  });
}

void FakeRelayConnection::ipcForwardMessage(const platform::IpcValue& message) {
  forwarded_.update([&](std::vector<platform::IpcValue>& list) { list.push_back(message); });
  if (auto onForward = onForward_.read()) onForward(message);
}

void FakeRelayConnection::activateWithCompletion(Completion completion) {
  state_.update([](State& s) { ++s.activations; });
  platform::Ref<platform::Error> error = activationError_.read();
  onQueue([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

void FakeRelayConnection::invalidate() {
  const bool first = state_.update([](State& s) { return !std::exchange(s.invalidated, true); });
  if (!first) return;
  // The handlers go once invalidation is complete, as the real connection's do.
  onQueue([self = shared_from_this()] {
    Handler invalidated = self->invalidation_.exchange(nullptr);
    self->error_.write(nullptr);
    self->interruption_.write(nullptr);
    self->forwardReceive_.write(nullptr);
    if (invalidated) invalidated();
  });
}

FakeRelayFactory::FakeRelayFactory(bool enabled)
    : made_(std::make_shared<platform::Guarded<std::vector<std::shared_ptr<FakeRelayConnection>>>>()) {
  LXRelayConnectionFactory factory;
  if (enabled)
    factory = [made = made_, error = activationError_]() -> platform::Ref<LXRelayConnection> {
      auto cnx = std::make_shared<FakeRelayConnection>();
      cnx->setActivationError(error->read());
      made->update([&](auto& list) { list.push_back(cnx); });
      return cnx;
    };
  previous_ = LXSetRelayConnectionFactory(std::move(factory));
}

FakeRelayFactory::~FakeRelayFactory() { LXSetRelayConnectionFactory(std::move(previous_)); }

std::shared_ptr<FakeRelayConnection> FakeRelayFactory::last() const {
  auto list = made();
  return list.empty() ? nullptr : list.back();
}

}  // namespace lxtest
