#pragma once
// Cryptographic primitives on OpenSSL libcrypto: SHA-256, AES-256 on single
// 16-byte blocks (ECB), HKDF with SHA-512, wiping of key buffers and random
// bytes from the OS. Failures are return values (false / none); nothing throws.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::crypto {

using Bytes = std::span<const uint8_t>;

inline constexpr size_t kSha256Length = 32;
inline constexpr size_t kAesBlockLength = 16;
inline constexpr size_t kAes256KeyLength = 32;
inline constexpr size_t kSha512Length = 64;
// The longest output HKDF can give: 255 blocks of the digest length.
inline constexpr size_t kHkdfSha512MaxLength = 255 * kSha512Length;

using Sha256Digest = std::array<uint8_t, kSha256Length>;
using AesBlock = std::array<uint8_t, kAesBlockLength>;

// SHA-256 of a byte range (text: its bytes as they are, UTF-8 for UTF-8 text).
std::optional<Sha256Digest> sha256(Bytes data);
std::optional<Sha256Digest> sha256(std::string_view text);

// One AES-256 key schedule for encrypting or decrypting single blocks, for
// callers that run many blocks under one key (round functions). The context is
// wiped and freed when the object goes. `in` and `out` may be the same buffer.
class Aes256Ecb {
 public:
  enum class Direction { Encrypt, Decrypt };
  // None when the key is not 32 bytes or the library refuses it.
  static std::optional<Aes256Ecb> make(Bytes key, Direction direction);

  Aes256Ecb(Aes256Ecb&& other) noexcept;
  Aes256Ecb& operator=(Aes256Ecb&& other) noexcept;
  Aes256Ecb(const Aes256Ecb&) = delete;
  Aes256Ecb& operator=(const Aes256Ecb&) = delete;
  ~Aes256Ecb();

  Direction direction() const { return direction_; }
  // Transforms exactly one 16-byte block; false when a library step fails.
  bool process(const uint8_t in[kAesBlockLength], uint8_t out[kAesBlockLength]);

 private:
  Aes256Ecb(void* ctx, Direction direction) : ctx_(ctx), direction_(direction) {}
  void* ctx_;  // EVP_CIPHER_CTX
  Direction direction_;
};

// One-shot forms: false when the key is not 32 bytes or a step fails.
bool aes256EncryptBlock(Bytes key, const uint8_t in[kAesBlockLength], uint8_t out[kAesBlockLength]);
bool aes256DecryptBlock(Bytes key, const uint8_t in[kAesBlockLength], uint8_t out[kAesBlockLength]);

// HKDF (extract and expand) with SHA-512. An empty salt means no salt, an
// empty info no info. Lengths of 0 or past kHkdfSha512MaxLength are refused,
// as is an empty key.
bool hkdfSha512(Bytes key, Bytes salt, Bytes info, uint8_t* out, size_t length);
std::optional<std::vector<uint8_t>> hkdfSha512(Bytes key, Bytes salt, Bytes info, size_t length);

// Overwrites a buffer with zeros in a way the compiler may not drop.
void secureWipe(void* data, size_t length);
inline void secureWipe(std::span<uint8_t> data) { secureWipe(data.data(), data.size()); }

// A fixed-size buffer for key material that is wiped when it goes (and on request).
template <size_t N>
class WipingBuffer {
 public:
  WipingBuffer() = default;
  WipingBuffer(const WipingBuffer&) = delete;
  WipingBuffer& operator=(const WipingBuffer&) = delete;
  ~WipingBuffer() { wipe(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return N; }
  std::span<uint8_t> span() { return bytes_; }
  std::span<const uint8_t> view() const { return bytes_; }
  void wipe() { secureWipe(bytes_.data(), N); }

 private:
  std::array<uint8_t, N> bytes_{};
};

// Short-block cipher: a 1- or 2-byte block (8 or 16 bits) enciphered in place by a balanced
// 10-round Feistel network whose round function is AES-256 (ECB, one block) under `key`.
// The block is split into halves L and R (the high and low nibble of one byte, or the two
// bytes in order). Round r (0 to 9) computes F = AES(key, [r, n, R, 0 ...])[0] masked to the
// half's width and sets (L, R) := (R, L ^ F); decryption runs the rounds backwards. Every key
// gives a permutation of the 2^(8n) blocks. This construction is this library's own: blocks
// written by other implementations cannot be read until theirs is put in its place.
// False (and the block untouched) for a block of 0 or more than 2 bytes, a key that is not
// 32 bytes, or a failing library step; the working blocks are wiped on every path.
bool shortBlockEncrypt(Bytes key, std::span<uint8_t> block);
bool shortBlockDecrypt(Bytes key, std::span<uint8_t> block);

// Fills the buffer from the OS random source; false when the OS gives none.
bool randomBytes(void* out, size_t length);
inline bool randomBytes(std::span<uint8_t> out) { return randomBytes(out.data(), out.size()); }
std::optional<std::vector<uint8_t>> randomData(size_t length);

}  // namespace platform::crypto
