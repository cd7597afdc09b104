// Secret marks: the keys a header marks, and masking of their values at any depth.
#include <luxwire/tolvane/SecretKeys.h>

#include <gtest/gtest.h>

#include "tolvane/Printers.h"

namespace {

using platform::Value;
using Dict = platform::Value::Dictionary;

constexpr const char* kTestSecretKey = "kTestSecretKey";
// Marks are placed on two forms of constant, a C string here and a string_view below, and the
// tests look up both.
LX_SECRET_KEY(kTestSecretKey);
constexpr std::string_view kTestViewKey = "kTestViewKey";
LX_SECRET_KEY(kTestViewKey);

TEST(SecretKeys, MarkedKeysOnly) {
  EXPECT_TRUE(tolvane::isSecretKey(kTestSecretKey));
  EXPECT_TRUE(tolvane::isSecretKey("kTestViewKey"));
  EXPECT_FALSE(tolvane::isSecretKey("kTestSecretKeyX"));
  EXPECT_FALSE(tolvane::isSecretKey("ktestsecretkey"));  // keys differ by case
  EXPECT_FALSE(tolvane::isSecretKey(""));
}

TEST(SecretKeys, MaskingReachesEveryDepthAndKeepsTheRest) {
  const platform::Data key{0xA1, 0xB2, 0xC3, 0xD4};
  // This dictionary is reached both through an array and directly, so masking has to walk both
  // kinds of container.
  const Value inner(Dict{{kTestSecretKey, Value(key)}, {"plain", Value(7)}});
  const Value args(Dict{{"list", Value(Value::Array{inner, Value("x")})},
                        {"nested", inner},
                        {kTestSecretKey, Value("493817")}});
  const Value masked = tolvane::maskSecretKeys(args);
  // The expected text comes from printMasked itself, so this test fixes which values are masked,
  // not how the mask looks. The plain 7 stays an integer.
  const Value maskedInner(Dict{{kTestSecretKey, Value(tolvane::printMasked(Value(key)))}, {"plain", Value(7)}});
  EXPECT_EQ(masked, Value(Dict{{"list", Value(Value::Array{maskedInner, Value("x")})},
                               {"nested", maskedInner},
                               {kTestSecretKey, Value(tolvane::printMasked(Value("493817")))}}));
  // Values that are not dictionaries or arrays pass unchanged.
  EXPECT_EQ(tolvane::maskSecretKeys(Value("493817")), Value("493817"));
  EXPECT_TRUE(tolvane::maskSecretKeys(Value()).isNil());
}

}  // namespace
