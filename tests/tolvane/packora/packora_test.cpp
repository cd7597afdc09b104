// Packora encoding and its decoder on hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tolvane/Packora.h"
#include <luxwire/tolvane/TolvaneError.h>

namespace {

using platform::Data;
using platform::Value;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a refused
// encode the test is marked failed, but the caller goes on with whatever out holds.
Data encode(const Value& v) {
  Data out;
  EXPECT_EQ(tolvane::packoraEncode(v, out), tolvane::kTolvaneNoErr);
  return out;
}

// Keeps the status and drops the decoded value. No limits are passed, so the decoder's defaults
// apply. Flags are a plain integer, so a test can pass values that have no named constant.
int32_t decodeStatus(const Data& bytes, uint32_t flags = tolvane::kPackoraFlagsNone) {
  Value out;
  return tolvane::packoraDecode(bytes.data(), bytes.size(), flags, out);
}

TEST(Packora, RoundTripsPlainTrees) {
  // The empty byte string, empty array, empty dictionary and null must stay distinct after
  // decoding. The smallest int64 is written as a subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal.
  const Value token(Value::Dictionary{
      {"3", Value(uint64_t{0x12345678})},
      {"neg", Value(int64_t{-9223372036854775807 - 1})},
      {"f", Value(0.1)},
      {"b", Value(false)},
      {"s", Value("peer")},
      {"d", Value(Data{0, 0xff, 7})},
      {"e", Value(Data())},
      {"n", Value::null()},
      {"a", Value(Value::Array{Value(1), Value(Value::Array{}), Value(Value::Dictionary{})})},
  });
  const Data bytes = encode(token);
  int32_t status = -1;
  Value back = tolvane::packoraDecodeData(bytes, tolvane::kPackoraFlagMutableContainers, &status);
  EXPECT_EQ(status, tolvane::kTolvaneNoErr);
  EXPECT_EQ(back, token) << back.description();
  EXPECT_EQ(encode(back), bytes) << "the encoding is deterministic";

  // A UUID travels as its 16 bytes.
  platform::Uuid::Bytes u{};
  u[0] = 0xAB;
  Value uuidBack = tolvane::packoraDecodeData(encode(Value(platform::Uuid(u))), 0);
  ASSERT_TRUE(uuidBack.data());
  EXPECT_EQ(*uuidBack.data(), Data(u.begin(), u.end()));
}

TEST(Packora, RefusesWhatHasNoForm) {
  struct Obj : platform::Object {};
  Data out;
  // A default-constructed Value is refused, while Value::null() has a form and passes the round
  // trip above.
  EXPECT_EQ(tolvane::packoraEncode(Value(), out), tolvane::kTolvaneUnsupportedErr);
  // The object sits inside an array, so the refusal of an element must become the status of the
  // whole call.
  EXPECT_EQ(tolvane::packoraEncode(Value(Value::Array{Value(std::make_shared<Obj>())}), out),
            tolvane::kTolvaneUnsupportedErr);
  // The encoder writes what the decoder takes: containers 32 deep, not 33.
  const uint32_t maxDepth = tolvane::PackoraLimits().maxDepth;
  Value deep(1);
  // Each pass wraps the previous value once, so the integer ends up inside maxDepth arrays and is
  // not itself counted as a level.
  for (uint32_t i = 0; i < maxDepth; ++i) deep = Value(Value::Array{deep});
  EXPECT_EQ(tolvane::packoraEncode(deep, out), tolvane::kTolvaneNoErr);
  EXPECT_EQ(decodeStatus(out), tolvane::kTolvaneNoErr);
  EXPECT_EQ(tolvane::packoraEncode(Value(Value::Array{deep}), out), tolvane::kTolvaneLimitErr);
  Value deepDict(1);
  // With <= the loop runs maxDepth + 1 times and ends one level past the limit: dictionaries count
  // toward the depth as arrays do.
  for (uint32_t i = 0; i <= maxDepth; ++i) deepDict = Value(Value::Dictionary{{"k", deepDict}});
  EXPECT_EQ(tolvane::packoraEncode(deepDict, out), tolvane::kTolvaneLimitErr);
}

// Builds the prefix followed by count copies of byte. For example, repeat({}, 0x81, 32) +
// Data{0x01} is the integer 1 inside 32 one-element arrays.
Data repeat(std::initializer_list<uint8_t> prefix, uint8_t byte, size_t count) {
  Data d(prefix);
  d.insert(d.end(), count, byte);
  return d;
}

Data operator+(Data head, const Data& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(Packora, HostileInput) {
  struct Case {
    const char* name;
    Data bytes;
    int32_t status;
  };
  // Each row pins an exact status, so a refusal for the wrong reason fails too. The 100,000-byte
  // rows stay well under the 1,048,576-byte limit, so the size check cannot hide the nesting
  // checks. The row that fills the limit has 5 head bytes and 0x000ffffb = 1,048,571 content
  // bytes, exactly 2^20 together. The last row must get the size status although its second byte
  // would also be a trailing one.
  const Case cases[] = {
      {"empty", Data(), tolvane::kTolvaneUnderrunErr},
      {"truncated integer", Data{0x1b, 0x00, 0x01}, tolvane::kTolvaneUnderrunErr},
      {"truncated map", Data{0xa2, 0x61, 'a', 0x01}, tolvane::kTolvaneUnderrunErr},
      {"byte string claiming 2^64-1 bytes", Data{0x5b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00},
       tolvane::kTolvaneUnderrunErr},
      {"array claiming 2^32 elements", Data{0x9b, 0, 0, 0, 1, 0, 0, 0, 0, 0x01}, tolvane::kTolvaneUnderrunErr},
      {"indefinite text that never ends", Data{0x7f, 0x61, 'a', 0x61, 'b'}, tolvane::kTolvaneUnderrunErr},
      {"nesting at the limit", repeat({}, 0x81, 32) + Data{0x01}, tolvane::kTolvaneNoErr},
      {"nesting past the limit", repeat({}, 0x81, 33) + Data{0x01}, tolvane::kTolvaneLimitErr},
      {"indefinite nesting past the limit", repeat({}, 0x9f, 100000), tolvane::kTolvaneLimitErr},
      // The reader recurses once per chunk of an indefinite string: nested ones are refused first,
      // also behind containers that claim more items than the input holds.
      {"nested indefinite strings", repeat({}, 0x7f, 100000), tolvane::kTolvaneMalformedErr},
      {"nested indefinite strings in a short array", repeat({0x85, 0x9a, 0x00, 0xff, 0xff, 0xff, 0x02}, 0x7f, 100000),
       tolvane::kTolvaneMalformedErr},
      // 65,536 values in all, the array itself included, and one more.
      {"items at the limit", repeat({0x9f}, 0x00, 65535) + Data{0xff}, tolvane::kTolvaneNoErr},
      {"items past the limit", repeat({0x9f}, 0x00, 65536) + Data{0xff}, tolvane::kTolvaneLimitErr},
      {"tag", Data{0xc1, 0x01}, tolvane::kTolvaneMalformedErr},
      {"chain of tags", repeat({}, 0xc6, 100000), tolvane::kTolvaneMalformedErr},
      {"undefined", Data{0xf7}, tolvane::kTolvaneMalformedErr},
      {"integer map key", Data{0xa1, 0x03, 0x01}, tolvane::kTolvaneMalformedErr},
      {"duplicate key", Data{0xa2, 0x61, 'k', 0x01, 0x61, 'k', 0x02}, tolvane::kTolvaneMalformedErr},
      {"break outside a container", Data{0xff}, tolvane::kTolvaneMalformedErr},
      {"trailing byte", Data{0x01, 0x02}, tolvane::kTolvaneMalformedErr},
      {"negative integer below the 64-bit range", Data{0x3b, 0x80, 0, 0, 0, 0, 0, 0, 0}, tolvane::kTolvaneRangeErr},
      {"largest negative integer", Data{0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, tolvane::kTolvaneNoErr},
      {"a byte string filling the size limit", repeat({0x5a, 0x00, 0x0f, 0xff, 0xfb}, 0xab, (1u << 20) - 5),
       tolvane::kTolvaneNoErr},
      {"over the size limit", Data((1u << 20) + 1, 0), tolvane::kTolvaneSizeErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeStatus(c.bytes), c.status);
  }
  // The table checks the status alone; this checks the value. A negative integer with argument n
  // means -1 - n, so n = 0x7fffffffffffffff gives -2^63, and the next n no longer fits an int64.
  const Data largestNegative{0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  Value v;
  ASSERT_EQ(tolvane::packoraDecode(largestNegative.data(), largestNegative.size(), 0, v), tolvane::kTolvaneNoErr);
  EXPECT_EQ(*v.asInt64(), std::numeric_limits<int64_t>::min());
}

// The chunks of an indefinite string must be definite strings of its type. Nested indefinite
// strings once overflowed the stack (the reader recursed per chunk) well under the size limit.
TEST(Packora, IndefiniteStringChunks) {
  struct Case {
    const char* name;
    Data bytes;
    int32_t status;
  };
  // Announces four array elements: 1, 2 and then a one-entry map whose key k has the nested
  // strings as its value. The bad chunk is reached two containers in, after valid items.
  Data inArray = repeat({0x84, 0x01, 0x02, 0xa1, 0x61, 'k'}, 0x5f, 40000);
  // Content bytes must not be taken for heads. In 82 42 5f 5f 5f 01 ff the first two 5f bytes are
  // the content of a 2-byte string; the third opens a chunked string with an integer chunk, which
  // is refused. A chunk of the right type that is cut short, as in 5f 42 01, is an underrun
  // instead.
  const Case cases[] = {
      {"40,000 nested indefinite byte strings", repeat({}, 0x5f, 40000), tolvane::kTolvaneMalformedErr},
      {"40,000 nested indefinite text strings", repeat({}, 0x7f, 40000), tolvane::kTolvaneMalformedErr},
      {"nested indefinite strings inside containers", inArray, tolvane::kTolvaneMalformedErr},
      {"nested as a map key", repeat({0xbf}, 0x7f, 40000), tolvane::kTolvaneMalformedErr},
      {"a text chunk in a byte string", Data{0x5f, 0x61, 'a', 0xff}, tolvane::kTolvaneMalformedErr},
      {"a byte chunk in a text string", Data{0x7f, 0x41, 'a', 0xff}, tolvane::kTolvaneMalformedErr},
      {"an integer chunk", Data{0x5f, 0x01, 0xff}, tolvane::kTolvaneMalformedErr},
      {"one level of nesting", Data{0x5f, 0x5f, 0x41, 0x01, 0xff, 0xff}, tolvane::kTolvaneMalformedErr},
      {"a bad chunk after a definite string holding 0x5f bytes", Data{0x82, 0x42, 0x5f, 0x5f, 0x5f, 0x01, 0xff},
       tolvane::kTolvaneMalformedErr},
      {"definite strings holding 0x5f and 0x7f bytes", Data{0x82, 0x42, 0x5f, 0x5f, 0x62, 0x7f, 0x7f},
       tolvane::kTolvaneNoErr},
      {"empty indefinite text", Data{0x7f, 0xff}, tolvane::kTolvaneNoErr},
      {"chunks ending early", Data{0x5f, 0x42, 0x01}, tolvane::kTolvaneUnderrunErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t flags : {uint32_t{tolvane::kPackoraFlagsNone}, uint32_t{tolvane::kPackoraFlagAllowTrailingBytes}})
      EXPECT_EQ(decodeStatus(c.bytes, flags), c.status);
  }
  // Chunks of the string's own type are joined.
  Value out;
  // The chunks are ab, an empty one and c. The empty chunk must not end the string; the ff byte
  // does that.
  const Data chunked{0x7f, 0x62, 'a', 'b', 0x60, 0x61, 'c', 0xff};
  ASSERT_EQ(tolvane::packoraDecode(chunked.data(), chunked.size(), 0, out), tolvane::kTolvaneNoErr);
  EXPECT_EQ(out, Value("abc"));
}

TEST(Packora, FlagsAndArguments) {
  EXPECT_EQ(decodeStatus(Data{0x01, 0x02}, tolvane::kPackoraFlagAllowTrailingBytes), tolvane::kTolvaneNoErr);
  EXPECT_EQ(decodeStatus(Data{0x01}, 8), tolvane::kTolvaneNoErr) << "the callers' flags value 8 is accepted";
  EXPECT_EQ(decodeStatus(Data{0x01}, 0x100), tolvane::kTolvaneParamErr);
  Value out(5);
  // The null pointer comes with a length of 3, so it cannot pass as an empty input, which would be
  // an underrun.
  EXPECT_EQ(tolvane::packoraDecode(nullptr, 3, 0, out), tolvane::kTolvaneParamErr);
  EXPECT_EQ(*out.asInt64(), 5) << "a failed decode leaves the output alone";
  // Smaller limits of the caller's.
  tolvane::PackoraLimits tight;
  // The input is three arrays around an integer, so a limit of 2 refuses it and a limit of 3 takes
  // it.
  tight.maxDepth = 2;
  const Data nested{0x81, 0x81, 0x81, 0x01};
  EXPECT_EQ(tolvane::packoraDecode(nested.data(), nested.size(), 0, out, tight), tolvane::kTolvaneLimitErr);
  tight.maxDepth = 3;
  EXPECT_EQ(tolvane::packoraDecode(nested.data(), nested.size(), 0, out, tight), tolvane::kTolvaneNoErr);
  // Half, single and double floats, indefinite containers and chunked strings all decode.
  const Data forms{0x9f, 0xf9, 0x3c, 0x00, 0xfa, 0x3f, 0xc0, 0x00, 0x00, 0x5f, 0x41, 0x01, 0x41, 0x02, 0xff,
                   0xbf, 0x61, 'k', 0xf5, 0xff, 0xff};
  ASSERT_EQ(tolvane::packoraDecode(forms.data(), forms.size(), 0, out), tolvane::kTolvaneNoErr);
  // f9 3c 00 is a half float of 1.0 and fa 3f c0 00 00 a single float of 1.5. The chunks 01 and 02
  // join into one byte string, and the last two ff bytes close the map and then the array.
  EXPECT_EQ(out, Value(Value::Array{Value(1.0), Value(1.5), Value(Data{1, 2}),
                                    Value(Value::Dictionary{{"k", Value(true)}})}));
}

}  // namespace
