#include <luxwire/core/LXLTV.h>

#include <luxwire/core/LXError.h>
#include <luxwire/tolvane/TolvaneError.h>

#include <functional>
#include <optional>

#include "tolvane/ByteReader.h"

namespace {

using Span = std::span<const uint8_t>;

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

// The range [start, end) as a span; false for a start past the end.
bool rangeOf(const uint8_t* start, const uint8_t* end, Span& out) {
  if (start == end) {
    out = Span();
    return true;
  }
  if (!start || !end || std::less<const uint8_t*>{}(end, start)) return false;
  out = Span(start, static_cast<size_t>(end - start));
  return true;
}

// One item off the front of the reader.
int32_t readItem(tolvane::ByteReader& reader, uint8_t* outType, Span* outValue) {
  const std::optional<uint8_t> length = reader.u8();
  if (!length) return tolvane::kTolvaneUnderrunErr;
  if (reader.remaining() < *length) return tolvane::kTolvaneUnderrunErr;
  if (*length == 0) return tolvane::kTolvaneMalformedErr;
  const uint8_t type = *reader.u8();
  const Span value = *reader.bytes(*length - 1u);
  if (outType) *outType = type;
  if (outValue) *outValue = value;
  return 0;
}

// Integer item of `type`: its value bytes assembled little-endian, with their count.
int32_t findInteger(Span bytes, uint8_t type, uint64_t& bits, size_t& count) {
  Span value;
  const int32_t status = LXLTV8GetWithType(bytes, type, &value);
  if (status != 0) return status;
  if (value.empty() || value.size() > 8) return tolvane::kTolvaneSizeErr;
  bits = 0;
  for (size_t i = 0; i < value.size(); ++i) bits |= static_cast<uint64_t>(value[i]) << (8 * i);
  count = value.size();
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

int32_t LXLTV8GetNext(Span bytes, uint8_t* outType, Span* outValue, Span* outNext) {
  if (bytes.empty()) return tolvane::kTolvaneEmptyErr;
  tolvane::ByteReader reader(bytes);
  const int32_t status = readItem(reader, outType, outValue);
  if (status == 0 && outNext) *outNext = reader.rest();
  return status;
}

int32_t LXLTV8GetWithType(Span bytes, uint8_t type, Span* outValue) {
  if (bytes.empty()) return tolvane::kTolvaneEmptyErr;
  tolvane::ByteReader reader(bytes);
  while (!reader.empty()) {
    uint8_t itemType = 0;
    Span value;
    const int32_t status = readItem(reader, &itemType, &value);
    if (status != 0) return status;
    if (itemType == type) {
      if (outValue) *outValue = value;
      return 0;
    }
  }
  return tolvane::kTolvaneNotFoundErr;
}

int64_t LXLTV8GetSInt64(Span bytes, uint8_t type, int32_t* outStatus) {
  uint64_t bits = 0;
  size_t count = 0;
  const int32_t status = findInteger(bytes, type, bits, count);
  if (outStatus) *outStatus = status;
  if (status != 0) return 0;
  if (count < 8) {
    const uint64_t sign = uint64_t{1} << (8 * count - 1);
    if (bits & sign) bits |= ~((sign << 1) - 1);
  }
  return static_cast<int64_t>(bits);
}

uint64_t LXLTV8GetUInt64(Span bytes, uint8_t type, int32_t* outStatus) {
  uint64_t bits = 0;
  size_t count = 0;
  const int32_t status = findInteger(bytes, type, bits, count);
  if (outStatus) *outStatus = status;
  return status == 0 ? bits : 0;
}

// Pointer-pair forms.

int32_t LXLTV8GetNext(const uint8_t* start, const uint8_t* end, uint8_t* outType, const uint8_t** outValue,
                      size_t* outValueLength, const uint8_t** outNext) {
  Span bytes;
  if (!rangeOf(start, end, bytes)) return tolvane::kTolvaneParamErr;
  Span value, next;
  const int32_t status = LXLTV8GetNext(bytes, outType, &value, &next);
  if (status != 0) return status;
  if (outValue) *outValue = value.data();
  if (outValueLength) *outValueLength = value.size();
  if (outNext) *outNext = start + (bytes.size() - next.size());
  return 0;
}

int32_t LXLTV8GetWithType(const uint8_t* start, const uint8_t* end, uint8_t type, const uint8_t** outValue,
                          size_t* outValueLength) {
  Span bytes;
  if (!rangeOf(start, end, bytes)) return tolvane::kTolvaneParamErr;
  Span value;
  const int32_t status = LXLTV8GetWithType(bytes, type, &value);
  if (status != 0) return status;
  if (outValue) *outValue = start + (value.data() - bytes.data());
  if (outValueLength) *outValueLength = value.size();
  return 0;
}

int64_t LXLTV8GetSInt64(const uint8_t* start, const uint8_t* end, uint8_t type, int32_t* outStatus) {
  Span bytes;
  if (!rangeOf(start, end, bytes)) {
    if (outStatus) *outStatus = tolvane::kTolvaneParamErr;
    return 0;
  }
  return LXLTV8GetSInt64(bytes, type, outStatus);
}

uint64_t LXLTV8GetUInt64(const uint8_t* start, const uint8_t* end, uint8_t type, int32_t* outStatus) {
  Span bytes;
  if (!rangeOf(start, end, bytes)) {
    if (outStatus) *outStatus = tolvane::kTolvaneParamErr;
    return 0;
  }
  return LXLTV8GetUInt64(bytes, type, outStatus);
}
