#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace crypto = platform::crypto;

namespace {

std::array<uint8_t, 32> keyOf(uint8_t seed) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 7 * i);
  return key;
}

// Over every block of one width: encryption is a permutation, decryption its inverse, and
// the permutation is not the identity.
template <size_t N>
void checkPermutation(const std::array<uint8_t, 32>& key) {
  constexpr size_t kBlocks = size_t{1} << (8 * N);
  std::vector<bool> seen(kBlocks);
  size_t fixedPoints = 0;
  for (size_t v = 0; v < kBlocks; ++v) {
    std::array<uint8_t, N> block{};
    for (size_t i = 0; i < N; ++i) block[i] = static_cast<uint8_t>(v >> (8 * (N - 1 - i)));
    const std::array<uint8_t, N> plain = block;
    ASSERT_TRUE(crypto::shortBlockEncrypt(key, block));
    size_t c = 0;
    for (size_t i = 0; i < N; ++i) c = (c << 8) | block[i];
    ASSERT_FALSE(seen[c]) << "two blocks encrypt to " << c;
    seen[c] = true;
    if (block == plain) ++fixedPoints;
    ASSERT_TRUE(crypto::shortBlockDecrypt(key, block));
    ASSERT_EQ(block, plain);
  }
  EXPECT_LT(fixedPoints, kBlocks / 8);
}

TEST(ShortBlockCipher, IsABijectionOnEveryOneByteBlock) { checkPermutation<1>(keyOf(1)); }
TEST(ShortBlockCipher, IsABijectionOnEveryTwoByteBlock) { checkPermutation<2>(keyOf(2)); }

TEST(ShortBlockCipher, DependsOnTheKey) {
  std::array<uint8_t, 2> a{0x12, 0x34}, b{0x12, 0x34};
  ASSERT_TRUE(crypto::shortBlockEncrypt(keyOf(3), a));
  ASSERT_TRUE(crypto::shortBlockEncrypt(keyOf(4), b));
  EXPECT_NE(a, b);
}

TEST(ShortBlockCipher, RefusesEmptyOrLongBlocksAndKeysOfOtherLengths) {
  const auto key = keyOf(5);
  std::array<uint8_t, 3> three{1, 2, 3};
  EXPECT_FALSE(crypto::shortBlockEncrypt(key, std::span<uint8_t>()));
  EXPECT_FALSE(crypto::shortBlockDecrypt(key, three));
  EXPECT_EQ(three, (std::array<uint8_t, 3>{1, 2, 3}));
  std::array<uint8_t, 1> one{9};
  EXPECT_FALSE(crypto::shortBlockEncrypt(std::span(key).first(16), one));
  EXPECT_EQ(one[0], 9);
}

TEST(WipingBuffer, WipesOnRequest) {
  crypto::WipingBuffer<4> buffer;
  buffer.data()[0] = 0xAA;
  buffer.data()[3] = 0xBB;
  buffer.wipe();
  for (uint8_t b : buffer.view()) EXPECT_EQ(b, 0);
}

}  // namespace
