// Frame decoding: the input is a byte stream as a socket would deliver it; its
// first byte says how many descriptors (0-4) arrived with it. Every frame that
// decodes is encoded again and must decode to an equal value, and is read as a
// manager message the way the daemon link reads one: decoded straight into object-side
// values, which must match decoding into IPC values and converting them. The raw input is
// also decoded straight as one body, which must succeed whenever the IPC decoder takes it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXManagerFrame.h>
#include "platform/ipc/IpcFrameReader.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"

using platform::IpcFrameReader;
using platform::IpcValue;
using platform::IpcWire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<int> fds;
  for (int i = 0; i < data[0] % 5; ++i) fds.push_back(::fcntl(devNull, F_DUPFD_CLOEXEC, 0));
  ++data;
  --size;

  {
    std::span<const uint8_t> whole(data, size);
    IpcValue asIpc;
    platform::Value::Dictionary asObject;
    std::vector<IpcValue> none;
    const bool ipc = IpcWire::decodeValue(whole, {}, asIpc) && asIpc.isDictionary();
    const bool object = LXIpcDecodeObDictionary(whole, none, asObject);
    if (ipc && !object) abort();
  }

  IpcFrameReader reader;
  // Deliver in two reads so the reassembly across reads is exercised too.
  size_t split = size / 3;
  reader.feed(std::span<const uint8_t>(data, split), std::move(fds));
  reader.feed(std::span<const uint8_t>(data + split, size - split));

  for (;;) {
    IpcFrameReader::Frame frame;
    std::string error;
    auto result = reader.next(frame, &error);
    if (result != IpcFrameReader::Result::Frame) break;
    (void)frame.body.description();
    (void)LXManagerFrame::msgId(frame.body);
    (void)LXManagerFrame::args(frame.body).description();

    std::vector<uint8_t> bytes;
    std::vector<IpcValue> outFds;
    if (!IpcWire::encodeFrame(frame.header.type, frame.header.id, frame.body, bytes, outFds, &error)) abort();
    IpcWire::Header header;
    if (!IpcWire::decodeHeader(bytes.data(), header, &error)) abort();
    if (header.fdCount != outFds.size() || header.bodyLength + IpcWire::kHeaderSize != bytes.size()) abort();
    IpcValue again;
    std::span<const uint8_t> body(bytes.data() + IpcWire::kHeaderSize, header.bodyLength);
    if (!IpcWire::decodeValue(body, outFds, again, &error)) abort();
    if (!(again == frame.body)) abort();

    std::vector<IpcValue> objectFds = outFds;
    platform::Value::Dictionary direct;
    if (!LXIpcDecodeObDictionary(body, objectFds, direct, &error)) abort();
    // Descriptors become duplicates of their own on either road, so only frames without
    // them compare (by their text, which NaN keeps equal).
    if (outFds.empty() && platform::Value(direct).description() !=
                              platform::Value(LXIpcCreateObDictionaryWithIpcDictionary(frame.body)).description())
      abort();
  }
  return 0;
}
