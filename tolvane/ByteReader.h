#pragma once
// ByteReader: a bounded cursor over bytes that came from outside (radio payloads, item
// lists). Every read compares counts against what remains, never forms a pointer past the
// end, and returns an optional; once one read has failed, the reader is spent and every
// later read fails too, so "a field is read only when every field before it was present"
// holds by construction. peek* reads without moving the cursor (and fails the same way).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane {

class ByteReader {
 public:
  using Bytes = std::span<const uint8_t>;

  constexpr ByteReader() = default;
  constexpr explicit ByteReader(Bytes bytes) : bytes_(bytes) {}
  // [start, end): a null or reversed pair reads as empty.
  ByteReader(const uint8_t* start, const uint8_t* end)
      : bytes_(start && end && start < end ? Bytes(start, static_cast<size_t>(end - start)) : Bytes()) {}

  // Bytes left to read; 0 once the reader failed.
  constexpr size_t remaining() const { return failed_ ? 0 : bytes_.size() - at_; }
  constexpr bool empty() const { return remaining() == 0; }
  constexpr bool failed() const { return failed_; }
  // Bytes consumed so far.
  constexpr size_t position() const { return at_; }
  // The unread bytes (empty once failed).
  constexpr Bytes rest() const { return failed_ ? Bytes() : bytes_.subspan(at_); }

  constexpr std::optional<uint8_t> u8() { return take<1>([](const uint8_t* p) { return p[0]; }); }
  constexpr std::optional<uint16_t> u16le() { return take<2>(le<uint16_t, 2>); }
  constexpr std::optional<uint16_t> u16be() { return take<2>(be<uint16_t, 2>); }
  constexpr std::optional<uint32_t> u24le() { return take<3>(le<uint32_t, 3>); }
  constexpr std::optional<uint32_t> u32le() { return take<4>(le<uint32_t, 4>); }
  constexpr std::optional<uint32_t> u32be() { return take<4>(be<uint32_t, 4>); }
  constexpr std::optional<uint64_t> u64le() { return take<8>(le<uint64_t, 8>); }

  constexpr std::optional<uint8_t> peekU8() const { return peek<1>([](const uint8_t* p) { return p[0]; }); }
  constexpr std::optional<uint16_t> peekU16le() const { return peek<2>(le<uint16_t, 2>); }
  constexpr std::optional<uint16_t> peekU16be() const { return peek<2>(be<uint16_t, 2>); }

  // The next n bytes as a view into the input.
  constexpr std::optional<Bytes> bytes(size_t n) {
    if (!has(n)) return fail<Bytes>();
    const Bytes out = bytes_.subspan(at_, n);
    at_ += n;
    return out;
  }
  constexpr std::optional<Bytes> peekBytes(size_t n) const {
    if (!has(n)) return std::nullopt;
    return bytes_.subspan(at_, n);
  }
  // Every byte left (possibly none); fails only on a spent reader.
  constexpr std::optional<Bytes> bytesToEnd() { return bytes(remaining()); }
  // Moves past n bytes; false (and spent) when fewer remain.
  constexpr bool skip(size_t n) {
    if (!has(n)) {
      failed_ = true;
      return false;
    }
    at_ += n;
    return true;
  }

 private:
  constexpr bool has(size_t n) const { return !failed_ && n <= bytes_.size() - at_; }

  template <class T>
  constexpr std::optional<T> fail() {
    failed_ = true;
    return std::nullopt;
  }

  template <size_t N, class F>
  constexpr auto take(F f) -> std::optional<decltype(f(static_cast<const uint8_t*>(nullptr)))> {
    using T = decltype(f(static_cast<const uint8_t*>(nullptr)));
    if (!has(N)) return fail<T>();
    const T value = f(bytes_.data() + at_);
    at_ += N;
    return value;
  }
  template <size_t N, class F>
  constexpr auto peek(F f) const -> std::optional<decltype(f(static_cast<const uint8_t*>(nullptr)))> {
    if (!has(N)) return std::nullopt;
    return f(bytes_.data() + at_);
  }

  template <class T, size_t N>
  static constexpr T le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < N; ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
  }
  template <class T, size_t N>
  static constexpr T be(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < N; ++i) v = static_cast<T>((v << 8) | p[i]);
    return v;
  }

  Bytes bytes_{};
  size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace tolvane
