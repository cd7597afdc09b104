// The error codec and the reply-error decoder.
#include <gtest/gtest.h>

#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/TolvaneError.h>

namespace {

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;
using platform::Value;
using tolvane::DecodeStatus;

// Encodes into an empty dictionary and decodes with the same key names. The check is non-fatal, so
// a failed decode can return null to the caller.
Ref<Error> roundTrip(const Ref<Error>& e, const tolvane::ErrorKeys& keys = tolvane::kSessionErrorKeys) {
  IpcValue d = IpcValue::makeDictionary();
  tolvane::encodeError(d, e, keys);
  Ref<Error> out, failure;
  EXPECT_EQ(tolvane::decodeError(d, keys, out, &failure), DecodeStatus::Stored) << tolvane::errorMessage(failure);
  return out;
}

// The three errors differ in user info: a message alone, a description with a number and binary
// data, and none at all. Equality is checked on the whole error, so a value that changed type on
// the way would show up here.
TEST(ErrorCodec, RoundTrips) {
  // A formatted error of the session family, and one with a description and extra info.
  const Ref<Error> errors[] = {
      Error::make("LXErrorDomain", -6727, {{"tsErrorMsg", Value("Token not found")}}),
      Error::make("LXATTErrorDomain", 14,
                  {{platform::kErrorLocalizedDescriptionKey, Value("Unlikely error.")},
                   {"count", Value(3)},
                   {"blob", Value(Data{1, 2})}}),
      Error::make("Bare", 5),
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e->description());
    auto back = roundTrip(e);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*e)) << back->description();
  }
  // Other key names work the same.
  auto back = roundTrip(errors[0], {"o", "c", "d", "m"});
  EXPECT_TRUE(back->isEqual(*errors[0]));
}

// The message is written twice, under "errM" and inside "errO". The exact comparison of "errO"
// proves that the nested error object was dropped rather than converted to some other form.
TEST(ErrorCodec, WritesTheFourKeysAndLeavesOutObjects) {
  auto inner = tolvane::makeError(-1, "inner");
  auto e = Error::make("D", -6705, {{"tsErrorMsg", Value("Bad")}, {"NSUnderlyingError", Value(inner)}});
  IpcValue d = IpcValue::makeDictionary();
  tolvane::encodeError(d, e);
  EXPECT_EQ(*d["errC"].asInt64(), -6705);
  EXPECT_EQ(*d["errD"].asString(), "D");
  EXPECT_EQ(*d["errM"].asString(), "Bad");
  EXPECT_EQ(d["errO"], IpcValue::makeDictionary({{"tsErrorMsg", IpcValue::string("Bad")}}));

  IpcValue none = IpcValue::makeDictionary();
  // A null error adds no key at all, so a reply without an error carries no trace of the encoder.
  tolvane::encodeError(none, nullptr);
  EXPECT_EQ(none.count(), 0u);
}

TEST(ErrorCodec, DecodingPartialAndBadForms) {
  Ref<Error> out, failure;
  // Unrelated keys count as no error rather than as a bad one, and the output stays null.
  EXPECT_EQ(tolvane::decodeError(IpcValue::makeDictionary({{"x", IpcValue::int64(1)}}), tolvane::kSessionErrorKeys, out,
                                 &failure),
            DecodeStatus::Absent);
  EXPECT_FALSE(out);

  // A message alone: the rest defaults, the message lands under "tsErrorMsg".
  ASSERT_EQ(tolvane::decodeError(IpcValue::makeDictionary({{"errM", IpcValue::string("m")}}),
                                 tolvane::kSessionErrorKeys, out, &failure),
            DecodeStatus::Stored);
  EXPECT_EQ(out->domain(), tolvane::kTolvaneErrorDomain);
  EXPECT_EQ(out->code(), tolvane::kTolvaneUnknownErr);
  EXPECT_EQ(tolvane::errorMessage(out), "m");

  // One broken field is enough to fail: a code sent as the string "1" is not parsed into a number,
  // the domain must be a string, and "errO" must be a dictionary whose values can all be
  // converted. The last entry has the right outer type and fails only on the value inside it.
  const IpcValue bad[] = {
      IpcValue::makeDictionary({{"errC", IpcValue::string("1")}}),
      IpcValue::makeDictionary({{"errD", IpcValue::int64(1)}}),
      IpcValue::makeDictionary({{"errO", IpcValue::makeArray()}}),
      IpcValue::makeDictionary({{"errO", IpcValue::makeDictionary({{"fd", IpcValue::connectionInvalid()}})}}),
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.description());
    // Cleared on each pass, so that a failure left by the previous entry cannot satisfy the check
    // below.
    failure = nullptr;
    EXPECT_EQ(tolvane::decodeError(b, tolvane::kSessionErrorKeys, out, &failure), DecodeStatus::Failed);
    EXPECT_TRUE(failure);
  }
}

TEST(ReplyError, EveryKindOfReply) {
  // The error shares its dictionary with an ordinary reply key, so the "encoded error" case shows
  // that error keys win over the payload beside them.
  IpcValue encoded = IpcValue::makeDictionary({{"pwrS", IpcValue::int64(1)}});
  tolvane::encodeError(encoded, tolvane::errorF(-6745, "Not %s", "activated"));
  // The code is compared only when an error is expected; the 0 of the plain reply is a filler.
  struct Case {
    const char* name;
    IpcValue reply;
    bool error;
    int64_t code;
  };
  // Connection failures map to codes of their own, while a reply of the wrong shape gives the type
  // error. In the malformed case the boolean under "errC" cannot be decoded, and that decoding
  // failure is itself returned as the reply's error, so the caller never mistakes it for success.
  const Case cases[] = {
      {"interrupted", IpcValue::connectionInterrupted(), true, tolvane::kTolvaneConnectionInterruptedErr},
      {"invalid", IpcValue::connectionInvalid(), true, tolvane::kTolvaneConnectionInvalidErr},
      {"encoded error", encoded, true, -6745},
      {"plain reply", IpcValue::makeDictionary({{"pwrS", IpcValue::int64(5)}}), false, 0},
      {"malformed encoded error", IpcValue::makeDictionary({{"errC", IpcValue::boolean(true)}}), true,
       tolvane::kTolvaneTypeErr},
      {"not a dictionary", IpcValue::string("x"), true, tolvane::kTolvaneTypeErr},
      {"none", IpcValue(), true, tolvane::kTolvaneTypeErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = tolvane::decodeReplyError(c.reply);
    // Fatal on a mismatch, so a missing error cannot slip past the code check, which is skipped
    // for null.
    ASSERT_EQ(static_cast<bool>(e), c.error);
    if (e) {
      EXPECT_EQ(e->code(), c.code);
    }
  }
  // The format "Not %s" was expanded before encoding, so the decoded message is the finished text.
  EXPECT_EQ(tolvane::errorMessage(tolvane::decodeReplyError(encoded)), "Not activated");
  EXPECT_EQ(tolvane::errorMessage(tolvane::decodeReplyError(IpcValue::connectionInterrupted())),
            "IPC connection interrupted");
}

}  // namespace
