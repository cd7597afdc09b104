#include <luxwire/core/LXLTV.h>

#include <luxwire/core/LXError.h>
#include <luxwire/tolvane/TolvaneError.h>

namespace {

void appendItem(platform::Data& data, uint8_t type, const uint8_t* bytes, size_t length) {
  data.reserve(data.size() + 2 + length);
  data.push_back(static_cast<uint8_t>(length + 1));
  data.push_back(type);
  data.insert(data.end(), bytes, bytes + length);
}

void appendInteger(platform::Data& data, uint8_t type, uint64_t bits, size_t length) {
  uint8_t buf[8];
  for (size_t i = 0; i < length; ++i) buf[i] = static_cast<uint8_t>(bits >> (8 * i));
  appendItem(data, type, buf, length);
}

// Pointers are compared as addresses so that a start past the end is well defined.
bool beyond(const uint8_t* p, const uint8_t* end) {
  return reinterpret_cast<uintptr_t>(p) > reinterpret_cast<uintptr_t>(end);
}

// One step of the walk: decodes the item at p (p strictly before end).
int32_t decodeAt(const uint8_t* p, const uint8_t* end, uint8_t* outType, const uint8_t** outValue,
                 size_t* outValueLength, const uint8_t** outNext) {
  const size_t length = *p;
  const size_t following = static_cast<size_t>(end - p) - 1;
  if (following < length) return tolvane::kTolvaneUnderrunErr;
  if (length == 0) return tolvane::kTolvaneMalformedErr;
  if (outType) *outType = p[1];
  if (outValue) *outValue = p + 2;
  if (outValueLength) *outValueLength = length - 1;
  if (outNext) *outNext = p + 1 + length;
  return 0;
}

// Integer item of `type`: its value bytes assembled little-endian, with their count.
int32_t findInteger(const uint8_t* start, const uint8_t* end, uint8_t type, uint64_t& bits, size_t& count) {
  const uint8_t* value = nullptr;
  size_t length = 0;
  const int32_t status = LXLTV8GetWithType(start, end, type, &value, &length);
  if (status != 0) return status;
  if (length < 1 || length > 8) return tolvane::kTolvaneSizeErr;
  bits = 0;
  for (size_t i = 0; i < length; ++i) bits |= static_cast<uint64_t>(value[i]) << (8 * i);
  count = length;
  return 0;
}

}  // namespace

bool appendLXLTVType(platform::Data& data, uint8_t type, const void* bytes, uint64_t length,
                     platform::Ref<platform::Error>* error) {
  if (length > kLXLTV8MaxValueLength) {
    if (error) *error = LXErrorF(tolvane::kTolvaneSizeErr, "LTV length too big: %zu > 0xFE", length);
    return false;
  }
  if (!bytes && length != 0) {
    if (error) *error = LXErrorF(tolvane::kTolvaneParamErr, "LTV bytes missing for length %zu", length);
    return false;
  }
  appendItem(data, type, static_cast<const uint8_t*>(bytes), static_cast<size_t>(length));
  return true;
}

void appendLXLTVTypeSint64(platform::Data& data, uint8_t type, int64_t value) {
  size_t length = 1;
  // Fits in n bytes when the bits above the n-byte sign bit are all copies of it.
  while (length < 8) {
    const int64_t rest = value >> (8 * length - 1);
    if (rest == 0 || rest == -1) break;
    ++length;
  }
  appendInteger(data, type, static_cast<uint64_t>(value), length);
}

void appendLXLTVTypeUint64(platform::Data& data, uint8_t type, uint64_t value) {
  size_t length = 1;
  while (length < 8 && (value >> (8 * length)) != 0) ++length;
  appendInteger(data, type, value, length);
}

int32_t LXLTV8GetNext(const uint8_t* start, const uint8_t* end, uint8_t* outType, const uint8_t** outValue,
                      size_t* outValueLength, const uint8_t** outNext) {
  if (start == end) return tolvane::kTolvaneEmptyErr;
  if (beyond(start, end)) return tolvane::kTolvaneParamErr;
  return decodeAt(start, end, outType, outValue, outValueLength, outNext);
}

int32_t LXLTV8GetWithType(const uint8_t* start, const uint8_t* end, uint8_t type, const uint8_t** outValue,
                          size_t* outValueLength) {
  if (start == end) return tolvane::kTolvaneEmptyErr;
  const uint8_t* p = start;
  for (;;) {
    if (p == end) return tolvane::kTolvaneNotFoundErr;
    if (beyond(p, end)) return tolvane::kTolvaneParamErr;
    uint8_t itemType = 0;
    const uint8_t* value = nullptr;
    size_t length = 0;
    const uint8_t* next = nullptr;
    const int32_t status = decodeAt(p, end, &itemType, &value, &length, &next);
    if (status != 0) return status;
    if (itemType == type) {
      if (outValue) *outValue = value;
      if (outValueLength) *outValueLength = length;
      return 0;
    }
    p = next;
  }
}

int64_t LXLTV8GetSInt64(const uint8_t* start, const uint8_t* end, uint8_t type, int32_t* outStatus) {
  uint64_t bits = 0;
  size_t count = 0;
  const int32_t status = findInteger(start, end, type, bits, count);
  if (outStatus) *outStatus = status;
  if (status != 0) return 0;
  if (count < 8) {
    const uint64_t sign = uint64_t{1} << (8 * count - 1);
    if (bits & sign) bits |= ~((sign << 1) - 1);
  }
  return static_cast<int64_t>(bits);
}

uint64_t LXLTV8GetUInt64(const uint8_t* start, const uint8_t* end, uint8_t type, int32_t* outStatus) {
  uint64_t bits = 0;
  size_t count = 0;
  const int32_t status = findInteger(start, end, type, bits, count);
  if (outStatus) *outStatus = status;
  return status == 0 ? bits : 0;
}
