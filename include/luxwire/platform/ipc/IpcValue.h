#pragma once
// The IPC value: what travels over an IpcConnection.
//
// Kinds: none (absent), null, bool, signed and unsigned 64-bit integers (kept
// apart), double, string (bytes; invalid UTF-8 from a peer is kept as is), data,
// UUID, array, dictionary (string keys, kept sorted by byte order so iteration
// and encoding are deterministic), file descriptor (owned; closed when the last
// holder goes), date (seconds since 1970) and the connection error values
// "interrupted" and "invalid".
//
// Values are cheap to copy: containers and strings are shared, and a mutating
// call on a shared container copies it first (copy-on-write). Distinct IpcValue
// objects may be used from different threads even when they share content; one
// object is not to be mutated while another thread reads it.
//
// Typed reads of the wrong kind give none (nullopt, nullptr, -1), never a crash.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>  // platform::Data

namespace platform {

namespace ipc_detail {

// A shared, intrusively counted box. unique() is an acquire load, so a thread
// that sees itself as the last holder also sees every earlier holder's reads
// finished: mutating in place after that check is race-free.
template <class T>
class SharedBox {
 public:
  SharedBox() = default;
  explicit SharedBox(T value) : node_(new Node{{1}, std::move(value)}) {}
  SharedBox(const SharedBox& o) noexcept : node_(o.node_) {
    if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBox(SharedBox&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  SharedBox& operator=(SharedBox o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~SharedBox() {
    if (node_ && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }
  const T& get() const { return node_->value; }
  // The content for writing: copied first when another holder shares it.
  T& mut() {
    if (node_->refs.load(std::memory_order_acquire) != 1) *this = SharedBox(T(node_->value));
    return node_->value;
  }
  bool sameAs(const SharedBox& o) const { return node_ == o.node_; }

 private:
  struct Node {
    std::atomic<uint32_t> refs;
    T value;
  };
  Node* node_ = nullptr;
};

// An owned descriptor, closed when the last IpcValue holding it goes.
struct LX_EXPORT FdHolder {
  explicit FdHolder(int f) : fd(f) {}
  ~FdHolder();
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int fd;
};

}  // namespace ipc_detail

class LX_EXPORT IpcValue {
 public:
  enum class Kind : uint8_t {
    None,
    Null,
    Bool,
    Int64,
    UInt64,
    Double,
    String,
    Data,
    Uuid,
    Array,
    Dictionary,
    Fd,
    Date,
    Error,
  };
  // The connection error values. Numbers are part of the wire format.
  enum class ErrorCode : uint32_t { ConnectionInterrupted = 1, ConnectionInvalid = 2 };

  using Entry = std::pair<std::string, IpcValue>;
  // Dictionary entries, sorted by key (byte order), keys unique.
  using Entries = std::vector<Entry>;
  using Elements = std::vector<IpcValue>;

  // None: "no value" (absent key, wrong kind, out of range).
  IpcValue() = default;

  static IpcValue null();
  static IpcValue boolean(bool b);
  static IpcValue int64(int64_t v);
  static IpcValue uint64(uint64_t v);
  static IpcValue float64(double v);
  static IpcValue string(std::string s);
  static IpcValue data(Data bytes);
  static IpcValue data(const void* bytes, size_t length);
  static IpcValue uuid(const Uuid& u);
  static IpcValue date(double secondsSince1970);
  // The descriptor is taken over: closed when the last holder goes. A negative
  // descriptor gives none.
  static IpcValue adoptFd(int fd);
  // Holds a close-on-exec duplicate of `fd`; none when duplication fails.
  static IpcValue copyFd(int fd);
  static IpcValue connectionInterrupted();
  static IpcValue connectionInvalid();
  static IpcValue error(ErrorCode code);

  static IpcValue makeArray();
  static IpcValue makeArray(Elements elements);
  static IpcValue makeArray(std::initializer_list<IpcValue> elements);
  static IpcValue makeDictionary();
  // Entries in any order; of duplicate keys the last one wins.
  static IpcValue makeDictionary(std::initializer_list<std::pair<std::string_view, IpcValue>> entries);
  static IpcValue makeDictionary(Entries entries);

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  static const char* kindName(Kind kind);
  bool isNone() const { return kind() == Kind::None; }
  bool isNull() const { return kind() == Kind::Null; }
  bool isDictionary() const { return kind() == Kind::Dictionary; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isError() const { return kind() == Kind::Error; }
  bool isInterrupted() const { return asError() == ErrorCode::ConnectionInterrupted; }
  bool isInvalid() const { return asError() == ErrorCode::ConnectionInvalid; }
  // True for every kind but none.
  explicit operator bool() const { return !isNone(); }

  // Typed reads: the value only when the kind matches exactly.
  std::optional<bool> asBool() const;
  std::optional<int64_t> asInt64() const;
  std::optional<uint64_t> asUInt64() const;
  std::optional<double> asDouble() const;
  std::optional<double> asDate() const;
  std::optional<ErrorCode> asError() const;
  const std::string* asString() const;
  const Data* asData() const;
  const Uuid* asUuid() const;
  const Elements* asArray() const;
  const Entries* asDictionary() const;
  // Either integer kind read as the other width when the value fits; none otherwise.
  std::optional<int64_t> integerAsInt64() const;
  std::optional<uint64_t> integerAsUInt64() const;

  // The held descriptor, still owned by the value (-1 for other kinds).
  int fd() const;
  // A new close-on-exec duplicate the caller owns (-1 for other kinds or on failure).
  int duplicateFd() const;

  // Dictionary lookup: nullptr / none when this is no dictionary or the key is absent.
  const IpcValue* get(std::string_view key) const;
  const IpcValue& operator[](std::string_view key) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Array element: none when out of range or not an array.
  const IpcValue& at(size_t index) const;
  // Entries of a dictionary, elements of an array, bytes of a string or data; 0 otherwise.
  size_t count() const;

  // Mutation. A none value becomes an empty dictionary on set() and an empty array
  // on append(); on any other kind these calls change nothing. Setting a key to
  // none removes it (a dictionary never holds none).
  IpcValue& set(std::string_view key, IpcValue value);
  bool remove(std::string_view key);
  IpcValue& append(IpcValue value);
  void reserve(size_t n);
  // Writable nested value (unshared first); nullptr when absent or not a container.
  IpcValue* getMutable(std::string_view key);
  IpcValue* atMutable(size_t index);

  // One line for logs: {key = value; ...}, [a, b], strings quoted with unprintable
  // bytes escaped, data as <hex> (long data cut with its length), unsigned integers
  // with a "u" suffix, descriptors as <fd> (never their numbers), errors by name.
  std::string description() const;

  // Deep content equality. Doubles and dates compare by bit pattern (a round trip is
  // exact, NaN included); descriptors by the descriptor they hold.
  friend bool operator==(const IpcValue& a, const IpcValue& b);

 private:
  struct NullTag {};
  struct DateTag {
    double seconds;
  };
  // Alternative order matches Kind.
  using Storage = std::variant<std::monostate, NullTag, bool, int64_t, uint64_t, double,
                               ipc_detail::SharedBox<std::string>, ipc_detail::SharedBox<Data>, Uuid,
                               ipc_detail::SharedBox<Elements>, ipc_detail::SharedBox<Entries>,
                               std::shared_ptr<const ipc_detail::FdHolder>, DateTag, ErrorCode>;
  void describe(std::string& out, int depth) const;
  Storage storage_;
};

}  // namespace platform
