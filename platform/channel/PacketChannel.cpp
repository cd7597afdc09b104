#include "platform/channel/PacketChannel.h"

#include <mutex>

namespace platform {

namespace {

std::mutex gProviderMutex;
std::shared_ptr<PacketChannelProvider> gProvider;  // null: the default, which opens nothing

std::shared_ptr<PacketChannelProvider> currentProvider() {
  std::lock_guard lock(gProviderMutex);
  return gProvider;
}

}  // namespace

void setPacketChannelProvider(std::shared_ptr<PacketChannelProvider> provider) {
  std::shared_ptr<PacketChannelProvider> old;  // released after the unlock
  std::lock_guard lock(gProviderMutex);
  old = std::exchange(gProvider, std::move(provider));
}

PacketChannel PacketChannel::open(const Uuid& uuid, const PacketChannelOptions& options) {
  PacketChannel channel;
  auto provider = currentProvider();
  if (!provider) return channel;
  if (PacketChannelProvider::Handle handle = provider->open(uuid, options)) {
    channel.provider_ = std::move(provider);
    channel.handle_ = handle;
  }
  return channel;
}

PacketChannel& PacketChannel::operator=(PacketChannel&& other) noexcept {
  if (this != &other) {
    close();
    provider_ = std::move(other.provider_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void PacketChannel::close() {
  PacketChannelProvider::Handle handle = std::exchange(handle_, nullptr);
  auto provider = std::move(provider_);
  provider_.reset();
  if (handle && provider) provider->close(handle);
}

}  // namespace platform
