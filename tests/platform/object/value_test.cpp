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

TEST(Value, TakingADictionaryMovesItOnlyFromItsLastHolder) {
  const Value::Dictionary content{{"a", 1}, {"long key that is not stored inline", Value("v")}};
  // The only holder: the very same entries move out.
  Value only(content);
  const Value* first = &only.dictionary()->begin()->second;
  Value::Dictionary taken = std::move(only).takeDictionary();
  EXPECT_EQ(taken, content);
  EXPECT_EQ(&taken.begin()->second, first);
  EXPECT_TRUE(only.isNil());
  // A shared one is copied and the other holder keeps it whole.
  Value shared(content);
  Value other = shared;
  EXPECT_EQ(std::move(shared).takeDictionary(), content);
  EXPECT_EQ(*other.dictionary(), content);
  // Other kinds give an empty dictionary.
  EXPECT_TRUE(Value(3).takeDictionary().empty());
  EXPECT_TRUE(Value().takeDictionary().empty());
}
