#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <string>
#include <vector>

namespace crypto = platform::crypto;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string toHex(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

Bytes range(uint8_t first, uint8_t last) {
  Bytes out;
  for (int b = first; b <= last; ++b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// HMAC through EVP_MAC, independent of the KDF provider the code under test uses.
Bytes hmac(const char* digest, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end()};
  Bytes out(EVP_MAX_MD_SIZE);
  size_t length = 0;
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
            EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok);
  out.resize(length);
  return out;
}

// HKDF written out from its definition: PRK = HMAC(salt, IKM) (salt defaults to
// hash-length zeros), T(i) = HMAC(PRK, T(i-1) | info | i).
Bytes referenceHkdf(const char* digest, size_t hashLength, const Bytes& ikm, const Bytes& salt, const Bytes& info,
                    size_t length) {
  Bytes prk = hmac(digest, salt.empty() ? Bytes(hashLength, 0) : salt, ikm);
  Bytes okm, t;
  for (uint8_t i = 1; okm.size() < length; ++i) {
    Bytes input = t;
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(i);
    t = hmac(digest, prk, input);
    okm.insert(okm.end(), t.begin(), t.end());
  }
  okm.resize(length);
  return okm;
}

TEST(Sha256, PublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    auto text = crypto::sha256(std::string_view(c.input));
    ASSERT_TRUE(text) << c.input;
    EXPECT_EQ(toHex(*text), c.digest) << '"' << c.input << '"';
    // The byte form gives the same digest as the text form.
    Bytes bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(crypto::sha256(std::span<const uint8_t>(bytes)), text);
  }
}

class Aes256 : public ::testing::Test {
 protected:
  // FIPS 197, appendix C.3.
  const Bytes key = range(0x00, 0x1f);
  const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
  const Bytes cipher = fromHex("8ea2b7ca516745bfeafc49904b496089");
};

TEST_F(Aes256, KnownAnswerBothWaysAndInPlace) {
  uint8_t out[16];
  ASSERT_TRUE(crypto::aes256EncryptBlock(key, plain.data(), out));
  EXPECT_EQ(toHex(out), toHex(cipher));
  ASSERT_TRUE(crypto::aes256DecryptBlock(key, cipher.data(), out));
  EXPECT_EQ(toHex(out), toHex(plain));

  Bytes block = plain;
  ASSERT_TRUE(crypto::aes256EncryptBlock(key, block.data(), block.data()));
  EXPECT_EQ(block, cipher);
}

TEST_F(Aes256, ContextRunsManyBlocksUnderOneKey) {
  auto enc = crypto::Aes256Ecb::make(key, crypto::Aes256Ecb::Direction::Encrypt);
  auto dec = crypto::Aes256Ecb::make(key, crypto::Aes256Ecb::Direction::Decrypt);
  ASSERT_TRUE(enc && dec);
  // ECB: each block is independent, so the same block gives the same answer every time.
  for (int round = 0; round < 3; ++round) {
    uint8_t out[16];
    ASSERT_TRUE(enc->process(plain.data(), out));
    EXPECT_EQ(toHex(out), toHex(cipher)) << "round " << round;
    ASSERT_TRUE(dec->process(out, out));
    EXPECT_EQ(toHex(out), toHex(plain)) << "round " << round;
  }
  // A moved-from context refuses work instead of crashing.
  crypto::Aes256Ecb moved = std::move(*enc);
  uint8_t out[16];
  EXPECT_TRUE(moved.process(plain.data(), out));
  EXPECT_FALSE(enc->process(plain.data(), out));
}

TEST_F(Aes256, RefusesKeysThatAreNot32Bytes) {
  uint8_t out[16] = {0xAA};
  for (size_t length : {0, 16, 24, 31, 33}) {
    Bytes wrong(length, 1);
    EXPECT_FALSE(crypto::aes256EncryptBlock(wrong, plain.data(), out)) << length;
    EXPECT_FALSE(crypto::aes256DecryptBlock(wrong, plain.data(), out)) << length;
    EXPECT_FALSE(crypto::Aes256Ecb::make(wrong, crypto::Aes256Ecb::Direction::Encrypt)) << length;
  }
  EXPECT_EQ(out[0], 0xAA) << "a refused call must leave the output alone";
}

TEST(Hkdf, ReferenceMatchesRfc5869CaseOne) {
  // Checks the test's own HKDF against the published SHA-256 vector before it is
  // trusted for SHA-512.
  Bytes okm = referenceHkdf("SHA256", 32, Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42);
  EXPECT_EQ(toHex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Hkdf, Sha512MatchesIndependentComputation) {
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    size_t length;
  } cases[] = {
      {"salt and info", Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42},
      {"long inputs", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82},
      {"no salt, no info", Bytes(22, 0x0b), {}, {}, 42},
      {"no salt", Bytes(16, 0x42), {}, Bytes{'f', 'l', 'a', 'g', 's'}, 32},
      {"one byte", Bytes(32, 0x01), Bytes(4, 0x02), {}, 1},
      {"exactly one block", Bytes(32, 0x01), Bytes(4, 0x02), Bytes(3, 0x03), 64},
      {"one past a block", Bytes(32, 0x01), Bytes(4, 0x02), Bytes(3, 0x03), 65},
      {"longest", Bytes(32, 0x07), Bytes(8, 0x08), Bytes(8, 0x09), crypto::kHkdfSha512MaxLength},
  };
  for (const auto& c : cases) {
    auto okm = crypto::hkdfSha512(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm) << c.name;
    EXPECT_EQ(*okm, referenceHkdf("SHA512", 64, c.ikm, c.salt, c.info, c.length)) << c.name;
  }
}

TEST(Hkdf, RefusesBadLengthsAndKeys) {
  Bytes key(32, 1);
  EXPECT_FALSE(crypto::hkdfSha512(key, {}, {}, 0));
  EXPECT_FALSE(crypto::hkdfSha512(key, {}, {}, crypto::kHkdfSha512MaxLength + 1));
  EXPECT_FALSE(crypto::hkdfSha512({}, {}, {}, 32));
  uint8_t out[8];
  EXPECT_FALSE(crypto::hkdfSha512(key, {}, {}, nullptr, 8));
  EXPECT_TRUE(crypto::hkdfSha512(key, {}, {}, out, sizeof out));
}

TEST(Wipe, ClearsTheBuffer) {
  Bytes secret(100, 0x5A);
  crypto::secureWipe(secret);
  EXPECT_EQ(secret, Bytes(100, 0));
  crypto::secureWipe(nullptr, 0);  // harmless
}

TEST(Random, FillsBuffersOfAnySize) {
  // Large enough that the OS answers in more than one piece.
  auto a = crypto::randomData(1 << 20);
  auto b = crypto::randomData(1 << 20);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), size_t{1} << 20);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, Bytes(a->size(), 0));
  auto empty = crypto::randomData(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
