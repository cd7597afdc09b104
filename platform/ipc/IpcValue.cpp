/*
 * Builds, reads, edits, prints and compares one variant value, the unit that the IPC codec turns
 * into bytes and back. Strings, data, arrays and dictionaries sit in boxes that are read through
 * get() and changed through mut(), while a descriptor sits in a shared holder that closes it.
 * Dictionaries are vectors of entries in ascending key order without duplicates: makeDictionary()
 * sets this up through normalize(), the editing calls keep it, and binary search and equality rely
 * on it. Asking for the wrong kind gives an empty result instead of an error, and the
 * reference-returning lookups fall back to one shared none value.
 */
#include <luxwire/platform/ipc/IpcValue.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace platform {

namespace ipc_detail {
// Runs when the last IpcValue sharing this holder lets go, so copying a descriptor value never
// closes or duplicates the descriptor.
FdHolder::~FdHolder() {
  if (fd >= 0) ::close(fd);
}
}  // namespace ipc_detail

namespace {

// operator[] and at() return references, so a miss needs an object that outlives the call.
const IpcValue kNone;

using Entries = IpcValue::Entries;

// Binary search, so the entries must already be sorted. Keys compare by their bytes, not by
// locale; a missing key gives end().
Entries::const_iterator findKey(const Entries& entries, std::string_view key) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const IpcValue::Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  if (it != entries.end() && it->first == key) return it;
  return entries.end();
}

// Sorts by key, keeping the last of duplicate keys and dropping none values.
void normalize(Entries& entries) {
  // One pass spares already ordered input the sort. The comparison is strict, so two equal
  // neighbours also count as unclean.
  bool clean = true;
  for (size_t i = 0; i < entries.size() && clean; ++i)
    clean = !entries[i].second.isNone() && (i == 0 || entries[i - 1].first < entries[i].first);
  if (clean) return;
  // The sort must be stable: equal keys have to stay in input order for the loop below to keep the
  // last one. For example b=1, a=2, b=3 becomes a=2, b=1, b=3 and ends as a=2, b=3.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const IpcValue::Entry& a, const IpcValue::Entry& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Duplicates are skipped before none values are dropped, so a=1 followed by a=none removes the
    // key altogether, just as set() with none would.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (entries[i].second.isNone()) continue;
    // Entries only move towards the front, so entry i + 1 is still intact when the next comparison
    // reads it. The test avoids moving an entry onto itself.
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

uint64_t bitsOf(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

void appendQuoted(std::string& out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // The loop variable must be unsigned: a byte such as 0xc3 would be negative in a signed char,
  // and c >> 4 could not index the hex digits.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      // Non-ASCII bytes are escaped too: logs then show invalid UTF-8 as it came.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Longer data is cut in descriptions, so that a large payload does not flood a log line.
constexpr size_t kDescribedDataBytes = 64;
// Bounds the recursion of describe(), since values built in memory have no nesting limit of their
// own.
constexpr int kDescribedDepth = 64;

}  // namespace

IpcValue IpcValue::null() {
  IpcValue v;
  v.storage_ = NullTag{};
  return v;
}
IpcValue IpcValue::boolean(bool b) {
  IpcValue v;
  v.storage_ = b;
  return v;
}
IpcValue IpcValue::int64(int64_t i) {
  IpcValue v;
  v.storage_.emplace<int64_t>(i);
  return v;
}
IpcValue IpcValue::uint64(uint64_t u) {
  IpcValue v;
  v.storage_.emplace<uint64_t>(u);
  return v;
}
IpcValue IpcValue::float64(double d) {
  IpcValue v;
  v.storage_.emplace<double>(d);
  return v;
}
IpcValue IpcValue::string(std::string s) {
  IpcValue v;
  v.storage_.emplace<ipc_detail::SharedBox<std::string>>(std::move(s));
  return v;
}
IpcValue IpcValue::data(Data bytes) {
  IpcValue v;
  v.storage_.emplace<ipc_detail::SharedBox<Data>>(std::move(bytes));
  return v;
}
IpcValue IpcValue::data(const void* bytes, size_t length) {
  auto p = static_cast<const uint8_t*>(bytes);
  // With length 0 the pointer is not used, so it may be null.
  return data(length ? Data(p, p + length) : Data());
}
IpcValue IpcValue::uuid(const Uuid& u) {
  IpcValue v;
  v.storage_ = u;
  return v;
}
IpcValue IpcValue::date(double secondsSince1970) {
  IpcValue v;
  v.storage_ = DateTag{secondsSince1970};
  return v;
}
// Takes ownership: the caller must not close `fd` afterwards. A negative number gives a none
// value, which callers can test for instead of a separate error.
IpcValue IpcValue::adoptFd(int fd) {
  IpcValue v;
  if (fd >= 0) v.storage_ = std::make_shared<const ipc_detail::FdHolder>(fd);
  return v;
}
// The caller keeps its own descriptor. If duplicating fails, fcntl returns -1 and adoptFd() turns
// that into none, so failure and a negative argument look the same.
IpcValue IpcValue::copyFd(int fd) {
  if (fd < 0) return {};
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return adoptFd(dup);
}
IpcValue IpcValue::connectionInterrupted() { return error(ErrorCode::ConnectionInterrupted); }
IpcValue IpcValue::connectionInvalid() { return error(ErrorCode::ConnectionInvalid); }
IpcValue IpcValue::error(ErrorCode code) {
  IpcValue v;
  v.storage_ = code;
  return v;
}

IpcValue IpcValue::makeArray() { return makeArray(Elements{}); }
// None elements are kept here, unlike in a dictionary, so indexes stay as given; such an array
// cannot be encoded.
IpcValue IpcValue::makeArray(Elements elements) {
  IpcValue v;
  v.storage_.emplace<ipc_detail::SharedBox<Elements>>(std::move(elements));
  return v;
}
IpcValue IpcValue::makeArray(std::initializer_list<IpcValue> elements) { return makeArray(Elements(elements)); }
IpcValue IpcValue::makeDictionary() {
  IpcValue v;
  v.storage_.emplace<ipc_detail::SharedBox<Entries>>(Entries{});
  return v;
}
IpcValue IpcValue::makeDictionary(std::initializer_list<std::pair<std::string_view, IpcValue>> entries) {
  Entries list;
  list.reserve(entries.size());
  for (const auto& e : entries) list.emplace_back(std::string(e.first), e.second);
  return makeDictionary(std::move(list));
}
// The other dictionary factory with entries ends here too, so input in any order, with duplicates
// or none values, comes out in the form findKey() needs.
IpcValue IpcValue::makeDictionary(Entries entries) {
  normalize(entries);
  IpcValue v;
  v.storage_.emplace<ipc_detail::SharedBox<Entries>>(std::move(entries));
  return v;
}

const char* IpcValue::kindName(Kind kind) {
  switch (kind) {
    case Kind::None: return "none";
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int64: return "int64";
    case Kind::UInt64: return "uint64";
    case Kind::Double: return "double";
    case Kind::String: return "string";
    case Kind::Data: return "data";
    case Kind::Uuid: return "uuid";
    case Kind::Array: return "array";
    case Kind::Dictionary: return "dictionary";
    case Kind::Fd: return "fd";
    case Kind::Date: return "date";
    case Kind::Error: return "error";
  }
  // Reached only for a number outside the enumerators; leaving out a default lets the compiler
  // warn when a new kind is not handled.
  return "?";
}

std::optional<bool> IpcValue::asBool() const {
  if (auto p = std::get_if<bool>(&storage_)) return *p;
  return std::nullopt;
}
// Matches the exact kind without converting: a uint64 holding 5 gives nullopt here.
// integerAsInt64() accepts both integer kinds.
std::optional<int64_t> IpcValue::asInt64() const {
  if (auto p = std::get_if<int64_t>(&storage_)) return *p;
  return std::nullopt;
}
std::optional<uint64_t> IpcValue::asUInt64() const {
  if (auto p = std::get_if<uint64_t>(&storage_)) return *p;
  return std::nullopt;
}
std::optional<double> IpcValue::asDouble() const {
  if (auto p = std::get_if<double>(&storage_)) return *p;
  return std::nullopt;
}
std::optional<double> IpcValue::asDate() const {
  if (auto p = std::get_if<DateTag>(&storage_)) return p->seconds;
  return std::nullopt;
}
std::optional<IpcValue::ErrorCode> IpcValue::asError() const {
  if (auto p = std::get_if<ErrorCode>(&storage_)) return *p;
  return std::nullopt;
}
// The pointer leads into this value's storage, so do not use it after the value is changed or
// destroyed.
const std::string* IpcValue::asString() const {
  if (auto p = std::get_if<ipc_detail::SharedBox<std::string>>(&storage_)) return &p->get();
  return nullptr;
}
const Data* IpcValue::asData() const {
  if (auto p = std::get_if<ipc_detail::SharedBox<Data>>(&storage_)) return &p->get();
  return nullptr;
}
const Uuid* IpcValue::asUuid() const { return std::get_if<Uuid>(&storage_); }
const IpcValue::Elements* IpcValue::asArray() const {
  if (auto p = std::get_if<ipc_detail::SharedBox<Elements>>(&storage_)) return &p->get();
  return nullptr;
}
const IpcValue::Entries* IpcValue::asDictionary() const {
  if (auto p = std::get_if<ipc_detail::SharedBox<Entries>>(&storage_)) return &p->get();
  return nullptr;
}
std::optional<int64_t> IpcValue::integerAsInt64() const {
  if (auto p = std::get_if<int64_t>(&storage_)) return *p;
  if (auto p = std::get_if<uint64_t>(&storage_)) {
    // The range is checked before the cast: 2^63 - 1 converts, while 2^63 gives nullopt rather
    // than a negative number.
    if (*p <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(*p);
  }
  return std::nullopt;
}
std::optional<uint64_t> IpcValue::integerAsUInt64() const {
  if (auto p = std::get_if<uint64_t>(&storage_)) return *p;
  if (auto p = std::get_if<int64_t>(&storage_)) {
    if (*p >= 0) return static_cast<uint64_t>(*p);
  }
  return std::nullopt;
}

// The descriptor is only lent: the holder still owns it, so the caller must not close it or use it
// once the last copy of the value is gone.
int IpcValue::fd() const {
  if (auto p = std::get_if<std::shared_ptr<const ipc_detail::FdHolder>>(&storage_)) return (*p)->fd;
  return -1;
}
// The result belongs to the caller, who must close it. -1 means either that the value holds no
// descriptor or that duplicating failed.
int IpcValue::duplicateFd() const {
  int f = fd();
  return f < 0 ? -1 : ::fcntl(f, F_DUPFD_CLOEXEC, 0);
}

const IpcValue* IpcValue::get(std::string_view key) const {
  auto entries = asDictionary();
  if (!entries) return nullptr;
  auto it = findKey(*entries, key);
  return it == entries->end() ? nullptr : &it->second;
}
// A miss yields none, and indexing none yields none again, so v["a"]["b"] needs no check in
// between.
const IpcValue& IpcValue::operator[](std::string_view key) const {
  auto p = get(key);
  return p ? *p : kNone;
}
const IpcValue& IpcValue::at(size_t index) const {
  auto elements = asArray();
  if (!elements || index >= elements->size()) return kNone;
  return (*elements)[index];
}
// Strings and data count bytes. Scalars give 0 as well, so 0 alone does not show an empty
// container.
size_t IpcValue::count() const {
  switch (kind()) {
    case Kind::String: return asString()->size();
    case Kind::Data: return asData()->size();
    case Kind::Array: return asArray()->size();
    case Kind::Dictionary: return asDictionary()->size();
    default: return 0;
  }
}

IpcValue& IpcValue::set(std::string_view key, IpcValue value) {
  // Storing none means removing the key, which keeps none values out of the entries. On a value
  // that is itself none this does not create a dictionary.
  if (value.isNone()) {
    remove(key);
    return *this;
  }
  if (isNone()) storage_.emplace<ipc_detail::SharedBox<Entries>>(Entries{});
  auto box = std::get_if<ipc_detail::SharedBox<Entries>>(&storage_);
  // A value of another kind is left as it was and the argument is dropped; the caller gets no sign
  // of it.
  if (!box) return *this;
  Entries& entries = box->mut();
  // Keys set in ascending order, the usual way a dictionary is built, append without a search.
  if (entries.empty() || std::string_view(entries.back().first) < key) {
    entries.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  // Here the key is not above the last one, so a position inside the vector is found. With keys a
  // and c, setting b inserts before c, and setting c replaces its value.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  if (it != entries.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries.emplace(it, std::string(key), std::move(value));
  }
  return *this;
}
bool IpcValue::remove(std::string_view key) {
  auto box = std::get_if<ipc_detail::SharedBox<Entries>>(&storage_);
  // Searching through get() first means that a missing key returns without asking for mutable
  // access.
  if (!box || findKey(box->get(), key) == box->get().end()) return false;
  Entries& entries = box->mut();
  // The search is repeated because an iterator obtained through get() need not belong to the
  // vector that mut() returns.
  auto it = findKey(entries, key);
  entries.erase(entries.begin() + (it - entries.cbegin()));
  return true;
}
// A none value becomes an array on the first append, even when the element is none; any kind other
// than array ignores the call.
IpcValue& IpcValue::append(IpcValue value) {
  if (isNone()) storage_.emplace<ipc_detail::SharedBox<Elements>>(Elements{});
  if (auto box = std::get_if<ipc_detail::SharedBox<Elements>>(&storage_)) box->mut().push_back(std::move(value));
  return *this;
}
// Does nothing on a none value, which has not yet become an array or a dictionary, so create the
// container first.
void IpcValue::reserve(size_t n) {
  if (auto box = std::get_if<ipc_detail::SharedBox<Elements>>(&storage_)) box->mut().reserve(n);
  if (auto box = std::get_if<ipc_detail::SharedBox<Entries>>(&storage_)) box->mut().reserve(n);
}
// The pointer goes stale once entries are added or removed. Only the value is exposed, so key
// order cannot be broken through it; use remove() to drop an entry rather than assigning none.
IpcValue* IpcValue::getMutable(std::string_view key) {
  auto box = std::get_if<ipc_detail::SharedBox<Entries>>(&storage_);
  if (!box || findKey(box->get(), key) == box->get().end()) return nullptr;
  Entries& entries = box->mut();
  auto it = findKey(entries, key);
  return &entries[static_cast<size_t>(it - entries.cbegin())].second;
}
IpcValue* IpcValue::atMutable(size_t index) {
  auto box = std::get_if<ipc_detail::SharedBox<Elements>>(&storage_);
  if (!box || index >= box->get().size()) return nullptr;
  return &box->mut()[index];
}

std::string IpcValue::description() const {
  std::string out;
  describe(out, 0);
  return out;
}

void IpcValue::describe(std::string& out, int depth) const {
  if (depth > kDescribedDepth) {
    out += "...";
    return;
  }
  char buf[64];
  switch (kind()) {
    case Kind::None: out += "<none>"; return;
    case Kind::Null: out += "<null>"; return;
    case Kind::Bool: out += *asBool() ? "true" : "false"; return;
    case Kind::Int64:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*asInt64()));
      out += buf;
      return;
    case Kind::UInt64:
      // The trailing u tells the kinds apart in logs: uint64 5 prints as 5u, int64 5 as 5.
      std::snprintf(buf, sizeof buf, "%lluu", static_cast<unsigned long long>(*asUInt64()));
      out += buf;
      return;
    case Kind::Double:
      // Seventeen significant digits are enough to tell any two different doubles apart.
      std::snprintf(buf, sizeof buf, "%.17g", *asDouble());
      out += buf;
      return;
    case Kind::String: appendQuoted(out, *asString()); return;
    case Kind::Data: {
      static const char kHex[] = "0123456789abcdef";
      const Data& d = *asData();
      out += '<';
      // For 100 bytes this prints 128 hex digits followed by "... 100 bytes".
      size_t shown = std::min(d.size(), kDescribedDataBytes);
      for (size_t i = 0; i < shown; ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
      }
      if (shown < d.size()) {
        std::snprintf(buf, sizeof buf, "... %zu bytes", d.size());
        out += buf;
      }
      out += '>';
      return;
    }
    case Kind::Uuid: out += asUuid()->string(); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : *asArray()) {
        if (!first) out += ", ";
        first = false;
        e.describe(out, depth + 1);
      }
      out += ']';
      return;
    }
    case Kind::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : *asDictionary()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += " = ";
        v.describe(out, depth + 1);
        out += ';';
      }
      out += '}';
      return;
    }
    case Kind::Fd: out += "<fd>"; return;
    case Kind::Date:
      std::snprintf(buf, sizeof buf, "<date %.3f>", *asDate());
      out += buf;
      return;
    case Kind::Error:
      switch (*asError()) {
        case ErrorCode::ConnectionInterrupted: out += "<error: connection interrupted>"; return;
        case ErrorCode::ConnectionInvalid: out += "<error: connection invalid>"; return;
      }
      // Reached for codes without a name above, which are printed as numbers.
      std::snprintf(buf, sizeof buf, "<error %u>", static_cast<unsigned>(*asError()));
      out += buf;
      return;
  }
}

bool operator==(const IpcValue& a, const IpcValue& b) {
  using K = IpcValue::Kind;
  // Different kinds are never equal, so int64 1 and uint64 1 differ although both integer readers
  // would return 1.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::None:
    case K::Null: return true;
    case K::Bool: return *a.asBool() == *b.asBool();
    case K::Int64: return *a.asInt64() == *b.asInt64();
    case K::UInt64: return *a.asUInt64() == *b.asUInt64();
    case K::Double: return bitsOf(*a.asDouble()) == bitsOf(*b.asDouble());
    case K::Date: return bitsOf(*a.asDate()) == bitsOf(*b.asDate());
    case K::String: return *a.asString() == *b.asString();
    case K::Data: return *a.asData() == *b.asData();
    case K::Uuid: return *a.asUuid() == *b.asUuid();
    case K::Array: return *a.asArray() == *b.asArray();
    // Both sides are sorted by key, so the order in which entries were inserted does not matter.
    case K::Dictionary: return *a.asDictionary() == *b.asDictionary();
    // Compares descriptor numbers, not the files behind them: a value and its duplicate made by
    // copyFd() are unequal.
    case K::Fd: return a.fd() == b.fd();
    case K::Error: return *a.asError() == *b.asError();
  }
  return false;
}

}  // namespace platform
