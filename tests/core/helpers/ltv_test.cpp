#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXLTV.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::Ref;

namespace {

std::string hex(const Data& d) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i) out += ' ';
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

struct IntegerCase {
  bool isSigned;
  int64_t sValue;
  uint64_t uValue;
  const char* encoded;
};

IntegerCase S(int64_t v, const char* e) { return {true, v, 0, e}; }
IntegerCase U(uint64_t v, const char* e) { return {false, 0, v, e}; }

}  // namespace

TEST(LTV8Append, IntegersUseTheFewestBytesAndReadBack) {
  const std::vector<IntegerCase> cases = {
      U(0x1234, "03 07 34 12"),
      U(0, "02 07 00"),
      U(0xFF, "02 07 FF"),
      U(0x100, "03 07 00 01"),
      U(0xFFFFFF, "04 07 FF FF FF"),
      U(0x1000000, "05 07 00 00 00 01"),
      U(0x100000000, "06 07 00 00 00 00 01"),
      U(std::numeric_limits<uint64_t>::max(), "09 07 FF FF FF FF FF FF FF FF"),
      S(-1, "02 07 FF"),
      S(0, "02 07 00"),
      S(127, "02 07 7F"),
      S(128, "03 07 80 00"),
      S(-128, "02 07 80"),
      S(-129, "03 07 7F FF"),
      S(32767, "03 07 FF 7F"),
      S(-32769, "04 07 FF 7F FF"),
      S(8388607, "04 07 FF FF 7F"),
      S(-8388608, "04 07 00 00 80"),
      S(0x800000, "05 07 00 00 80 00"),
      S(std::numeric_limits<int64_t>::max(), "09 07 FF FF FF FF FF FF FF 7F"),
      S(std::numeric_limits<int64_t>::min(), "09 07 00 00 00 00 00 00 00 80"),
  };
  for (const IntegerCase& c : cases) {
    Data d;
    if (c.isSigned) {
      appendLXLTVTypeSint64(d, 7, c.sValue);
    } else {
      appendLXLTVTypeUint64(d, 7, c.uValue);
    }
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(hex(d), c.encoded);
    int32_t status = 12345;
    if (c.isSigned) {
      EXPECT_EQ(LXLTV8GetSInt64(d.data(), d.data() + d.size(), 7, &status), c.sValue);
    } else {
      EXPECT_EQ(LXLTV8GetUInt64(d.data(), d.data() + d.size(), 7, &status), c.uValue);
    }
    EXPECT_EQ(status, 0);
  }
}

TEST(LTV8Append, SignedRoundTripAtEveryWidthBoundary) {
  for (int bytes = 1; bytes <= 8; ++bytes) {
    const int64_t hi = bytes == 8 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (8 * bytes - 1)) - 1;
    const int64_t lo = bytes == 8 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (8 * bytes - 1));
    for (int64_t v : {hi, lo}) {
      Data d;
      appendLXLTVTypeSint64(d, 1, v);
      ASSERT_EQ(d.size(), static_cast<size_t>(2 + bytes)) << v;
      EXPECT_EQ(LXLTV8GetSInt64(d.data(), d.data() + d.size(), 1), v);
    }
    if (bytes < 8) {
      Data d;
      appendLXLTVTypeSint64(d, 1, hi + 1);
      EXPECT_EQ(d.size(), static_cast<size_t>(3 + bytes)) << hi + 1;
    }
  }
}

TEST(LTV8Append, RawValues) {
  Data d = {0xAA};
  Ref<platform::Error> error;
  const std::vector<uint8_t> max(254, 0x5C);
  ASSERT_TRUE(appendLXLTVType(d, 3, max.data(), max.size(), &error));
  EXPECT_FALSE(error);
  ASSERT_EQ(d.size(), 1u + 2u + 254u);
  EXPECT_EQ(d[1], 0xFF);
  EXPECT_EQ(d[2], 3);

  // An empty value, with or without a pointer, is the two bytes [1][type].
  Data empty;
  EXPECT_TRUE(appendLXLTVType(empty, 9, "", 0));
  EXPECT_TRUE(appendLXLTVType(empty, 9, nullptr, 0));
  EXPECT_EQ(hex(empty), "01 09 01 09");
}

TEST(LTV8Append, FailuresLeaveTheBufferUnchanged) {
  struct Case {
    const void* bytes;
    uint64_t length;
    int64_t code;
    const char* message;
  };
  const std::vector<uint8_t> big(300, 1);
  const Case cases[] = {
      {big.data(), 255, -6743, "LTV length too big: 255 > 0xFE"},
      {big.data(), uint64_t{1} << 40, -6743, "LTV length too big: 1099511627776 > 0xFE"},
      {nullptr, 3, -6705, "LTV bytes missing for length 3"},
  };
  for (const Case& c : cases) {
    Data d = {0x01, 0x02};
    Ref<platform::Error> error;
    EXPECT_FALSE(appendLXLTVType(d, 7, c.bytes, c.length, &error));
    EXPECT_EQ(hex(d), "01 02");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(tolvane::errorMessage(error), c.message);
    // Without an error out-parameter the call still fails cleanly.
    EXPECT_FALSE(appendLXLTVType(d, 7, c.bytes, c.length));
    EXPECT_EQ(d.size(), 2u);
  }
}

TEST(LTV8Read, StatusCodes) {
  struct Case {
    Data bytes;
    uint8_t type;
    int32_t withType;  // LXLTV8GetWithType
    int32_t integer;   // the integer readers
  };
  const std::vector<Case> cases = {
      {{}, 7, -6765, -6765},
      {{0x02, 0x07, 0x05}, 9, -6727, -6727},
      {{0x02, 0x07, 0x05}, 7, 0, 0},
      {{0x03, 0x07, 0x05}, 7, -6750, -6750},
      {{0x00, 0x07}, 7, -6742, -6742},
      {{0x01}, 7, -6750, -6750},
      {{0x01, 0x07}, 7, 0, -6743},  // no value bytes
      {{0x0A, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7, 0, -6743},  // nine value bytes
      // The walk stops at the first broken item, even when a later one would match.
      {{0x02, 0x01, 0xAA, 0x05, 0x02, 0xBB}, 2, -6750, -6750},
      {{0x02, 0x01, 0xAA, 0x00, 0x02, 0xBB}, 2, -6742, -6742},
      // ... and finds an item before it.
      {{0x02, 0x01, 0xAA, 0x05, 0x02, 0xBB}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.bytes) + " type " + std::to_string(c.type));
    const uint8_t* start = c.bytes.data();
    const uint8_t* end = start + c.bytes.size();
    EXPECT_EQ(LXLTV8GetWithType(start, end, c.type, nullptr, nullptr), c.withType);
    int32_t status = 1;
    const int64_t s = LXLTV8GetSInt64(start, end, c.type, &status);
    EXPECT_EQ(status, c.integer);
    status = 1;
    const uint64_t u = LXLTV8GetUInt64(start, end, c.type, &status);
    EXPECT_EQ(status, c.integer);
    if (c.integer != 0) {
      EXPECT_EQ(s, 0);
      EXPECT_EQ(u, 0u);
    }
  }
}

TEST(LTV8Read, FindsTheFirstItemOfTheType) {
  const Data d = {0x02, 0x01, 0xAA, 0x03, 0x02, 0xBB, 0xCC, 0x02, 0x02, 0xDD, 0x01, 0x03};
  const uint8_t* end = d.data() + d.size();
  const uint8_t* value = nullptr;
  size_t length = 0;
  ASSERT_EQ(LXLTV8GetWithType(d.data(), end, 2, &value, &length), 0);
  EXPECT_EQ(value, d.data() + 5);
  EXPECT_EQ(length, 2u);
  ASSERT_EQ(LXLTV8GetWithType(d.data(), end, 3, &value, &length), 0);
  EXPECT_EQ(value, end);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(LXLTV8GetUInt64(d.data(), end, 2), 0xCCBBu);
  // Sign extension by the signed reader only.
  EXPECT_EQ(LXLTV8GetSInt64(d.data(), end, 1), -86);
  EXPECT_EQ(LXLTV8GetUInt64(d.data(), end, 1), 0xAAu);
}

TEST(LTV8Read, GetNextWalksItemByItem) {
  const Data d = {0x02, 0x01, 0xAA, 0x01, 0x05, 0x03, 0x02, 0xBB, 0xCC};
  const uint8_t* p = d.data();
  const uint8_t* end = p + d.size();
  std::vector<std::pair<uint8_t, size_t>> seen;
  while (p != end) {
    uint8_t type = 0;
    const uint8_t* value = nullptr;
    size_t length = 99;
    const uint8_t* next = nullptr;
    ASSERT_EQ(LXLTV8GetNext(p, end, &type, &value, &length, &next), 0);
    EXPECT_EQ(value, p + 2);
    seen.emplace_back(type, length);
    p = next;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, size_t>>{{1, 1}, {5, 0}, {2, 2}}));

  uint8_t type = 0;
  EXPECT_EQ(LXLTV8GetNext(d.data(), end, &type, nullptr, nullptr), 0);  // next omitted
  EXPECT_EQ(type, 1);
  EXPECT_EQ(LXLTV8GetNext(end, end, &type, nullptr, nullptr), -6765);
  EXPECT_EQ(LXLTV8GetNext(end, d.data(), &type, nullptr, nullptr), -6705);
  EXPECT_EQ(LXLTV8GetWithType(end, d.data(), 1, nullptr, nullptr), -6705);
}
