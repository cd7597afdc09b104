#include "daemon/HarkboxRecord.h"

#include <luxwire/services/LXHarkboxClient.h>

namespace lxdaemon {

namespace {

void putBE32(platform::Data& d, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(v >> shift));
}
void putLE16(platform::Data& d, uint16_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

platform::Data HarkboxRecord::bytes() const {
  const uint16_t l2capLength = static_cast<uint16_t>(payload.size());
  const uint16_t aclLength = static_cast<uint16_t>(l2capLength + 4);
  platform::Data d;
  d.reserve(21 + payload.size());
  putBE32(d, static_cast<uint32_t>(8 + 1 + 4 + aclLength));
  putBE32(d, static_cast<uint32_t>(timestampMics / 1000000));
  putBE32(d, static_cast<uint32_t>(timestampMics % 1000000));
  d.push_back(type);
  putLE16(d, handle);
  putLE16(d, aclLength);
  putLE16(d, l2capLength);
  putLE16(d, channelID);
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

platform::IpcValue HarkboxRecord::event() const {
  platform::IpcValue e = platform::IpcValue::makeDictionary();
  e.set(kLXHarkboxKeyPacket, platform::IpcValue::data(bytes()));
  return e;
}

}  // namespace lxdaemon
