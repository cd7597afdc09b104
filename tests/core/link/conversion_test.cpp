// Conversion between message arguments and IPC values, both ways.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXUUID.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Exception.h>

using platform::IpcValue;
using platform::Value;

namespace {

// The sixteen bytes all differ, so a conversion that swaps or drops one cannot still compare
// equal.
const platform::Uuid kUuid = *platform::Uuid::parse("0D1E2F30-4152-6374-8596-A7B8C9DAEBFC");

// Counts the directory entries as they come, so "." and ".." and the descriptor that opendir
// itself holds are included. That surplus is the same on every call, so only the difference
// between two counts means anything. If the directory cannot be opened the result is 0.
size_t openDescriptorCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

// One row of the outgoing table: the object handed in and the IPC value it must equal. The name
// only labels a failure.
struct OutgoingCase {
  const char* name;
  Value object;
  IpcValue expected;
};

TEST(IpcValueConversion, OutgoingKindsFollowTheTable) {
  // Unsigned numbers keep their bits and not their value: 0xFFFFFFFFFFFFFFFF has every bit set,
  // which reads as -1 in a signed 64-bit integer. A short LXUUID keeps the width it was written
  // with, most significant byte first: "180A" gives 18 0A, while "0000180A" gives 00 00 18 0A
  // although the number is the same.
  const std::vector<OutgoingCase> cases = {
      {"bool true goes as integer 1", Value(true), IpcValue::int64(1)},
      {"bool false goes as integer 0", Value(false), IpcValue::int64(0)},
      {"floating number", Value(1.5), IpcValue::float64(1.5)},
      {"signed integer", Value(2), IpcValue::int64(2)},
      {"unsigned integer as signed 64-bit", Value(uint64_t{0xFFFFFFFFFFFFFFFFull}), IpcValue::int64(-1)},
      {"string", Value("text"), IpcValue::string("text")},
      {"data", Value(platform::Data{1, 2, 3}), IpcValue::data(platform::Data{1, 2, 3})},
      {"empty data", Value(platform::Data{}), IpcValue::data(platform::Data{})},
      {"platform UUID", Value(kUuid), IpcValue::uuid(kUuid)},
      {"null object", Value::null(), IpcValue::null()},
      {"16-bit LXUUID as 2 bytes", Value(LXUUID::UUIDWithString("180A")), IpcValue::data(platform::Data{0x18, 0x0A})},
      {"32-bit LXUUID as 4 bytes", Value(LXUUID::UUIDWithString("0000180A")),
       IpcValue::data(platform::Data{0, 0, 0x18, 0x0A})},
      {"128-bit LXUUID as 16 bytes", Value(LXUUID::UUIDWithObUUID(kUuid)),
       IpcValue::data(platform::Data(kUuid.bytes().begin(), kUuid.bytes().end()))},
      {"empty dictionary stays present", Value(Value::Dictionary{}), IpcValue::makeDictionary()},
      {"empty array", Value(Value::Array{}), IpcValue::makeArray()},
      {"nested containers",
       Value(Value::Dictionary{{"a", Value(Value::Array{Value(1), Value(Value::Dictionary{{"b", Value(true)}})})}}),
       IpcValue::makeDictionary(
           {{"a", IpcValue::makeArray({IpcValue::int64(1), IpcValue::makeDictionary({{"b", IpcValue::int64(1)}})})}})},
  };
  for (const auto& c : cases) EXPECT_EQ(LXIpcCreateIPCObjectWithObObject(c.object), c.expected) << c.name;
}

TEST(IpcValueConversion, UnsupportedObjectsThrowInvalidObject) {
  auto error = platform::Error::make("D", 1);
  // A good entry sits beside the bad one: a single unsupported value makes the whole outgoing
  // conversion throw, at any of the depths tried here. The incoming direction differs, as it
  // leaves such entries out and keeps the rest.
  const Value nested(Value::Dictionary{{"ok", Value(1)}, {"bad", Value(error)}});
  const std::vector<std::pair<const char*, Value>> cases = {
      {"another object", Value(error)},
      {"nil", Value()},
      {"inside a dictionary", nested},
      {"inside an array", Value(Value::Array{Value(1), Value(error)})},
  };
  for (const auto& [name, object] : cases) {
    try {
      LXIpcCreateIPCObjectWithObObject(object);
      ADD_FAILURE() << name << ": no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "Invalid Object") << name;
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      EXPECT_EQ(e.reason().rfind("Object ", 0), 0u) << name;
      EXPECT_NE(e.reason().find(" is invalid"), std::string::npos) << name;
    }
  }
  // Pins the full text of the reason, which embeds the object's own description. That an exception
  // comes at all is established by the first row of the loop above.
  try {
    LXIpcCreateIPCObjectWithObObject(Value(error));
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(), "Object Error Domain=D Code=1 \"D error 1\" is invalid");
  }
}

TEST(IpcValueConversion, IncomingKindsFollowTheTable) {
  // The number kind is set for the numeric rows only; nullopt skips that check.
  struct Case {
    const char* name;
    IpcValue ipc;
    Value expected;
    std::optional<Value::NumberKind> numberKind;
  };
  // The malformed strings break UTF-8 in different ways: C3 opens a two-byte sequence but 28 is no
  // continuation byte, and C0 AF is a two-byte spelling of "/", which must take one. One bad byte
  // empties the whole string, even after 16 valid letters; nothing is cut off at the fault. In the
  // valid long string the two-byte character follows 12 ASCII letters. An IPC null arrives as nil,
  // although a null object goes out as an IPC null.
  const std::vector<Case> cases = {
      {"signed", IpcValue::int64(-5), Value(-5), Value::NumberKind::Signed},
      {"unsigned", IpcValue::uint64(7), Value(uint64_t{7}), Value::NumberKind::Unsigned},
      {"daemon bool stays bool", IpcValue::boolean(true), Value(true), Value::NumberKind::Bool},
      {"double", IpcValue::float64(2.25), Value(2.25), Value::NumberKind::Floating},
      {"string", IpcValue::string("héllo"), Value("héllo"), std::nullopt},
      {"invalid UTF-8 gives empty string", IpcValue::string(std::string("a\xC3\x28", 3)), Value(""), std::nullopt},
      {"overlong UTF-8 gives empty string", IpcValue::string(std::string("\xC0\xAF", 2)), Value(""), std::nullopt},
      {"invalid UTF-8 after a long ASCII run gives empty string",
       IpcValue::string(std::string("abcdefghijklmnop\xC3\x28", 18)), Value(""), std::nullopt},
      {"valid UTF-8 after a long ASCII run is kept", IpcValue::string("abcdefghijkl\xC3\xA9z"),
       Value("abcdefghijkl\xC3\xA9z"), std::nullopt},
      {"data", IpcValue::data(platform::Data{9, 8}), Value(platform::Data{9, 8}), std::nullopt},
      {"uuid", IpcValue::uuid(kUuid), Value(kUuid), std::nullopt},
      {"null gives nothing", IpcValue::null(), Value(), std::nullopt},
      {"date gives nothing", IpcValue::date(1.0), Value(), std::nullopt},
      {"error value gives nothing", IpcValue::connectionInterrupted(), Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    Value got = LXIpcCreateObObjectWithIpcObject(c.ipc);
    EXPECT_EQ(got.kind(), c.expected.kind()) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
    if (c.numberKind) {
      EXPECT_EQ(got.numberKind(), c.numberKind) << c.name;
    }
  }
}

TEST(IpcValueConversion, RoundTripsAreLossyOnlyWhereDefined) {
  // A boolean comes back as an integer, an LXUUID as its bytes; a platform UUID unchanged.
  Value::Dictionary out{{"flag", Value(true)}, {"svc", Value(LXUUID::UUIDWithString("180D"))}, {"id", Value(kUuid)}};
  // Goes out and back through the two dictionary conversions alone, with no wire encoding between
  // them.
  Value::Dictionary back = LXIpcCreateObDictionaryWithIpcDictionary(LXIpcCreateIPCDictionaryWithObDictionary(out));
  EXPECT_EQ(back.at("flag").numberKind(), Value::NumberKind::Signed);
  EXPECT_EQ(back.at("flag").asInt64(), 1);
  EXPECT_EQ(back.at("svc").kind(), Value::Kind::Data);
  EXPECT_EQ(*back.at("svc").data(), (platform::Data{0x18, 0x0D}));
  EXPECT_EQ(back.at("id"), Value(kUuid));
}

TEST(IpcValueConversion, UnconvertibleEntriesAreLeftOutWithALog) {
  platform::log::CaptureSink capture;
  // Only "a" and "z" survive. The date has no object form, and the byte FF never occurs in UTF-8,
  // so the third entry falls because of its key although its value is a plain integer.
  IpcValue dict = IpcValue::makeDictionary({{"a", IpcValue::int64(1)},
                                            {"when", IpcValue::date(100.0)},
                                            {std::string_view("k\xFF", 2), IpcValue::int64(2)},
                                            {"z", IpcValue::string("x")}});
  Value::Dictionary got = LXIpcCreateObDictionaryWithIpcDictionary(dict);
  EXPECT_EQ(got, (Value::Dictionary{{"a", Value(1)}, {"z", Value("x")}}));
  // Only the date is reported as an unknown type; the entry with the malformed key must not add a
  // second line of this kind.
  size_t unknown = 0;
  for (const auto& m : capture.messages())
    if (m.rfind("Unknown IPC type: 0x", 0) == 0) ++unknown;
  EXPECT_EQ(unknown, 1u);

  // Elements that cannot be converted leave no gap: the 3 moves from index 2 to index 1, so a
  // receiver cannot rely on the sender's positions.
  IpcValue array = IpcValue::makeArray({IpcValue::int64(1), IpcValue::null(), IpcValue::int64(3)});
  EXPECT_EQ(LXIpcCreateObArrayWithIpcArray(array), (Value::Array{Value(1), Value(3)}));
}

// The arguments of a received message, by either road the link has: converted from the IPC
// value, or decoded straight from the message's bytes.
Value::Dictionary converted(const IpcValue& message) { return LXIpcCreateObDictionaryWithIpcDictionary(message); }
// Encodes the message to bytes, with its descriptors in a separate list, and decodes those bytes
// directly into a dictionary. It has the same signature as the function above, so a test can loop
// over both. The bytes and the descriptor list are gone when it returns, so whatever the result
// needs it must hold itself.
Value::Dictionary decodedStraight(const IpcValue& message) {
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  EXPECT_TRUE(platform::IpcWire::encodeValue(message, bytes, fds));
  Value::Dictionary out;
  EXPECT_TRUE(LXIpcDecodeObDictionary(bytes, fds, out));
  return out;
}

TEST(IpcValueConversion, IncomingDescriptorOwnsItsDuplicate) {
  for (auto road : {converted, decodedStraight}) {
    SCOPED_TRACE(road == converted ? "converted" : "decoded straight");
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // Taken after the pipe is made, so both its ends belong to the baseline. With a baseline of
    // 10, the count goes to 12 while the message and the converted value each hold a duplicate, to
    // 11 once the value is gone, and back to 10 at the end.
    const size_t before = openDescriptorCount();
    {
      IpcValue message = IpcValue::makeDictionary({{"sock", IpcValue::copyFd(pipeFds[1])}});
      {
        // Not taken over: the duplicate goes with the converted value.
        Value::Dictionary args = road(message);
        ASSERT_TRUE(args.at("sock").object<LXIpcFileDescriptor>());
        EXPECT_EQ(openDescriptorCount(), before + 2);
      }
      EXPECT_EQ(openDescriptorCount(), before + 1);

      // Taken over: the receiver owns a working descriptor, once.
      Value::Dictionary args = road(message);
      int fd = LXIpcTakeFileDescriptor(args.at("sock"));
      ASSERT_GE(fd, 0);
      // Taking moves ownership out of the value, so a second take finds nothing. Otherwise two
      // owners could close the same number.
      EXPECT_EQ(LXIpcTakeFileDescriptor(args.at("sock")), -1);
      // Destroys the converted value before the descriptor is used: the write below succeeds only
      // if the value no longer closes what was taken from it.
      args.clear();
      ASSERT_EQ(write(fd, "x", 1), 1);
      char c = 0;
      ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
      EXPECT_EQ(c, 'x');
      // The taken descriptor belongs to the caller now. Without this close the final count would
      // stay one above the baseline.
      close(fd);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
}

TEST(IpcValueConversion, FailedDuplicationDropsTheEntry) {
  platform::log::CaptureSink capture;
  // A descriptor number that is not open: duplicating it fails.
  IpcValue message = IpcValue::makeDictionary({{"a", IpcValue::int64(1)}, {"sock", IpcValue::adoptFd(1 << 20)}});
  // A descriptor that cannot be duplicated costs only its own entry; the rest of the message is
  // still delivered.
  Value::Dictionary args = LXIpcCreateObDictionaryWithIpcDictionary(message);
  EXPECT_EQ(args, (Value::Dictionary{{"a", Value(1)}}));
  // On Linux errno 9 is EBADF, the error for a descriptor number that is not open.
  EXPECT_TRUE(capture.contains("ipc_fd_dup failed: errno 9"));
}

TEST(IpcValueConversion, DecodingStraightFromTheWireGivesWhatConvertingGives) {
  // Every kind of the incoming table, nested, with the entries the conversion leaves out.
  const IpcValue nested = IpcValue::makeDictionary({
      {"i", IpcValue::int64(-5)},
      {"u", IpcValue::uint64(7)},
      {"b", IpcValue::boolean(true)},
      {"d", IpcValue::float64(2.25)},
      {"s", IpcValue::string("h\xC3\xA9llo and a string too long to be stored inline")},
      {"bad", IpcValue::string(std::string("a\xC3\x28", 3))},
      {"data", IpcValue::data(platform::Data{9, 8})},
      {"id", IpcValue::uuid(kUuid)},
      {"null", IpcValue::null()},
      {"when", IpcValue::date(1.0)},
      {"err", IpcValue::connectionInterrupted()},
      {std::string_view("k\xFF", 2), IpcValue::int64(2)},
      {"list", IpcValue::makeArray({IpcValue::int64(1), IpcValue::null(), IpcValue::makeDictionary({{"x", IpcValue::int64(3)}})})},
  });
  // The last case wraps the nested dictionary as the arguments of a message frame, so the same
  // kinds are also met one level further down.
  const IpcValue cases[] = {
      IpcValue::makeDictionary(),
      nested,
      IpcValue::makeDictionary({{"kLXMsgId", IpcValue::int64(91)}, {"kLXMsgArgs", nested}}),
  };
  platform::log::CaptureSink capture;
  for (const IpcValue& c : cases) {
    SCOPED_TRACE(c.description());
    const Value::Dictionary direct = decodedStraight(c);
    const Value::Dictionary viaIpc = converted(c);
    // Both roads must agree on what they leave out as well as on what they keep. The descriptions
    // are compared too, so a difference that shows only in the printed form is also caught.
    EXPECT_EQ(direct, viaIpc);
    EXPECT_EQ(Value(direct).description(), Value(viaIpc).description());
    // Only the second case has this key at the top level: the first is empty, and the third holds
    // it inside its arguments.
    if (direct.count("u")) {
      EXPECT_EQ(direct.at("u").numberKind(), Value::NumberKind::Unsigned);
    }
  }
}

TEST(IpcValueConversion, DecodingStraightFromTheWireRefusesWhatTheWireRefuses) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  using W = platform::IpcWire;
  // As the rows show, a dictionary is its tag, an entry count, then for each entry a key length,
  // the key's bytes and the tagged value. The truncated row announces one entry and ends after its
  // key "a". The trailing row is complete after a count of 0 and has one byte left over.
  const Case cases[] = {
      {"not a dictionary", {W::kTagInt64, 2}},
      {"truncated", {W::kTagDictionary, 1, 1, 'a'}},
      {"duplicate keys in order", {W::kTagDictionary, 2, 1, 'a', W::kTagTrue, 1, 'a', W::kTagFalse}},
      // Out of order, then the first key again: found although the key before it is smaller.
      {"duplicate keys out of order",
       {W::kTagDictionary, 3, 1, 'c', W::kTagTrue, 1, 'a', W::kTagTrue, 1, 'c', W::kTagFalse}},
      {"descriptor without a descriptor", {W::kTagDictionary, 1, 1, 'f', W::kTagFd, 0}},
      {"trailing bytes", {W::kTagDictionary, 0, 0}},
  };
  for (const Case& c : cases) {
    // Left empty on purpose: the descriptor row refers to index 0, which then has nothing behind
    // it.
    std::vector<IpcValue> fds;
    Value::Dictionary out;
    std::string error;
    EXPECT_FALSE(LXIpcDecodeObDictionary(c.bytes, fds, out, &error)) << c.name;
    // A refusal must also explain itself. The error argument is optional, as the accepting call
    // below leaves it out.
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Keys out of order but distinct are taken, sorted.
  std::vector<IpcValue> fds;
  Value::Dictionary out;
  // Only "b" is false, which shows that each value stays with its key. Sorting the keys alone,
  // while the values kept their wire order of true, true, false, would put false under "c".
  const std::vector<uint8_t> unsorted{W::kTagDictionary, 3, 1, 'c', W::kTagTrue, 1, 'a', W::kTagTrue, 1, 'b', W::kTagFalse};
  ASSERT_TRUE(LXIpcDecodeObDictionary(unsorted, fds, out));
  EXPECT_EQ(out, (Value::Dictionary{{"a", Value(true)}, {"b", Value(false)}, {"c", Value(true)}}));
}

}  // namespace
