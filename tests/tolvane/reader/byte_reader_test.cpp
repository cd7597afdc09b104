/*
 * Tests a bounded byte cursor, a strict UTF-8 decoder and a printer for quoted text. The cursor
 * tests read from one constant array and check values together with the position and the bytes
 * left. They hold the rule that a failed read stops the reader for good, while a failed peek
 * leaves it usable. The text tests fix which byte sequences are refused and which characters are
 * escaped.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tolvane/ByteReader.h"
#include "tolvane/Printers.h"
#include "tolvane/Utf8.h"

using tolvane::ByteReader;

namespace {

// The nine bytes all differ, so a wrong byte order or offset changes the value read. The widest
// read, 8 bytes, still leaves one over.
const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteReader, ReadsEachWidthInItsByteOrder) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer type, and each widens its result to 64 bits
    // so that one table serves all widths.
    std::optional<uint64_t> (*read)(ByteReader&);
    uint64_t value;
    size_t width;
  };
  const Case cases[] = {
      {"u8", [](ByteReader& r) -> std::optional<uint64_t> { return r.u8(); }, 0x01, 1},
      {"u16le", [](ByteReader& r) -> std::optional<uint64_t> { return r.u16le(); }, 0x0201, 2},
      {"u16be", [](ByteReader& r) -> std::optional<uint64_t> { return r.u16be(); }, 0x0102, 2},
      {"u24le", [](ByteReader& r) -> std::optional<uint64_t> { return r.u24le(); }, 0x030201, 3},
      {"u32le", [](ByteReader& r) -> std::optional<uint64_t> { return r.u32le(); }, 0x04030201, 4},
      {"u32be", [](ByteReader& r) -> std::optional<uint64_t> { return r.u32be(); }, 0x01020304, 4},
      {"u64le", [](ByteReader& r) -> std::optional<uint64_t> { return r.u64le(); }, 0x0807060504030201, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader whole(kBytes);
    EXPECT_EQ(c.read(whole), c.value);
    EXPECT_EQ(whole.position(), c.width);
    EXPECT_EQ(whole.remaining(), kBytes.size() - c.width);
    // One byte short: the read fails and the reader is spent.
    ByteReader shortReader(ByteReader::Bytes(kBytes).first(c.width - 1));
    // For u8 the shortened input is empty; for u64le it has 7 bytes, and none of them are
    // returned.
    EXPECT_EQ(c.read(shortReader), std::nullopt);
    EXPECT_TRUE(shortReader.failed());
    EXPECT_EQ(shortReader.remaining(), 0u);
  }
}

TEST(ByteReader, AFailedReadSpendsTheReaderForEveryLaterRead) {
  ByteReader r(kBytes);
  ASSERT_TRUE(r.skip(7));
  EXPECT_EQ(r.u32le(), std::nullopt);  // 2 bytes left, 4 wanted
  EXPECT_EQ(r.u8(), std::nullopt);     // bytes are there, but reading has stopped
  EXPECT_EQ(r.peekU8(), std::nullopt);
  // Zero bytes would fit any input, so this failure comes from the spent state alone.
  EXPECT_EQ(r.bytes(0), std::nullopt);
  EXPECT_EQ(r.bytesToEnd(), std::nullopt);
  EXPECT_FALSE(r.skip(0));
  EXPECT_TRUE(r.rest().empty());
}

TEST(ByteReader, PeeksLeaveTheCursorAndAFailedPeekDoesNotSpend) {
  ByteReader r(ByteReader::Bytes(kBytes).first(3));
  EXPECT_EQ(r.peekU16le(), 0x0201);
  EXPECT_EQ(r.peekU16be(), 0x0102);
  EXPECT_EQ(r.position(), 0u);
  ASSERT_TRUE(r.skip(2));
  EXPECT_EQ(r.peekU16le(), std::nullopt);
  EXPECT_FALSE(r.failed());
  // One byte was too few for the 16-bit peek, but it is still there to read.
  EXPECT_EQ(r.u8(), 0x03);
}

TEST(ByteReader, BytesAreViewsIntoTheInputAndBoundedByIt) {
  ByteReader r(kBytes);
  const auto head = r.bytes(2);
  ASSERT_TRUE(head);
  // Equal pointers show that nothing was copied, so the view is valid only while kBytes lives.
  EXPECT_EQ(head->data(), kBytes.data());
  const auto rest = r.bytesToEnd();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), kBytes.size() - 2);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.bytesToEnd()->size(), 0u);  // nothing left is still a read that succeeds
  // A count past the end never forms a view past it, however large.
  ByteReader huge(kBytes);
  // The count is compared with size minus position. Adding it to the position instead could wrap
  // around and pass.
  EXPECT_EQ(huge.bytes(SIZE_MAX), std::nullopt);
  EXPECT_FALSE(ByteReader(kBytes).skip(SIZE_MAX));
}

TEST(ByteReader, PointerPairsThatAreEmptyNullOrReversedReadNothing) {
  const uint8_t* p = kBytes.data();
  EXPECT_EQ(ByteReader(p, p).remaining(), 0u);
  EXPECT_EQ(ByteReader(nullptr, nullptr).remaining(), 0u);
  // The difference is -4, which as a size_t would be a huge length, so the constructor compares
  // the pointers before subtracting.
  EXPECT_EQ(ByteReader(p + 4, p).remaining(), 0u);
  EXPECT_EQ(ByteReader(p, p + 4).remaining(), 4u);
}

TEST(Utf8, DecodesOnlyStrictUtf8) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool valid;
  };
  const Case cases[] = {
      {{'M', 'o', 'u', 's', 'e'}, true},
      {{0xC3, 0xA9}, true},                // é
      {{0xF0, 0x9F, 0x8E, 0xA7}, true},    // a 4-byte character
      {{}, true},
      {{0xC0, 0xAF}, false},               // overlong
      {{0xED, 0xA0, 0x80}, false},         // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},   // past U+10FFFF
      {{0xE2, 0x82}, false},               // cut short
      {{'a', 0x80}, false},                // stray continuation byte
  };
  for (const Case& c : cases) {
    const auto text = tolvane::decodeUTF8(c.bytes);
    EXPECT_EQ(text.has_value(), c.valid) << ::testing::PrintToString(c.bytes);
    if (text) {
      EXPECT_EQ(*text, std::string(c.bytes.begin(), c.bytes.end()));
    }
  }
}

TEST(QuotedText, EscapesWhatCouldForgeALogLine) {
  struct Case {
    std::string text;
    const char* printed;
  };
  // The explicit length 5 keeps the NUL inside the string; without it the text would end there. A
  // complete two-byte character passes unchanged, while a lone C3 byte is printed in escaped hex
  // form.
  const Case cases[] = {
      {"Mouse", "\"Mouse\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nforged: ok", "\"line\\x0Aforged: ok\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xC3", "\"bad\\xC3\""},
      {"\x7F", "\"\\x7F\""},
  };
  for (const Case& c : cases) EXPECT_EQ(tolvane::printQuotedText(c.text), c.printed);
  EXPECT_EQ(tolvane::printQuotedText(std::optional<std::string>()), "(null)");
}

}  // namespace
