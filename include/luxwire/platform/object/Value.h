#pragma once
// The dynamic value of the object side of messages: nil, the null object, a
// number (remembering bool / signed / unsigned / floating), a string, byte data,
// a platform UUID, an array, a dictionary with string keys, or any reference object.
//
// Values are immutable and cheap to copy (containers are shared). Typed reads of
// an absent or wrong-kind value give none, never a crash.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Uuid.h>

namespace platform {

using Data = std::vector<uint8_t>;

class LX_EXPORT Value {
 public:
  enum class Kind { Nil, Null, Number, String, Data, Uuid, Array, Dictionary, Object };
  enum class NumberKind { Bool, Signed, Unsigned, Floating };
  using Array = std::vector<Value>;
  using Dictionary = std::map<std::string, Value, std::less<>>;

  struct Number {
    NumberKind kind = NumberKind::Signed;
    union {
      bool b;
      int64_t i;
      uint64_t u;
      double d;
    };
    Number() : i(0) {}
  };

  // Nil: "no value" (absent key, missing argument).
  Value() = default;
  // The null object (a present value meaning "nothing").
  static Value null();

  Value(bool b);
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T v) : Value(fromSigned(static_cast<int64_t>(v))) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Value(T v) : Value(fromUnsigned(static_cast<uint64_t>(v))) {}
  Value(double d);
  Value(float f) : Value(static_cast<double>(f)) {}
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(Data d);
  Value(const Uuid& u);
  Value(Array a);
  Value(Dictionary d);
  Value(std::initializer_list<std::pair<const std::string, Value>> dict) : Value(Dictionary(dict)) {}
  template <class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
  Value(Ref<T> object) : Value(std::static_pointer_cast<Object>(std::move(object)), 0) {}

  static Value fromSigned(int64_t v);
  static Value fromUnsigned(uint64_t v);

  Kind kind() const;
  bool isNil() const { return kind() == Kind::Nil; }
  bool isNull() const { return kind() == Kind::Null; }
  // Nil is "absent"; the null object is present.
  explicit operator bool() const { return !isNil(); }

  // Numbers. Integer reads succeed for any number whose value fits the target
  // (bools read as 0/1, floats only when integral and in range); otherwise none.
  std::optional<NumberKind> numberKind() const;
  const Number* number() const;
  std::optional<bool> asBool() const;
  std::optional<int64_t> asInt64() const;
  std::optional<uint64_t> asUInt64() const;
  std::optional<double> asDouble() const;
  template <class T>
  std::optional<T> asInteger() const;

  const std::string* string() const;
  const Data* data() const;
  const Uuid* uuid() const;
  const Array* array() const;
  const Dictionary* dictionary() const;
  // The dictionary this value holds (empty for other kinds), leaving this value nil: moved
  // out when no other value shares it, copied otherwise.
  Dictionary takeDictionary() &&;
  const Ref<Object>* objectRef() const;
  template <class T = Object>
  Ref<T> object() const {
    if (auto r = objectRef()) return std::dynamic_pointer_cast<T>(*r);
    return nullptr;
  }

  // Dictionary lookup: nil when this is no dictionary or the key is absent.
  const Value& operator[](std::string_view key) const;
  // Array element: nil when out of range or not an array.
  const Value& at(size_t index) const;
  // Element count of an array, dictionary, string or data; 0 otherwise.
  size_t count() const;

  // The text "%@" prints: numbers in decimal (bools as 1/0), strings as is, data as
  // "<0a1b...>", UUIDs canonical, arrays "(\n    a,\n    b\n)", dictionaries "{\n    k = v;\n}",
  // objects by their description, null as "<null>", nil as "(null)".
  std::string description() const;

  // Content equality; numbers compare by value across kinds; objects by isEqual.
  friend bool operator==(const Value& a, const Value& b);
  size_t hash() const;

 private:
  Value(Ref<Object> object, int);
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  using Storage = std::variant<std::monostate, NullTag, Number, std::shared_ptr<const std::string>,
                               std::shared_ptr<const Data>, Uuid, std::shared_ptr<const Array>,
                               std::shared_ptr<const Dictionary>, Ref<Object>>;
  void describe(std::string& out, int indent) const;
  Storage storage_;
};

template <class T>
std::optional<T> Value::asInteger() const {
  static_assert(std::is_integral_v<T>);
  if constexpr (std::is_same_v<T, bool>) {
    return asBool();
  } else if constexpr (std::is_signed_v<T>) {
    auto v = asInt64();
    if (!v || *v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        *v > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(*v);
  } else {
    auto v = asUInt64();
    if (!v || *v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(*v);
  }
}

// Shorthand for building dictionaries and arrays.
using Dictionary = Value::Dictionary;
using Array = Value::Array;

}  // namespace platform
