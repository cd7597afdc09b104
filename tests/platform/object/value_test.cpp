#include <gtest/gtest.h>

#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Value.h>

using namespace platform;

TEST(Value, TypedReadsOfAbsentAndWrongKindsGiveNone) {
  Value dict = Value::Dictionary{{"n", 5}, {"s", "text"}};
  EXPECT_FALSE(dict["missing"].asInt64());
  EXPECT_FALSE(dict["s"].asInt64());
  EXPECT_EQ(dict["n"].string(), nullptr);
  EXPECT_EQ(dict["n"]["deeper"].kind(), Value::Kind::Nil);
  EXPECT_EQ(Value(3).at(7).kind(), Value::Kind::Nil);
  EXPECT_EQ(dict["s"].object<Error>(), nullptr);
  EXPECT_EQ(*dict["n"].asInt64(), 5);
}
