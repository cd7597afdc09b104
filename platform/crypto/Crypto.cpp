/*
 * Wraps OpenSSL's EVP interface and the kernel's random source. The one-shot block calls and the
 * short-block cipher all work through Aes256Ecb, whose instance owns one cipher context; the
 * short-block cipher keeps a single instance for all ten rounds instead of redoing the key
 * schedule each time.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform::crypto {

namespace {

EVP_CIPHER_CTX* cipherCtx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

bool aesOneShot(Bytes key, Aes256Ecb::Direction direction, const uint8_t* in, uint8_t* out) {
  auto aes = Aes256Ecb::make(key, direction);
  return aes && aes->process(in, out);
}

}  // namespace

std::optional<Sha256Digest> sha256(Bytes data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The reported length is checked too, so a digest that is not exactly 32 bytes long is not
  // returned.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> sha256(std::string_view text) {
  return sha256(Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<Aes256Ecb> Aes256Ecb::make(Bytes key, Direction direction) {
  // OpenSSL gets only a bare key pointer below and reads 32 bytes from it, so a shorter key has to
  // be turned away here.
  if (key.size() != kAes256KeyLength) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  int enc = direction == Direction::Encrypt ? 1 : 0;
  // Without padding off, one block would come out as two.
  if (EVP_CipherInit_ex2(ctx, EVP_aes_256_ecb(), key.data(), nullptr, enc, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);  // frees and wipes the key schedule
    return std::nullopt;
  }
  return Aes256Ecb(ctx, direction);
}

// The source is left with a null context, so only one object frees it; process() on the source
// then returns false.
Aes256Ecb::Aes256Ecb(Aes256Ecb&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), direction_(other.direction_) {}

Aes256Ecb& Aes256Ecb::operator=(Aes256Ecb&& other) noexcept {
  // Without this test a self-move would free the context and then store the freed pointer back.
  if (this != &other) {
    EVP_CIPHER_CTX_free(cipherCtx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
    direction_ = other.direction_;
  }
  return *this;
}

Aes256Ecb::~Aes256Ecb() { EVP_CIPHER_CTX_free(cipherCtx(ctx_)); }

bool Aes256Ecb::process(const uint8_t in[kAesBlockLength], uint8_t out[kAesBlockLength]) {
  if (!ctx_) return false;
  // Work in a local block so that in == out is safe and a failed step leaves
  // the caller's output untouched.
  uint8_t block[kAesBlockLength * 2];
  int updated = 0;
  int finished = 0;
  // Update and final each report their own byte count. With padding off, a full block comes out of
  // update and final adds nothing, so the sum must be 16 + 0.
  bool ok = EVP_CipherUpdate(cipherCtx(ctx_), block, &updated, in, static_cast<int>(kAesBlockLength)) == 1 &&
            EVP_CipherFinal_ex(cipherCtx(ctx_), block + updated, &finished) == 1 &&
            static_cast<size_t>(updated + finished) == kAesBlockLength;
  if (ok) std::copy(block, block + kAesBlockLength, out);
  OPENSSL_cleanse(block, sizeof block);
  return ok;
}

bool aes256EncryptBlock(Bytes key, const uint8_t in[kAesBlockLength], uint8_t out[kAesBlockLength]) {
  return aesOneShot(key, Aes256Ecb::Direction::Encrypt, in, out);
}

bool aes256DecryptBlock(Bytes key, const uint8_t in[kAesBlockLength], uint8_t out[kAesBlockLength]) {
  return aesOneShot(key, Aes256Ecb::Direction::Decrypt, in, out);
}

bool hkdfSha512(Bytes key, Bytes salt, Bytes info, uint8_t* out, size_t length) {
  if (key.empty() || length == 0 || length > kHkdfSha512MaxLength || !out) return false;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be dropped at once.
  EVP_KDF_free(kdf);
  if (!ctx) return false;

  char digest[] = "SHA512";
  // Room for digest, key, salt, info and the end marker. Empty salt or info is left out, so the
  // end marker goes at index n, which is 2 when both are absent.
  OSSL_PARAM params[5];
  size_t n = 0;
  // The array gives the constructor the writable pointer it asks for; length 0 makes it measure
  // the string itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.data()), key.size());
  if (!salt.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  if (!info.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();

  // The parameters only point at the digest name and the caller's spans, so all of these must stay
  // alive until this call returns.
  bool ok = EVP_KDF_derive(ctx, out, length, params) == 1;
  EVP_KDF_CTX_free(ctx);  // wipes the copied key material
  // A failed derivation may already have written some bytes, so the whole output is cleared.
  if (!ok) OPENSSL_cleanse(out, length);
  return ok;
}

std::optional<std::vector<uint8_t>> hkdfSha512(Bytes key, Bytes salt, Bytes info, size_t length) {
  // Checked before the vector is allocated, so an oversized request costs no memory. The limit
  // works out to 255 * 64 = 16320 bytes.
  if (length == 0 || length > kHkdfSha512MaxLength) return std::nullopt;
  std::vector<uint8_t> out(length);
  if (!hkdfSha512(key, salt, info, out.data(), out.size())) return std::nullopt;
  return out;
}

void secureWipe(void* data, size_t length) {
  if (data && length) OPENSSL_cleanse(data, length);
}

bool randomBytes(void* out, size_t length) {
  auto* p = static_cast<uint8_t*>(out);
  while (length > 0) {
    // The kernel may hand over fewer bytes than asked: if 1000 are wanted and 256 arrive, the
    // pointer moves on by 256 and 744 remain. A length of 0 never gets here and counts as success.
    ssize_t got = getrandom(p, length, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered any bytes, so it is simply repeated.
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<std::vector<uint8_t>> randomData(size_t length) {
  std::vector<uint8_t> out(length);
  if (!randomBytes(out.data(), out.size())) return std::nullopt;
  return out;
}

namespace {

constexpr int kShortBlockRounds = 10;

bool shortBlockRun(Bytes key, std::span<uint8_t> block, Aes256Ecb::Direction want) {
  const size_t n = block.size();
  if (n == 0 || n > 2 || key.size() != kAes256KeyLength) return false;
  // The round function always encrypts; the direction only orders the rounds.
  auto aes = Aes256Ecb::make(key, Aes256Ecb::Direction::Encrypt);
  if (!aes) return false;
  // Width of one half: a nibble for a 1-byte block, a byte for a 2-byte block. The mask is then
  // 0x0F or 0xFF.
  const unsigned bits = n == 1 ? 4 : 8;
  const unsigned mask = (1u << bits) - 1;
  unsigned left = n == 1 ? (block[0] >> 4) & mask : block[0];
  unsigned right = n == 1 ? block[0] & mask : block[1];
  WipingBuffer<kAesBlockLength> in, out;
  bool ok = true;
  auto round = [&](int r, unsigned half, unsigned& f) {
    in.wipe();
    in.data()[0] = static_cast<uint8_t>(r);
    // With the block size in the input, 1-byte and 2-byte blocks get different round functions
    // under the same key.
    in.data()[1] = static_cast<uint8_t>(n);
    in.data()[2] = static_cast<uint8_t>(half);
    if (!aes->process(in.data(), out.data())) return false;
    f = out.data()[0] & mask;
    return true;
  };
  for (int i = 0; ok && i < kShortBlockRounds; ++i) {
    unsigned f = 0;
    if (want == Aes256Ecb::Direction::Encrypt) {
      ok = round(i, right, f);
      // The byte 0xA7 starts as L = 0xA, R = 0x7. If F(7) is 3, this round leaves (7, 9), as 0xA ^
      // 3 = 9. Undoing it computes F from L = 7, gets 3 again, and recovers 9 ^ 3 = 0xA.
      const unsigned next = left ^ f;
      left = right;
      right = next;
    } else {
      // Undo round r: (L, R) was (R', L' ^ F(R')), so R' = L and L' = R ^ F(L).
      ok = round(kShortBlockRounds - 1 - i, left, f);
      const unsigned previous = right ^ f;
      right = left;
      left = previous;
    }
  }
  // Written back only after all ten rounds; a failed round ends the loop with the halves
  // half-processed, and the caller's block stays as it was.
  if (ok) {
    if (n == 1) {
      block[0] = static_cast<uint8_t>((left << 4) | right);
    } else {
      block[0] = static_cast<uint8_t>(left);
      block[1] = static_cast<uint8_t>(right);
    }
  }
  left = right = 0;
  secureWipe(&left, sizeof left);
  secureWipe(&right, sizeof right);
  return ok;
}

}  // namespace

bool shortBlockEncrypt(Bytes key, std::span<uint8_t> block) {
  return shortBlockRun(key, block, Aes256Ecb::Direction::Encrypt);
}

bool shortBlockDecrypt(Bytes key, std::span<uint8_t> block) {
  return shortBlockRun(key, block, Aes256Ecb::Direction::Decrypt);
}

}  // namespace platform::crypto
