// IPC <-> plain value conversion and the plain-dictionary readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <luxwire/tolvane/IpcValueConversion.h>

namespace {

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;
using platform::Value;
using tolvane::DecodeStatus;

// Holds kinds that have an exact plain form, with values picked to catch loss. ~0 is past the
// int64_t maximum and needs the unsigned kind, 5 would fit either kind, "t\xff" is not valid UTF-8
// and must pass byte for byte, and empty containers and empty data must stay what they are.
IpcValue everyIpcKind() {
  platform::Uuid::Bytes b{};
  b[15] = 7;
  return IpcValue::makeDictionary({
      {"null", IpcValue::null()},
      {"bool", IpcValue::boolean(true)},
      {"i", IpcValue::int64(-5)},
      {"ipos", IpcValue::int64(5)},
      {"u", IpcValue::uint64(~uint64_t{0})},
      {"d", IpcValue::float64(2.5)},
      {"s", IpcValue::string("t\xff")},
      {"data", IpcValue::data(Data{0, 1, 2})},
      {"empty", IpcValue::data(Data())},
      {"uuid", IpcValue::uuid(platform::Uuid(b))},
      {"arr", IpcValue::makeArray({IpcValue::makeDictionary(), IpcValue::makeArray(), IpcValue::int64(1)})},
  });
}

TEST(Conversion, RoundTripsKeepEveryKind) {
  const IpcValue ipc = everyIpcKind();
  Ref<Error> error;
  Value plain = tolvane::ipcToValue(ipc, &error);
  // Nil means failure here. A converted IPC null is a value whose isNull() is true, so the two
  // cannot be confused.
  ASSERT_FALSE(plain.isNil()) << tolvane::errorMessage(error);
  EXPECT_EQ(plain["ipos"].numberKind(), Value::NumberKind::Signed) << "integers keep their signedness";
  EXPECT_EQ(plain["u"].numberKind(), Value::NumberKind::Unsigned);
  EXPECT_EQ(plain["bool"].numberKind(), Value::NumberKind::Bool);
  EXPECT_TRUE(plain["null"].isNull());

  IpcValue back = tolvane::valueToIpc(plain, &error);
  EXPECT_EQ(back, ipc) << back.description();
  EXPECT_EQ(tolvane::ipcToValue(back), plain);
}

// A date comes out as a plain floating number, so converting it again would give an IPC double and
// not a date.
TEST(Conversion, LossyAndRefusedKinds) {
  // A date becomes seconds since 1970.
  Value d = tolvane::ipcToValue(IpcValue::date(12.5));
  EXPECT_EQ(d.numberKind(), Value::NumberKind::Floating);
  EXPECT_EQ(*d.asDouble(), 12.5);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // The descriptor sits two containers deep, so one refused element must fail the whole value, and
  // the error text can be checked for the path to it.
  const IpcValue refused[] = {
      IpcValue(),
      IpcValue::connectionInterrupted(),
      IpcValue::makeDictionary({{"a", IpcValue::makeArray({IpcValue::int64(1), IpcValue::adoptFd(fds[0])})}}),
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.description());
    Ref<Error> error;
    EXPECT_TRUE(tolvane::ipcToValue(r, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), tolvane::kTolvaneUnsupportedErr);
  }
  Ref<Error> error;
  tolvane::ipcToValue(refused[2], &error);
  EXPECT_EQ(tolvane::errorMessage(error), "IPC to value conversion failed at [\"a\"][1]: fd has no plain form");

  struct Obj : platform::Object {};
  const Value plainRefused[] = {Value(), Value(Value::Array{Value(1), Value()}),
                                Value(Value::Dictionary{{"o", Value(std::make_shared<Obj>())}})};
  for (const auto& r : plainRefused) {
    SCOPED_TRACE(r.description());
    // Cleared so that an error left from an earlier call cannot satisfy the check below.
    error = nullptr;
    EXPECT_TRUE(tolvane::valueToIpc(r, &error).isNone());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), tolvane::kTolvaneUnsupportedErr);
  }
}

// Dictionaries and arrays alternate from the inside out, so both count towards the cap: three
// containers give {"k": [{"k": 1}]}. The number inside is not counted, as exactly
// kMaxConversionDepth containers still convert. Failure is nil in one direction and none in the
// other.
TEST(Conversion, DepthCapBothWays) {
  const auto ipcNest = [](int containers) {
    IpcValue v = IpcValue::int64(1);
    for (int i = 0; i < containers; ++i) v = i % 2 ? IpcValue::makeArray({v}) : IpcValue::makeDictionary({{"k", v}});
    return v;
  };
  const auto plainNest = [](int containers) {
    Value v(1);
    for (int i = 0; i < containers; ++i) v = i % 2 ? Value(Value::Array{v}) : Value(Value::Dictionary{{"k", v}});
    return v;
  };
  EXPECT_FALSE(tolvane::ipcToValue(ipcNest(tolvane::kMaxConversionDepth)).isNil());
  EXPECT_FALSE(tolvane::valueToIpc(plainNest(tolvane::kMaxConversionDepth)).isNone());
  Ref<Error> error;
  EXPECT_TRUE(tolvane::ipcToValue(ipcNest(tolvane::kMaxConversionDepth + 1), &error).isNil());
  EXPECT_EQ(error->code(), tolvane::kTolvaneLimitErr);
  error = nullptr;
  EXPECT_TRUE(tolvane::valueToIpc(plainNest(tolvane::kMaxConversionDepth + 1), &error).isNone());
  EXPECT_EQ(error->code(), tolvane::kTolvaneLimitErr);
}

// These readers are looser than the IPC ones. A bool reads as the integer 1, where decodeUInt
// gives a type error, and an integer reads as a double, where decodeDouble refuses it. A bool is
// still no double.
TEST(PlainDictionaryReaders, RangedTypedAndFixed) {
  const Value::Dictionary dict{
      {"u", Value(uint64_t{300})}, {"neg", Value(-2)},        {"b", Value(true)},       {"f", Value(1.5)},
      {"s", Value("x")},           {"d6", Value(Data(6, 1))}, {"d5", Value(Data(5, 1))},
  };
  struct Case {
    const char* key;
    DecodeStatus status;
    int64_t stored;
  };
  // Read as a u8 / s8 pair of fields.
  const Case u8Cases[] = {{"u", DecodeStatus::Failed, 0},   {"neg", DecodeStatus::Failed, 0},
                          {"b", DecodeStatus::Stored, 1},   {"f", DecodeStatus::Failed, 0},
                          {"s", DecodeStatus::Failed, 0},   {"none", DecodeStatus::Absent, 0}};
  // The output starts at 9, which must survive a failed or absent read. 300 fails here against
  // 255, and the same entry is stored further down under a bound of 65535.
  for (const auto& c : u8Cases) {
    SCOPED_TRACE(c.key);
    uint8_t out = 9;
    EXPECT_EQ(tolvane::dictGetUInt(dict, c.key, 0, 255, out, nullptr), c.status);
    EXPECT_EQ(out, c.status == DecodeStatus::Stored ? c.stored : 9);
  }
  int8_t s = 0;
  EXPECT_EQ(tolvane::dictGetSInt(dict, "neg", -128, 127, s, nullptr), DecodeStatus::Stored);
  EXPECT_EQ(s, -2);
  uint16_t wide = 0;
  EXPECT_EQ(tolvane::dictGetUInt(dict, "u", 0, 65535, wide, nullptr), DecodeStatus::Stored);
  EXPECT_EQ(wide, 300);

  double d = 0;
  EXPECT_EQ(tolvane::dictGetDouble(dict, "u", d, nullptr), DecodeStatus::Stored);
  EXPECT_EQ(d, 300.0);
  EXPECT_EQ(tolvane::dictGetDouble(dict, "b", d, nullptr), DecodeStatus::Failed);

  Data data;
  Ref<Error> error;
  EXPECT_EQ(tolvane::dictGetFixedData(dict, "d6", 6, data, &error), DecodeStatus::Stored);
  EXPECT_EQ(tolvane::dictGetFixedData(dict, "d5", 6, data, &error), DecodeStatus::Failed);
  EXPECT_EQ(error->code(), tolvane::kTolvaneSizeErr);

  EXPECT_EQ(tolvane::dictGetTyped(dict, "s", Value::Kind::String, nullptr)->string()->front(), 'x');
  // A null result stands for both a wrong kind and an absent key. The error tells them apart,
  // being set for the first and left empty for the second, so it is cleared before each of the two
  // calls.
  error = nullptr;
  EXPECT_EQ(tolvane::dictGetTyped(dict, "s", Value::Kind::Data, &error), nullptr);
  EXPECT_EQ(tolvane::errorMessage(error), "key \"s\": expected data, found string");
  error = nullptr;
  EXPECT_EQ(tolvane::dictGetTyped(dict, "none", Value::Kind::Data, &error), nullptr);
  EXPECT_FALSE(error);
}

}  // namespace
