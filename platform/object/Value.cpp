/*
 * Implements a variant value that is nil, null, a number, a string, data, a UUID, an array, a
 * dictionary or an object. Strings, data and containers sit behind shared pointers to const, so
 * copying a value shares them. The typed accessors return null or no value when the kind does not
 * fit, and the printing, equality and hashing code switches on kind() first and then dereferences
 * them unchecked. Numbers remember how they were made but convert and compare across those forms.
 */
#include <luxwire/platform/object/Value.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <functional>

#include <luxwire/platform/object/Hash.h>

namespace platform {

namespace {
// Lookups that miss return a reference to this one object, so the reference does not dangle and a
// chain such as v["a"]["b"] simply ends in nil.
const Value kNil;

// Appends s bare or in quotes, so that text with spaces or separators stays one readable item: a-b
// stays as it is, a b becomes "a b", and an empty string shows as a pair of quotes.
void appendEscapedString(std::string& out, const std::string& s) {
  // Strings print bare unless they need quoting, as in property-list style output.
  bool plain = !s.empty();
  // Read as unsigned char because std::isalnum is undefined for negative values other than EOF.
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '/' || c == ':')) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}
}  // namespace

// An explicit null is a different kind from the nil of a default-constructed value, and the two
// compare unequal.
Value Value::null() {
  Value v;
  v.storage_ = NullTag{};
  return v;
}

Value::Value(bool b) {
  Number n;
  n.kind = NumberKind::Bool;
  n.b = b;
  storage_ = n;
}
Value Value::fromSigned(int64_t v) {
  Value out;
  Number n;
  n.kind = NumberKind::Signed;
  n.i = v;
  out.storage_ = n;
  return out;
}
Value Value::fromUnsigned(uint64_t v) {
  Value out;
  Number n;
  n.kind = NumberKind::Unsigned;
  n.u = v;
  out.storage_ = n;
  return out;
}
Value::Value(double d) {
  Number n;
  n.kind = NumberKind::Floating;
  n.d = d;
  storage_ = n;
}
Value::Value(const char* s) {
  // A null pointer leaves the value nil; building a std::string from it would be undefined.
  if (s) storage_ = std::make_shared<const std::string>(s);
}
Value::Value(std::string s) : storage_(std::make_shared<const std::string>(std::move(s))) {}
Value::Value(Data d) : storage_(std::make_shared<const Data>(std::move(d))) {}
Value::Value(const Uuid& u) : storage_(u) {}
Value::Value(Array a) : storage_(std::make_shared<const Array>(std::move(a))) {}
// Made as a mutable object behind a const view, so that takeDictionary() may move it out of
// a value that is its only holder.
Value::Value(Dictionary d) : storage_(std::shared_ptr<const Dictionary>(std::make_shared<Dictionary>(std::move(d)))) {}
Value::Value(Ref<Object> object, int) {
  // A null reference becomes nil, so a value built here has Kind::Object only with a real object
  // behind it. Printing, comparing and hashing dereference it without a check.
  if (object) storage_ = std::move(object);
}

// Casts the variant index, so the Kind enumerators must keep the same order as the alternatives of
// storage_.
Value::Kind Value::kind() const { return static_cast<Kind>(storage_.index()); }

const Value::Number* Value::number() const { return std::get_if<Number>(&storage_); }

std::optional<Value::NumberKind> Value::numberKind() const {
  if (auto n = number()) return n->kind;
  return std::nullopt;
}

std::optional<bool> Value::asBool() const {
  auto n = number();
  if (!n) return std::nullopt;
  switch (n->kind) {
    case NumberKind::Bool: return n->b;
    case NumberKind::Signed: return n->i != 0;
    case NumberKind::Unsigned: return n->u != 0;
    case NumberKind::Floating: return n->d != 0.0;
  }
  return std::nullopt;
}

std::optional<int64_t> Value::asInt64() const {
  auto n = number();
  if (!n) return std::nullopt;
  switch (n->kind) {
    case NumberKind::Bool: return n->b ? 1 : 0;
    case NumberKind::Signed: return n->i;
    case NumberKind::Unsigned:
      // Anything above the signed maximum would not fit, so it gives no value instead of a
      // negative number.
      if (n->u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(n->u);
    case NumberKind::Floating:
      // Only whole numbers in range convert: 3.0 gives 3, 3.5 gives nothing. The limits are -2^63,
      // which is allowed, and 2^63, which is not; the largest int64_t has no exact double, hence
      // the >= against the next power of two.
      if (!std::isfinite(n->d) || std::trunc(n->d) != n->d || n->d < -9223372036854775808.0 ||
          n->d >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<int64_t>(n->d);
  }
  return std::nullopt;
}

std::optional<uint64_t> Value::asUInt64() const {
  auto n = number();
  if (!n) return std::nullopt;
  switch (n->kind) {
    case NumberKind::Bool: return n->b ? 1u : 0u;
    case NumberKind::Signed:
      if (n->i < 0) return std::nullopt;
      return static_cast<uint64_t>(n->i);
    case NumberKind::Unsigned: return n->u;
    case NumberKind::Floating:
      // Negative zero is not below 0, so it passes and becomes plain 0. The upper limit is 2^64,
      // already one too many.
      if (!std::isfinite(n->d) || std::trunc(n->d) != n->d || n->d < 0 || n->d >= 18446744073709551616.0)
        return std::nullopt;
      return static_cast<uint64_t>(n->d);
  }
  return std::nullopt;
}

std::optional<double> Value::asDouble() const {
  auto n = number();
  if (!n) return std::nullopt;
  switch (n->kind) {
    case NumberKind::Bool: return n->b ? 1.0 : 0.0;
    // Integers of magnitude above 2^53 may be rounded here.
    case NumberKind::Signed: return static_cast<double>(n->i);
    case NumberKind::Unsigned: return static_cast<double>(n->u);
    case NumberKind::Floating: return n->d;
  }
  return std::nullopt;
}

// The pointer is borrowed from the shared string and is null for other kinds; it must not be used
// once the last value sharing that string is gone.
const std::string* Value::string() const {
  auto p = std::get_if<std::shared_ptr<const std::string>>(&storage_);
  return p ? p->get() : nullptr;
}
const Data* Value::data() const {
  auto p = std::get_if<std::shared_ptr<const Data>>(&storage_);
  return p ? p->get() : nullptr;
}
const Uuid* Value::uuid() const { return std::get_if<Uuid>(&storage_); }
const Value::Array* Value::array() const {
  auto p = std::get_if<std::shared_ptr<const Array>>(&storage_);
  return p ? p->get() : nullptr;
}
// Callable only on an rvalue, and leaves the value nil whatever it held. A dictionary is moved out
// when this is its sole holder and copied when it is shared, so other holders never see it
// emptied. Any other kind gives an empty dictionary.
Value::Dictionary Value::takeDictionary() && {
  auto p = std::get_if<std::shared_ptr<const Dictionary>>(&storage_);
  Dictionary out;
  if (p && *p) {
    if (p->use_count() == 1) {
      // The last holder: earlier holders' reads are done before their release.
      std::atomic_thread_fence(std::memory_order_acquire);
      out = std::move(const_cast<Dictionary&>(**p));
    } else {
      out = **p;
    }
  }
  storage_ = std::monostate{};
  return out;
}

const Value::Dictionary* Value::dictionary() const {
  auto p = std::get_if<std::shared_ptr<const Dictionary>>(&storage_);
  return p ? p->get() : nullptr;
}
const Ref<Object>* Value::objectRef() const { return std::get_if<Ref<Object>>(&storage_); }

const Value& Value::operator[](std::string_view key) const {
  if (auto d = dictionary()) {
    if (auto it = d->find(key); it != d->end()) return it->second;
  }
  return kNil;
}

const Value& Value::at(size_t index) const {
  // An index past the end, like a value that is not an array, gives nil instead of failing.
  if (auto a = array(); a && index < a->size()) return (*a)[index];
  return kNil;
}

// Strings count bytes, not characters. Zero may mean an empty container or a kind that has no
// count, such as a number.
size_t Value::count() const {
  if (auto a = array()) return a->size();
  if (auto d = dictionary()) return d->size();
  if (auto s = string()) return s->size();
  if (auto d = data()) return d->size();
  return 0;
}

// The caller has already placed the cursor, so indent serves only the lines that follow: children
// get indent + 1 and the closing bracket gets indent. A top-level string prints raw, while strings
// inside containers go through appendEscapedString().
void Value::describe(std::string& out, int indent) const {
  auto pad = [&](int n) { out.append(static_cast<size_t>(n) * 4, ' '); };
  switch (kind()) {
    case Kind::Nil: out += "(null)"; break;
    case Kind::Null: out += "<null>"; break;
    case Kind::Number: {
      const Number& n = *number();
      char buf[64];
      switch (n.kind) {
        case NumberKind::Bool: out += n.b ? "1" : "0"; break;
        case NumberKind::Signed: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.i)); out += buf; break;
        case NumberKind::Unsigned: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n.u)); out += buf; break;
        // Seventeen significant digits are enough to read the same double back, at the cost of
        // output such as 0.10000000000000001 for 0.1.
        case NumberKind::Floating: std::snprintf(buf, sizeof buf, "%.17g", n.d); out += buf; break;
      }
      break;
    }
    case Kind::String: out += *string(); break;
    case Kind::Data: {
      static const char* hex = "0123456789abcdef";
      out += '<';
      const Data& d = *data();
      for (size_t i = 0; i < d.size(); ++i) {
        // Spaces come after every fourth byte, so five bytes 1 to 5 print as <01020304 05>.
        if (i && i % 4 == 0) out += ' ';
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
      }
      out += '>';
      break;
    }
    case Kind::Uuid: out += uuid()->string(); break;
    case Kind::Array: {
      const Array& a = *array();
      out += "(\n";
      for (size_t i = 0; i < a.size(); ++i) {
        pad(indent + 1);
        if (auto s = a[i].string()) appendEscapedString(out, *s);
        else a[i].describe(out, indent + 1);
        // Array items are separated by commas with none after the last, whereas each dictionary
        // entry below ends in a semicolon.
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      pad(indent);
      out += ')';
      break;
    }
    case Kind::Dictionary: {
      out += "{\n";
      for (const auto& [k, v] : *dictionary()) {
        pad(indent + 1);
        appendEscapedString(out, k);
        out += " = ";
        if (auto s = v.string()) appendEscapedString(out, *s);
        else v.describe(out, indent + 1);
        out += ";\n";
      }
      pad(indent);
      out += '}';
      break;
    }
    case Kind::Object: out += (*objectRef())->description(); break;
  }
}

std::string Value::description() const {
  std::string out;
  describe(out, 0);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null: return true;
    case Value::Kind::Number: {
      const auto& x = *a.number();
      const auto& y = *b.number();
      // One floating side makes both compare as doubles, so 1 equals 1.0, and NaN equals nothing,
      // itself included.
      if (x.kind == Value::NumberKind::Floating || y.kind == Value::NumberKind::Floating)
        return *a.asDouble() == *b.asDouble();
      // Negative integers are settled first because asUInt64() gives no value for them, and the
      // last comparison dereferences its results unchecked. Booleans count as 0 or 1 there, so
      // true equals 1.
      if (x.kind == Value::NumberKind::Signed && x.i < 0) return y.kind == Value::NumberKind::Signed && y.i == x.i;
      if (y.kind == Value::NumberKind::Signed && y.i < 0) return false;
      return *a.asUInt64() == *b.asUInt64();
    }
    case Value::Kind::String: return *a.string() == *b.string();
    case Value::Kind::Data: return *a.data() == *b.data();
    case Value::Kind::Uuid: return *a.uuid() == *b.uuid();
    case Value::Kind::Array: return *a.array() == *b.array();
    case Value::Kind::Dictionary: return *a.dictionary() == *b.dictionary();
    case Value::Kind::Object: {
      const auto& x = *a.objectRef();
      const auto& y = *b.objectRef();
      // The pointer test accepts the same object without asking its isEqual().
      return x == y || x->isEqual(*y);
    }
  }
  return false;
}

size_t Value::hash() const {
  // Wraps hashCombine, which works on its first argument in place, so that calls can be nested as
  // in the dictionary case.
  auto mix = [](size_t h, size_t v) {
    hashCombine(h, v);
    return h;
  };
  switch (kind()) {
    case Kind::Nil: return 0;
    case Kind::Null: return 1;
    case Kind::Number: {
      // The conversion is tried in this order whatever the number's own kind, so true, 1 and 1.0,
      // which compare equal, hash alike, as do -2 and -2.0. Fractions, NaN and values outside both
      // integer ranges fall through to the double hash.
      if (auto u = asUInt64()) return std::hash<uint64_t>()(*u);
      if (auto i = asInt64()) return std::hash<int64_t>()(*i);
      return std::hash<double>()(*asDouble());
    }
    case Kind::String: return std::hash<std::string>()(*string());
    case Kind::Data: return hashBytes(data()->data(), data()->size());
    case Kind::Uuid: return uuid()->hash();
    case Kind::Array: {
      size_t h = 7;
      for (const auto& v : *array()) h = mix(h, v.hash());
      return h;
    }
    case Kind::Dictionary: {
      size_t h = 11;
      for (const auto& [k, v] : *dictionary()) h = mix(mix(h, std::hash<std::string>()(k)), v.hash());
      return h;
    }
    case Kind::Object: return (*objectRef())->hash();
  }
  return 0;
}

}  // namespace platform
