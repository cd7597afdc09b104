#include <luxwire/le/LXATTRequest.h>

#include <luxwire/le/LXCentral.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/platform/format/Format.h>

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

Ref<LXCharacteristic> LXATTRequest::characteristic() const { return characteristic_.read(); }

void LXATTRequest::setCharacteristic(const Ref<LXCharacteristic>& characteristic) {
  characteristic_.write(characteristic);
}

Value LXATTRequest::value() const { return value_.read(); }

void LXATTRequest::setValue(const Value& value) {
  // Values are immutable, so sharing the caller's bytes is the copy.
  value_.write(value.data() ? value : Value());
}

uint64_t LXATTRequest::endOffset() const {
  return offset_ + value_.read([](const Value& v) { return v.data() ? v.data()->size() : size_t{0}; });
}

void LXATTRequest::appendValueData(const platform::Data& bytes) {
  value_.update([&](Value& value) {
    const platform::Data* have = value.data();
    if (!have) {
      value = Value(bytes);
      return;
    }
    platform::Data joined;
    joined.reserve(have->size() + bytes.size());
    joined.insert(joined.end(), have->begin(), have->end());
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    value = Value(std::move(joined));
  });
}

std::string LXATTRequest::description() const {
  return platform::format("<%@: %p Central = %@, Characteristic = %@, Offset = %lu, Value = %@>", className(), this,
                          central_, characteristic(), static_cast<unsigned long>(offset_), value());
}
