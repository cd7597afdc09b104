#include <luxwire/core/LXManagerFrame.h>

#include <utility>

#include "core/LXIpcValueConversion.h"

using platform::IpcValue;
using platform::Value;

IpcValue LXManagerFrame::make(uint16_t msgId, const Value& args) {
  IpcValue frame = IpcValue::makeDictionary();
  frame.set(kLXMsgId, IpcValue::int64(msgId));
  if (const Value::Dictionary* dict = args.dictionary())
    frame.set(kLXMsgArgs, LXIpcCreateIPCDictionaryWithObDictionary(*dict));
  return frame;
}

uint16_t LXManagerFrame::msgId(const IpcValue& frame) {
  // The id travels in a 64-bit integer; only its low 16 bits name a message.
  return static_cast<uint16_t>(frame[kLXMsgId].asInt64().value_or(0));
}

const IpcValue* LXManagerFrame::ipcArgs(const IpcValue& frame) { return frame.get(kLXMsgArgs); }

Value LXManagerFrame::args(const IpcValue& frame) {
  const IpcValue* ipc = ipcArgs(frame);
  return ipc ? Value(LXIpcCreateObDictionaryWithIpcDictionary(*ipc)) : Value();
}

Value::Dictionary LXManagerFrame::argsDictionary(const IpcValue& frame) {
  const IpcValue* ipc = ipcArgs(frame);
  return ipc ? LXIpcCreateObDictionaryWithIpcDictionary(*ipc) : Value::Dictionary{};
}

uint16_t LXManagerFrame::msgId(const Value::Dictionary& frame) {
  auto it = frame.find(kLXMsgId);
  if (it == frame.end() || it->second.numberKind() != Value::NumberKind::Signed) return 0;
  return static_cast<uint16_t>(it->second.number()->i);
}

Value LXManagerFrame::takeArgs(Value::Dictionary& frame) {
  auto it = frame.find(kLXMsgArgs);
  if (it == frame.end()) return Value();
  Value args = std::exchange(it->second, Value());
  return args.dictionary() ? args : Value(Value::Dictionary{});
}

Value::Dictionary LXManagerFrame::wrapped(uint16_t msgId, const Value& args) {
  const Value::Dictionary* inner = args.dictionary();
  return Value::Dictionary{{kLXMsgId, Value(msgId)}, {kLXMsgArgs, Value(inner ? *inner : Value::Dictionary{})}};
}
