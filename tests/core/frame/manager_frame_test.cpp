// The manager message frame: what is built, and how a received frame is read.
#include <gtest/gtest.h>

#include <optional>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/platform/object/Exception.h>

using platform::IpcValue;
using platform::Value;
using Dict = Value::Dictionary;

namespace {

TEST(ManagerFrame, BuildsTheIdAndTheArgumentsOnlyWhenGiven) {
  struct Case {
    const char* name;
    Value args;
    IpcValue expected;
  };
  const Case cases[] = {
      {"no arguments: no kLXMsgArgs entry", Value(), IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(2)}})},
      {"empty arguments travel as an empty dictionary", Value(Dict{}),
       IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(2)}, {kLXMsgArgs, IpcValue::makeDictionary()}})},
      {"arguments are converted", Value(Dict{{"k", Value(true)}}),
       IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(2)},
                                 {kLXMsgArgs, IpcValue::makeDictionary({{"k", IpcValue::int64(1)}})}})},
      {"arguments that are not a dictionary count as none", Value("text"),
       IpcValue::makeDictionary({{kLXMsgId, IpcValue::int64(2)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LXManagerFrame::make(2, c.args), c.expected);
  }
  // The largest id travels as the positive number it is.
  EXPECT_EQ(LXManagerFrame::make(0xFFFF)[kLXMsgId], IpcValue::int64(65535));
  EXPECT_THROW(LXManagerFrame::make(2, Value(Dict{{"nil", Value()}})), platform::Exception);
}

TEST(ManagerFrame, ReadsTheLow16BitsOfASignedId) {
  struct Case {
    const char* name;
    std::optional<IpcValue> id;  // none: no kLXMsgId entry
    uint16_t expected;
  };
  const Case cases[] = {
      {"plain id", IpcValue::int64(91), 91},
      {"absent id reads as 0", std::nullopt, 0},
      {"wider id keeps its low 16 bits", IpcValue::int64(65536 + 5), 5},
      {"negative id keeps its low 16 bits", IpcValue::int64(-1), 65535},
      {"an unsigned integer is not a signed 64-bit id", IpcValue::uint64(91), 0},
      {"a string is not an id", IpcValue::string("91"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IpcValue frame = IpcValue::makeDictionary();
    if (c.id) frame.set(kLXMsgId, *c.id);
    EXPECT_EQ(LXManagerFrame::msgId(frame), c.expected);
  }
}

TEST(ManagerFrame, ReadsTheArgumentsOrNone) {
  const IpcValue bare = LXManagerFrame::make(7);
  EXPECT_EQ(LXManagerFrame::ipcArgs(bare), nullptr);
  EXPECT_TRUE(LXManagerFrame::args(bare).isNil());
  EXPECT_TRUE(LXManagerFrame::argsDictionary(bare).empty());

  const IpcValue full = LXManagerFrame::make(7, Value(Dict{{"a", Value(3)}}));
  ASSERT_NE(LXManagerFrame::ipcArgs(full), nullptr);
  EXPECT_EQ(*LXManagerFrame::ipcArgs(full), IpcValue::makeDictionary({{"a", IpcValue::int64(3)}}));
  EXPECT_EQ(LXManagerFrame::args(full), Value(Dict{{"a", Value(int64_t{3})}}));
  EXPECT_EQ(LXManagerFrame::argsDictionary(full), (Dict{{"a", Value(int64_t{3})}}));

  // Empty arguments are present, not absent.
  EXPECT_EQ(LXManagerFrame::args(LXManagerFrame::make(7, Value(Dict{}))), Value(Dict{}));
}

TEST(ManagerFrame, WrapsAMessageForAnotherOnesArguments) {
  EXPECT_EQ(LXManagerFrame::wrapped(62, Value()), (Dict{{kLXMsgId, Value(uint16_t{62})}, {kLXMsgArgs, Value(Dict{})}}));
  EXPECT_EQ(LXManagerFrame::wrapped(62, Value(Dict{{"x", Value(1)}})),
            (Dict{{kLXMsgId, Value(uint16_t{62})}, {kLXMsgArgs, Value(Dict{{"x", Value(1)}})}}));
}

}  // namespace
