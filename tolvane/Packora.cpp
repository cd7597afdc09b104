#include "tolvane/Packora.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include <luxwire/tolvane/TolvaneError.h>

namespace tolvane {

using platform::Value;
using Json = nlohmann::json;

namespace {

constexpr uint32_t kKnownFlags = kPackoraFlagAllowTrailingBytes | kPackoraFlagMutableContainers;

// Builds a Value tree from the reader's events with an explicit stack, so that hostile
// nesting stops at the depth limit (the reader recurses only after start_array/start_object
// say yes).
class Builder final : public nlohmann::json_sax<Json> {
 public:
  Builder(size_t length, const PackoraLimits& limits) : length_(length), limits_(limits) {}

  int32_t status() const { return status_; }
  Value take() { return std::move(root_); }

  bool null() override { return emit(Value::null()); }
  bool boolean(bool v) override { return emit(Value(v)); }
  bool number_integer(number_integer_t v) override {
    // The reader reports only negative integers here; a non-negative one is the wrapped
    // result of a negative integer below the signed 64-bit range.
    if (v >= 0) return fail(kTolvaneRangeErr);
    return emit(Value::fromSigned(v));
  }
  bool number_unsigned(number_unsigned_t v) override { return emit(Value::fromUnsigned(v)); }
  bool number_float(number_float_t v, const string_t&) override { return emit(Value(static_cast<double>(v))); }
  bool string(string_t& v) override { return emit(Value(std::move(v))); }
  bool binary(binary_t& v) override { return emit(Value(platform::Data(v.begin(), v.end()))); }

  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    if (top.dict.count(k)) return fail(kTolvaneMalformedErr);
    top.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // The reader counts one read past the last byte when the input ends early.
    if (status_ == kTolvaneNoErr) status_ = position > length_ ? kTolvaneUnderrunErr : kTolvaneMalformedErr;
    return false;
  }

 private:
  struct Frame {
    bool isDict = false;
    Value::Array array;
    Value::Dictionary dict;
    std::string key;
  };

  bool fail(int32_t code) {
    if (status_ == kTolvaneNoErr) status_ = code;
    return false;
  }

  bool count() {
    if (++items_ > limits_.maxItems) return fail(kTolvaneLimitErr);
    return true;
  }

  bool emit(Value v) {
    if (!count()) return false;
    return place(std::move(v));
  }

  bool place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.isDict) top.dict.emplace(std::move(top.key), std::move(v));
    else top.array.push_back(std::move(v));
    return true;
  }

  bool open(bool isDict) {
    if (!count()) return false;
    if (stack_.size() >= limits_.maxDepth) return fail(kTolvaneLimitErr);
    stack_.emplace_back();
    stack_.back().isDict = isDict;
    return true;
  }

  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return place(frame.isDict ? Value(std::move(frame.dict)) : Value(std::move(frame.array)));
  }

  size_t length_;
  PackoraLimits limits_;
  std::vector<Frame> stack_;
  Value root_;
  size_t items_ = 0;
  int32_t status_ = kTolvaneNoErr;
};

// The CBOR reader reads the chunks of an indefinite-length string by recursing once per
// chunk, and a chunk that is itself indefinite recurses again, so nested indefinite strings
// would exhaust the stack long before the size limit. CBOR allows only definite strings of
// the string's own major type as its chunks: this walk, without recursion, refuses anything
// else (kTolvaneMalformedErr) before the reader starts. Whatever else it cannot follow
// (truncation, reserved values, tags, nesting past the depth limit) it leaves to the reader,
// which stops there with the usual status.
int32_t checkIndefiniteStrings(const uint8_t* bytes, size_t length, uint32_t maxDepth) {
  constexpr uint64_t kIndefinite = ~uint64_t{0};
  constexpr uint8_t kBreak = 0xFF;
  size_t pos = 0;
  // Reads the argument of the head whose additional information is `info`; false when the
  // input ends inside it or the value is reserved.
  auto argument = [&](uint8_t info, uint64_t& arg) {
    arg = 0;
    if (info < 24) {
      arg = info;
      return true;
    }
    if (info > 27) return info == 31;
    const size_t n = size_t{1} << (info - 24);
    if (length - pos < n) return false;
    for (size_t i = 0; i < n; ++i) arg = (arg << 8) | bytes[pos++];
    return true;
  };
  // Items still expected by each open container (kIndefinite: until a break); the first
  // entry stands for the one top-level item.
  std::vector<uint64_t> open{1};
  while (!open.empty()) {
    if (open.back() == 0) {
      open.pop_back();
      continue;
    }
    if (pos >= length) return kTolvaneNoErr;
    if (open.back() == kIndefinite && bytes[pos] == kBreak) {
      ++pos;
      open.pop_back();
      continue;
    }
    if (open.back() != kIndefinite) --open.back();
    const uint8_t major = bytes[pos] >> 5;
    const uint8_t info = bytes[pos] & 0x1F;
    ++pos;
    uint64_t arg = 0;
    if (!argument(info, arg)) return kTolvaneNoErr;
    const bool indefinite = info == 31;
    switch (major) {
      case 2:
      case 3:
        if (!indefinite) {
          if (arg > length - pos) return kTolvaneNoErr;
          pos += static_cast<size_t>(arg);
          break;
        }
        for (;;) {
          if (pos >= length) return kTolvaneNoErr;
          const uint8_t head = bytes[pos];
          if (head == kBreak) {
            ++pos;
            break;
          }
          if ((head >> 5) != major || (head & 0x1F) == 31) return kTolvaneMalformedErr;
          ++pos;
          uint64_t chunk = 0;
          if (!argument(head & 0x1F, chunk) || chunk > length - pos) return kTolvaneNoErr;
          pos += static_cast<size_t>(chunk);
        }
        break;
      case 4:
      case 5:
        // open.size() - 1 containers hold this one: the reader refuses it past the limit.
        if (open.size() - 1 >= maxDepth) return kTolvaneNoErr;
        if (indefinite) {
          open.push_back(kIndefinite);
        } else {
          // A count past the input is walked as far as the input goes, as the reader reads
          // the items that are there (nested strings among them) before it finds the end.
          // Every item takes a byte at least, so the walk stops at the end of the input.
          const uint64_t items = major == 5 ? (arg > (kIndefinite - 1) / 2 ? kIndefinite - 1 : arg * 2) : arg;
          open.push_back(items == kIndefinite ? kIndefinite - 1 : items);
        }
        break;
      default:
        // Integers and simple values need no more; a tag or a misplaced indefinite length
        // the reader refuses.
        if (major == 6 || indefinite) return kTolvaneNoErr;
        break;
    }
  }
  return kTolvaneNoErr;
}

constexpr uint32_t kEncodeMaxDepth = PackoraLimits().maxDepth;

int32_t toJson(const Value& v, uint32_t depth, bool top, Json& out) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Nil:
      if (top) return kTolvaneUnsupportedErr;
      out = nullptr;
      return kTolvaneNoErr;
    case K::Null: out = nullptr; return kTolvaneNoErr;
    case K::Number: {
      const Value::Number& n = *v.number();
      switch (n.kind) {
        case Value::NumberKind::Bool: out = n.b; break;
        case Value::NumberKind::Signed: out = n.i; break;
        case Value::NumberKind::Unsigned: out = n.u; break;
        case Value::NumberKind::Floating: out = n.d; break;
      }
      return kTolvaneNoErr;
    }
    case K::String: out = *v.string(); return kTolvaneNoErr;
    case K::Data: out = Json::binary(*v.data()); return kTolvaneNoErr;
    case K::Uuid: {
      const auto& b = v.uuid()->bytes();
      out = Json::binary(std::vector<uint8_t>(b.begin(), b.end()));
      return kTolvaneNoErr;
    }
    case K::Array: {
      if (depth >= kEncodeMaxDepth) return kTolvaneLimitErr;
      out = Json::array();
      for (const auto& e : *v.array()) {
        Json element;
        if (int32_t s = toJson(e, depth + 1, false, element)) return s;
        out.push_back(std::move(element));
      }
      return kTolvaneNoErr;
    }
    case K::Dictionary: {
      if (depth >= kEncodeMaxDepth) return kTolvaneLimitErr;
      out = Json::object();
      for (const auto& [k, e] : *v.dictionary()) {
        Json element;
        if (int32_t s = toJson(e, depth + 1, false, element)) return s;
        out[k] = std::move(element);
      }
      return kTolvaneNoErr;
    }
    case K::Object: return kTolvaneUnsupportedErr;
  }
  return kTolvaneUnsupportedErr;
}

}  // namespace

int32_t packoraEncode(const Value& value, platform::Data& out) {
  try {
    Json j;
    if (int32_t s = toJson(value, 0, true, j)) return s;
    out = Json::to_cbor(j);
    return kTolvaneNoErr;
  } catch (const std::bad_alloc&) {
    return kTolvaneNoMemoryErr;
  } catch (...) {
    return kTolvaneUnsupportedErr;
  }
}

int32_t packoraDecode(const void* bytes, size_t length, uint32_t flags, Value& out, const PackoraLimits& limits) {
  if ((flags & ~kKnownFlags) != 0) return kTolvaneParamErr;
  if (!bytes && length) return kTolvaneParamErr;
  if (length == 0) return kTolvaneUnderrunErr;
  if (length > limits.maxBytes) return kTolvaneSizeErr;
  const auto* first = static_cast<const uint8_t*>(bytes);
  if (int32_t s = checkIndefiniteStrings(first, length, limits.maxDepth)) return s;
  Builder builder(length, limits);
  try {
    const bool strict = (flags & kPackoraFlagAllowTrailingBytes) == 0;
    const bool ok = Json::sax_parse(first, first + length, &builder, nlohmann::json::input_format_t::cbor, strict);
    if (!ok) return builder.status() != kTolvaneNoErr ? builder.status() : int32_t{kTolvaneMalformedErr};
  } catch (const std::bad_alloc&) {
    return kTolvaneNoMemoryErr;
  } catch (...) {
    return kTolvaneMalformedErr;
  }
  out = builder.take();
  return kTolvaneNoErr;
}

Value packoraDecodeData(const platform::Data& data, uint32_t flags, int32_t* status) {
  Value out;
  int32_t s = packoraDecode(data.data(), data.size(), flags, out);
  if (status) *status = s;
  return s == kTolvaneNoErr ? out : Value();
}

}  // namespace tolvane
