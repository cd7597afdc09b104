#pragma once
// LXRecord<R, Forms>: the base of every session-family record. A record is its field table
// (`static const tolvane::IpcFieldTable<R>& ipcFields()`), its class name
// (`static constexpr std::string_view kClassName`) and what is truly its own (descriptions,
// derived values, a hash a protocol fixes); the base derives the rest from the table:
//
//   always                    init, initWithIPCObject (a dictionary is required: -6756 "IPC
//                             non-dict"; then the table reads it), encodeWithIPCObject, className
//   kLXRecordContentEquality  isEqual and hash over every typed field of the table and the
//                             members of `static constexpr auto recordExtraMembers()` (a tuple of
//                             member pointers: members outside the IPC form, and members of custom
//                             fields); without it, identity as for any object
//   kLXRecordDictionaryForm   initWithDictionary (-6700 "<class> convert IPC dict failed" when the
//                             dictionary has no IPC form) and dictionaryRepresentation (the IPC
//                             form as a plain dictionary; none when it has no plain form, or an
//                             empty dictionary with kLXRecordEmptyDictionaryWhenNone)
//   kLXRecordArchiveForm      secure archiving: the dictionary form under `R::kArchiveKey`, read
//                             back with the allow-list `R::kArchiveAllowedClasses`; the record's
//                             source file registers the class (platform::registerArchivableClass)
//
// A record's constructor is protected (records are made by init); its properties use the
// LX_RECORD_* macros below, one line per field, at the end of the class.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <luxwire/Export.h>
#include <luxwire/core/LXError.h>
#include <luxwire/platform/archive/Archivable.h>
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/archive/KeyedUnarchiver.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Hash.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/IpcValueConversion.h>
#include <luxwire/tolvane/TolvaneError.h>

enum LXRecordForms : unsigned {
  kLXRecordIPCForm = 0,
  kLXRecordContentEquality = 1u << 0,
  kLXRecordDictionaryForm = 1u << 1,
  kLXRecordArchiveForm = (1u << 2) | kLXRecordDictionaryForm,
  kLXRecordEmptyDictionaryWhenNone = 1u << 3,
};

namespace lx_record_detail {

struct LX_EXPORT NoArchiveForm {};

// The secure archive form of a record: its dictionary form under R::kArchiveKey.
template <class R>
class ArchiveForm : public platform::Archivable {
 public:
  static bool supportsSecureCoding() { return true; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    auto dict = static_cast<const R&>(*this).dictionaryRepresentation();
    if constexpr (std::is_same_v<decltype(dict), platform::Value::Dictionary>) {
      coder.encode(R::kArchiveKey, platform::Value(std::move(dict)));
    } else {
      if (dict) coder.encode(R::kArchiveKey, platform::Value(std::move(*dict)));
    }
  }
  // None, without an error of its own, when the key is absent or the dictionary makes no record.
  static platform::Ref<R> initWithCoder(platform::KeyedUnarchiver& coder) {
    const platform::Value dict = coder.decode(R::kArchiveKey, R::kArchiveAllowedClasses);
    if (const platform::Value::Dictionary* d = dict.dictionary()) return R::initWithDictionary(*d, nullptr);
    return nullptr;
  }
};

template <class R>
concept HasExtraMembers = requires { R::recordExtraMembers(); };

}  // namespace lx_record_detail

template <class R, unsigned Forms = kLXRecordIPCForm>
class LXRecord : public platform::Object,
                 public tolvane::TSIPCCodable,
                 public std::conditional_t<(Forms & kLXRecordArchiveForm) == kLXRecordArchiveForm,
                                           lx_record_detail::ArchiveForm<R>, lx_record_detail::NoArchiveForm> {
 public:
  // What dictionaryRepresentation gives.
  using DictionaryForm = std::conditional_t<(Forms & kLXRecordEmptyDictionaryWhenNone) != 0, platform::Value::Dictionary,
                                            std::optional<platform::Value::Dictionary>>;

  // An empty record: every number zero, every object absent.
  static platform::Ref<R> init() {
    struct Maker final : R {};
    return std::make_shared<Maker>();
  }

  // Reads the IPC form; null (and the error, when asked for) when the value is not a
  // dictionary (-6756 "IPC non-dict") or the field table refuses a key.
  static platform::Ref<R> initWithIPCObject(const platform::IpcValue& value,
                                            platform::Ref<platform::Error>* error = nullptr) {
    if (!value.isDictionary()) {
      if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
      return nullptr;
    }
    platform::Ref<R> record = R::init();
    if (!R::ipcFields().decode(*record, value, error)) return nullptr;
    return record;
  }

  // Writes the fields that are set (the table's writer rules).
  void encodeWithIPCObject(platform::IpcValue& dict) const final { R::ipcFields().encode(self(), dict); }

  // Converts the plain dictionary to IPC and reads that.
  static platform::Ref<R> initWithDictionary(const platform::Value::Dictionary& dict,
                                             platform::Ref<platform::Error>* error = nullptr)
    requires((Forms & kLXRecordDictionaryForm) != 0)
  {
    platform::IpcValue ipc = tolvane::valueToIpc(platform::Value(dict));
    if (!ipc.isDictionary()) {
      if (error) *error = LXErrorF(tolvane::kTolvaneUnknownErr, "%s convert IPC dict failed", std::string(R::kClassName));
      return nullptr;
    }
    return initWithIPCObject(ipc, error);
  }

  // The IPC form as a plain dictionary.
  DictionaryForm dictionaryRepresentation() const
    requires((Forms & kLXRecordDictionaryForm) != 0)
  {
    platform::IpcValue dict = platform::IpcValue::makeDictionary();
    encodeWithIPCObject(dict);
    platform::Value value = tolvane::ipcToValue(dict);
    if (const platform::Value::Dictionary* d = value.dictionary()) return *d;
    return DictionaryForm{};
  }

  std::string className() const override { return std::string(R::kClassName); }

  bool isEqual(const platform::Object& other) const override {
    if constexpr ((Forms & kLXRecordContentEquality) != 0) {
      const auto* o = dynamic_cast<const R*>(&other);
      if (!o || !R::ipcFields().equal(self(), *o)) return false;
      if constexpr (lx_record_detail::HasExtraMembers<R>) {
        return std::apply(
            [&](auto... members) { return (tolvane::field_detail::valueEqual(self().*members, o->*members) && ...); },
            R::recordExtraMembers());
      }
      return true;
    } else {
      return platform::Object::isEqual(other);
    }
  }

  size_t hash() const override {
    if constexpr ((Forms & kLXRecordContentEquality) != 0) {
      size_t h = R::ipcFields().hash(self());
      if constexpr (lx_record_detail::HasExtraMembers<R>) {
        std::apply(
            [&](auto... members) { (platform::hashCombine(h, tolvane::field_detail::valueHash(self().*members)), ...); },
            R::recordExtraMembers());
      }
      return h;
    } else {
      return platform::Object::hash();
    }
  }

 protected:
  LXRecord() = default;

 private:
  const R& self() const { return static_cast<const R&>(*this); }
};

// Properties of records: a scalar is returned by value, anything else by const reference;
// the _RO forms have no public setter (the record's own readers set the member). Each
// declares the member `name_` and leaves the class in its private section.
#define LX_RECORD_SCALAR(Type, name, setter)   \
 public:                                      \
  Type name() const { return name##_; }        \
  void setter(Type value) { name##_ = value; } \
                                              \
 private:                                     \
  Type name##_{};
#define LX_RECORD_OBJECT(Type, name, setter)              \
 public:                                                  \
  const Type& name() const { return name##_; }            \
  void setter(Type value) { name##_ = std::move(value); } \
                                                          \
 private:                                                 \
  Type name##_{};
#define LX_RECORD_SCALAR_RO(Type, name) \
 public:                                \
  Type name() const { return name##_; } \
                                        \
 private:                               \
  Type name##_{};
#define LX_RECORD_OBJECT_RO(Type, name)        \
 public:                                       \
  const Type& name() const { return name##_; } \
                                               \
 private:                                      \
  Type name##_{};
