// Vendor payload streams and model texts: the input is read both ways. A stream that decodes
// re-encodes to a stream that decodes to the same items; any text gives a product id without
// a fault, and a nonzero id is one the product table knows.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <luxwire/core/LXProductInfo.h>
#include <luxwire/core/LXUtil.h>
#include <luxwire/platform/log/Log.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::log::setSink([](const platform::log::Record&) {});
    return true;
  }();
  (void)quiet;
  const platform::Data stream(data, data + size);
  if (auto payload = LXUtil::decodeVantorPayloadByteStream(stream)) {
    const auto again = LXUtil::decodeVantorPayloadByteStream(LXUtil::encodeVantorPayloadByteStream(*payload));
    if (!again || *again != *payload) std::abort();
  }
  const uint32_t id = LXProductIDFromObString(std::string(reinterpret_cast<const char*>(data), size));
  if (id != 0 && std::string(LXProductIDToString(id)) == "?") std::abort();
  return 0;
}
