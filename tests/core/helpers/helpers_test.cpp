#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/core/LXHelpers.h>
#include "platform/crypto/Crypto.h"

namespace {

bool isLowerHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

TEST(HexAndHash, HexString) {
  const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x7b};
  EXPECT_EQ(LXGetHexString(bytes, 2), "0aff");
  EXPECT_EQ(LXGetHexString(bytes, 4), "0aff007b");
  EXPECT_EQ(LXGetHexString(bytes, 0), "");
}

TEST(HexAndHash, SHA256OfKnownTexts) {
  EXPECT_EQ(LXGenerateSHA256HashedString("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(LXGenerateSHA256HashedString(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HexAndHash, ObfuscatedHashIsTheSubstitutedDoubleDigestReordered) {
  for (const char* text : {"abc", "", "AA:BB:CC:DD:EE:FF", "caf\xC3\xA9"}) {
    SCOPED_TRACE(text);
    const std::string obfuscated = LXGenerateObfuscatedSHA256HashedString(text);
    ASSERT_EQ(obfuscated.size(), 64u);
    EXPECT_TRUE(isLowerHex(obfuscated));
    EXPECT_EQ(obfuscated, LXGenerateObfuscatedSHA256HashedString(text));
    EXPECT_NE(obfuscated, LXGenerateSHA256HashedString(text));

    // Rebuild it step by step from the published table and output order.
    auto first = *platform::crypto::sha256(std::string_view(text));
    for (uint8_t& b : first) b = bijectByteToBytePreSHA256[b];
    const auto second = *platform::crypto::sha256(platform::crypto::Bytes(first.data(), first.size()));
    const std::string plain = LXGetHexString(second.data(), 32);
    for (size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(obfuscated.substr(2 * i, 2), plain.substr(2 * kLXObfuscatedHashOutputOrder[i], 2)) << i;
    }
  }
  EXPECT_NE(LXGenerateObfuscatedSHA256HashedString("abc"), LXGenerateObfuscatedSHA256HashedString("abd"));
  // The output order really moves bytes: the result is not the plain hex of the second digest.
  std::array<uint8_t, 32> identity{};
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint8_t>(i);
  EXPECT_NE(kLXObfuscatedHashOutputOrder, identity);
}

TEST(UTF8Truncate, NeverSplitsACharacter) {
  struct Case {
    std::string text;
    size_t max;
    size_t expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, 3, "two 3-byte characters"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3, "cut in the last byte of the second"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 2, 0, "nothing whole fits"},
      {"a\xF0\x9F\x98\x80" "b", 4, 1, "4-byte character"},
      {"a\xF0\x9F\x98\x80" "b", 5, 5, "cut right after it"},
      {"ab cd", 3, 2, "trailing blank dropped"},
      {"ab\t\ncd", 4, 2, "trailing control characters dropped"},
      {"  ab", 1, 0, "only blanks left"},
      {"ab  ", 4, 4, "fits: kept whole with its blanks"},
      {"ab  ", 10, 4, "fits with room to spare"},
      {"abc", 0, 0, "max 0"},
      {"", 0, 0, "empty"},
      // Encoded surrogate pair (0xED 0xA0.. then 0xED 0xB0..): the halves stay together.
      {"a\xED\xA0\xBD\xED\xB8\x80", 4, 1, "cut before the second half"},
      {"a\xED\xA0\xBD\xED\xB8\x80", 7, 7, "pair fits"},
      // A 0xED at the very end counts as the start of a second half.
      {"a\xED\xA0\xBD\xED", 4, 1, "dangling 0xED at the end"},
      // A 0xED that starts an ordinary character is a clean cut point.
      {"a\xED\x9F\xBF" "b", 1, 1, "0xED lead of an ordinary character"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LXUTF8Truncate(c.text.data(), c.text.size(), c.max), c.expected) << c.what;
  }
}

TEST(ClientID, ConsecutiveIdsCountUp) {
  const uint32_t a = LXIPCGetNextClientID();
  const uint32_t b = LXIPCGetNextClientID();
  EXPECT_EQ(b, a + 1);
  if ((a & 0xFFFF) != 0xFFFF) {
    EXPECT_EQ(a >> 16, b >> 16);
  }
}

TEST(ClientID, UniqueUnderConcurrency) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      got[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(LXIPCGetNextClientID());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (const auto& ids : got) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  // No increment lost: the ids form one run.
  EXPECT_EQ(*all.rbegin() - *all.begin() + 1, static_cast<uint32_t>(kThreads * kPerThread));
}
