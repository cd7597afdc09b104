#include "platform/assert/Assert.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace platform {
namespace {

// The caller pattern: assert, and fall back when the assertion fails.
int halve(const int* value) {
  if (!LX_PARAM_ASSERT(value != nullptr)) return -1;
  return *value / 2;
}

TEST(Assert, PassingAssertionsAreSilent) {
  log::CaptureSink capture;
  int v = 8;
  EXPECT_EQ(halve(&v), 4);
  EXPECT_TRUE(LX_ASSERT_MSG(v == 8, "never %d", v));
  EXPECT_TRUE(capture.records().empty());
}

TEST(Assert, LogModeLogsAndFallsBack) {
  log::CaptureSink capture;
  ASSERT_EQ(assertionMode(), AssertionMode::Log);
  EXPECT_EQ(halve(nullptr), -1);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "com.vantor.bluetooth");
  EXPECT_EQ(records[0].category, "Luxwire");
  EXPECT_EQ(records[0].level, log::Level::Fault);
  EXPECT_EQ(records[0].message, "Invalid parameter not satisfying: value != nullptr");
}

TEST(Assert, ConditionTextAndEvaluation) {
  log::CaptureSink capture;
  int evaluated = 0;
  EXPECT_FALSE(LX_PARAM_ASSERT(++evaluated > 5));
  EXPECT_EQ(evaluated, 1);
  // Commas inside the condition are part of it.
  EXPECT_FALSE(LX_PARAM_ASSERT(std::is_same_v<int, long>));
  Ref<Object> none;
  EXPECT_FALSE(LX_PARAM_ASSERT(none));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Invalid parameter not satisfying: ++evaluated > 5",
                                                          "Invalid parameter not satisfying: std::is_same_v<int, long>",
                                                          "Invalid parameter not satisfying: none"}));
}

TEST(Assert, ThrowModeThrowsAfterLogging) {
  log::CaptureSink capture;
  ScopedAssertionMode mode(AssertionMode::Throw);
  try {
    halve(nullptr);
    FAIL() << "no exception";
  } catch (const AssertionFailure& e) {
    EXPECT_EQ(e.name(), "AssertionFailure");
    EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: value != nullptr");
    EXPECT_NE(std::string(e.file()).find("assert_test.cpp"), std::string::npos);
    EXPECT_GT(e.line(), 0);
  }
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Invalid parameter not satisfying: value != nullptr"});
  EXPECT_THROW(LX_ASSERT_MSG(false, "plain"), Exception);
}

TEST(Assert, ScopedModeRestores) {
  EXPECT_EQ(assertionMode(), AssertionMode::Log);
  {
    ScopedAssertionMode outer(AssertionMode::Throw);
    {
      ScopedAssertionMode inner(AssertionMode::Log);
      EXPECT_EQ(assertionMode(), AssertionMode::Log);
    }
    EXPECT_EQ(assertionMode(), AssertionMode::Throw);
  }
  EXPECT_EQ(assertionMode(), AssertionMode::Log);
}

TEST(Assert, MessageAssertionsFormatAndRedact) {
  log::CaptureSink capture;
  int handles = 9;
  EXPECT_FALSE(LX_ASSERT_MSG(handles < 8, "Too many handles: %d (%{private}s)", handles, "owner"));
  log::setPrivateLogging(true);
  EXPECT_FALSE(LX_ASSERT_MSG(handles < 8, "Too many handles: %d (%{private}s)", handles, "owner"));
  log::setPrivateLogging(false);
  // A message is never taken as a format.
  EXPECT_FALSE(reportAssertion("100% %s %d", __FILE__, __LINE__));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Too many handles: 9 (<private>)",
                                                          "Too many handles: 9 (owner)", "100% %s %d"}));
}

}  // namespace
}  // namespace platform
