#pragma once
// LXATTRequest: one read, or one run of joined writes, that a remote central sent to the local
// attribute database. The peripheral manager makes it for its delegate and keeps none after
// the delegate call; the caller answers it with respondToRequest(request, result), from any
// thread, and may set the value of a read first.
//
// It holds its central and its characteristic strongly. The value and the characteristic are
// guarded; the flag is atomic.
#include <atomic>
#include <cstdint>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>

class LXCentral;
class LXCharacteristic;

class LX_EXPORT LXATTRequest : public platform::Object {
 public:
  // No value, ignoreResponse NO. `transactionID` is the daemon's number, carried back as is.
  static platform::Ref<LXATTRequest> initWithCentral(const platform::Ref<LXCentral>& central,
                                                     const platform::Ref<LXCharacteristic>& characteristic,
                                                     uint64_t offset, const platform::Value& transactionID);

  const platform::Ref<LXCentral>& central() const { return central_; }
  platform::Ref<LXCharacteristic> characteristic() const;
  void setCharacteristic(const platform::Ref<LXCharacteristic>& characteristic);
  uint64_t offset() const { return offset_; }
  const platform::Value& transactionID() const { return transactionID_; }
  // Bytes or nil. Setting keeps a copy (a value that is not bytes is kept as nil).
  platform::Value value() const;
  void setValue(const platform::Value& value);
  bool ignoreResponse() const { return ignoreResponse_.load(); }
  void setIgnoreResponse(bool ignore) { ignoreResponse_.store(ignore); }

  // offset + the length of the value; the offset itself when there is no value.
  uint64_t endOffset() const;
  // The value becomes a copy of `bytes` when there is none yet, else `bytes` are appended.
  void appendValueData(const platform::Data& bytes);

  std::string className() const override { return "LXATTRequest"; }
  // "<LXATTRequest: 0x... Central = ..., Characteristic = ..., Offset = 0, Value = <...>>"
  std::string description() const override;

 private:
  LXATTRequest(const platform::Ref<LXCentral>& central, const platform::Ref<LXCharacteristic>& characteristic,
               uint64_t offset, const platform::Value& transactionID);

  const platform::Ref<LXCentral> central_;
  const uint64_t offset_;
  const platform::Value transactionID_;
  std::atomic<bool> ignoreResponse_{false};
  platform::Guarded<platform::Ref<LXCharacteristic>> characteristic_;
  platform::Guarded<platform::Value> value_;  // bytes or nil
};
