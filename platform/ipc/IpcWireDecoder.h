#pragma once
// The wire decoder, over the tree it builds. IpcWire::decodeValue builds IpcValues with it;
// the manager link builds its object-side values straight from the wire with another
// builder, so a message is decoded into one tree rather than converted from a second.
//
// The decoder enforces every rule of docs/IPC-WIRE.md (lengths, counts, depth, key order and
// uniqueness, descriptor references); a builder only makes the nodes:
//
//   struct Builder {
//     using Node = ...;  using Array = ...;  using Dict = ...;   // default-constructible
//     Node null(); Node boolean(bool); Node int64(int64_t); Node uint64(uint64_t);
//     Node float64(double); Node date(double); Node error(IpcValue::ErrorCode);
//     Node string(const char* p, size_t n); Node data(const uint8_t* p, size_t n);
//     Node uuid(const Uuid&); Node fd(IpcValue&& descriptor);
//     void reserve(Array&, size_t n); void append(Array&, Node&&); Node array(Array&&);
//     void reserve(Dict&, size_t n);
//     // Keys come in wire order; `ordered`: every key so far sorted after the one before
//     // it (so this one sorts after all). False when the builder finds the key twice.
//     bool add(Dict&, std::string_view key, Node&&, bool ordered);
//     // `sorted`: every key came in order. False when a key came twice.
//     bool dictionary(Dict&&, bool sorted, Node& out);
//   };
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"

namespace platform {

template <class Builder>
class IpcWireDecoder {
 public:
  using Node = typename Builder::Node;

  IpcWireDecoder(Builder& builder, std::span<const uint8_t> body, std::vector<IpcValue>& fds, std::string* error)
      : b_(builder), begin_(body.data()), p_(body.data()), end_(body.data() + body.size()), fds_(fds), error_(error) {}

  // One value that must fill the body exactly and claim every descriptor.
  bool decode(Node& out) {
    Node v;
    if (!reserve(1) || !value(v, 0)) return false;
    if (p_ != end_) return fail("trailing bytes after the value");
    if (nextFd_ != fds_.size()) {
      if (error_) *error_ = "frame carries descriptors its body does not use";
      return false;
    }
    out = std::move(v);
    return true;
  }

 private:
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  bool fail(const char* what) {
    if (error_) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "%s at offset %zu", what, offset());
      *error_ = buf;
    }
    return false;
  }

  bool varint(uint64_t& out) {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ == end_) return fail("truncated integer");
      uint8_t byte = *p_++;
      if (i == 9 && byte > 1) return fail("integer overflows 64 bits");
      v |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if (!(byte & 0x80)) {
        if (byte == 0 && i > 0) return fail("integer not minimally encoded");
        out = v;
        return true;
      }
    }
    return fail("integer too long");
  }

  bool length(uint64_t& out, const char* what) {
    if (!varint(out)) return false;
    if (out > remaining()) return fail(what);
    return true;
  }

  bool fixed64(uint64_t& out) {
    if (remaining() < 8) return fail("truncated 8-byte value");
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p_[i];
    out = v;
    p_ += 8;
    return true;
  }

  // Containers reserve their element count before allocating, so the values a frame may
  // make (and the memory they take) are bounded up front.
  bool reserve(uint64_t n) {
    if (n > IpcWire::kMaxValues - values_) return fail("too many values in one frame");
    values_ += static_cast<uint32_t>(n);
    return true;
  }

  bool value(Node& out, uint32_t depth) {
    if (p_ == end_) return fail("truncated value");
    uint8_t tag = *p_++;
    switch (tag) {
      case IpcWire::kTagNull: out = b_.null(); return true;
      case IpcWire::kTagFalse: out = b_.boolean(false); return true;
      case IpcWire::kTagTrue: out = b_.boolean(true); return true;
      case IpcWire::kTagInt64: {
        uint64_t z;
        if (!varint(z)) return false;
        out = b_.int64(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)));
        return true;
      }
      case IpcWire::kTagUInt64: {
        uint64_t u;
        if (!varint(u)) return false;
        out = b_.uint64(u);
        return true;
      }
      case IpcWire::kTagDouble:
      case IpcWire::kTagDate: {
        uint64_t bits;
        if (!fixed64(bits)) return false;
        double d;
        std::memcpy(&d, &bits, 8);
        out = tag == IpcWire::kTagDouble ? b_.float64(d) : b_.date(d);
        return true;
      }
      case IpcWire::kTagString:
      case IpcWire::kTagData: {
        uint64_t n;
        if (!length(n, "length runs past the end of the frame")) return false;
        out = tag == IpcWire::kTagString ? b_.string(reinterpret_cast<const char*>(p_), n) : b_.data(p_, n);
        p_ += n;
        return true;
      }
      case IpcWire::kTagUuid: {
        if (remaining() < 16) return fail("truncated UUID");
        Uuid::Bytes bytes;
        std::memcpy(bytes.data(), p_, 16);
        p_ += 16;
        out = b_.uuid(Uuid(bytes));
        return true;
      }
      case IpcWire::kTagArray: {
        if (depth >= IpcWire::kMaxDepth) return fail("containers nested too deeply");
        uint64_t n;
        // Every element takes at least one byte.
        if (!length(n, "array count runs past the end of the frame")) return false;
        if (!reserve(n)) return false;
        typename Builder::Array elements;
        b_.reserve(elements, n);
        for (uint64_t i = 0; i < n; ++i) {
          Node e;
          if (!value(e, depth + 1)) return false;
          b_.append(elements, std::move(e));
        }
        out = b_.array(std::move(elements));
        return true;
      }
      case IpcWire::kTagDictionary: {
        if (depth >= IpcWire::kMaxDepth) return fail("containers nested too deeply");
        uint64_t n;
        if (!varint(n)) return false;
        // Every entry takes at least two bytes (key length and value tag).
        if (n > remaining() / 2) return fail("dictionary count runs past the end of the frame");
        if (!reserve(n)) return false;
        typename Builder::Dict entries;
        b_.reserve(entries, n);
        bool sorted = true;
        std::string_view previous;
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t klen;
          if (!length(klen, "key length runs past the end of the frame")) return false;
          if (klen > IpcWire::kMaxKeyLength) return fail("dictionary key too long");
          std::string_view key(reinterpret_cast<const char*>(p_), klen);
          p_ += klen;
          const bool ordered = i == 0 || previous < key;
          sorted = sorted && ordered;
          previous = key;
          Node v;
          if (!value(v, depth + 1)) return false;
          if (!b_.add(entries, key, std::move(v), sorted)) return fail("duplicate dictionary key");
        }
        if (!b_.dictionary(std::move(entries), sorted, out)) return fail("duplicate dictionary key");
        return true;
      }
      case IpcWire::kTagFd: {
        uint64_t index;
        if (!varint(index)) return false;
        if (nextFd_ >= fds_.size()) return fail("descriptor reference without a descriptor");
        if (index != nextFd_) return fail("descriptor references out of order");
        out = b_.fd(std::move(fds_[nextFd_++]));
        return true;
      }
      case IpcWire::kTagError: {
        uint64_t code;
        if (!varint(code)) return false;
        if (code != static_cast<uint32_t>(IpcValue::ErrorCode::ConnectionInterrupted) &&
            code != static_cast<uint32_t>(IpcValue::ErrorCode::ConnectionInvalid))
          return fail("unknown error code");
        out = b_.error(static_cast<IpcValue::ErrorCode>(code));
        return true;
      }
      default:
        --p_;
        return fail("unknown value tag");
    }
  }

  Builder& b_;
  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  std::vector<IpcValue>& fds_;
  std::string* error_;
  size_t nextFd_ = 0;
  uint32_t values_ = 0;
};

}  // namespace platform
