#pragma once
// The wire codec of IPC values: a frame is a fixed 20-byte header followed by
// one encoded value; descriptors travel beside the frame with SCM_RIGHTS.
// docs/IPC-WIRE.md describes the bytes and the limits.
//
// Decoding bounds every length, count and nesting depth against the limits
// below and the bytes actually present, and fails with an error text on any
// malformed input; it never reads outside the given buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <luxwire/platform/ipc/IpcValue.h>

namespace platform {

// A payload a frame refers to instead of copying it: its `size` bytes at `data` belong on
// the wire right after byte `at` of the frame's own encoding. `keep` holds them alive.
struct IpcWireSlice {
  size_t at = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  IpcValue keep;
};

class IpcWire {
 public:
  enum class FrameType : uint8_t {
    Message = 1,  // no reply expected
    Request = 2,  // the peer answers with one Reply carrying the same id
    Reply = 3,    // answers the Request whose id it carries
  };

  struct Header {
    FrameType type = FrameType::Message;
    uint32_t bodyLength = 0;
    uint32_t fdCount = 0;
    uint64_t id = 0;
  };

  static constexpr size_t kHeaderSize = 20;
  static constexpr uint8_t kMagic0 = 'L';
  static constexpr uint8_t kMagic1 = 'W';
  static constexpr uint8_t kVersion = 1;

  // Limits; both sides enforce them.
  static constexpr uint32_t kMaxBodyLength = 32u << 20;  // 32 MiB: a 16 MiB payload fits
  static constexpr uint32_t kMaxFds = 64;                // descriptors per frame
  static constexpr uint32_t kMaxDepth = 64;              // nested containers
  static constexpr uint32_t kMaxValues = 1u << 20;       // values per frame
  static constexpr uint32_t kMaxKeyLength = 65535;       // bytes of one dictionary key

  // Value tags.
  enum Tag : uint8_t {
    kTagNull = 0x01,
    kTagFalse = 0x02,
    kTagTrue = 0x03,
    kTagInt64 = 0x04,
    kTagUInt64 = 0x05,
    kTagDouble = 0x06,
    kTagString = 0x07,
    kTagData = 0x08,
    kTagUuid = 0x09,
    kTagArray = 0x0A,
    kTagDictionary = 0x0B,
    kTagFd = 0x0C,
    kTagDate = 0x0D,
    kTagError = 0x0E,
  };

  // Appends the encoding of `value` to `out`; each descriptor it holds is appended to
  // `fds` (kept open by the copies) in encoding order. Fails on a none value anywhere,
  // or when a limit would be exceeded; `out` and `fds` then hold partial output.
  static bool encodeValue(const IpcValue& value, std::vector<uint8_t>& out, std::vector<IpcValue>& fds,
                          std::string* error = nullptr);

  // Appends a whole frame (header and body) to `out`. The body of a frame is a dictionary;
  // any other value fails.
  static bool encodeFrame(FrameType type, uint64_t id, const IpcValue& body, std::vector<uint8_t>& out,
                          std::vector<IpcValue>& fds, std::string* error = nullptr);

  using Slice = IpcWireSlice;
  // As encodeFrame, but with `slices` given, every string or data payload of at least
  // `sliceThreshold` bytes is appended to `slices` (in encoding order, `at` counted in
  // `out`) instead of being copied: the frame is `out` with each slice inserted at its
  // place. The header counts the slices' bytes.
  static bool encodeFrameSliced(FrameType type, uint64_t id, const IpcValue& body, std::vector<uint8_t>& out,
                                std::vector<IpcValue>& fds, std::vector<Slice>* slices, size_t sliceThreshold,
                                std::string* error = nullptr);

  static void writeHeader(const Header& header, uint8_t* out);
  // Reads kHeaderSize bytes; fails on a wrong magic or version, an unknown type, a
  // length or descriptor count over the limits, or a request whose id is 0.
  static bool decodeHeader(const uint8_t* bytes, Header& out, std::string* error = nullptr);

  // Decodes one value that must fill `body` exactly. `fds` are the frame's descriptors
  // in order; every one must be claimed by the body, and any not taken into `out`
  // are closed when the call returns.
  static bool decodeValue(std::span<const uint8_t> body, std::vector<IpcValue> fds, IpcValue& out,
                          std::string* error = nullptr);
};

}  // namespace platform
