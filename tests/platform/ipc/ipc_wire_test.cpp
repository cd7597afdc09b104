/*
 * Exercises the binary form of IpcValue trees and the frames that carry them. IpcWire turns a
 * value into bytes plus a separate list of descriptors, and decoding needs both back; a frame puts
 * a fixed-size header in front of such a body. IpcFrameReader takes the stream in pieces of
 * arbitrary size, with descriptors delivered beside the bytes, and hands out complete frames.
 * Limits are checked when encoding and when decoding. Bodies the encoder refuses to produce are
 * written by hand, byte by byte.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ipc/IpcFrameReader.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

// A failed encode is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
// value. The caller then goes on with whatever bytes were written. Pass fdsOut when the value
// holds descriptors, or the list is lost and the body cannot be decoded.
Bytes encode(const IpcValue& v, std::vector<IpcValue>* fdsOut = nullptr) {
  Bytes out;
  std::vector<IpcValue> fds;
  std::string error;
  EXPECT_TRUE(IpcWire::encodeValue(v, out, fds, &error)) << error;
  if (fdsOut) *fdsOut = fds;
  return out;
}

bool decode(const Bytes& body, IpcValue& out, std::string* error, std::vector<IpcValue> fds = {}) {
  return IpcWire::decodeValue(body, std::move(fds), out, error);
}

// Takes ownership of fd, so the caller must not close it. The values sit at edges where an
// encoding tends to lose something: both ends of each integer range, NaN, negative zero, empty
// strings, data and containers, and text that is not UTF-8. Explicit lengths keep the zero byte
// inside "badUtf8", which would otherwise end the string early.
IpcValue everyKind(int fd) {
  return IpcValue::makeDictionary({
      {"null", IpcValue::null()},
      {"false", IpcValue::boolean(false)},
      {"true", IpcValue::boolean(true)},
      {"sMin", IpcValue::int64(std::numeric_limits<int64_t>::min())},
      {"sMax", IpcValue::int64(std::numeric_limits<int64_t>::max())},
      {"sNeg", IpcValue::int64(-1)},
      {"uOne", IpcValue::uint64(1)},
      {"uMax", IpcValue::uint64(std::numeric_limits<uint64_t>::max())},
      {"dbl", IpcValue::float64(-2.5e-300)},
      {"nan", IpcValue::float64(std::nan(""))},
      {"negZero", IpcValue::float64(-0.0)},
      {"str", IpcValue::string("h\xc3\xa9llo")},
      {"badUtf8", IpcValue::string(std::string("\xff\xfe\x00z", 4))},
      {"empty", IpcValue::string("")},
      {"data", IpcValue::data("\x00\x01\xff", 3)},
      {"noData", IpcValue::data(Data{})},
      {"uuid", IpcValue::uuid(*Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF"))},
      {"date", IpcValue::date(1700000000.25)},
      {"interrupted", IpcValue::connectionInterrupted()},
      {"invalid", IpcValue::connectionInvalid()},
      {"array", IpcValue::makeArray({IpcValue::int64(1), IpcValue::makeArray(), IpcValue::makeDictionary()})},
      {"fd", IpcValue::adoptFd(fd)},
      {std::string("key\xff", 4), IpcValue::int64(9)},
  });
}

// A nest of `depth` arrays around a null.
IpcValue nested(int depth) {
  IpcValue v = IpcValue::null();
  // Each pass wraps the previous result, so a depth of 2 gives [[null]] and a depth of 0 gives the
  // bare null.
  for (int i = 0; i < depth; ++i) v = IpcValue::makeArray({v});
  return v;
}

}  // namespace

TEST(IpcWire, EveryKindRoundTripsExactly) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  IpcValue original = everyKind(fd);
  std::vector<IpcValue> fds;
  Bytes body = encode(original, &fds);
  ASSERT_EQ(fds.size(), 1u);
  // The side list holds the original descriptor, not a duplicate. The bytes carry only its index
  // in that list.
  EXPECT_EQ(fds[0].fd(), fd);

  IpcValue back;
  std::string error;
  ASSERT_TRUE(decode(body, back, &error, fds)) << error;
  // One comparison covers the whole tree, including the NaN entry, because IpcValue equality
  // treats NaN as equal to itself.
  EXPECT_EQ(back, original);
  // Kinds, not only values, survive: signed stays signed, unsigned unsigned.
  EXPECT_EQ(back["sNeg"].kind(), IpcValue::Kind::Int64);
  EXPECT_EQ(back["uOne"].kind(), IpcValue::Kind::UInt64);
  EXPECT_EQ(*back["badUtf8"].asString(), std::string("\xff\xfe\x00z", 4));
  // Checked by sign bit, as the built-in comparison holds -0.0 and 0.0 equal and would not notice
  // a lost sign.
  EXPECT_TRUE(std::signbit(*back["negZero"].asDouble()));
  EXPECT_TRUE(back["interrupted"].isInterrupted());

  // The encoding is deterministic: the same value gives the same bytes.
  EXPECT_EQ(encode(back), body);
}

TEST(IpcWire, DictionaryKeysMayArriveInAnyOrderButNotTwice) {
  // {"b": null, "a": true} written unsorted by some other encoder.
  const Bytes unsorted = {IpcWire::kTagDictionary, 2, 1, 'b', IpcWire::kTagNull, 1, 'a', IpcWire::kTagTrue};
  IpcValue v;
  std::string error;
  ASSERT_TRUE(decode(unsorted, v, &error)) << error;
  EXPECT_EQ(v, IpcValue::makeDictionary({{"a", IpcValue::boolean(true)}, {"b", IpcValue::null()}}));

  const Bytes twice = {IpcWire::kTagDictionary, 2, 1, 'a', IpcWire::kTagNull, 1, 'a', IpcWire::kTagTrue};
  // The decoder is stricter than makeDictionary, which lets the last duplicate win. On the wire, a
  // repeated key makes the whole body invalid.
  EXPECT_FALSE(decode(twice, v, &error));
  EXPECT_NE(error.find("duplicate"), std::string::npos) << error;
}

TEST(IpcWire, MalformedBodiesAreRejected) {
  struct Case {
    const char* name;
    Bytes body;
    const char* error;
  };
  // Integers and lengths are stored in groups of seven bits, low group first, with the top bit
  // marking that more follow. Nine 0xff bytes fill 63 bits, so a tenth byte of 0x02 would set bit
  // 64 and overflows. The bytes 0x81 0x00 spell 1 in two bytes where one is enough. The bytes ff
  // ff ff ff 0f mean 4294967295, a count that has to be refused by comparing it with the bytes
  // left, before any space is reserved for it.
  const Case cases[] = {
      {"empty", {}, "truncated value"},
      {"unknown tag", {0x7f}, "unknown value tag"},
      {"none tag", {0x00}, "unknown value tag"},
      {"truncated int", {IpcWire::kTagInt64, 0x80}, "truncated integer"},
      {"int over 64 bits", {IpcWire::kTagUInt64, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02},
       "overflows"},
      {"overlong int", {IpcWire::kTagUInt64, 0x81, 0x00}, "minimally"},
      {"truncated double", {IpcWire::kTagDouble, 1, 2, 3}, "truncated 8-byte"},
      {"string past end", {IpcWire::kTagString, 5, 'a', 'b'}, "past the end"},
      {"huge string length", {IpcWire::kTagData, 0xff, 0xff, 0xff, 0xff, 0x0f}, "past the end"},
      {"truncated uuid", {IpcWire::kTagUuid, 1, 2, 3}, "truncated UUID"},
      {"huge array count", {IpcWire::kTagArray, 0xff, 0xff, 0xff, 0xff, 0x0f}, "past the end"},
      {"huge dictionary count", {IpcWire::kTagDictionary, 0xff, 0xff, 0xff, 0xff, 0x0f}, "past the end"},
      {"array shorter than count", {IpcWire::kTagArray, 2, IpcWire::kTagInt64, 5}, "truncated value"},
      {"key past end", {IpcWire::kTagDictionary, 1, 9, 'a', IpcWire::kTagNull}, "past the end"},
      {"unknown error code", {IpcWire::kTagError, 9}, "unknown error code"},
      {"fd without descriptor", {IpcWire::kTagFd, 0}, "without a descriptor"},
      {"trailing bytes", {IpcWire::kTagNull, IpcWire::kTagNull}, "trailing"},
  };
  for (const auto& c : cases) {
    IpcValue v;
    std::string error;
    EXPECT_FALSE(decode(c.body, v, &error)) << c.name;
    // Matching a fragment of the message proves that the body failed for the intended reason and
    // not at some earlier check.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    // A failed decode must not leave a partly built value behind.
    EXPECT_TRUE(v.isNone()) << c.name;
  }
}

TEST(IpcWire, EveryTruncationOfAValidBodyIsRejected) {
  // The number 300 takes two bytes (0xAC 0x02), so one of the cuts falls inside an integer, while
  // others fall inside text, the UUID, the double and the keys.
  Bytes body = encode(IpcValue::makeDictionary({
      {"a", IpcValue::makeArray({IpcValue::string("text"), IpcValue::uint64(300)})},
      {"u", IpcValue::uuid(Uuid::random())},
      {"d", IpcValue::float64(2.0)},
  }));
  // Covers each strict prefix, from no bytes at all to one byte short. Counts and lengths come
  // before their contents, so no prefix can pass for a complete value.
  for (size_t n = 0; n < body.size(); ++n) {
    IpcValue v;
    std::string error;
    EXPECT_FALSE(decode(Bytes(body.begin(), body.begin() + static_cast<long>(n)), v, &error)) << n;
  }
}

TEST(IpcWire, NestingIsBoundedBothWays) {
  IpcValue v;
  std::string error;
  // Only containers add to the depth: kMaxDepth arrays with a null inside are still accepted.
  ASSERT_TRUE(decode(encode(nested(IpcWire::kMaxDepth)), v, &error)) << error;
  EXPECT_EQ(v, nested(IpcWire::kMaxDepth));

  Bytes out;
  std::vector<IpcValue> fds;
  EXPECT_FALSE(IpcWire::encodeValue(nested(IpcWire::kMaxDepth + 1), out, fds, &error));
  // Dictionaries count as arrays do, on both sides.
  IpcValue dicts = IpcValue::null();
  for (uint32_t i = 0; i < IpcWire::kMaxDepth; ++i) dicts = IpcValue::makeDictionary({{"k", dicts}});
  ASSERT_TRUE(decode(encode(dicts), v, &error)) << error;
  EXPECT_FALSE(IpcWire::encodeValue(IpcValue::makeDictionary({{"k", dicts}}), out, fds, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  Bytes oneTooDeep;
  // The loop runs to kMaxDepth inclusive and so writes one opener too many. Each opener is a
  // dictionary with one entry whose key has length 1 and is 'k'; the next opener is that entry's
  // value.
  for (uint32_t i = 0; i <= IpcWire::kMaxDepth; ++i) oneTooDeep.insert(oneTooDeep.end(), {IpcWire::kTagDictionary, 1, 1, 'k'});
  oneTooDeep.push_back(IpcWire::kTagNull);
  EXPECT_FALSE(decode(oneTooDeep, v, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;

  // Hand-made: a million nested array openers must not recurse that far.
  Bytes deep;
  for (int i = 0; i < 1000000; ++i) {
    deep.push_back(IpcWire::kTagArray);
    deep.push_back(1);
  }
  deep.push_back(IpcWire::kTagNull);
  EXPECT_FALSE(decode(deep, v, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

TEST(IpcWire, ValueCountIsBounded) {
  // An array and 2^20 - 1 nulls are 2^20 values: the limit. One null more is past it.
  Bytes atLimit = {IpcWire::kTagArray, 0xFF, 0xFF, 0x3F};  // count 1048575
  // The count bytes FF FF 3F give 127 + 127 * 128 + 63 * 16384 = 1048575. A null takes one byte,
  // so adding kMaxValues - 1 bytes supplies exactly that many elements.
  atLimit.resize(atLimit.size() + IpcWire::kMaxValues - 1, IpcWire::kTagNull);
  IpcValue v;
  std::string error;
  EXPECT_TRUE(decode(atLimit, v, &error)) << error;
  Bytes pastLimit = {IpcWire::kTagArray, 0x80, 0x80, 0x40};  // count 1048576
  // All announced nulls are really present. With fewer, the body would be refused as too short and
  // the value limit would never be reached.
  pastLimit.resize(pastLimit.size() + IpcWire::kMaxValues, IpcWire::kTagNull);
  EXPECT_FALSE(decode(pastLimit, v, &error));
  EXPECT_NE(error.find("too many values"), std::string::npos) << error;
}

TEST(IpcWire, KeyLengthAndDescriptorsAreBoundedBothWays) {
  IpcValue v;
  std::string error;
  Bytes out;
  std::vector<IpcValue> fds;
  const std::string longest(IpcWire::kMaxKeyLength, 'k');
  ASSERT_TRUE(decode(encode(IpcValue::makeDictionary({{longest, IpcValue::null()}})), v, &error)) << error;
  EXPECT_TRUE(v.contains(longest));
  EXPECT_FALSE(IpcWire::encodeValue(IpcValue::makeDictionary({{longest + "k", IpcValue::null()}}), out, fds, &error));
  EXPECT_NE(error.find("key too long"), std::string::npos) << error;
  // The length bytes 80 80 04 give 4 * 16384 = 65536. The key's bytes follow in full, so the
  // refusal comes from the key limit and not from running past the end.
  Bytes longKey = {IpcWire::kTagDictionary, 1, 0x80, 0x80, 0x04};  // one key of 65536 bytes
  longKey.resize(longKey.size() + IpcWire::kMaxKeyLength + 1, 'k');
  longKey.push_back(IpcWire::kTagNull);
  EXPECT_FALSE(decode(longKey, v, &error));
  EXPECT_NE(error.find("key too long"), std::string::npos) << error;

  // Builds an array of n separate descriptors. They are copies because adopting STDERR_FILENO
  // would close the process's own error stream when the array is destroyed.
  auto descriptors = [](uint32_t n) {
    IpcValue::Elements list;
    for (uint32_t i = 0; i < n; ++i) list.push_back(IpcValue::copyFd(STDERR_FILENO));
    return IpcValue::makeArray(std::move(list));
  };
  // Encoding appends to both outputs, so they are emptied first; otherwise leftovers from the
  // refused encode above could distort the descriptor count.
  out.clear();
  fds.clear();
  EXPECT_TRUE(IpcWire::encodeValue(descriptors(IpcWire::kMaxFds), out, fds, &error)) << error;
  EXPECT_EQ(fds.size(), IpcWire::kMaxFds);
  out.clear();
  fds.clear();
  EXPECT_FALSE(IpcWire::encodeValue(descriptors(IpcWire::kMaxFds + 1), out, fds, &error));
  EXPECT_NE(error.find("too many descriptors"), std::string::npos) << error;
}

TEST(IpcWire, EncodingRefusesNoneValues) {
  Bytes out;
  std::vector<IpcValue> fds;
  std::string error;
  EXPECT_FALSE(IpcWire::encodeValue(IpcValue(), out, fds, &error));
  // An array can hold a none value, so the encoder has to look for it inside containers as well as
  // at the top. A dictionary drops none entries when it is built.
  EXPECT_FALSE(IpcWire::encodeValue(IpcValue::makeArray({IpcValue()}), out, fds, &error));
  EXPECT_NE(error.find("none"), std::string::npos);
}

// References in a body must count up from 0 in the order they appear and must use up the whole
// list. With two descriptors, the indexes 0, 1 are valid; 0 alone leaves one over, and 1, 0 starts
// with the wrong index.
TEST(IpcWire, DescriptorsMustAllBeClaimedInOrder) {
  auto devNull = [] { return IpcValue::adoptFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); };
  IpcValue v;
  std::string error;
  // Body claims one descriptor, frame carries two.
  EXPECT_FALSE(decode({IpcWire::kTagFd, 0}, v, &error, {devNull(), devNull()}));
  EXPECT_NE(error.find("does not use"), std::string::npos) << error;
  // Second reference out of order.
  EXPECT_FALSE(decode({IpcWire::kTagArray, 2, IpcWire::kTagFd, 1, IpcWire::kTagFd, 0}, v, &error,
                      {devNull(), devNull()}));
  EXPECT_NE(error.find("out of order"), std::string::npos) << error;
}

TEST(IpcWire, HeaderLimitsAreChecked) {
  IpcWire::Header h;
  h.type = IpcWire::FrameType::Request;
  h.bodyLength = 10;
  h.fdCount = 2;
  // Eight different bytes, so a swapped or dropped byte in the id would change the value read
  // back.
  h.id = 0x0102030405060708;
  uint8_t b[IpcWire::kHeaderSize];
  IpcWire::writeHeader(h, b);
  IpcWire::Header back;
  std::string error;
  ASSERT_TRUE(IpcWire::decodeHeader(b, back, &error));
  EXPECT_EQ(back.id, h.id);
  EXPECT_EQ(back.fdCount, 2u);

  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  // Each case overwrites one byte of a valid header. The body length is little-endian and ends at
  // offset 7, so 0x7f there turns the length 10 into 0x7F00000A, far over the limit. Offset 8 is
  // the low byte of the descriptor count.
  const Case cases[] = {
      {"magic", 0, 'x'}, {"version", 2, 9}, {"type 0", 3, 0}, {"type 4", 3, 4},
      {"body over limit", 7, 0x7f}, {"fds over limit", 8, 200},
  };
  for (const auto& c : cases) {
    uint8_t copy[IpcWire::kHeaderSize];
    // Starting from a fresh copy each time keeps one case's bad byte from making the next case
    // fail too.
    std::memcpy(copy, b, sizeof copy);
    copy[c.offset] = c.value;
    EXPECT_FALSE(IpcWire::decodeHeader(copy, back, &error)) << c.name;
  }

  // The body length and the descriptor count at their limits and one past.
  const std::tuple<uint32_t, uint32_t, bool> bounds[] = {
      {IpcWire::kMaxBodyLength, 0, true},
      {IpcWire::kMaxBodyLength + 1, 0, false},
      {10, IpcWire::kMaxFds, true},
      {10, IpcWire::kMaxFds + 1, false},
  };
  for (const auto& [bodyLength, fdCount, accepted] : bounds) {
    h.bodyLength = bodyLength;
    h.fdCount = fdCount;
    IpcWire::writeHeader(h, b);
    EXPECT_EQ(IpcWire::decodeHeader(b, back, &error), accepted) << bodyLength << " bytes, " << fdCount << " fds";
  }

  // Puts both fields back within their limits, as the last bounds case left the descriptor count
  // too high. From here on, only type and id decide the result.
  h.bodyLength = 10;
  h.fdCount = 0;
  // Id 0: a request's reply could not name it, so the frame is malformed; a message's id is
  // ignored, and a reply to id 0 is one nobody waits for.
  struct IdCase {
    IpcWire::FrameType type;
    uint64_t id;
    bool decodes;
  };
  const IdCase ids[] = {{IpcWire::FrameType::Request, 0, false},
                        {IpcWire::FrameType::Request, 1, true},
                        {IpcWire::FrameType::Message, 0, true},
                        {IpcWire::FrameType::Message, 5, true},
                        {IpcWire::FrameType::Reply, 0, true}};
  for (const auto& c : ids) {
    h.type = c.type;
    h.id = c.id;
    IpcWire::writeHeader(h, b);
    // Cleared so that a message left by an earlier case cannot satisfy the comparison below.
    error.clear();
    EXPECT_EQ(IpcWire::decodeHeader(b, back, &error), c.decodes) << static_cast<int>(c.type) << " id " << c.id;
    if (!c.decodes) {
      EXPECT_EQ(error, "request with id 0");
    }
  }
}

// Feeds one byte at a time and asks for a frame after each, so header and body are both split at
// every possible point. This also shows that a frame comes out as soon as its last byte is in,
// without waiting for the next one.
TEST(IpcFrameReader, ReassemblesFramesFedByteByByteWithTheirDescriptors) {
  // Three frames; the second carries two descriptors.
  Bytes stream;
  std::vector<IpcValue> fds;
  IpcWire::encodeFrame(IpcWire::FrameType::Message, 0, IpcValue::makeDictionary({{"n", IpcValue::int64(1)}}),
                       stream, fds);
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  auto withFds = IpcValue::makeDictionary(
      {{"n", IpcValue::int64(2)}, {"fds", IpcValue::makeArray({IpcValue::adoptFd(a), IpcValue::adoptFd(b)})}});
  // The stream's size before the second frame is appended is the offset of that frame's first
  // byte.
  size_t secondStart = stream.size();
  IpcWire::encodeFrame(IpcWire::FrameType::Request, 7, withFds, stream, fds);
  IpcWire::encodeFrame(IpcWire::FrameType::Reply, 9, IpcValue::makeDictionary({{"n", IpcValue::int64(3)}}), stream,
                       fds);
  ASSERT_EQ(fds.size(), 2u);

  IpcFrameReader reader;
  std::vector<IpcFrameReader::Frame> frames;
  for (size_t i = 0; i < stream.size(); ++i) {
    // The reader is given duplicates, because fds still owns a and b and both are needed open for
    // the comparison at the end.
    std::vector<int> arrived;
    // As the kernel does: the descriptors come with the read holding the frame's first byte.
    if (i == secondStart)
      for (auto& f : fds) arrived.push_back(f.duplicateFd());
    reader.feed(std::span<const uint8_t>(&stream[i], 1), std::move(arrived));
    IpcFrameReader::Frame f;
    std::string error;
    auto r = reader.next(f, &error);
    ASSERT_NE(r, IpcFrameReader::Result::Error) << error;
    if (r == IpcFrameReader::Result::Frame) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].header.id, 7u);
  EXPECT_EQ(frames[1].header.type, IpcWire::FrameType::Request);
  ASSERT_EQ(frames[1].body["fds"].count(), 2u);
  // Each descriptor is attached in its place: the first is the null device, the second
  // the zero device (received duplicates, so compared by the file they open).
  auto sameFile = [](int x, int y) {
    struct stat sx {}, sy {};
    // st_rdev identifies the device that a device node stands for, so the null and zero devices
    // differ even when their nodes share a file system.
    return ::fstat(x, &sx) == 0 && ::fstat(y, &sy) == 0 && sx.st_rdev == sy.st_rdev && sx.st_ino == sy.st_ino;
  };
  const int first = frames[1].body["fds"].at(0).fd(), second = frames[1].body["fds"].at(1).fd();
  EXPECT_TRUE(sameFile(first, a));
  EXPECT_TRUE(sameFile(second, b));
  EXPECT_FALSE(sameFile(first, b));
  EXPECT_NE(first, a) << "the frame holds the received duplicate";
  EXPECT_EQ(frames[2].body["n"].asInt64(), 3);
  // Once the last frame is out, no byte and no descriptor may remain, which shows that the
  // header's counts matched what was consumed.
  EXPECT_EQ(reader.buffered(), 0u);
  EXPECT_EQ(reader.pendingFds(), 0u);
}

TEST(IpcFrameReader, FrameWhoseDescriptorsDidNotArriveIsAnError) {
  Bytes stream;
  std::vector<IpcValue> fds;
  IpcWire::encodeFrame(IpcWire::FrameType::Message, 0,
                       IpcValue::makeDictionary({{"fd", IpcValue::copyFd(STDIN_FILENO)}}), stream, fds);
  IpcFrameReader reader;
  // The bytes arrive complete but without the descriptor that the header announces. Descriptors
  // come with a frame's first byte, so waiting for more input would not help and the reader
  // reports an error.
  reader.feed(stream);
  IpcFrameReader::Frame f;
  std::string error;
  EXPECT_EQ(reader.next(f, &error), IpcFrameReader::Result::Error);
  EXPECT_NE(error.find("descriptors missing"), std::string::npos) << error;
  // Stays failed.
  EXPECT_EQ(reader.next(f, &error), IpcFrameReader::Result::Error);
}

// A frame's body is a dictionary: the codec refuses any other value both ways, at its own
// level, before a connection sees it.
TEST(IpcFrameReader, BodyThatIsNotADictionaryIsRefusedBothWays) {
  const IpcValue notDictionaries[] = {IpcValue::int64(1), IpcValue::string("x"), IpcValue::makeArray(),
                                      IpcValue::null()};
  for (const auto& body : notDictionaries) {
    SCOPED_TRACE(IpcValue::kindName(body.kind()));
    Bytes stream;
    std::vector<IpcValue> fds;
    std::string error;
    EXPECT_FALSE(IpcWire::encodeFrame(IpcWire::FrameType::Message, 0, body, stream, fds, &error));
    EXPECT_NE(error.find("must be a dictionary"), std::string::npos) << error;

    // Room for the header is set aside first. The body is appended behind it, and the header is
    // written last, when the body's length is known. The frame is assembled by hand because
    // encodeFrame refuses such a body.
    Bytes frame(IpcWire::kHeaderSize);
    ASSERT_TRUE(IpcWire::encodeValue(body, frame, fds));
    // The id is 5 because a request with id 0 would already be refused at the header, before the
    // body is looked at.
    IpcWire::writeHeader(
        {IpcWire::FrameType::Request, static_cast<uint32_t>(frame.size() - IpcWire::kHeaderSize), 0, 5}, frame.data());
    IpcFrameReader reader;
    reader.feed(frame);
    IpcFrameReader::Frame f;
    EXPECT_EQ(reader.next(f, &error), IpcFrameReader::Result::Error);
    EXPECT_NE(error.find(std::string("the body is a ") + IpcValue::kindName(body.kind()) + ", not a dictionary"),
              std::string::npos)
        << error;
  }
}

TEST(IpcFrameReader, SixteenMebibytePayloadFits) {
  // The payload is 16777216 bytes. The body also holds the key and the lengths, so the body limit
  // has to lie somewhat above 16 MiB.
  Data big(16u << 20, 0xab);
  Bytes stream;
  std::vector<IpcValue> fds;
  std::string error;
  ASSERT_TRUE(IpcWire::encodeFrame(IpcWire::FrameType::Message, 0,
                                   IpcValue::makeDictionary({{"blob", IpcValue::data(big)}}), stream, fds, &error))
      << error;
  IpcFrameReader reader;
  IpcFrameReader::Frame f;
  // Arrives in socket-sized reads.
  for (size_t off = 0; off < stream.size(); off += 200000) {
    // The last read is shorter: 83 full reads cover 16600000 bytes, and the 84th brings the
    // remaining 177 thousand or so.
    size_t n = std::min<size_t>(200000, stream.size() - off);
    reader.feed(std::span<const uint8_t>(stream.data() + off, n));
    // Before the last read, the reader must ask for more and not fail or hand out a partial frame.
    if (off + n < stream.size()) {
      ASSERT_EQ(reader.next(f, &error), IpcFrameReader::Result::NeedMore);
    }
  }
  ASSERT_EQ(reader.next(f, &error), IpcFrameReader::Result::Frame) << error;
  EXPECT_EQ(*f.body["blob"].asData(), big);
}

TEST(IpcWire, SlicedFrameIsTheSameBytesAsACopiedOne) {
  // Payloads left in place and put back at their offsets give exactly the bytes of the
  // copied encoding, header included; small payloads are copied as before.
  auto big = IpcValue::data(Data(5000, 0xab));
  // The same large payload appears twice, so equal data has to be placed correctly at two
  // different offsets.
  auto body = IpcValue::makeDictionary({{"a", big},
                                        {"b", IpcValue::string(std::string(4096, 's'))},
                                        {"c", IpcValue::makeArray({IpcValue::data(Data(10, 1)), big})},
                                        {"d", IpcValue::string("short")}});
  std::vector<uint8_t> plain;
  std::vector<IpcValue> fds;
  ASSERT_TRUE(IpcWire::encodeFrame(IpcWire::FrameType::Request, 9, body, plain, fds));
  // A threshold of 1 admits even the 5-byte string, while 4096 and 4097 lie on either side of the
  // 4096-byte string. No payload reaches 2^20 bytes, so the last round yields no slices and own
  // must already be the whole frame.
  for (size_t threshold : {size_t{1}, size_t{4096}, size_t{4097}, size_t{1} << 20}) {
    SCOPED_TRACE(threshold);
    std::vector<uint8_t> own;
    std::vector<IpcWire::Slice> slices;
    ASSERT_TRUE(IpcWire::encodeFrameSliced(IpcWire::FrameType::Request, 9, body, own, fds, &slices, threshold));
    std::vector<uint8_t> joined;
    size_t from = 0;
    // slice.at is an offset into own, which lacks the sliced payloads, and slices have to come in
    // ascending order. With one slice at 30, the result is own[0, 30), then the payload, then own
    // from 30 on. slice.data points at memory kept alive by the value, so body must outlive the
    // slices.
    for (const auto& slice : slices) {
      EXPECT_GE(slice.size, threshold);
      joined.insert(joined.end(), own.begin() + static_cast<std::ptrdiff_t>(from),
                    own.begin() + static_cast<std::ptrdiff_t>(slice.at));
      joined.insert(joined.end(), slice.data, slice.data + slice.size);
      from = slice.at;
    }
    joined.insert(joined.end(), own.begin() + static_cast<std::ptrdiff_t>(from), own.end());
    // The header is part of the comparison, so its body length has to count the sliced payloads
    // although their bytes are not in own.
    EXPECT_EQ(joined, plain);
  }
}
