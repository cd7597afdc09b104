#include "services/LXConnectionRelay.h"

using platform::Ref;

namespace {

Ref<LXDevice> deviceWithIdentifier(std::optional<std::string> identifier) {
  Ref<LXDevice> device = LXDevice::init();
  device->setIdentifier(std::move(identifier));
  return device;
}

std::optional<std::string> identifierOf(const Ref<LXDevice>& device) {
  return device ? device->identifier() : std::nullopt;
}

}  // namespace

Ref<LXConnectionRelay> LXConnectionRelay::make() { return std::make_shared<LXConnectionRelay>(LXConnection::init()); }

LXConnectionRelay::LXConnectionRelay(Ref<LXConnection> connection) : connection_(std::move(connection)) {}

Ref<platform::Queue> LXConnectionRelay::dispatchQueue() const { return connection_->dispatchQueue(); }

void LXConnectionRelay::setDispatchQueue(Ref<platform::Queue> queue) {
  connection_->setDispatchQueue(std::move(queue));
}

std::optional<std::string> LXConnectionRelay::peerDeviceIdentifier() const {
  return identifierOf(connection_->peerDevice());
}

void LXConnectionRelay::setPeerDeviceIdentifier(std::optional<std::string> identifier) {
  connection_->setPeerDevice(deviceWithIdentifier(std::move(identifier)));
}

std::optional<std::string> LXConnectionRelay::remoteDeviceIdentifier() const {
  return identifierOf(connection_->remoteDevice());
}

void LXConnectionRelay::setRemoteDeviceIdentifier(std::optional<std::string> identifier) {
  connection_->setRemoteDevice(deviceWithIdentifier(std::move(identifier)));
}

void LXConnectionRelay::setErrorHandler(ErrorHandler handler) { connection_->setErrorHandler(std::move(handler)); }

LXRelayConnection::Handler LXConnectionRelay::interruptionHandler() const { return connection_->interruptionHandler(); }

void LXConnectionRelay::setInterruptionHandler(Handler handler) {
  connection_->setInterruptionHandler(std::move(handler));
}

void LXConnectionRelay::setInvalidationHandler(Handler handler) {
  connection_->setInvalidationHandler(std::move(handler));
}

void LXConnectionRelay::setForwardReceiveHandler(MessageHandler handler) {
  connection_->setIpcForwardMessageReceiveHandler(std::move(handler));
}

void LXConnectionRelay::ipcForwardMessage(const platform::IpcValue& message) {
  connection_->ipcForwardMessage(message);
}

void LXConnectionRelay::activateWithCompletion(Completion completion) {
  connection_->activateWithCompletion(std::move(completion));
}

void LXConnectionRelay::invalidate() { connection_->invalidate(); }

bool LXInstallConnectionRelayFactory() {
  LXSetRelayConnectionFactory([]() -> Ref<LXRelayConnection> { return LXConnectionRelay::make(); });
  return true;
}
