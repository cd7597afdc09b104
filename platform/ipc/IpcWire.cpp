#include "platform/ipc/IpcWire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// ---- encoding ----

struct Encoder {
  std::vector<uint8_t>& out;
  std::vector<IpcValue>& fds;
  std::string* error;
  uint32_t values = 0;
  std::vector<IpcWire::Slice>* slices = nullptr;  // payloads left in place, when given
  size_t sliceThreshold = 0;
  size_t slicedBytes = 0;

  // A string or data payload: copied, or, when large and slices are kept, referred to.
  void payload(uint8_t tag, const IpcValue& v, const void* p, size_t n) {
    if (!slices || n < sliceThreshold) return lengthPrefixed(tag, p, n);
    out.push_back(tag);
    varint(n);
    slices->push_back(IpcWire::Slice{out.size(), static_cast<const uint8_t*>(p), n, v});
    slicedBytes += n;
  }

  void varint(uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  void bytes(const void* p, size_t n) {
    auto b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  void fixed64(uint64_t v) {
    uint8_t b[8];
    putU64(b, v);
    bytes(b, 8);
  }
  void lengthPrefixed(uint8_t tag, const void* p, size_t n) {
    out.push_back(tag);
    varint(n);
    bytes(p, n);
  }
  bool fail(const char* text) {
    setError(error, text);
    return false;
  }

  bool value(const IpcValue& v, uint32_t depth) {
    using K = IpcValue::Kind;
    if (++values > IpcWire::kMaxValues) return fail("too many values in one frame");
    switch (v.kind()) {
      case K::None: return fail("a none value cannot be encoded");
      case K::Null: out.push_back(IpcWire::kTagNull); return true;
      case K::Bool: out.push_back(*v.asBool() ? IpcWire::kTagTrue : IpcWire::kTagFalse); return true;
      case K::Int64: {
        auto i = *v.asInt64();
        out.push_back(IpcWire::kTagInt64);
        varint((static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63));
        return true;
      }
      case K::UInt64:
        out.push_back(IpcWire::kTagUInt64);
        varint(*v.asUInt64());
        return true;
      case K::Double:
      case K::Date: {
        double d = v.kind() == K::Double ? *v.asDouble() : *v.asDate();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        out.push_back(v.kind() == K::Double ? IpcWire::kTagDouble : IpcWire::kTagDate);
        fixed64(bits);
        return true;
      }
      case K::String: payload(IpcWire::kTagString, v, v.asString()->data(), v.asString()->size()); return true;
      case K::Data: payload(IpcWire::kTagData, v, v.asData()->data(), v.asData()->size()); return true;
      case K::Uuid:
        out.push_back(IpcWire::kTagUuid);
        bytes(v.asUuid()->bytes().data(), 16);
        return true;
      case K::Array: {
        if (depth >= IpcWire::kMaxDepth) return fail("containers nested too deeply");
        const auto& elements = *v.asArray();
        out.push_back(IpcWire::kTagArray);
        varint(elements.size());
        for (const auto& e : elements)
          if (!value(e, depth + 1)) return false;
        return true;
      }
      case K::Dictionary: {
        if (depth >= IpcWire::kMaxDepth) return fail("containers nested too deeply");
        const auto& entries = *v.asDictionary();
        out.push_back(IpcWire::kTagDictionary);
        varint(entries.size());
        for (const auto& [key, e] : entries) {
          if (key.size() > IpcWire::kMaxKeyLength) return fail("dictionary key too long");
          varint(key.size());
          bytes(key.data(), key.size());
          if (!value(e, depth + 1)) return false;
        }
        return true;
      }
      case K::Fd:
        if (fds.size() >= IpcWire::kMaxFds) return fail("too many descriptors in one frame");
        out.push_back(IpcWire::kTagFd);
        varint(fds.size());
        fds.push_back(v);
        return true;
      case K::Error:
        out.push_back(IpcWire::kTagError);
        varint(static_cast<uint32_t>(*v.asError()));
        return true;
    }
    return fail("unknown value kind");
  }
};

// ---- decoding ----

struct Decoder {
  const uint8_t* begin;
  const uint8_t* p;
  const uint8_t* end;
  std::vector<IpcValue>& fds;
  std::string* error;
  size_t nextFd = 0;
  uint32_t values = 0;

  size_t offset() const { return static_cast<size_t>(p - begin); }
  size_t remaining() const { return static_cast<size_t>(end - p); }

  bool fail(const char* what) {
    if (error) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "%s at offset %zu", what, offset());
      *error = buf;
    }
    return false;
  }

  bool varint(uint64_t& out) {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (p == end) return fail("truncated integer");
      uint8_t b = *p++;
      if (i == 9 && b > 1) return fail("integer overflows 64 bits");
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) {
        if (b == 0 && i > 0) return fail("integer not minimally encoded");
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
    out = getU64(p);
    p += 8;
    return true;
  }

  // Containers reserve their element count before allocating, so the values a
  // frame may make (and the memory they take) are bounded up front.
  bool reserve(uint64_t n) {
    if (n > IpcWire::kMaxValues - values) return fail("too many values in one frame");
    values += static_cast<uint32_t>(n);
    return true;
  }

  bool value(IpcValue& out, uint32_t depth) {
    if (p == end) return fail("truncated value");
    uint8_t tag = *p++;
    switch (tag) {
      case IpcWire::kTagNull: out = IpcValue::null(); return true;
      case IpcWire::kTagFalse: out = IpcValue::boolean(false); return true;
      case IpcWire::kTagTrue: out = IpcValue::boolean(true); return true;
      case IpcWire::kTagInt64: {
        uint64_t z;
        if (!varint(z)) return false;
        out = IpcValue::int64(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)));
        return true;
      }
      case IpcWire::kTagUInt64: {
        uint64_t u;
        if (!varint(u)) return false;
        out = IpcValue::uint64(u);
        return true;
      }
      case IpcWire::kTagDouble:
      case IpcWire::kTagDate: {
        uint64_t bits;
        if (!fixed64(bits)) return false;
        double d;
        std::memcpy(&d, &bits, 8);
        out = tag == IpcWire::kTagDouble ? IpcValue::float64(d) : IpcValue::date(d);
        return true;
      }
      case IpcWire::kTagString:
      case IpcWire::kTagData: {
        uint64_t n;
        if (!length(n, "length runs past the end of the frame")) return false;
        auto start = reinterpret_cast<const char*>(p);
        out = tag == IpcWire::kTagString ? IpcValue::string(std::string(start, n)) : IpcValue::data(p, n);
        p += n;
        return true;
      }
      case IpcWire::kTagUuid: {
        if (remaining() < 16) return fail("truncated UUID");
        Uuid::Bytes b;
        std::memcpy(b.data(), p, 16);
        p += 16;
        out = IpcValue::uuid(Uuid(b));
        return true;
      }
      case IpcWire::kTagArray: {
        if (depth >= IpcWire::kMaxDepth) return fail("containers nested too deeply");
        uint64_t n;
        // Every element takes at least one byte.
        if (!length(n, "array count runs past the end of the frame")) return false;
        if (!reserve(n)) return false;
        IpcValue::Elements elements;
        elements.resize(n);
        for (auto& e : elements)
          if (!value(e, depth + 1)) return false;
        out = IpcValue::makeArray(std::move(elements));
        return true;
      }
      case IpcWire::kTagDictionary: {
        if (depth >= IpcWire::kMaxDepth) return fail("containers nested too deeply");
        uint64_t n;
        if (!varint(n)) return false;
        // Every entry takes at least two bytes (key length and value tag).
        if (n > remaining() / 2) return fail("dictionary count runs past the end of the frame");
        if (!reserve(n)) return false;
        IpcValue::Entries entries;
        entries.resize(n);
        bool sorted = true;
        for (size_t i = 0; i < n; ++i) {
          uint64_t klen;
          if (!length(klen, "key length runs past the end of the frame")) return false;
          if (klen > IpcWire::kMaxKeyLength) return fail("dictionary key too long");
          entries[i].first.assign(reinterpret_cast<const char*>(p), klen);
          p += klen;
          if (!value(entries[i].second, depth + 1)) return false;
          if (i > 0 && !(entries[i - 1].first < entries[i].first)) sorted = false;
        }
        if (!sorted) {
          std::sort(entries.begin(), entries.end(),
                    [](const IpcValue::Entry& a, const IpcValue::Entry& b) { return a.first < b.first; });
          for (size_t i = 1; i < entries.size(); ++i)
            if (entries[i - 1].first == entries[i].first) return fail("duplicate dictionary key");
        }
        out = IpcValue::makeDictionary(std::move(entries));
        return true;
      }
      case IpcWire::kTagFd: {
        uint64_t index;
        if (!varint(index)) return false;
        if (nextFd >= fds.size()) return fail("descriptor reference without a descriptor");
        if (index != nextFd) return fail("descriptor references out of order");
        out = std::move(fds[nextFd++]);
        return true;
      }
      case IpcWire::kTagError: {
        uint64_t code;
        if (!varint(code)) return false;
        if (code != static_cast<uint32_t>(IpcValue::ErrorCode::ConnectionInterrupted) &&
            code != static_cast<uint32_t>(IpcValue::ErrorCode::ConnectionInvalid))
          return fail("unknown error code");
        out = IpcValue::error(static_cast<IpcValue::ErrorCode>(code));
        return true;
      }
      default:
        --p;
        return fail("unknown value tag");
    }
  }
};

}  // namespace

bool IpcWire::encodeValue(const IpcValue& value, std::vector<uint8_t>& out, std::vector<IpcValue>& fds,
                          std::string* error) {
  Encoder enc{out, fds, error};
  return enc.value(value, 0);
}

bool IpcWire::encodeFrame(FrameType type, uint64_t id, const IpcValue& body, std::vector<uint8_t>& out,
                          std::vector<IpcValue>& fds, std::string* error) {
  return encodeFrameSliced(type, id, body, out, fds, nullptr, 0, error);
}

bool IpcWire::encodeFrameSliced(FrameType type, uint64_t id, const IpcValue& body, std::vector<uint8_t>& out,
                                std::vector<IpcValue>& fds, std::vector<Slice>* slices, size_t sliceThreshold,
                                std::string* error) {
  if (!body.isDictionary()) {
    setError(error, std::string("a frame body must be a dictionary, not ") + IpcValue::kindName(body.kind()));
    return false;
  }
  size_t start = out.size();
  size_t fdStart = fds.size();
  out.resize(start + kHeaderSize);
  Encoder enc{out, fds, error};
  enc.slices = slices;
  enc.sliceThreshold = sliceThreshold;
  if (!enc.value(body, 0)) return false;
  size_t bodyLength = out.size() - start - kHeaderSize + enc.slicedBytes;
  if (bodyLength > kMaxBodyLength) {
    setError(error, "frame body over the size limit");
    return false;
  }
  Header h;
  h.type = type;
  h.bodyLength = static_cast<uint32_t>(bodyLength);
  h.fdCount = static_cast<uint32_t>(fds.size() - fdStart);
  h.id = id;
  writeHeader(h, out.data() + start);
  return true;
}

void IpcWire::writeHeader(const Header& h, uint8_t* out) {
  out[0] = kMagic0;
  out[1] = kMagic1;
  out[2] = kVersion;
  out[3] = static_cast<uint8_t>(h.type);
  putU32(out + 4, h.bodyLength);
  putU32(out + 8, h.fdCount);
  putU64(out + 12, h.id);
  static_assert(kHeaderSize == 20);
}

bool IpcWire::decodeHeader(const uint8_t* b, Header& out, std::string* error) {
  if (b[0] != kMagic0 || b[1] != kMagic1) {
    setError(error, "bad frame magic");
    return false;
  }
  if (b[2] != kVersion) {
    setError(error, "unsupported frame version " + std::to_string(b[2]));
    return false;
  }
  if (b[3] < static_cast<uint8_t>(FrameType::Message) || b[3] > static_cast<uint8_t>(FrameType::Reply)) {
    setError(error, "unknown frame type " + std::to_string(b[3]));
    return false;
  }
  Header h;
  h.type = static_cast<FrameType>(b[3]);
  h.bodyLength = getU32(b + 4);
  h.fdCount = getU32(b + 8);
  h.id = getU64(b + 12);
  if (h.bodyLength > kMaxBodyLength) {
    setError(error, "frame body length " + std::to_string(h.bodyLength) + " over the limit");
    return false;
  }
  if (h.fdCount > kMaxFds) {
    setError(error, "frame descriptor count " + std::to_string(h.fdCount) + " over the limit");
    return false;
  }
  // Its reply could not name it: a sender numbers its requests from 1.
  if (h.type == FrameType::Request && h.id == 0) {
    setError(error, "request with id 0");
    return false;
  }
  out = h;
  return true;
}

bool IpcWire::decodeValue(std::span<const uint8_t> body, std::vector<IpcValue> fds, IpcValue& out,
                          std::string* error) {
  Decoder dec{body.data(), body.data(), body.data() + body.size(), fds, error};
  IpcValue v;
  if (!dec.reserve(1) || !dec.value(v, 0)) return false;
  if (dec.p != dec.end) return dec.fail("trailing bytes after the value");
  if (dec.nextFd != fds.size()) {
    setError(error, "frame carries descriptors its body does not use");
    return false;
  }
  out = std::move(v);
  return true;
}

}  // namespace platform
