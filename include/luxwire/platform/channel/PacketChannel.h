#pragma once
// Kernel packet channels, as the daemon names them by UUID. This platform has none: the
// default provider opens nothing, and a process (a test) may install its own. A channel is
// opaque to the library; the owner of a PacketChannel closes it by releasing or closing it,
// through the provider that opened it.
//
// Every function may be called from any thread.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Uuid.h>

namespace platform {

// How to open a channel: the port, whether every ring is mapped, and channel attributes set
// before the open (attribute number, value).
struct LX_EXPORT PacketChannelOptions {
  uint32_t port = 0;
  bool allRings = true;
  std::vector<std::pair<uint32_t, uint64_t>> attributes;
};

class LX_EXPORT PacketChannelProvider {
 public:
  using Handle = void*;
  virtual ~PacketChannelProvider() = default;
  // The open channel, or null when it cannot be opened.
  virtual Handle open(const Uuid& uuid, const PacketChannelOptions& options) = 0;
  // Called once for every handle open() returned.
  virtual void close(Handle handle) = 0;
};

// Null restores the default, which opens nothing. Channels already open keep the provider
// that opened them.
LX_EXPORT void setPacketChannelProvider(std::shared_ptr<PacketChannelProvider> provider);

// One open channel; closed once, by close() or on destruction.
class LX_EXPORT PacketChannel {
 public:
  // The channel the current provider opens, or an empty one.
  static PacketChannel open(const Uuid& uuid, const PacketChannelOptions& options);

  PacketChannel() = default;
  PacketChannel(PacketChannel&& other) noexcept { *this = std::move(other); }
  PacketChannel& operator=(PacketChannel&& other) noexcept;
  PacketChannel(const PacketChannel&) = delete;
  PacketChannel& operator=(const PacketChannel&) = delete;
  ~PacketChannel() { close(); }

  void close();
  PacketChannelProvider::Handle handle() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  std::shared_ptr<PacketChannelProvider> provider_;
  PacketChannelProvider::Handle handle_ = nullptr;
};

}  // namespace platform
