// Printers on edge inputs, masking and formatted appending.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tolvane/Printers.h"
#include <luxwire/tolvane/TolvaneError.h>

namespace {

using platform::Data;
using platform::Value;

// Bit 0 first (its number byte is zero), a name starting with a hex letter, bit 63 last.
constexpr char kTable[] = "\x00" "Zero\0" "\x04" "A2DP\0" "\x05" "HID\0" "\x0a" "Audio\0" "\x3f" "Top\0" "\0";
// Checked at compile time. The first row's number byte is zero, so a zero byte alone cannot mean
// the end of the table.
static_assert(tolvane::isValidFlagNameTable(kTable));
// The literal's own terminator closes just the name, so the end of the table is absent.
static_assert(!tolvane::isValidFlagNameTable("\x01" "NoEnd"));
static_assert(!tolvane::isValidFlagNameTable("\x40" "Bit64\0" "\0"));

TEST(FlagPrinter, NamesInTableOrder) {
  struct Case {
    uint64_t value;
    const char* text64;
    const char* text32;
  };
  // 0x30 is bits 4 and 5, hence A2DP and HID. 0x402 is bits 1 and 10; the unnamed bit shows in the
  // number but not in the list. In the last row bit 63 is lost when the value is cut to 32 bits,
  // so Top appears in the 64-bit text alone.
  const Case cases[] = {
      {0, "0x0", "0x0"},
      {0x30, "0x30 < A2DP HID >", "0x30 < A2DP HID >"},
      {0x1, "0x1 < Zero >", "0x1 < Zero >"},
      {0x402, "0x402 < Audio >", "0x402 < Audio >"},  // bit 1 has no name
      {0x2, "0x2", "0x2"},
      {uint64_t{1} << 63 | 0x10, "0x8000000000000010 < A2DP Top >", "0x10 < A2DP >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(tolvane::printFlags64(c.value, kTable), c.text64);
    EXPECT_EQ(tolvane::printFlags32(static_cast<uint32_t>(c.value), kTable), c.text32);
  }
  EXPECT_EQ(tolvane::printFlags32(0x30, nullptr), "0x30");
  // Two rows of one bit both print; a bit number past 63 ends a malformed table.
  EXPECT_EQ(tolvane::printFlags32(0x10, "\x04" "A\0" "\x04" "B\0" "\x50" "X\0" "\x04" "C\0" "\0"), "0x10 < A B >");
}

TEST(HexPrinter, LimitsAndOptions) {
  // The limits below count input bytes, not printed characters: with a limit of 3, six digits
  // print before the cut mark.
  const Data bytes{0x0a, 0xBC, 0x00, 0xff};
  EXPECT_EQ(tolvane::printHex(Data(), 100), "");
  EXPECT_EQ(tolvane::printHex(nullptr, 5, 100), "");
  EXPECT_EQ(tolvane::printHex(bytes, 100), "0abc00ff");
  EXPECT_EQ(tolvane::printHex(bytes, 4), "0abc00ff") << "exactly at the limit: no cut";
  EXPECT_EQ(tolvane::printHex(bytes, 3), "0abc00...");
  // The length shown is that of the whole input, not of the part printed.
  EXPECT_EQ(tolvane::printHex(bytes, 2, tolvane::kHexFlagsShowLength), "0abc... (4 bytes)");
  EXPECT_EQ(tolvane::printHex(bytes, 0), "...");
  EXPECT_EQ(tolvane::printHex(bytes, tolvane::kHexNoLimit, tolvane::kHexFlagsUppercase | tolvane::kHexFlagsSpaced),
            "0A BC 00 FF");
  // 100 bytes give 200 digits, and the cut mark adds 3.
  EXPECT_EQ(tolvane::printHex(Data(150, 1), 100).size(), 203u);
}

TEST(AddressPrinters, AllLengths) {
  EXPECT_EQ(tolvane::printHardwareAddress(Data{0x00, 0x1a, 0x7d, 0xda, 0x71, 0x13}), "00:1A:7D:DA:71:13");
  EXPECT_EQ(tolvane::printHardwareAddress(Data{1, 2, 3, 4, 5}), "01:02:03:04:05");
  EXPECT_EQ(tolvane::printHardwareAddress(Data()), "");
  // A byte and its colon take three characters, so offset 45 is where the 16th byte starts. The
  // cut mark follows it, which means 16 of the 17 bytes print.
  EXPECT_EQ(tolvane::printHardwareAddress(Data(17, 0xAA)).substr(45), "AA...");
  EXPECT_EQ(tolvane::printHardwareAddress(nullptr, 6), "");

  const uint8_t ip[4] = {192, 168, 1, 20};
  EXPECT_EQ(tolvane::printIPv4Address(ip, 4), "192.168.1.20");
  // An IPv4 address of the wrong length gives a question mark and no partial text, unlike the
  // 5-byte hardware address above.
  EXPECT_EQ(tolvane::printIPv4Address(ip, 3), "?");
}

TEST(DurationPrinter, Forms) {
  struct Case {
    double seconds;
    const char* text;
  };
  // From one minute up the fraction is dropped, not rounded: 125.7 gives 2m 5s. 93784 is 86400 + 2
  // * 3600 + 3 * 60 + 4. 1e19 is above the largest int64, about 9.22e18, and stays in plain
  // seconds instead of being split into days.
  const Case cases[] = {
      {0, "0.000 s"},       {4.25, "4.250 s"},         {59.9994, "59.999 s"},     {60, "1m 0s"},
      {125.7, "2m 5s"},     {3600, "1h 0m 0s"},        {93784, "1d 2h 3m 4s"},    {-2.5, "-2.500 s"},
      {NAN, "?"},           {INFINITY, "?"},           {1e19, "10000000000000000000 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(tolvane::printDuration(c.seconds), c.text) << c.seconds;
}

TEST(OneLinePrinter, NestedContainersOnOneLine) {
  Value v(Value::Dictionary{
      {"list", Value(Value::Array{Value(1), Value("two words"), Value(Value::Dictionary{})})},
      {"name", Value("line\nbreak")},
      {"plain", Value("x")},
  });
  // Inside a container, text with a space or a line break is quoted, while x stays bare.
  EXPECT_EQ(tolvane::printOneLine(v), "{list = (1, \"two words\", {}); name = \"line\\nbreak\"; plain = x}");
  // At the top level the line break is still escaped, but no quotes are added.
  EXPECT_EQ(tolvane::printOneLine(Value("top\nlevel")), "top\\nlevel");
  // Quotes and backslashes inside quoted text are escaped, so a value cannot close its
  // quotes early and pass for more entries of the line.
  const std::pair<Value, const char*> quoted[] = {
      {Value(Value::Array{Value("a\"; b = \"c")}), "(\"a\\\"; b = \\\"c\")"},
      {Value(Value::Array{Value("back\\slash")}), "(\"back\\\\slash\")"},
      {Value(Value::Dictionary{{"k\"ey", Value(1)}}), "{\"k\\\"ey\" = 1}"},
  };
  for (const auto& [value, text] : quoted) EXPECT_EQ(tolvane::printOneLine(value), text);
  EXPECT_EQ(tolvane::printOneLine(Value()), "(null)");

  auto e = platform::Error::make("D", 1, {{"a", Value(Value::Array{Value(1), Value(2)})}});
  EXPECT_EQ(tolvane::printOneLine(platform::Ref<platform::Object>(e)).find('\n'), std::string::npos);
  EXPECT_EQ(tolvane::printOneLine(platform::Ref<platform::Object>()), "(null)");
}

TEST(ErrorPrinter, Forms) {
  EXPECT_EQ(tolvane::printError(nullptr), "(null)");
  // The message follows the domain and code in quotes; an error made without one ends after the
  // code.
  EXPECT_EQ(tolvane::printError(tolvane::makeError(-6756, "IPC non-dict")), "TolvaneErrorDomain -6756 'IPC non-dict'");
  EXPECT_EQ(tolvane::printError(platform::Error::make("D", 3)), "D 3");
}

std::string hexOf(const Data& d, bool upper) {
  return tolvane::printHex(d, tolvane::kHexNoLimit, upper ? tolvane::kHexFlagsUppercase : tolvane::kHexFlagsNone);
}

TEST(MaskedPrinter, NeverShowsTheKeyBytes) {
  const Data key{0x3f, 0xa9, 0x1c, 0x2b, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
  const std::string text = tolvane::printMasked(key);
  // With position 0, rfind can match at the start alone, so this is a prefix test.
  EXPECT_EQ(text.rfind("<masked: 16 bytes, ", 0), 0u) << text;
  // Comparing sizes fixes the tag at eight characters without fixing its value.
  EXPECT_EQ(text.size(), std::string("<masked: 16 bytes, 01234567>").size());
  // Neither the whole key nor any 3-byte run of it, in either case, nor its raw bytes.
  for (size_t i = 0; i + 3 <= key.size(); ++i) {
    // Three bytes make six hex digits. A single byte would be too short to search for, since two
    // digits can occur in the length or the tag by chance.
    const Data run(key.begin() + static_cast<long>(i), key.begin() + static_cast<long>(i) + 3);
    EXPECT_EQ(text.find(hexOf(run, false)), std::string::npos) << i;
    EXPECT_EQ(text.find(hexOf(run, true)), std::string::npos) << i;
    EXPECT_EQ(text.find(std::string(run.begin(), run.end())), std::string::npos) << i;
  }
  EXPECT_EQ(tolvane::printMasked(key), text) << "one input, one tag";
  Data other = key;
  // Flips one bit of the last byte. The length stays 16, so a different text shows that the tag
  // depends on the data up to its end.
  other[15] ^= 1;
  EXPECT_NE(tolvane::printMasked(other), text);

  EXPECT_EQ(tolvane::printMasked(Data()), "<masked: 0 bytes>");
  EXPECT_EQ(tolvane::printMasked(std::optional<Data>()), "(null)");
  const std::string pin = "493817";
  EXPECT_EQ(tolvane::printMasked(std::string_view(pin)).find(pin), std::string::npos);
  EXPECT_EQ(tolvane::printMasked(Value(pin)), tolvane::printMasked(std::string_view(pin)));
  const std::string dict = tolvane::printMasked(Value(Value::Dictionary{{"irk", Value(key)}}));
  // A dictionary is masked as a whole: the text names its kind, and the key bytes inside it must
  // not show.
  EXPECT_EQ(dict.rfind("<masked: dictionary, ", 0), 0u) << dict;
  EXPECT_EQ(dict.find(hexOf(Data(key.begin(), key.begin() + 3), false)), std::string::npos);
}

TEST(Append, FormattedAndSeparated) {
  std::string out = "Types";
  tolvane::appendF(out, " %d:", 3);
  tolvane::SeparatorState state;
  // The state, not the string, decides whether a separator is due: out already holds text, yet A
  // follows the colon directly.
  for (const char* name : {"A", "B", "C"}) tolvane::appendSeparatedF(out, state, "%s", name);
  EXPECT_EQ(out, "Types 3:A, B, C");
  std::string custom;
  // A new list needs a state of its own, or its first item would get a separator.
  tolvane::SeparatorState s2;
  tolvane::appendWithSeparatorF(custom, s2, " | ", "%u", 1u);
  tolvane::appendWithSeparatorF(custom, s2, " | ", "%u", 2u);
  EXPECT_EQ(custom, "1 | 2");
}

}  // namespace
