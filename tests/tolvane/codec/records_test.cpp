// Nested records and field tables.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/object/Exception.h>
#include <luxwire/tolvane/IpcCodec.h>

namespace {

using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;
using tolvane::DecodeStatus;

// A key of key material: descriptions print its values masked.
constexpr const char* kPinKey = "pin";
LX_SECRET_KEY(kPinKey);

// A small record: a level and a name.
struct Leaf : tolvane::TSIPCCodable {
  // The table's range of 0 to 9 is tighter than the type and is checked on reading. The member
  // itself can hold more.
  uint8_t level = 0;
  std::optional<std::string> name;

  // The array and the table are static, so the returned reference stays valid after the call.
  // Reading and writing share this one table, which keeps the two directions in step.
  static const tolvane::IpcFieldTable<Leaf>& ipcFields() {
    using namespace tolvane;
    static constexpr IpcField<Leaf> kFields[] = {
        ipcIntField<&Leaf::level>("lvl", 0, 9),
        ipcField<&Leaf::name>("nm"),
    };
    static constexpr IpcFieldTable<Leaf> kTable = makeIpcFieldTable(kFields);
    return kTable;
  }
  static Ref<Leaf> initWithIPCObject(const IpcValue& value, Ref<Error>* error) {
    // Reached when the reader is called directly. decodeObject and decodeObjectArray report a
    // value of another kind themselves, with a type error, before they get here.
    if (!value.isDictionary()) {
      tolvane::storeError(error, tolvane::makeError(-6756, "IPC non-dict"));
      return nullptr;
    }
    auto leaf = std::make_shared<Leaf>();
    if (!ipcFields().decode(*leaf, value, error)) return nullptr;
    return leaf;
  }
  void encodeWithIPCObject(IpcValue& dict) const override { ipcFields().encode(*this, dict); }
  std::string description() const { return "Leaf " + std::to_string(level); }
};

// Makes no range check, so that leafDict(10) can stand for a bad record. The unsigned kind matches
// what the encoder writes, which the comparison with leafDict(4) depends on.
IpcValue leafDict(uint64_t level) { return IpcValue::makeDictionary({{"lvl", IpcValue::uint64(level)}}); }

enum class Mode : uint16_t { Off = 0, On = 3 };

// A record with a field of every kind, its members private as in real records.
class Everything : public tolvane::TSIPCCodable {
 public:
  static const tolvane::IpcFieldTable<Everything>& ipcFields();
  static Ref<Everything> initWithIPCObject(const IpcValue& value, Ref<Error>* error) {
    auto e = std::make_shared<Everything>();
    if (!ipcFields().decode(*e, value, error)) return nullptr;
    return e;
  }
  void encodeWithIPCObject(IpcValue& dict) const override { ipcFields().encode(*this, dict); }

  // Test access.
  uint8_t& u8() { return u8_; }
  int8_t& s8() { return s8_; }
  int32_t& s32() { return s32_; }
  double& dbl() { return double_; }
  std::string& plainText() { return plainText_; }
  std::optional<std::string>& pin() { return pin_; }
  std::optional<Data>& address() { return address_; }
  Data& plainData() { return plainData_; }
  std::optional<std::vector<Ref<Leaf>>>& leaves() { return leaves_; }
  Ref<Leaf>& leaf() { return leaf_; }
  int& custom() { return custom_; }
  bool& readOnly() { return readOnly_; }
  uint32_t& always() { return always_; }

 private:
  uint8_t u8_ = 0;
  int8_t s8_ = 0;
  uint64_t u64_ = 0;
  int32_t s32_ = 0;
  Mode mode_ = Mode::Off;
  bool flag_ = false;
  double double_ = 0;
  float float_ = 0;
  std::string plainText_;
  std::optional<std::string> pin_;
  Data plainData_;
  std::optional<Data> address_;
  std::optional<Data> shortData_;
  std::optional<platform::Uuid> uuid_;
  Ref<Leaf> leaf_;
  std::optional<std::vector<Ref<Leaf>>> leaves_;
  std::vector<Data> ids_;
  std::optional<std::vector<std::string>> texts_;
  uint16_t caseA_ = 0;
  uint16_t caseB_ = 0;
  bool readOnly_ = false;
  uint32_t always_ = 0;
  // Holds the byte count of the "cust" data, not its content.
  int custom_ = 0;

  // A missing key or a value that is not data leaves custom_ as it was and still counts as Stored,
  // so this field cannot fail a record.
  static DecodeStatus decodeCustom(Everything& e, const IpcValue& dict, const tolvane::IpcField<Everything>& f,
                                   Ref<Error>*) {
    // Like a type set: takes whatever data is there, never fails.
    if (auto d = dict[f.key].asData()) e.custom_ = static_cast<int>(d->size());
    return DecodeStatus::Stored;
  }
  // Writes custom_ zero bytes, but at least one, so "cust" appears in each encoded record. 5 gives
  // five bytes; 0 gives one, which reads back as 1. The test for a positive count also keeps a
  // negative one from turning into a huge size_t.
  static void encodeCustom(const Everything& e, IpcValue& dict, const tolvane::IpcField<Everything>& f) {
    dict.set(f.key, IpcValue::data(Data(static_cast<size_t>(e.custom_ > 0 ? e.custom_ : 1), 0)));
  }
};

// Table order is decoding order, and the first failure ends the read, so moving an entry can
// change which error a bad record gives. Of the 23 entries sample() leaves out four: "leaf",
// "leaves", "naEE" and "cust". Adding another such entry changes the 4 in the sample test.
const tolvane::IpcFieldTable<Everything>& Everything::ipcFields() {
  using namespace tolvane;
  static constexpr IpcField<Everything> kFields[] = {
      ipcField<&Everything::u8_>("u8"),
      ipcIntField<&Everything::s8_>("s8", -100, 100),
      ipcField<&Everything::u64_>("u64"),
      ipcField<&Everything::s32_>("s32"),
      ipcField<&Everything::mode_>("mode"),
      ipcField<&Everything::flag_>("flag"),
      ipcField<&Everything::double_>("dbl"),
      ipcField<&Everything::float_>("flt"),
      ipcField<&Everything::plainText_>("txt"),
      ipcField<&Everything::pin_>(kPinKey),
      ipcField<&Everything::plainData_>("data"),
      ipcFixedDataField<&Everything::address_>("btAd", 6),
      ipcDataField<&Everything::shortData_>("short", 1, 3),
      ipcField<&Everything::uuid_>("uuid"),
      ipcField<&Everything::leaf_>("leaf"),
      ipcField<&Everything::leaves_>("leaves"),
      ipcDataField<&Everything::ids_>("siId", 3, 3),
      ipcField<&Everything::texts_>("texts"),
      ipcField<&Everything::caseA_>("psCa"),
      ipcField<&Everything::caseB_>("psCA"),
      ipcField<&Everything::readOnly_>("naEE", kIpcFieldNoWrite),
      ipcField<&Everything::always_>("alw", kIpcFieldWriteZero),
      ipcCustomField<Everything>("cust", &Everything::decodeCustom, &Everything::encodeCustom),
  };
  static constexpr IpcFieldTable<Everything> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

// The argument must be a dictionary, as the result of asDictionary is dereferenced directly. Keys
// come out sorted, which the expected lists follow.
std::vector<std::string> keysOf(const IpcValue& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : *d.asDictionary()) keys.push_back(k);
  return keys;
}

// The sample goes through a decode and an encode and must come back equal, so a field whose reader
// and writer disagree shows up here. With 23 entries in the table the sample holds 19 keys.
TEST(FieldTable, SampleOfTheWholeTableRoundTrips) {
  const auto& table = Everything::ipcFields();
  IpcValue sample = table.sample();
  // Every plain field is in the sample; record, custom and read-only fields are not.
  EXPECT_EQ(sample.count(), table.size() - 4);
  EXPECT_TRUE(sample.contains("psCa"));
  EXPECT_TRUE(sample.contains("psCA"));

  Ref<Error> error;
  auto record = Everything::initWithIPCObject(sample, &error);
  ASSERT_TRUE(record) << tolvane::errorMessage(error);
  IpcValue encoded = IpcValue::makeDictionary();
  record->encodeWithIPCObject(encoded);
  // encodeCustom writes a byte even for an unset field and the sample has no such key, so it is
  // removed before the comparison.
  encoded.remove("cust");
  EXPECT_EQ(encoded, sample) << encoded.description() << "\n" << sample.description();
}

// "alw" is written at 0 because of kIpcFieldWriteZero, and "cust" because its encoder writes at
// least one byte. The other fields are zero, false, empty or unset and are left out.
TEST(FieldTable, EmptyRecordWritesOnlyWhatIsAlwaysWritten) {
  Everything e;
  IpcValue d = IpcValue::makeDictionary();
  e.encodeWithIPCObject(d);
  EXPECT_EQ(keysOf(d), (std::vector<std::string>{"alw", "cust"}));
  EXPECT_EQ(d["alw"].kind(), IpcValue::Kind::UInt64);
}

TEST(FieldTable, WriterRules) {
  platform::log::resetFirstTimes();  // the skip below is logged again in a repeated run
  // Must exist before the first encode, or the skip message would not be captured.
  platform::log::CaptureSink capture;
  Everything e;
  e.s8() = -60;
  e.dbl() = -0.0;
  e.pin() = "";                  // present and empty: written
  e.plainText() = "";            // a plain empty text counts as unset
  e.address() = Data(5, 0xEE);   // wrong length: left out, or every reader would refuse the record
  e.readOnly() = true;           // never written
  IpcValue d = IpcValue::makeDictionary();
  e.encodeWithIPCObject(d);
  // The second pass gives the skipped field another chance to log. With the NaN pass below, the
  // record is encoded three times with the wrong address, and one message is expected.
  e.encodeWithIPCObject(d);
  EXPECT_EQ(keysOf(d), (std::vector<std::string>{"alw", "cust", "pin", "s8"}));
  EXPECT_EQ(*d["s8"].asInt64(), -60);

  e.dbl() = NAN;
  d = IpcValue::makeDictionary();
  e.encodeWithIPCObject(d);
  EXPECT_TRUE(d.contains("dbl")) << "a NaN is not zero";

  size_t skips = 0;
  for (const auto& m : capture.messages())
    if (m.find("\"btAd\"") != std::string::npos) ++skips;
  EXPECT_EQ(skips, 1u) << "the skipped field is logged once";
}

TEST(FieldTable, DecodingStopsAtTheFirstFailureInTableOrder) {
  // "u8" comes before "btAd" in the table although it sorts after it.
  IpcValue d = IpcValue::makeDictionary({
      {"btAd", IpcValue::data(Data(7, 1))},
      {"u8", IpcValue::int64(256)},
      {"s32", IpcValue::int64(5)},
  });
  Ref<Error> error;
  EXPECT_FALSE(Everything::initWithIPCObject(d, &error));
  ASSERT_TRUE(error);
  // The code shows which field was read first: 256 exceeds the 255 of "u8", while the 7 bytes of
  // "btAd" would have given a size error.
  EXPECT_EQ(error->code(), tolvane::kTolvaneRangeErr);
  EXPECT_NE(tolvane::errorMessage(error).find("\"u8\""), std::string::npos);

  // A failure on the last field still fails the record.
  d = IpcValue::makeDictionary({{"u8", IpcValue::uint64(1)}, {"alw", IpcValue::string("x")}});
  EXPECT_FALSE(Everything::initWithIPCObject(d, nullptr));
}

// If either direction folded case, the two fields would share an entry, and 1 and 2 could not both
// come back under their own keys.
TEST(FieldTable, KeysDifferingOnlyInCaseAreDistinct) {
  IpcValue d = IpcValue::makeDictionary({{"psCa", IpcValue::uint64(1)}, {"psCA", IpcValue::uint64(2)}});
  auto e = Everything::initWithIPCObject(d, nullptr);
  ASSERT_TRUE(e);
  IpcValue out = IpcValue::makeDictionary();
  e->encodeWithIPCObject(out);
  EXPECT_EQ(*out["psCa"].asUInt64(), 1u);
  EXPECT_EQ(*out["psCA"].asUInt64(), 2u);
}

// The check compares keys and not members: two different members under "k" are refused, while "k"
// and "K" pass. Two fields with one key would read and write the same dictionary entry.
TEST(FieldTable, RuntimeTablesAreCheckedForDuplicateKeys) {
  static const tolvane::IpcField<Leaf> dup[] = {
      tolvane::ipcField<&Leaf::level>("k"),
      tolvane::ipcField<&Leaf::name>("k"),
  };
  EXPECT_THROW(tolvane::IpcFieldTable<Leaf>::checked(dup), platform::Exception);
  static const tolvane::IpcField<Leaf> ok[] = {
      tolvane::ipcField<&Leaf::level>("k"),
      tolvane::ipcField<&Leaf::name>("K"),
  };
  EXPECT_EQ(tolvane::IpcFieldTable<Leaf>::checked(ok).size(), 2u);
}

// The unmasked "u8 7" shows that the description does print values. The pin gives its length, 6
// bytes for six characters, and the last check makes sure that its digits appear nowhere in the
// text.
TEST(FieldTable, DescriptionMasksKeyMaterial) {
  Everything e;
  e.u8() = 7;
  e.pin() = "493817";
  std::string text;
  Everything::ipcFields().describe(e, text);
  EXPECT_NE(text.find(", u8 7"), std::string::npos) << text;
  EXPECT_NE(text.find(", pin <masked: 6 bytes"), std::string::npos) << text;
  EXPECT_EQ(text.find("493817"), std::string::npos) << text;
}

// Elements 0 and 2 are valid, so the failure must come from element 1. A nested failure keeps its
// own code at the outer level, so level 10 gives the range error there too. An element of the
// wrong kind is reported without the "nested record failed" part.
TEST(NestedRecords, ArrayFailingOnTheSecondElementFailsWithItsIndexAndCode) {
  const auto fixture = [](IpcValue second) {
    return IpcValue::makeDictionary({{"leaves", IpcValue::makeArray({leafDict(1), std::move(second), leafDict(3)})}});
  };
  struct Case {
    const char* name;
    IpcValue second;
    int64_t code;
    const char* message;
  };
  const Case cases[] = {
      {"out of range", leafDict(10), tolvane::kTolvaneRangeErr,
       "key \"leaves\" element 1: nested record failed: key \"lvl\": integer out of range 0 to 9"},
      {"not a dictionary", IpcValue::string("x"), tolvane::kTolvaneTypeErr,
       "key \"leaves\" element 1: expected dictionary, found string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Everything e;
    auto kept = std::vector<Ref<Leaf>>{std::make_shared<Leaf>()};
    e.leaves() = kept;
    Ref<Error> error;
    EXPECT_EQ(tolvane::decodeObjectArray(fixture(c.second), "leaves", e.leaves(), &error), DecodeStatus::Failed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(tolvane::errorMessage(error), c.message);
    EXPECT_EQ(e.leaves()->size(), 1u) << "the field keeps its value";
  }
  // The nested error is kept.
  Ref<Error> error;
  std::vector<Ref<Leaf>> out;
  tolvane::decodeObjectArray(fixture(leafDict(10)), "leaves", out, &error);
  // The outer message is the key, the index and "nested record failed: " followed by this error's
  // text, so here the text stands without that prefix.
  auto underlying = error->userInfo().at("NSUnderlyingError").object<Error>();
  ASSERT_TRUE(underlying);
  EXPECT_EQ(tolvane::errorMessage(underlying), "key \"lvl\": integer out of range 0 to 9");
}

// The unset name adds no key, so the leaf is written as {"lvl": 4}. An empty array is different
// from an unset one and must come back as present.
TEST(NestedRecords, ObjectsAndArraysRoundTrip) {
  Everything e;
  e.leaf() = std::make_shared<Leaf>();
  e.leaf()->level = 4;
  e.leaves() = std::vector<Ref<Leaf>>{};  // present and empty: written as an empty array
  IpcValue d = IpcValue::makeDictionary();
  e.encodeWithIPCObject(d);
  EXPECT_EQ(d["leaf"], leafDict(4));
  EXPECT_EQ(d["leaves"], IpcValue::makeArray());
  auto back = Everything::initWithIPCObject(d, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->leaf()->level, 4);
  EXPECT_TRUE(back->leaves().has_value());

  // A record that is not a dictionary fails with a type error, not the nested reader's.
  Ref<Error> error;
  Ref<Leaf> leaf;
  EXPECT_EQ(tolvane::decodeObject(IpcValue::makeDictionary({{"leaf", IpcValue::int64(1)}}), "leaf", leaf, &error),
            DecodeStatus::Failed);
  EXPECT_EQ(tolvane::errorMessage(error), "key \"leaf\": expected dictionary, found int64");
}

// A record that nests itself, for the depth limit.
struct Node : tolvane::TSIPCCodable {
  Ref<Node> child;
  // Recurses through decodeObject, which calls this reader for the nested dictionary. A missing
  // "c" gives Absent and ends the chain, so the test is for Failed and not for anything other than
  // Stored.
  static Ref<Node> initWithIPCObject(const IpcValue& value, Ref<Error>* error) {
    auto n = std::make_shared<Node>();
    if (tolvane::decodeObject(value, "c", n->child, error) == DecodeStatus::Failed) return nullptr;
    return n;
  }
  void encodeWithIPCObject(IpcValue& dict) const override { tolvane::encodeObject(dict, "c", child); }
};

TEST(NestedRecords, NestingPastTheLimitFailsCleanly) {
  // chain(n) wraps an empty dictionary n times, from the inside out. chain(2) is {"c": {"c": {}}}:
  // the outermost is read by the direct call and the other two as nested records.
  const auto chain = [](int depth) {
    IpcValue v = IpcValue::makeDictionary();
    for (int i = 0; i < depth; ++i) v = IpcValue::makeDictionary({{"c", v}});
    return v;
  };
  EXPECT_TRUE(Node::initWithIPCObject(chain(tolvane::kMaxNestedRecordDepth), nullptr));
  Ref<Error> error;
  // The limit is hit deep inside the chain, and its code must come through the enclosing levels to
  // the outermost error.
  EXPECT_FALSE(Node::initWithIPCObject(chain(tolvane::kMaxNestedRecordDepth + 1), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), tolvane::kTolvaneLimitErr);
}

}  // namespace
