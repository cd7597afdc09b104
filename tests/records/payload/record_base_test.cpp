// The record base: what a record gets from its field table alone (reader, writer, content
// equality and hash over every field and its extra members, dictionary form), shown on a
// small record of every field kind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <luxwire/core/LXError.h>
#include <luxwire/records/LXRecord.h>
#include <luxwire/records/LXVantorPayloadTypeInfo.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace {

class Probe;
using ProbeArray = std::vector<Ref<Probe>>;

class Probe : public LXRecord<Probe, kLXRecordContentEquality | kLXRecordDictionaryForm> {
 public:
  static constexpr std::string_view kClassName = "Probe";

  static const tolvane::IpcFieldTable<Probe>& ipcFields() {
    using namespace tolvane;
    static constexpr IpcField<Probe> kFields[] = {
        ipcField<&Probe::count_>("cnt"),
        ipcIntField<&Probe::level_>("lvl", -5, 5),
        ipcField<&Probe::ratio_>("rat"),
        ipcField<&Probe::flag_>("flg"),
        ipcField<&Probe::name_>("nm"),
        ipcFixedDataField<&Probe::address_>("adr", 6),
        ipcField<&Probe::uuid_>("uid"),
        ipcField<&Probe::children_>("kids"),
        ipcField<&Probe::tags_>("tags"),
    };
    static constexpr IpcFieldTable<Probe> kTable = makeIpcFieldTable(kFields);
    return kTable;
  }
  static constexpr auto recordExtraMembers() { return std::tuple{&Probe::note_}; }

 protected:
  Probe() = default;

  LX_RECORD_SCALAR(uint32_t, count, setCount)
  LX_RECORD_SCALAR(int8_t, level, setLevel)
  LX_RECORD_SCALAR(double, ratio, setRatio)
  LX_RECORD_SCALAR(bool, flag, setFlag)
  LX_RECORD_OBJECT(std::optional<std::string>, name, setName)
  LX_RECORD_OBJECT(std::optional<Data>, address, setAddress)
  LX_RECORD_OBJECT(std::optional<platform::Uuid>, uuid, setUuid)
  LX_RECORD_OBJECT(std::optional<ProbeArray>, children, setChildren)
  LX_RECORD_OBJECT(std::optional<std::vector<std::string>>, tags, setTags)
  // Outside the IPC form.
  LX_RECORD_OBJECT(std::optional<std::string>, note, setNote)
};

// A record without content equality: identity, as for any object.
class Plain : public LXRecord<Plain> {
 public:
  static constexpr std::string_view kClassName = "Plain";
  static const tolvane::IpcFieldTable<Plain>& ipcFields() {
    using namespace tolvane;
    static constexpr IpcField<Plain> kFields[] = {ipcField<&Plain::value_>("v")};
    static constexpr IpcFieldTable<Plain> kTable = makeIpcFieldTable(kFields);
    return kTable;
  }

 protected:
  Plain() = default;
  LX_RECORD_SCALAR(uint8_t, value, setValue)
};

// Every field set, with a nested child; written out, so the test does not take its kinds
// from the table it checks.
IpcValue fullForm() {
  return IpcValue::makeDictionary({
      {"cnt", IpcValue::uint64(70000)},
      {"lvl", IpcValue::int64(-5)},
      {"rat", IpcValue::float64(0.25)},
      {"flg", IpcValue::boolean(true)},
      {"nm", IpcValue::string("probe")},
      {"adr", IpcValue::data(Data{1, 2, 3, 4, 5, 6})},
      {"uid", IpcValue::uuid(*platform::Uuid::parse("0A0B0C0D-0000-1111-2222-333344445555"))},
      {"kids", IpcValue::makeArray({IpcValue::makeDictionary({{"cnt", IpcValue::uint64(9)}})})},
      {"tags", IpcValue::makeArray({IpcValue::string("a"), IpcValue::string("b")})},
  });
}

Ref<Probe> decode(const IpcValue& dict) {
  Ref<Error> error;
  auto probe = Probe::initWithIPCObject(dict, &error);
  EXPECT_TRUE(probe) << tolvane::errorMessage(error);
  return probe;
}

}  // namespace

TEST(LXRecordBase, ReaderRequiresADictionaryAndWriterRoundTrips) {
  for (const IpcValue& value : {IpcValue(), IpcValue::makeArray(), IpcValue::int64(1)}) {
    Ref<Error> error;
    EXPECT_FALSE(Probe::initWithIPCObject(value, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LXErrorDomain);
    EXPECT_EQ(error->code(), tolvane::kTolvaneTypeErr);
    EXPECT_EQ(tolvane::errorMessage(error), "IPC non-dict");
  }
  auto probe = decode(fullForm());
  ASSERT_TRUE(probe);
  IpcValue back = IpcValue::makeDictionary();
  probe->encodeWithIPCObject(back);
  EXPECT_EQ(back, fullForm());
  EXPECT_EQ(probe->className(), "Probe");
}

TEST(LXRecordBase, EqualityAndHashCoverEveryFieldAndTheExtraMembers) {
  auto a = decode(fullForm());
  auto b = decode(fullForm());
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());

  // Leaving out any one key makes a record that differs from the full one.
  const IpcValue full = fullForm();
  for (const auto& field : Probe::ipcFields().fields()) {
    SCOPED_TRACE(std::string(field.key));
    IpcValue partial = IpcValue::makeDictionary();
    for (const auto& [key, value] : *full.asDictionary())
      if (key != field.key) partial.set(key, value);
    auto c = decode(partial);
    ASSERT_TRUE(c);
    EXPECT_FALSE(a->isEqual(*c));
    EXPECT_FALSE(c->isEqual(*a));
  }

  // A nested record compares by content.
  b->children()->front()->setCount(10);
  EXPECT_FALSE(a->isEqual(*b));
  b = decode(fullForm());

  // A member outside the IPC form takes part too.
  b->setNote("kept in the object");
  EXPECT_FALSE(a->isEqual(*b));
  a->setNote("kept in the object");
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());

  // 0.0 and -0.0 are equal and hash alike; another class is never equal.
  a->setRatio(0.0);
  b->setRatio(-0.0);
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(*LXVantorPayloadTypeInfo::init()));
}

TEST(LXRecordBase, RecordsWithoutContentEqualityCompareByIdentity) {
  auto a = Plain::init(), b = Plain::init();
  EXPECT_TRUE(a->isEqual(*a));
  EXPECT_FALSE(a->isEqual(*b));
}

TEST(LXRecordBase, DictionaryForm) {
  auto probe = decode(fullForm());
  ASSERT_TRUE(probe);
  auto dict = probe->dictionaryRepresentation();
  ASSERT_TRUE(dict);
  Ref<Error> error;
  auto back = Probe::initWithDictionary(*dict, &error);
  ASSERT_TRUE(back) << tolvane::errorMessage(error);
  EXPECT_TRUE(back->isEqual(*probe));

  // A dictionary holding a value without an IPC form.
  EXPECT_FALSE(Probe::initWithDictionary({{"nm", Value(LXVantorPayloadTypeInfo::init())}}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), LXErrorDomain);
  EXPECT_EQ(error->code(), tolvane::kTolvaneUnknownErr);
  EXPECT_EQ(tolvane::errorMessage(error), "Probe convert IPC dict failed");
}
