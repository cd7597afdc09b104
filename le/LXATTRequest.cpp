#include "le/LXATTRequest.h"

#include "le/LXCentral.h"
#include "le/LXCharacteristic.h"
#include "platform/format/Format.h"

using platform::Ref;
using platform::Value;

LXATTRequest::LXATTRequest(const Ref<LXCentral>& central, const Ref<LXCharacteristic>& characteristic,
                           uint64_t offset, const Value& transactionID)
    : central_(central), offset_(offset), transactionID_(transactionID), characteristic_(characteristic) {}

Ref<LXATTRequest> LXATTRequest::initWithCentral(const Ref<LXCentral>& central,
                                                const Ref<LXCharacteristic>& characteristic, uint64_t offset,
                                                const Value& transactionID) {
  return Ref<LXATTRequest>(new LXATTRequest(central, characteristic, offset, transactionID));
}

Ref<LXCharacteristic> LXATTRequest::characteristic() const {
  std::lock_guard lock(mutex_);
  return characteristic_;
}

void LXATTRequest::setCharacteristic(const Ref<LXCharacteristic>& characteristic) {
  Ref<LXCharacteristic> old = characteristic;
  std::lock_guard lock(mutex_);
  characteristic_.swap(old);
}

Value LXATTRequest::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void LXATTRequest::setValue(const Value& value) {
  // Values are immutable, so sharing the caller's bytes is the copy.
  Value kept = value.data() ? value : Value();
  std::lock_guard lock(mutex_);
  value_ = std::move(kept);
}

uint64_t LXATTRequest::endOffset() const {
  std::lock_guard lock(mutex_);
  const platform::Data* bytes = value_.data();
  return offset_ + (bytes ? bytes->size() : 0);
}

void LXATTRequest::appendValueData(const platform::Data& bytes) {
  std::lock_guard lock(mutex_);
  if (const platform::Data* have = value_.data()) {
    platform::Data joined;
    joined.reserve(have->size() + bytes.size());
    joined.insert(joined.end(), have->begin(), have->end());
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    value_ = Value(std::move(joined));
  } else {
    value_ = Value(bytes);
  }
}

std::string LXATTRequest::description() const {
  return platform::format("<%@: %p Central = %@, Characteristic = %@, Offset = %lu, Value = %@>", className(), this,
                          central_, characteristic(), static_cast<unsigned long>(offset_), value());
}
