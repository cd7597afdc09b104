/*
 * Reads an archive in two stages. The constructor scans the bytes, parses them into plain values
 * and checks the outer map; decode then rebuilds one entry of the current container, checking each
 * value's kind or class against the allow-list. For an archivable object the registered decoder
 * calls back into decode while the object's fields are the current container. The first error
 * sticks, and after it decode returns nil. Both stages depend on that order, since the parser
 * relies on the limits scan has enforced.
 */
#include <luxwire/platform/archive/KeyedUnarchiver.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/archive/ArchiveRegistry.h"
#include "platform/archive/ArchiveWire.h"
#include <luxwire/platform/object/Date.h>

namespace platform {

namespace wire = archive_wire;
using Json = nlohmann::json;

namespace {

// Builds the CBOR items as Values, as they stand: maps become dictionaries, arrays arrays,
// integers signed (negative) or unsigned numbers, byte strings data. The bytes have passed
// wire::scan, so nesting and counts are already bounded.
class CborBuilder {
 public:
  // Receives the finished top-level item, once no frame is open.
  Value root;
  std::string problem;

  bool null() { return put(Value::null()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Json::number_integer_t v) { return put(Value::fromSigned(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Value::fromUnsigned(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Value(static_cast<double>(v))); }
  bool string(Json::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Json::binary_t& b) { return put(Value(Data(std::move(static_cast<std::vector<uint8_t>&>(b))))); }
  bool start_object(std::size_t) {
    frames_.emplace_back();
    frames_.back().isMap = true;
    return true;
  }
  // The key waits in the frame until put receives its value, which may be a whole nested
  // container.
  bool key(Json::string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Value done(std::move(frames_.back().dictionary));
    // The finished container leaves the stack before put, so that it lands in its parent or, with
    // no parent, in root. For [2, {"a": 5}] the array frame takes 2, a map frame takes a and 5,
    // end_object puts the map into the array, and end_array makes the array the root.
    frames_.pop_back();
    return put(std::move(done));
  }
  bool start_array(std::size_t count) {
    frames_.emplace_back();
    // The parser passes -1 for an unknown length. Any other count has been held to the input size
    // by scan, so the reserve cannot be made huge by a few bytes.
    if (count != static_cast<std::size_t>(-1)) frames_.back().array.reserve(count);
    return true;
  }
  bool end_array() {
    Value done(std::move(frames_.back().array));
    frames_.pop_back();
    return put(std::move(done));
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // A message set earlier, such as the one for a duplicate key, is kept.
    if (problem.empty()) problem = "malformed at offset " + std::to_string(position);
    return false;
  }

 private:
  struct Frame {
    bool isMap = false;
    Value::Array array;
    Value::Dictionary dictionary;
    std::string key;
  };

  bool put(Value v) {
    if (frames_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (!f.isMap) {
      f.array.push_back(std::move(v));
      return true;
    }
    // Keys arrive sorted from our own archiver, so the end is the right hint. One meaning per
    // key: a repeated key would let two readers see different values.
    const size_t before = f.dictionary.size();
    f.dictionary.emplace_hint(f.dictionary.end(), std::move(f.key), std::move(v));
    // emplace_hint inserts nothing when the key is already there and does not say so, so an
    // unchanged size is the sign of a duplicate. Returning false stops the parser.
    if (f.dictionary.size() == before) {
      problem = "duplicate key";
      return false;
    }
    return true;
  }

  // The containers still open, innermost last.
  std::vector<Frame> frames_;
};

bool isUnsigned(const Value& v) { return v.numberKind() == Value::NumberKind::Unsigned; }

// A CBOR integer in int64 range: unsigned up to INT64_MAX, or negative.
std::optional<int64_t> int64Of(const Value& v) {
  auto kind = v.numberKind();
  if (kind == Value::NumberKind::Signed) return v.number()->i;
  if (kind == Value::NumberKind::Unsigned && v.number()->u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v.number()->u);
  return std::nullopt;
}

}  // namespace

// On failure error_ is set and containers_ stays empty, so contains answers false and decode
// returns nil; there is no other sign that construction failed.
KeyedUnarchiver::KeyedUnarchiver(std::span<const uint8_t> bytes, ArchiveLimits limits) : limits_(limits) {
  std::string problem;
  if (int64_t code = wire::scan(bytes, limits_, problem)) {
    fail(code, std::move(problem));
    return;
  }
  CborBuilder builder;
  bool parsed = false;
  // Exceptions, a failed allocation among them, become an ordinary corrupt-archive error and do
  // not leave the constructor.
  try {
    parsed = Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &builder, Json::input_format_t::cbor, true);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) {
    fail(kArchiveErrorCorrupt, builder.problem.empty() ? std::string("malformed") : builder.problem);
    return;
  }
  const Value::Dictionary* archive = builder.root.dictionary();
  const Value* format = archive ? &builder.root[wire::kFormatKey] : nullptr;
  // format is null only when archive is, and that is tested first. Three entries in all, with each
  // of the three known keys checked here or just below, leave no room for an extra one.
  if (!archive || archive->size() != 3 || !format->string() || *format->string() != wire::kFormatName ||
      !builder.root[wire::kTopKey].dictionary()) {
    fail(kArchiveErrorCorrupt, "not a keyed archive");
    return;
  }
  const Value& version = builder.root[wire::kVersionKey];
  if (!isUnsigned(version) || version.number()->u != wire::kVersion) {
    fail(kArchiveErrorCorrupt, "unsupported archive version");
    return;
  }
  // The tree moves to its final place before the pointer to its top container is taken, because
  // containers_ holds raw pointers into archive_.
  archive_ = std::move(builder.root);
  containers_.push_back(archive_[wire::kTopKey].dictionary());
}

// Tells only whether the key is there. It looks at neither the allow-list nor error_, so decode
// may still return nil for a key this reports.
bool KeyedUnarchiver::contains(std::string_view key) const {
  return !containers_.empty() && containers_.back()->find(key) != containers_.back()->end();
}

// A missing key gives nil without an error, while a refused or malformed value gives nil and sets
// error_. The allow-list covers this one call, nested plain containers included.
Value KeyedUnarchiver::decode(std::string_view key, AllowedClasses allowed) {
  if (error_ || containers_.empty()) return {};
  const Value::Dictionary& container = *containers_.back();
  auto it = container.find(key);
  if (it == container.end()) return {};
  return rebuild(it->second, allowed, depth_);
}

void KeyedUnarchiver::failWithError(Ref<Error> error) {
  if (!error_) error_ = std::move(error);
}

// Returns nil so that a caller can fail and return in one statement.
Value KeyedUnarchiver::fail(int64_t code, std::string message) {
  if (!error_) error_ = wire::makeError(code, std::move(message));
  return {};
}

bool KeyedUnarchiver::allow(AllowedClasses allowed, std::string_view name) {
  if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) return true;
  fail(kArchiveErrorClassNotAllowed, "class " + wire::quoted(name) + " is not allowed");
  return false;
}

// Same rule as the archiver's enter, so equal limits accept the same nesting on both sides.
bool KeyedUnarchiver::enter(int depth) {
  if (depth + 1 <= limits_.maxDepth) return true;
  fail(kArchiveErrorLimit, "values nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
  return false;
}

// Works on the parser's raw values: scalars stand for themselves and everything else comes as a
// [kind, ...] array. A bare map is therefore corrupt, as a dictionary is written [2, {...}]. A nil
// result means no value; callers look at error_ to see whether a reason is already recorded.
Value KeyedUnarchiver::rebuild(const Value& encoded, AllowedClasses allowed, int depth) {
  switch (encoded.kind()) {
    case Value::Kind::Null:
      if (!allow(allowed, kArchiveClassNull)) return {};
      return encoded;
    case Value::Kind::Number:
      if (!allow(allowed, kArchiveClassNumber)) return {};
      return encoded;
    case Value::Kind::String:
      if (!allow(allowed, kArchiveClassString)) return {};
      return encoded;
    case Value::Kind::Data:
      if (!allow(allowed, kArchiveClassData)) return {};
      return encoded;
    case Value::Kind::Array: return rebuildArray(*encoded.array(), allowed, depth);
    default: return fail(kArchiveErrorCorrupt, "a map where a value was expected");
  }
}

// Fills out for dictionaries and for an error's info. The encoded value must already be known to
// be a map, and depth is that of the new container, after enter has accepted it.
bool KeyedUnarchiver::rebuildEntries(const Value& encoded, AllowedClasses allowed, int depth,
                                     Value::Dictionary& out) {
  for (const auto& [key, element] : *encoded.dictionary()) {
    Value v = rebuild(element, allowed, depth);
    if (v.isNil()) {
      // A nil without an error comes from a decoder that made no object. The whole container
      // fails, so no entry goes missing unnoticed.
      if (!error_) fail(kArchiveErrorDecodeFailed, "no object for key " + wire::quoted(key));
      return false;
    }
    // The source map is walked in key order, so each new key belongs at the end.
    out.emplace_hint(out.end(), key, std::move(v));
  }
  return true;
}

Value KeyedUnarchiver::rebuildArray(const Value::Array& a, AllowedClasses allowed, int depth) {
  if (a.empty() || !isUnsigned(a[0])) return fail(kArchiveErrorCorrupt, "an array without a kind");
  switch (a[0].number()->u) {
    case wire::kKindArray: {
      // The container and its elements are checked separately: an array of strings needs both the
      // array and the string name in the list.
      if (!allow(allowed, kArchiveClassArray) || !enter(depth)) return {};
      Value::Array out;
      out.reserve(a.size() - 1);
      // Element 0 is the kind code, so a[3] is the caller's element 2, which is why the message
      // uses i - 1.
      for (size_t i = 1; i < a.size(); ++i) {
        Value v = rebuild(a[i], allowed, depth + 1);
        if (v.isNil()) {
          if (!error_) fail(kArchiveErrorDecodeFailed, "no object at index " + std::to_string(i - 1));
          return {};
        }
        out.push_back(std::move(v));
      }
      return Value(std::move(out));
    }
    case wire::kKindDictionary: {
      // The shape is checked before the allow-list here and in the kinds below, so malformed input
      // is reported as corrupt even when its kind is not allowed.
      if (a.size() != 2 || !a[1].dictionary()) return fail(kArchiveErrorCorrupt, "malformed dictionary");
      if (!allow(allowed, kArchiveClassDictionary) || !enter(depth)) return {};
      Value::Dictionary out;
      if (!rebuildEntries(a[1], allowed, depth + 1, out)) return {};
      return Value(std::move(out));
    }
    case wire::kKindSignedNonNegative: {
      // The upper bound keeps the cast below exact. [3, 5] gives a signed 5, where a bare 5 would
      // be unsigned.
      if (a.size() != 2 || !isUnsigned(a[1]) ||
          a[1].number()->u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(kArchiveErrorCorrupt, "malformed signed number");
      if (!allow(allowed, kArchiveClassNumber)) return {};
      return Value::fromSigned(static_cast<int64_t>(a[1].number()->u));
    }
    case wire::kKindUuid: {
      const Data* bytes = a.size() == 2 ? a[1].data() : nullptr;
      // The length is settled here because the result of fromBytes is dereferenced without a
      // further check.
      if (!bytes || bytes->size() != 16) return fail(kArchiveErrorCorrupt, "malformed UUID");
      if (!allow(allowed, kArchiveClassUuid)) return {};
      return Value(*Uuid::fromBytes(bytes->data(), bytes->size()));
    }
    case wire::kKindError: {
      // Takes a code written as 7 or as -7; an unsigned one above INT64_MAX gives no code and
      // makes the error malformed.
      const std::optional<int64_t> code = a.size() == 4 ? int64Of(a[2]) : std::nullopt;
      if (!code || !a[1].string() || !a[3].dictionary()) return fail(kArchiveErrorCorrupt, "malformed error");
      if (!allow(allowed, kArchiveClassError) || !enter(depth)) return {};
      Value::Dictionary info;
      if (!rebuildEntries(a[3], allowed, depth + 1, info)) return {};
      return Value(Error::make(*a[1].string(), *code, std::move(info)));
    }
    case wire::kKindObject: return rebuildObject(a, allowed, depth);
    case wire::kKindDate: {
      // Written as a float; a NaN or an infinity is no point in time.
      const Value::Number* n = a.size() == 2 ? a[1].number() : nullptr;
      // Only a floating number will do: [7, 0] with an integer is malformed.
      Ref<Date> date = n && n->kind == Value::NumberKind::Floating ? Date::withSecondsSince1970(n->d) : nullptr;
      if (!date) return fail(kArchiveErrorCorrupt, "malformed date");
      if (!allow(allowed, kArchiveClassDate)) return {};
      return Value(date);
    }
    default: return fail(kArchiveErrorCorrupt, "unknown kind " + std::to_string(a[0].number()->u));
  }
}

Value KeyedUnarchiver::rebuildObject(const Value::Array& a, AllowedClasses allowed, int depth) {
  if (a.size() != 3 || !a[1].string() || !a[2].dictionary()) return fail(kArchiveErrorCorrupt, "malformed object");
  const std::string& name = *a[1].string();
  // A built-in kind's name is never an object's: refuse it even when the kind is allowed.
  if (isBuiltInArchiveClass(name)) return fail(kArchiveErrorCorrupt, "object of built-in class " + wire::quoted(name));
  // Checked before the registry, so a name outside the list gets the same error whether or not a
  // decoder exists for it.
  if (!allow(allowed, name)) return {};
  const ArchiveRegistry::Entry* entry = ArchiveRegistry::shared().find(name);
  if (!entry) return fail(kArchiveErrorClassUnknown, "no decoder for class " + wire::quoted(name));
  if (!entry->supportsSecureCoding)
    return fail(kArchiveErrorClassUnknown, "class " + wire::quoted(name) + " does not support secure coding");
  if (!enter(depth)) return {};

  // The decoder now sees only this object's fields. The caller's allow-list is not handed on; the
  // decoder names the classes it expects in its own decode calls.
  containers_.push_back(a[2].dictionary());
  const int savedDepth = depth_;
  // Nested decode calls count from here: an object in the top container, at depth 1, has its
  // fields at depth 2, and an array among them opens depth 3.
  depth_ = depth + 1;
  struct Restore {
    KeyedUnarchiver& u;
    int d;
    // Puts the outer container and depth back even if the decoder throws, so a caller further up
    // goes on reading its own fields.
    ~Restore() {
      u.containers_.pop_back();
      u.depth_ = d;
    }
  } restore{*this, savedDepth};
  Ref<Object> object = entry->decoder(*this);
  // An error recorded while decoding wins over an object the decoder returned anyway. A null
  // object without an error stays a plain nil, which an enclosing array or dictionary turns into a
  // decode failure.
  if (error_ || !object) return {};
  return Value(std::move(object));
}

Value KeyedUnarchiver::unarchive(std::span<const uint8_t> bytes, AllowedClasses allowed, Ref<Error>* error,
                                 ArchiveLimits limits) {
  KeyedUnarchiver unarchiver(bytes, limits);
  Value root = unarchiver.decode(kArchiveRootKey, allowed);
  // Written on success too. A nil root without an error means the archive has no root entry or the
  // root's decoder made no object.
  if (error) *error = unarchiver.error();
  return root;
}

}  // namespace platform
