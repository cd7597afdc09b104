#pragma once
// Packet-logger records as the packet-logger service sends them: one HCI trace record per
// {"packet": data} event, in this layout (big-endian header, then the ACL packet):
//
//   0  4  record length (bytes after this field)       12  1  record type (2 ACL sent, 3 received)
//   4  4  timestamp, seconds                           13  2  ACL handle and flags, little-endian
//   8  4  timestamp, microseconds                      15  2  ACL data length, little-endian
//   17 4  L2CAP length and channel id, little-endian   21  .  the L2CAP payload
//
// The stand-in daemon's packet logger and the HID world write records with this one writer.
#include <cstdint>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/services/LXHarkboxClient.h>

namespace lxdaemon {

inline constexpr uint8_t kHarkboxRecordAclSent = kLXHarkboxRecordAclSent;
inline constexpr uint8_t kHarkboxRecordAclReceived = kLXHarkboxRecordAclReceived;
// The channel id of the HID interrupt channel in the stand-in's traces.
inline constexpr uint16_t kHarkboxHidInterruptCID = 0x0041;

struct HarkboxRecord {
  uint64_t timestampMics = 0;
  uint8_t type = kHarkboxRecordAclReceived;
  uint16_t handle = 0;  // the low 12 bits are the connection handle
  uint16_t channelID = kHarkboxHidInterruptCID;
  platform::Data payload;  // the L2CAP payload

  // The record's bytes.
  platform::Data bytes() const;
  // The event that carries it: {"packet": bytes}.
  platform::IpcValue event() const;
};

}  // namespace lxdaemon
