// Ranged and typed readers and the writers' rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <luxwire/tolvane/IpcCodec.h>

namespace {

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;
using tolvane::DecodeStatus;

// One ranged read: the value under the key ("none" for an absent key) and what must come of it.
struct RangeCase {
  std::string name;
  IpcValue value;
  DecodeStatus status;
  long double stored;  // wide enough for every width's bounds
  int64_t code;        // error code when Failed
};

// A none value adds no key, so the "absent" cases test a missing key. Other values, null among
// them, are stored under "k".
IpcValue dictWith(const IpcValue& v) {
  IpcValue d = IpcValue::makeDictionary();
  if (!v.isNone()) d.set("k", v);
  return d;
}

// Builds the table for one integer type from its numeric_limits, so the bounds follow the type.
// For uint8_t that is: absent; 0, 255 and a signed 7 stored; -1 and 256 refused as out of range;
// then four values of the wrong kind.
template <class T>
std::vector<RangeCase> rangeCases() {
  using L = std::numeric_limits<T>;
  std::vector<RangeCase> cases;
  const auto fail = [](std::string n, IpcValue v, int64_t code) {
    return RangeCase{std::move(n), std::move(v), DecodeStatus::Failed, 0, code};
  };
  const auto ok = [](std::string n, IpcValue v, long double stored) {
    return RangeCase{std::move(n), std::move(v), DecodeStatus::Stored, stored, 0};
  };
  cases.push_back({"absent", IpcValue(), DecodeStatus::Absent, 0, 0});
  if constexpr (std::is_signed_v<T>) {
    cases.push_back(ok("min", IpcValue::int64(L::min()), L::min()));
    cases.push_back(ok("max", IpcValue::int64(L::max()), L::max()));
    // Whether an integer arrives as signed or unsigned must not matter while its value fits: for
    // int8_t this is an unsigned 127, which is stored as 127.
    cases.push_back(ok("max as unsigned kind", IpcValue::uint64(static_cast<uint64_t>(L::max())), L::max()));
    cases.push_back(ok("minus one", IpcValue::int64(-1), -1));
    // The narrow types are widened to int64_t before the step past the bound, which gives -129 and
    // 128 for int8_t. For int64_t the same sum would be signed overflow, so that type takes the
    // other branch.
    if constexpr (sizeof(T) < 8) {
      cases.push_back(fail("min - 1", IpcValue::int64(static_cast<int64_t>(L::min()) - 1), tolvane::kTolvaneRangeErr));
      cases.push_back(fail("max + 1", IpcValue::int64(static_cast<int64_t>(L::max()) + 1), tolvane::kTolvaneRangeErr));
    } else {
      // 2^63 is one more than the int64_t maximum and needs the unsigned kind to carry it. There
      // is no matching case below the minimum, because neither kind can hold such a value.
      cases.push_back(fail("max + 1 (unsigned kind)", IpcValue::uint64(uint64_t{1} << 63), tolvane::kTolvaneRangeErr));
    }
  } else {
    cases.push_back(ok("zero", IpcValue::uint64(0), 0));
    cases.push_back(ok("max", IpcValue::uint64(L::max()), L::max()));
    cases.push_back(ok("signed kind in range", IpcValue::int64(7), 7));
    // An integer of the wrong sign is a range error, not a type error, and must not wrap to the
    // type's maximum.
    cases.push_back(fail("minus one (signed kind)", IpcValue::int64(-1), tolvane::kTolvaneRangeErr));
    // uint64_t is left out because its maximum plus one wraps to 0, a value that is in range.
    if constexpr (sizeof(T) < 8)
      cases.push_back(fail("max + 1", IpcValue::uint64(static_cast<uint64_t>(L::max()) + 1), tolvane::kTolvaneRangeErr));
  }
  // True, 1.0 and "1" could each be converted to 1, yet the readers report a type error for them.
  // Null is a present value of the wrong kind, so it fails too and does not count as absent.
  cases.push_back(fail("bool", IpcValue::boolean(true), tolvane::kTolvaneTypeErr));
  cases.push_back(fail("double", IpcValue::float64(1.0), tolvane::kTolvaneTypeErr));
  cases.push_back(fail("string", IpcValue::string("1"), tolvane::kTolvaneTypeErr));
  cases.push_back(fail("null", IpcValue::null(), tolvane::kTolvaneTypeErr));
  return cases;
}

template <class T>
void runRangeCases(const char* width) {
  for (const auto& c : rangeCases<T>()) {
    SCOPED_TRACE(std::string(width) + ": " + c.name);
    // 42 fits every width and equals none of the stored values in the table, so an unwanted write
    // and a missing one both show.
    const T sentinel = static_cast<T>(42);
    T out = sentinel;
    Ref<Error> error;
    // The signedness picks the reader at run time, but both calls are compiled for each type, so
    // both readers must accept signed and unsigned outputs.
    DecodeStatus status = std::is_signed_v<T> ? tolvane::decodeSInt(dictWith(c.value), "k", out, &error)
                                              : tolvane::decodeUInt(dictWith(c.value), "k", out, &error);
    EXPECT_EQ(status, c.status);
    if (c.status == DecodeStatus::Stored) {
      EXPECT_EQ(static_cast<long double>(out), c.stored);
      EXPECT_FALSE(error);
    } else {
      EXPECT_EQ(out, sentinel) << "a refused value must leave the field alone";
      if (c.status == DecodeStatus::Failed) {
        // The error is dereferenced below, hence the ASSERT. It returns from this helper alone:
        // the remaining cases of this width are skipped and the next width still runs.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), tolvane::kTolvaneErrorDomain);
        EXPECT_EQ(error->code(), c.code);
      } else {
        EXPECT_FALSE(error);
      }
    }
  }
}

TEST(RangedReaders, EveryWidthAtItsBoundsAndPastThem) {
  runRangeCases<uint8_t>("u8");
  runRangeCases<uint16_t>("u16");
  runRangeCases<uint32_t>("u32");
  runRangeCases<uint64_t>("u64");
  runRangeCases<int8_t>("s8");
  runRangeCases<int16_t>("s16");
  runRangeCases<int32_t>("s32");
  runRangeCases<int64_t>("s64");
}

// The effective range is the overlap of the two, here [-128, 20]. -129 lies inside the caller's
// range, but a cast to int8_t would turn it into 127, so it must fail. 21 fits the type and fails
// on the caller's upper bound.
TEST(RangedReaders, ExplicitRangeIsIntersectedWithTheFieldType) {
  struct Case {
    int64_t value;
    DecodeStatus status;
  };
  // The caller's range [-200, 20] is wider than int8_t below: -128 is the true minimum.
  const Case cases[] = {{-129, DecodeStatus::Failed}, {-128, DecodeStatus::Stored}, {20, DecodeStatus::Stored},
                        {21, DecodeStatus::Failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int8_t out = 0;
    EXPECT_EQ(tolvane::decodeSInt(dictWith(IpcValue::int64(c.value)), "k", -200, 20, out, nullptr), c.status);
    if (c.status == DecodeStatus::Stored) {
      EXPECT_EQ(out, c.value);
    }
  }
  uint16_t u = 0;
  // 9 misses the caller's lower bound of 10. 70000 is below 2^20 = 1048576 but above 65535, and
  // cutting it to 16 bits would give 4464.
  EXPECT_EQ(tolvane::decodeUInt(dictWith(IpcValue::uint64(9)), "k", 10, 100, u, nullptr), DecodeStatus::Failed);
  EXPECT_EQ(tolvane::decodeUInt(dictWith(IpcValue::uint64(70000)), "k", 0, 1u << 20, u, nullptr), DecodeStatus::Failed);
}

// Compares whole messages, so neither 98765 nor the string's content can appear in them. A range
// failure names the bounds in force, a type failure the kind that was found.
TEST(RangedReaders, ErrorTextNamesKeyAndRangeButNotTheValue) {
  uint8_t out = 0;
  Ref<Error> error;
  IpcValue d = IpcValue::makeDictionary({{"dvTy", IpcValue::uint64(98765)}});
  ASSERT_EQ(tolvane::decodeUInt(d, "dvTy", out, &error), DecodeStatus::Failed);
  EXPECT_EQ(tolvane::errorMessage(error), "key \"dvTy\": integer out of range 0 to 255");

  d = IpcValue::makeDictionary({{"clRS", IpcValue::string("secret")}});
  int8_t s = 0;
  // The variable still holds the first failure, so the match below also shows that a reader
  // replaces an error already there.
  ASSERT_EQ(tolvane::decodeSInt(d, "clRS", s, &error), DecodeStatus::Failed);
  EXPECT_EQ(tolvane::errorMessage(error), "key \"clRS\": expected integer, found string");
}

TEST(RangedReaders, NonDictionaryReadsAsAbsentAndNoErrorPointerIsFine) {
  // 5 must outlast both reads, the absent one and the failed one.
  uint32_t out = 5;
  EXPECT_EQ(tolvane::decodeUInt(IpcValue::string("x"), "k", out, nullptr), DecodeStatus::Absent);
  EXPECT_EQ(tolvane::decodeUInt(dictWith(IpcValue::int64(-3)), "k", out, nullptr), DecodeStatus::Failed);
  EXPECT_EQ(out, 5u);
}

// Both bounds are inclusive, and a fixed length is the case where min equals max. Empty data is a
// present value: it fails against 6..6 and is stored under 0..any.
TEST(TypedReaders, DataLengths) {
  struct Case {
    const char* name;
    IpcValue value;
    size_t min, max;
    DecodeStatus status;
  };
  // Converting -1 gives the largest size_t, so as a maximum it admits any length.
  const size_t any = static_cast<size_t>(-1);
  const Case cases[] = {
      {"fixed 6, exact", IpcValue::data(Data(6, 1)), 6, 6, DecodeStatus::Stored},
      {"fixed 6, five", IpcValue::data(Data(5, 1)), 6, 6, DecodeStatus::Failed},
      {"fixed 6, seven", IpcValue::data(Data(7, 1)), 6, 6, DecodeStatus::Failed},
      {"fixed 6, empty", IpcValue::data(Data()), 6, 6, DecodeStatus::Failed},
      {"any, empty", IpcValue::data(Data()), 0, any, DecodeStatus::Stored},
      {"any, long", IpcValue::data(Data(300, 2)), 0, any, DecodeStatus::Stored},
      {"bounded 2..4, four", IpcValue::data(Data(4, 3)), 2, 4, DecodeStatus::Stored},
      {"bounded 2..4, one", IpcValue::data(Data(1, 3)), 2, 4, DecodeStatus::Failed},
      {"string is not data", IpcValue::string("abcdef"), 6, 6, DecodeStatus::Failed},
      {"absent", IpcValue(), 6, 6, DecodeStatus::Absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Data> out;
    Ref<Error> error;
    EXPECT_EQ(tolvane::decodeBoundedData(dictWith(c.value), "k", c.min, c.max, out, &error), c.status);
    EXPECT_EQ(out.has_value(), c.status == DecodeStatus::Stored);
    if (c.status == DecodeStatus::Stored) {
      EXPECT_EQ(*out, *c.value.asData());
    }
    if (c.status == DecodeStatus::Failed) {
      EXPECT_TRUE(error);
    }
  }
  Ref<Error> error;
  Data d;
  ASSERT_EQ(tolvane::decodeFixedData(IpcValue::makeDictionary({{"btAd", IpcValue::data(Data(5, 0xAB))}}), "btAd", 6, d,
                                     &error),
            DecodeStatus::Failed);
  EXPECT_EQ(error->code(), tolvane::kTolvaneSizeErr);
  EXPECT_EQ(tolvane::errorMessage(error), "key \"btAd\": expected data of 6 bytes, found 5 bytes");

  uint8_t raw[3] = {9, 9, 9};
  EXPECT_EQ(tolvane::decodeFixedBytes(dictWith(IpcValue::data(Data{1, 2, 3})), "k", raw, 3, nullptr),
            DecodeStatus::Stored);
  EXPECT_EQ(raw[2], 3);
}

// The stored text, bool and double are ones that a test for truth or content would lose: an empty
// string, false and NaN.
TEST(TypedReaders, EachKindTakesOnlyItsKind) {
  IpcValue d = IpcValue::makeDictionary({
      {"s", IpcValue::string("")},
      {"b", IpcValue::boolean(false)},
      {"f", IpcValue::float64(NAN)},
      {"u", IpcValue::uuid(platform::Uuid::random())},
      {"i", IpcValue::int64(1)},
  });
  std::optional<std::string> s;
  EXPECT_EQ(tolvane::decodeString(d, "s", s, nullptr), DecodeStatus::Stored);
  EXPECT_EQ(s, std::string());  // an empty text is present
  EXPECT_EQ(tolvane::decodeString(d, "i", s, nullptr), DecodeStatus::Failed);

  bool b = true;
  EXPECT_EQ(tolvane::decodeBool(d, "b", b, nullptr), DecodeStatus::Stored);
  EXPECT_FALSE(b);
  EXPECT_EQ(tolvane::decodeBool(d, "i", b, nullptr), DecodeStatus::Failed);

  double f = 0;
  EXPECT_EQ(tolvane::decodeDouble(d, "f", f, nullptr), DecodeStatus::Stored);
  EXPECT_TRUE(std::isnan(f));
  EXPECT_EQ(tolvane::decodeDouble(d, "i", f, nullptr), DecodeStatus::Failed) << "an integer is not a double";

  std::optional<platform::Uuid> u;
  EXPECT_EQ(tolvane::decodeUuid(d, "u", u, nullptr), DecodeStatus::Stored);
  EXPECT_EQ(*u, *d["u"].asUuid());
  EXPECT_EQ(tolvane::decodeUuid(d, "s", u, nullptr), DecodeStatus::Failed);
}

// One bad element fails the whole array, whether its length or its kind is wrong, and the message
// gives its zero-based index.
TEST(TypedReaders, ArraysOfDataAndText) {
  IpcValue d = IpcValue::makeDictionary({
      {"ok", IpcValue::makeArray({IpcValue::data(Data(3, 1)), IpcValue::data(Data(3, 2))})},
      {"short", IpcValue::makeArray({IpcValue::data(Data(3, 1)), IpcValue::data(Data(2, 2))})},
      {"mixed", IpcValue::makeArray({IpcValue::data(Data(3, 1)), IpcValue::string("x")})},
      {"texts", IpcValue::makeArray({IpcValue::string("a"), IpcValue::string("b")})},
      {"notArray", IpcValue::data(Data(3, 1))},
  });
  std::vector<Data> out;
  Ref<Error> error;
  EXPECT_EQ(tolvane::decodeDataArray(d, "ok", 3, 3, out, &error), DecodeStatus::Stored);
  EXPECT_EQ(out.size(), 2u);
  // Emptied so that the check after the next read can show that element 0, which is valid, was not
  // left behind by the failure at element 1.
  out.clear();
  EXPECT_EQ(tolvane::decodeDataArray(d, "short", 3, 3, out, &error), DecodeStatus::Failed);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(tolvane::errorMessage(error), "key \"short\" element 1: expected data of 3 bytes, found 2 bytes");
  EXPECT_EQ(tolvane::decodeDataArray(d, "mixed", 3, 3, out, &error), DecodeStatus::Failed);
  EXPECT_EQ(tolvane::errorMessage(error), "key \"mixed\" element 1: expected data, found string");
  EXPECT_EQ(tolvane::decodeDataArray(d, "notArray", 3, 3, out, &error), DecodeStatus::Failed);
  EXPECT_EQ(error->code(), tolvane::kTolvaneTypeErr);

  std::optional<std::vector<std::string>> texts;
  EXPECT_EQ(tolvane::decodeStringArray(d, "texts", texts, nullptr), DecodeStatus::Stored);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tolvane::decodeStringArray(d, "ok", texts, nullptr), DecodeStatus::Failed);
}

// Zero, false, an unset optional and a null pointer leave their key out, while an optional that
// holds empty data or text is written. -0.0 equals zero and is dropped; NaN is unequal to zero and
// is kept.
TEST(Writers, ZeroAndPresenceRules) {
  IpcValue d = IpcValue::makeDictionary();
  tolvane::encodeUIntNonZero(d, "u0", 0);
  tolvane::encodeUIntNonZero(d, "u1", 1);
  tolvane::encodeSIntNonZero(d, "s0", 0);
  tolvane::encodeSIntNonZero(d, "sN", -60);
  tolvane::encodeDoubleNonZero(d, "d0", 0.0);
  tolvane::encodeDoubleNonZero(d, "dM", -0.0);
  tolvane::encodeDoubleNonZero(d, "dN", NAN);
  tolvane::encodeBoolIfTrue(d, "b0", false);
  tolvane::encodeData(d, "e", std::optional<Data>(Data()));
  tolvane::encodeData(d, "none", std::optional<Data>());
  tolvane::encodeString(d, "t", std::optional<std::string>(""));
  tolvane::encodeString(d, "nt", static_cast<const char*>(nullptr));

  std::vector<std::string> keys;
  // The dictionary lists its keys sorted and not in the order of writing: "u1" was written before
  // the others in the expected list and comes last.
  for (const auto& [k, v] : *d.asDictionary()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dN", "e", "sN", "t", "u1"}));
  EXPECT_EQ(d["sN"].kind(), IpcValue::Kind::Int64) << "signed values are signed IPC integers";
  EXPECT_EQ(*d["sN"].asInt64(), -60);
  EXPECT_EQ(d["u1"].kind(), IpcValue::Kind::UInt64);
  EXPECT_EQ(d["e"].count(), 0u);
}

TEST(Writers, DataArrayLeavesOutElementsOfOtherLengths) {
  IpcValue d = IpcValue::makeDictionary();
  // decodeDataArray refuses the whole array for one element of a wrong length, so the writer drops
  // the 9-byte element. The other two keep their order, so index 1 of the result is the third
  // input, filled with 3.
  tolvane::encodeDataArray(d, "blb", std::vector<Data>{Data(10, 1), Data(9, 2), Data(10, 3)}, 10, 10);
  ASSERT_EQ(d["blb"].count(), 2u);
  EXPECT_EQ((*d["blb"].at(1).asData())[0], 3);
}

}  // namespace
