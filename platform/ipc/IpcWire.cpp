/*
 * Turns a value tree into a framed byte sequence plus a list of descriptors, and turns received
 * bytes back into values. Encoding reserves room for the header, walks the tree recursively with
 * one Encoder, and fills in the header last, when the lengths and descriptor count are known.
 * Large payloads can be left out of the buffer and recorded as slices, yet still count towards the
 * body length. For decoding, the header is checked first and gives the sizes; the body then goes
 * through a decoder template that creates its results through IpcValueBuilder.
 */
#include "platform/ipc/IpcWire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ipc/IpcWireDecoder.h"

namespace platform {

namespace {

// Bytes reserved for a frame before encoding it: most messages fit.
constexpr size_t kFrameReserve = 512;

// Writes the lowest byte first whatever the host's byte order, and needs no alignment: 0x01020304
// becomes 04 03 02 01.
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
  uint32_t v = 0;
  // Starts at the highest byte, the last one stored, so each shift makes room for the next lower
  // byte.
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
  // Counts over the whole tree, containers included, so an array of three integers counts as four.
  // One Encoder must therefore serve exactly one frame.
  uint32_t values = 0;
  std::vector<IpcWire::Slice>* slices = nullptr;  // payloads left in place, when given
  size_t sliceThreshold = 0;
  // These bytes are missing from `out`, so the frame length has to add them back.
  size_t slicedBytes = 0;

  // A string or data payload: copied, or, when large and slices are kept, referred to.
  void payload(uint8_t tag, const IpcValue& v, const void* p, size_t n) {
    if (!slices || n < sliceThreshold) return lengthPrefixed(tag, p, n);
    out.push_back(tag);
    varint(n);
    // The position is taken after the tag and length are written, so it marks where the payload
    // bytes belong. Storing `v` as well keeps the memory behind `p` alive until the slice has been
    // sent.
    slices->push_back(IpcWire::Slice{out.size(), static_cast<const uint8_t*>(p), n, v});
    slicedBytes += n;
  }

  void varint(uint64_t v) {
    // Seven bits per byte, lowest first, with the top bit meaning that more follow: 300 becomes AC
    // 02. Zero still takes one byte, and a full 64-bit value takes ten.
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
    // Checked at every level before anything is written for the value, so a huge tree stops at the
    // limit.
    if (++values > IpcWire::kMaxValues) return fail("too many values in one frame");
    switch (v.kind()) {
      // Applies to nested values too: a single none element in an array fails the whole encoding.
      case K::None: return fail("a none value cannot be encoded");
      case K::Null: out.push_back(IpcWire::kTagNull); return true;
      case K::Bool: out.push_back(*v.asBool() ? IpcWire::kTagTrue : IpcWire::kTagFalse); return true;
      case K::Int64: {
        auto i = *v.asInt64();
        out.push_back(IpcWire::kTagInt64);
        // Interleaves signs so that small negative numbers stay short: 0, -1, 1, -2 become 0, 1,
        // 2, 3. Without it, -1 would take ten bytes. The cast comes before the shift so that the
        // shift is done on an unsigned number.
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
        // The bits are copied unchanged, so NaN payloads and -0.0 survive the trip. A date differs
        // from a double only in its tag.
        std::memcpy(&bits, &d, 8);
        out.push_back(v.kind() == K::Double ? IpcWire::kTagDouble : IpcWire::kTagDate);
        fixed64(bits);
        return true;
      }
      case K::String: payload(IpcWire::kTagString, v, v.asString()->data(), v.asString()->size()); return true;
      case K::Data: payload(IpcWire::kTagData, v, v.asData()->data(), v.asData()->size()); return true;
      case K::Uuid:
        out.push_back(IpcWire::kTagUuid);
        // No length is written, since the size is fixed.
        bytes(v.asUuid()->bytes().data(), 16);
        return true;
      case K::Array: {
        // The outermost container has depth 0, so 64 nested containers pass and the 65th fails.
        // This also bounds the recursion.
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
          // Keys carry a length but no tag, as they can only be strings. They go out in the
          // dictionary's sorted order.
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
        // The wire carries the position in `fds`, since a descriptor number means nothing in
        // another process. It must be written before the push: with an empty list the first
        // descriptor gets 0. A descriptor that occurs twice in the tree is listed twice.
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

// Builds the transport's own values.
struct IpcValueBuilder {
  using Node = IpcValue;
  using Array = IpcValue::Elements;
  using Dict = IpcValue::Entries;

  Node null() { return IpcValue::null(); }
  Node boolean(bool b) { return IpcValue::boolean(b); }
  Node int64(int64_t v) { return IpcValue::int64(v); }
  Node uint64(uint64_t v) { return IpcValue::uint64(v); }
  Node float64(double d) { return IpcValue::float64(d); }
  Node date(double d) { return IpcValue::date(d); }
  Node error(IpcValue::ErrorCode code) { return IpcValue::error(code); }
  Node string(const char* p, size_t n) { return IpcValue::string(std::string(p, n)); }
  Node data(const uint8_t* p, size_t n) { return IpcValue::data(p, n); }
  Node uuid(const Uuid& u) { return IpcValue::uuid(u); }
  // The descriptor arrives already wrapped in a value and is moved on, so nothing is duplicated or
  // closed here.
  Node fd(IpcValue&& descriptor) { return std::move(descriptor); }
  void reserve(Array& a, size_t n) { a.reserve(n); }
  void append(Array& a, Node&& v) { a.push_back(std::move(v)); }
  Node array(Array&& a) { return IpcValue::makeArray(std::move(a)); }
  void reserve(Dict& d, size_t n) { d.reserve(n); }
  // Accepts every key, even a repeated one; duplicates are dealt with in dictionary(), once all
  // entries are in.
  bool add(Dict& d, std::string_view key, Node&& v, bool) {
    d.emplace_back(std::string(key), std::move(v));
    return true;
  }
  // Returns false on a repeated key, which makeDictionary() alone would quietly resolve to the
  // last one. Keys b, a, b sort to a, b, b and fail at the second b. With `sorted` true this check
  // is skipped, so the flag must stand for strictly ascending keys.
  bool dictionary(Dict&& entries, bool sorted, Node& out) {
    if (!sorted) {
      std::sort(entries.begin(), entries.end(),
                [](const IpcValue::Entry& a, const IpcValue::Entry& b) { return a.first < b.first; });
      for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i - 1].first == entries[i].first) return false;
    }
    out = IpcValue::makeDictionary(std::move(entries));
    return true;
  }
};

}  // namespace

bool IpcWire::encodeValue(const IpcValue& value, std::vector<uint8_t>& out, std::vector<IpcValue>& fds,
                          std::string* error) {
  // No slices are set, so every payload is copied into `out`.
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
  // Kept as an offset because `out` may already hold earlier data and may move in memory as it
  // grows.
  size_t start = out.size();
  size_t fdStart = fds.size();
  // Room for a common message up front, so that encoding it grows the buffer once, not
  // once per doubling (large payloads past the slice threshold are not copied in).
  out.reserve(start + kFrameReserve);
  // Leaves a gap for the header, whose body length and descriptor count are known only after
  // encoding.
  out.resize(start + kHeaderSize);
  Encoder enc{out, fds, error};
  enc.slices = slices;
  enc.sliceThreshold = sliceThreshold;
  // On failure the buffer, descriptors and slices keep what was added so far, with the header
  // still zero; the caller must discard it.
  if (!enc.value(body, 0)) return false;
  // With one key "k" and a sliced payload of 100000 bytes, the body adds 8 bytes to `out`, so the
  // length is 8 + 100000 = 100008.
  size_t bodyLength = out.size() - start - kHeaderSize + enc.slicedBytes;
  if (bodyLength > kMaxBodyLength) {
    setError(error, "frame body over the size limit");
    return false;
  }
  Header h;
  h.type = type;
  // The limit check above makes this narrowing lossless.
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
  // The id starts at 12 and takes 8 bytes; adding a field without adjusting kHeaderSize would
  // break every reader's offsets.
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
  // The byte is checked before it is cast to the enum. The range runs from the first to the last
  // type, so a new type must extend it.
  if (b[3] < static_cast<uint8_t>(FrameType::Message) || b[3] > static_cast<uint8_t>(FrameType::Reply)) {
    setError(error, "unknown frame type " + std::to_string(b[3]));
    return false;
  }
  Header h;
  h.type = static_cast<FrameType>(b[3]);
  h.bodyLength = getU32(b + 4);
  h.fdCount = getU32(b + 8);
  h.id = getU64(b + 12);
  // The sizes come from the peer and are rejected here, before a caller uses them to allocate or
  // wait for data.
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
  // Assigned only after every check has passed, so a failed call leaves the caller's header
  // untouched.
  out = h;
  return true;
}

bool IpcWire::decodeValue(std::span<const uint8_t> body, std::vector<IpcValue> fds, IpcValue& out,
                          std::string* error) {
  IpcValueBuilder builder;
  // `fds` is this function's own copy of the list, so whatever the decoder leaves in it is
  // released on return, after success and failure alike.
  return IpcWireDecoder<IpcValueBuilder>(builder, body, fds, error).decode(out);
}

}  // namespace platform
