/*
 * Opens packet channels through a replaceable provider and closes each one through the provider
 * that opened it. Opening reads the installed provider once; on success the channel keeps a shared
 * reference beside the handle, so a replacement cannot destroy that provider while the handle
 * still needs closing.
 */
#include <luxwire/platform/channel/PacketChannel.h>

#include <luxwire/platform/thread/Guarded.h>

namespace platform {

namespace {

// Null: the default, which opens nothing.
Guarded<std::shared_ptr<PacketChannelProvider>>& provider() {
  static Guarded<std::shared_ptr<PacketChannelProvider>> installed;
  return installed;
}

}  // namespace

void setPacketChannelProvider(std::shared_ptr<PacketChannelProvider> installed) {
  provider().write(std::move(installed));
}

PacketChannel PacketChannel::open(const Uuid& uuid, const PacketChannelOptions& options) {
  PacketChannel channel;
  std::shared_ptr<PacketChannelProvider> current = provider().read();
  if (!current) return channel;
  if (PacketChannelProvider::Handle handle = current->open(uuid, options)) {
    channel.provider_ = std::move(current);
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

// Both fields are emptied before the provider is called, so a second close finds nulls and does
// nothing.
void PacketChannel::close() {
  PacketChannelProvider::Handle handle = std::exchange(handle_, nullptr);
  std::shared_ptr<PacketChannelProvider> owner = std::exchange(provider_, nullptr);
  if (handle && owner) owner->close(handle);
}

}  // namespace platform
