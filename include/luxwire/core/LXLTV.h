#pragma once
// LTV8 items: [length L = 1 + n][type][n value bytes], n from 0 to 254.
//
// Writers append items to a byte buffer; readers walk a byte range [start, end)
// and hand out pointers into it (nothing is copied). Integer values are
// little-endian in the fewest bytes that hold them: by magnitude for unsigned
// values, as two's-complement numbers for signed ones. Readers accept integer
// items of 1 to 8 value bytes and widen them to 64 bits.
//
// Reader status codes are plain signed 32-bit numbers, 0 for success, else one of the named
// status codes (tolvane/TolvaneError.h):
//   kTolvaneEmptyErr      start equals end
//   kTolvaneParamErr      read position past the end
//   kTolvaneUnderrunErr   item runs past the end of the range
//   kTolvaneMalformedErr  item with length byte 0
//   kTolvaneNotFoundErr   no item of the wanted type
//   kTolvaneSizeErr       integer item not 1 to 8 bytes
#include <cstddef>
#include <cstdint>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/tolvane/TolvaneError.h>

// The longest value one item can hold.
inline constexpr uint64_t kLXLTV8MaxValueLength = 0xFE;

// Appends [length + 1][type][bytes]. Fails with an LXErrorDomain error and leaves `data`
// unchanged when the length is 255 or more (kTolvaneSizeErr), or when `bytes` is null
// with a non-zero length (kTolvaneParamErr).
LX_EXPORT bool appendLXLTVType(platform::Data& data, uint8_t type, const void* bytes, uint64_t length,
                     platform::Ref<platform::Error>* error = nullptr);
// Appends the value in the fewest two's-complement bytes (1 for -128 to 127, and so on).
LX_EXPORT void appendLXLTVTypeSint64(platform::Data& data, uint8_t type, int64_t value);
// Appends the value in the fewest bytes (1 for values below 0x100, and so on).
LX_EXPORT void appendLXLTVTypeUint64(platform::Data& data, uint8_t type, uint64_t value);

// Decodes the item at `start`: its type, a pointer to its value and the value's length,
// and where the next item starts. Every out-parameter may be null.
LX_EXPORT int32_t LXLTV8GetNext(const uint8_t* start, const uint8_t* end, uint8_t* outType, const uint8_t** outValue,
                      size_t* outValueLength, const uint8_t** outNext = nullptr);
// The first item of `type` in the range. Both out-parameters may be null.
LX_EXPORT int32_t LXLTV8GetWithType(const uint8_t* start, const uint8_t* end, uint8_t type, const uint8_t** outValue,
                          size_t* outValueLength);
// The first item of `type` as an integer, sign-extended or zero-extended; 0 on failure.
// The status (0 on success) goes to `outStatus` when given.
LX_EXPORT int64_t LXLTV8GetSInt64(const uint8_t* start, const uint8_t* end, uint8_t type, int32_t* outStatus = nullptr);
LX_EXPORT uint64_t LXLTV8GetUInt64(const uint8_t* start, const uint8_t* end, uint8_t type, int32_t* outStatus = nullptr);
