#pragma once
// LXScalablePipe: one data pipe a remote device opened on an endpoint of a scalable pipe
// manager. It describes the connection (peer, endpoint name, type, priority, reliability, the
// connection layer's versions and features on both ends) and owns the data path the daemon
// handed over: a socket wrapped in an input and an output stream, or a kernel packet channel.
// The library moves no pipe data; the caller opens, schedules, reads and writes the streams.
//
// Ownership: the pipe keeps its manager alive until the manager orphans it; the manager's
// table holds pipes weakly, so a pipe lives as long as its callers keep it. At release it
// closes both streams (a stream a caller still holds then fails every call), then the
// descriptor, then the channel.
//
// Threads: every property is set once at creation and may be read from any thread.
#include <cstdint>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/platform/channel/PacketChannel.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/stream/ByteStream.h>
#include <luxwire/platform/thread/Guarded.h>

class LXScalablePipeManager;

class LX_EXPORT LXScalablePipe : public platform::Object {
 public:
  // The pipe a pipe-connected message describes, or null (with an error log, the descriptor
  // it carried closed) when the info names no device: a pipe without a peer is never made.
  static platform::Ref<LXScalablePipe> initWithPipeManager(const platform::Ref<LXScalablePipeManager>& manager,
                                                           const platform::Value::Dictionary& info);
  ~LXScalablePipe() override;

  // Drops the pipe's reference to its manager; the data path stays open until release.
  void setOrphan();
  // The manager until the pipe is orphaned, then null.
  platform::Ref<LXScalablePipeManager> manager() const;

  const platform::Ref<LXPeer>& peer() const { return peer_; }
  const platform::Ref<LXPeer>& central() const { return peer_; }
  const std::string& name() const { return name_; }
  int64_t type() const { return type_; }
  int64_t priority() const { return priority_; }
  bool reliablePipe() const { return reliablePipe_; }
  int64_t peerType() const { return peerType_; }
  uint8_t peerCLVersion() const { return peerCLVersion_; }
  uint32_t peerCLFeatures() const { return peerCLFeatures_; }
  uint8_t localCLVersion() const { return localCLVersion_; }
  uint32_t localCLFeatures() const { return localCLFeatures_; }
  // Streams over the pipe's socket; null for a pipe without one. Neither opened nor scheduled.
  const platform::Ref<platform::InputStream>& input() const { return input_; }
  const platform::Ref<platform::OutputStream>& output() const { return output_; }
  // The open packet channel's opaque handle, or null.
  platform::PacketChannelProvider::Handle channel() const { return channel_.handle(); }
  // The socket descriptor the pipe owns, or -1 for none.
  int socket() const { return socket_; }

  // "client", "server", else "peer-to-peer".
  static const char* typeName(int64_t type);
  // "low", "medium", "high", else "isochronous".
  static const char* priorityName(int64_t priority);

  std::string className() const override { return "LXScalablePipe"; }
  std::string description() const override;

 private:
  LXScalablePipe() = default;
  void _openDataPath(const platform::Value& socketValue);

  platform::Guarded<platform::Ref<LXScalablePipeManager>> manager_;

  platform::Ref<LXPeer> peer_;
  std::string name_;
  int64_t type_ = 0;
  int64_t priority_ = 0;
  bool reliablePipe_ = false;
  int64_t peerType_ = 0;
  uint8_t peerCLVersion_ = 0;
  uint32_t peerCLFeatures_ = 0;
  uint8_t localCLVersion_ = 0;
  uint32_t localCLFeatures_ = 0;
  int socket_ = -1;
  platform::Ref<platform::InputStream> input_;
  platform::Ref<platform::OutputStream> output_;
  platform::PacketChannel channel_;
};
