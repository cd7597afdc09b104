#pragma once
// The manager message frame, the one form every manager message takes in both directions:
// an IPC dictionary {"kLXMsgId": id as a signed 64-bit integer (0 to 65535), "kLXMsgArgs":
// argument dictionary}, with "kLXMsgArgs" left out when the sender gives no arguments.
//
// LXManagerFrame builds and reads it: the daemon link, the stand-in daemon's worlds, the test
// fixtures and the benchmarks all go through it, so the frame's rules live here once.
#include <cstdint>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Value.h>

// Frame keys.
inline constexpr const char* kLXMsgId = "kLXMsgId";
inline constexpr const char* kLXMsgArgs = "kLXMsgArgs";

class LX_EXPORT LXManagerFrame {
 public:
  LXManagerFrame() = delete;

  // The frame of `msgId`: "kLXMsgArgs" holds `args` converted to IPC form when it is a
  // dictionary (an empty one included) and is left out when it is nil. Arguments that do not
  // convert throw platform::Exception("Invalid Object", ...).
  static platform::IpcValue make(uint16_t msgId, const platform::Value& args = platform::Value());

  // The identifier: the low 16 bits of the signed 64-bit "kLXMsgId"; 0 when it is absent or
  // not a signed integer.
  static uint16_t msgId(const platform::IpcValue& frame);
  // "kLXMsgArgs" as it travels; null when the frame has none.
  static const platform::IpcValue* ipcArgs(const platform::IpcValue& frame);
  // The arguments on the object side; nil when the frame has none.
  static platform::Value args(const platform::IpcValue& frame);
  // The arguments on the object side; empty when the frame has none.
  static platform::Value::Dictionary argsDictionary(const platform::IpcValue& frame);

  // The same reads of a frame decoded straight into object-side values: the identifier when
  // "kLXMsgId" is a signed integer (else 0), and the arguments moved out of `frame` (nil when
  // it has none, an empty dictionary when they are no dictionary).
  static uint16_t msgId(const platform::Value::Dictionary& frame);
  static platform::Value takeArgs(platform::Value::Dictionary& frame);

  // The object-side frame that wraps a message inside another one's arguments (the debug
  // message 215): {kLXMsgId: id, kLXMsgArgs: the arguments, an empty dictionary when nil}.
  static platform::Value::Dictionary wrapped(uint16_t msgId, const platform::Value& args);
};
