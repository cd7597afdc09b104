#pragma once
// Conversion between the object side of manager messages (platform::Value trees) and IPC
// values, both ways. The daemon link applies it to the arguments of every message it sends
// and receives, and the relay to the messages it forwards.
//
// Outgoing (object -> IPC): floating numbers become doubles, every other number (booleans
// included) a signed 64-bit integer; strings, data, platform UUIDs, arrays, dictionaries and
// the null object keep their kind; an LXUUID goes as its data form (2, 4 or 16 bytes). Any
// other value (nil, another object) throws platform::Exception("Invalid Object",
// "Object <description> is invalid"), so the send that was converting sends nothing.
//
// Incoming (IPC -> object): integers, booleans, doubles, data, UUIDs, arrays and dictionaries
// keep their kind; a string that is not valid UTF-8 becomes ""; a file descriptor becomes an
// LXIpcFileDescriptor owning a duplicate; any other kind (null, dates, errors) gives nil and
// is logged "Unknown IPC type: %p". Containers leave out entries that give nil, and entries
// whose key is not valid UTF-8.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>

// A descriptor received from the daemon: a number naming a private duplicate that this object
// owns. The duplicate is closed with the object unless a channel takes it over with take().
class LXIpcFileDescriptor : public platform::Object {
 public:
  // Takes `fd` over.
  static platform::Ref<LXIpcFileDescriptor> adopt(int fd);
  ~LXIpcFileDescriptor() override;

  // The descriptor while still owned here, else -1.
  int fd() const { return fd_.load(); }
  // Hands the descriptor over to the caller (once); -1 when it was already taken.
  int take() { return fd_.exchange(-1); }

  std::string className() const override { return "LXIpcFileDescriptor"; }
  // The descriptor number, as the number it stands for would print.
  std::string description() const override;

 private:
  explicit LXIpcFileDescriptor(int fd) : fd_(fd) {}
  std::atomic<int> fd_;
};

// Takes over the descriptor a received message carries under a key (the value an incoming
// file descriptor converted into); -1 when the value holds none or it was taken already.
int LXIpcTakeFileDescriptor(const platform::Value& value);

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): the rule incoming
// strings are held to.
bool LXIpcIsValidUTF8(const std::string& s);

platform::IpcValue LXIpcCreateIPCObjectWithObObject(const platform::Value& object);
platform::IpcValue LXIpcCreateIPCDictionaryWithObDictionary(const platform::Value::Dictionary& dictionary);
platform::IpcValue LXIpcCreateIPCArrayWithObArray(const platform::Value::Array& array);

// Nil when the value converts to no object.
platform::Value LXIpcCreateObObjectWithIpcObject(const platform::IpcValue& value);
// An empty dictionary / array when the value is not of that kind.
platform::Value::Dictionary LXIpcCreateObDictionaryWithIpcDictionary(const platform::IpcValue& dictionary);
platform::Value::Array LXIpcCreateObArrayWithIpcArray(const platform::IpcValue& array);

// Decodes an encoded dictionary (a frame's body and its descriptors) straight into the object
// side, by the incoming rules above: the same result as decoding it into an IPC value and
// converting that, without the IPC tree. False with a text when the bytes are malformed (by
// the wire's rules) or not a dictionary.
bool LXIpcDecodeObDictionary(std::span<const uint8_t> body, std::vector<platform::IpcValue>& fds,
                             platform::Value::Dictionary& out, std::string* error = nullptr);
