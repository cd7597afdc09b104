#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/records/LXDiscoveryTypes.h>

using platform::Data;
using platform::IpcValue;

namespace {

LXDiscoveryTypesInternal typesOf(std::initializer_list<uint32_t> types) {
  LXDiscoveryTypesInternal set{};
  for (uint32_t t : types) LXDiscoveryTypesAddType(&set, t);
  return set;
}

std::vector<uint32_t> listOf(const LXDiscoveryTypesInternal& set) {
  std::vector<uint32_t> out;
  for (uint32_t t = 1; t <= 48; ++t) {
    if (LXDiscoveryTypesContainsType(&set, t)) out.push_back(t);
  }
  return out;
}

}  // namespace

TEST(DiscoveryTypeSet, BitLayout) {
  struct Case {
    uint32_t type;
    size_t byte;
    uint8_t mask;
  };
  const Case cases[] = {{1, 0, 0x80}, {8, 0, 0x01}, {9, 1, 0x80}, {17, 2, 0x80}, {43, 5, 0x20}, {48, 5, 0x01}};
  for (const Case& c : cases) {
    LXDiscoveryTypesInternal expected{};
    expected[c.byte] = c.mask;
    EXPECT_EQ(typesOf({c.type}), expected) << c.type;
  }
  // Type 0 is no type; types past the six bytes have no bit.
  EXPECT_EQ(typesOf({0, 49, 1000}), LXDiscoveryTypesInternal{});
  const LXDiscoveryTypesInternal all = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(LXDiscoveryTypesContainsType(&all, 0));
  EXPECT_FALSE(LXDiscoveryTypesContainsType(&all, 49));
}

TEST(DiscoveryTypeSet, OperationsAndChangeReporting) {
  struct Case {
    const char* what;
    LXDiscoveryTypesInternal set, other, changed;
  };
  // AddTypes, RemoveTypes and RemoveTypesAndReportChanges on the same inputs.
  const std::vector<Case> cases = {
      {"overlap", typesOf({1, 2, 17}), typesOf({2, 4, 43}), typesOf({10})},
      {"disjoint", typesOf({1}), typesOf({9}), typesOf({})},
      {"remove empty", typesOf({5, 6}), typesOf({}), typesOf({3})},
      {"into empty", typesOf({}), typesOf({8, 48}), typesOf({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LXDiscoveryTypesInternal added = c.set;
    LXDiscoveryTypesAddTypes(&added, &c.other);
    LXDiscoveryTypesInternal removed = c.set;
    LXDiscoveryTypesRemoveTypes(&removed, &c.other);
    LXDiscoveryTypesInternal reported = c.set;
    LXDiscoveryTypesInternal changed = c.changed;
    LXDiscoveryTypesRemoveTypesAndReportChanges(&reported, &c.other, &changed);
    for (uint32_t t = 1; t <= 48; ++t) {
      const bool inSet = LXDiscoveryTypesContainsType(&c.set, t);
      const bool inOther = LXDiscoveryTypesContainsType(&c.other, t);
      const bool wasChanged = LXDiscoveryTypesContainsType(&c.changed, t);
      EXPECT_EQ(LXDiscoveryTypesContainsType(&added, t), inSet || inOther) << t;
      EXPECT_EQ(LXDiscoveryTypesContainsType(&removed, t), inSet && !inOther) << t;
      EXPECT_EQ(LXDiscoveryTypesContainsType(&reported, t), inSet && !inOther) << t;
      // Only types that were in the set and are now gone are reported; earlier changes stay.
      EXPECT_EQ(LXDiscoveryTypesContainsType(&changed, t), wasChanged || (inSet && inOther)) << t;
    }
  }
  // The concrete overlap case, spelled out.
  LXDiscoveryTypesInternal set = typesOf({1, 2, 17});
  const LXDiscoveryTypesInternal remove = typesOf({2, 4, 43});
  LXDiscoveryTypesInternal changed = typesOf({10});
  LXDiscoveryTypesRemoveTypesAndReportChanges(&set, &remove, &changed);
  EXPECT_EQ(listOf(set), (std::vector<uint32_t>{1, 17}));
  EXPECT_EQ(listOf(changed), (std::vector<uint32_t>{2, 10}));
}

TEST(DiscoveryTypeSet, AddChangedTypesAccumulatesTheDifference) {
  LXDiscoveryTypesInternal changed = typesOf({5});
  const LXDiscoveryTypesInternal before = typesOf({1, 2, 40});
  const LXDiscoveryTypesInternal after = typesOf({2, 3, 40});
  LXDiscoveryTypesAddChangedTypes(&changed, &before, &after);
  EXPECT_EQ(listOf(changed), (std::vector<uint32_t>{1, 3, 5}));
  LXDiscoveryTypesAddChangedTypes(&changed, &after, &after);
  EXPECT_EQ(listOf(changed), (std::vector<uint32_t>{1, 3, 5}));
}

TEST(DiscoveryTypeSet, ContainTypes) {
  struct Case {
    LXDiscoveryTypesInternal a, b;
    bool expected;
  };
  const Case cases[] = {
      {typesOf({17}), typesOf({1, 17}), true},  // unnamed types still meet
      {typesOf({43}), typesOf({43}), true},
      {typesOf({1}), typesOf({2}), false},
      {typesOf({8}), typesOf({9}), false},
      {typesOf({}), typesOf({}), false},
      {typesOf({}), typesOf({1, 2, 3}), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(LXDiscoveryTypesContainTypes(&cases[i].a, &cases[i].b), cases[i].expected) << i;
    EXPECT_EQ(LXDiscoveryTypesContainTypes(&cases[i].b, &cases[i].a), cases[i].expected) << i;
  }
}

TEST(DiscoveryTypeNames, FromCString) {
  struct Case {
    const char* name;
    uint32_t type;
  };
  const Case cases[] = {
      {"Quipsend", 1},
      {"SIMTransfer2", 5},
      {"Aliro", 27},
      {"GenericServiceUUIDs", 27},
      {"NoConsolidateScan", 33},
      {"VantorIDSignInFamily", 43},
      {"aliro", 0},
      {"ALIRO", 0},
      {"Aliro ", 0},
      {" Aliro", 0},
      {"GenericServiceUUIDs ", 0},
      {"Alir", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LXDiscoveryTypeFromCString(c.name), c.type) << (c.name ? c.name : "(null)");
  }
  for (const LXDiscoveryTypeNameValue* row = LXDiscoveryTypeNameValues; row->name; ++row) {
    EXPECT_EQ(LXDiscoveryTypeFromCString(row->name), row->type) << row->name;
  }
}

TEST(DiscoveryTypeNames, TextForms) {
  struct Case {
    LXDiscoveryTypesInternal set;
    const char* names;
    const char* numbers;
  };
  const Case cases[] = {
      {typesOf({}), "<>", "<>"},
      {typesOf({17}), "<>", "<>"},  // no row: never shown
      {typesOf({1}), "<Quipsend>", "<1>"},
      {typesOf({5, 6}), "<AUAction, SIMTransfer2>", "<6, 5>"},  // table order, not type order
      {typesOf({43, 17, 33, 1}), "<Quipsend, NoConsolidateScan, VantorIDSignInFamily>", "<1, 33, 43>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LXDiscoveryTypesToString(&c.set), c.names);
    EXPECT_EQ(LXDiscoveryTypesEnumToString(&c.set), c.numbers);
  }

  // Every bit set: every named row once, in table order.
  const LXDiscoveryTypesInternal all = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::string expected = "<";
  for (const LXDiscoveryTypeNameValue* row = LXDiscoveryTypeNameValues; row->name; ++row) {
    if (row != LXDiscoveryTypeNameValues) expected += ", ";
    expected += row->name;
  }
  expected += ">";
  EXPECT_EQ(LXDiscoveryTypesToString(&all), expected);
}

TEST(DiscoveryTypeNames, AppendString) {
  struct Case {
    LXDiscoveryTypesInternal set;
    const char* appended;
  };
  const Case cases[] = {
      {typesOf({1, 2}), ", DsTypes <Quipsend, FieldDiagnostics>"},
      {typesOf({19}), ", DsTypes <MiLo>"},
      {typesOf({}), ""},
      {typesOf({17, 20}), ""},  // only unnamed types
  };
  for (const Case& c : cases) {
    std::string text = "Dev";
    LXDiscoveryTypesAppendString(text, ", DsTypes", &c.set);
    EXPECT_EQ(text, std::string("Dev") + c.appended);
  }
}

TEST(DiscoveryTypeSetsByFlag, MatchTheTable) {
  struct Case {
    const char* name;
    const LXDiscoveryTypesInternal* (*set)();
    uint32_t flag;
    std::vector<uint32_t> types;
  };
  std::vector<uint32_t> allButNoConsolidate;
  for (const LXDiscoveryTypeNameValue* row = LXDiscoveryTypeNameValues; row->name; ++row) {
    if (row->type != 33) allButNoConsolidate.push_back(row->type);
  }
  std::sort(allButNoConsolidate.begin(), allButNoConsolidate.end());
  const std::vector<Case> cases = {
      {"BLEScan", LXDiscoveryTypesBLEScan, 0x1, allButNoConsolidate},
      {"NearbyActionV1", LXDiscoveryTypesNearbyActionV1, 0x2, {2, 5, 6, 8, 9, 10, 13, 22, 24, 31, 32, 38, 42, 43}},
      {"NearbyActionV2", LXDiscoveryTypesNearbyActionV2, 0x4, {}},
      {"NeedsAdvertisingAddress", LXDiscoveryTypesNeedsAdvertisingAddress, 0x8, {}},
      {"NeedsIdentify", LXDiscoveryTypesNeedsIdentify, 0x10, {4, 11, 18, 19, 21, 25}},
      {"NearbyInfoV2", LXDiscoveryTypesNearbyInfoV2, 0x20, {4, 18, 19, 21}},
      {"Buffer", LXDiscoveryTypesBuffer, 0x40, {11, 25, 29}},
      {"NearbyActionNoWake", LXDiscoveryTypesNearbyActionNoWake, 0x80, {15, 16}},
      {"NeedsObjectLocator", LXDiscoveryTypesNeedsObjectLocator, 0x100, {16}},
      {"ProximityService", LXDiscoveryTypesProximityService, 0x200, {23}},
      {"SoftwareUpdate", LXDiscoveryTypesSoftwareUpdate, 0x400, {28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LXDiscoveryTypesInternal* set = c.set();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(c.set(), set);  // the same set on every call
    EXPECT_EQ(listOf(*set), c.types);
    // Each set is exactly the table's rows that carry the flag.
    for (const LXDiscoveryTypeNameValue* row = LXDiscoveryTypeNameValues; row->name; ++row) {
      EXPECT_EQ(LXDiscoveryTypesContainsType(set, row->type), (row->flags & c.flag) != 0) << row->name;
    }
    // The narrower sets all need a BLE scan.
    if (c.flag >= 0x40) {
      LXDiscoveryTypesInternal rest = *set;
      LXDiscoveryTypesRemoveTypes(&rest, LXDiscoveryTypesBLEScan());
      EXPECT_EQ(rest, LXDiscoveryTypesInternal{});
    }
  }
}

TEST(DiscoveryTypeSetIPC, EncodeAndDecode) {
  IpcValue dict = IpcValue::makeDictionary();
  const LXDiscoveryTypesInternal empty{};
  const LXDiscoveryTypesInternal some = typesOf({1, 43});
  LXIPCEncodeDiscoveryTypes(dict, "chTy", &empty);
  LXIPCEncodeDiscoveryTypes(dict, "dsTy", &some);
  ASSERT_NE(dict["chTy"].asData(), nullptr);
  EXPECT_EQ(*dict["chTy"].asData(), Data{0x00});
  EXPECT_EQ(*dict["dsTy"].asData(), (Data{0x80, 0, 0, 0, 0, 0x20}));

  LXDiscoveryTypesInternal set = typesOf({7});
  platform::Ref<platform::Error> error;
  set = {};
  EXPECT_TRUE(LXIPCDecodeDiscoveryTypes(dict, "dsTy", &set, &error));
  EXPECT_EQ(set, some);
  set = {};
  EXPECT_TRUE(LXIPCDecodeDiscoveryTypes(dict, "chTy", &set, &error));
  EXPECT_EQ(set, empty);
  EXPECT_FALSE(error);
}

TEST(DiscoveryTypeSetIPC, DecodeCopiesAtMostSixBytesAndIgnoresOtherKinds) {
  struct Case {
    const char* what;
    IpcValue value;  // none: key absent
    LXDiscoveryTypesInternal before;
    LXDiscoveryTypesInternal after;
  };
  const LXDiscoveryTypesInternal marked = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const std::vector<Case> cases = {
      {"two bytes into a cleared set", IpcValue::data(Data{0xAB, 0xCD}), {}, {0xAB, 0xCD, 0, 0, 0, 0}},
      {"two bytes keep the rest", IpcValue::data(Data{0xAB, 0xCD}), marked, {0xAB, 0xCD, 0x33, 0x44, 0x55, 0x66}},
      {"eight bytes cut to six", IpcValue::data(Data{1, 2, 3, 4, 5, 6, 7, 8}), {}, {1, 2, 3, 4, 5, 6}},
      {"one zero byte", IpcValue::data(Data{0}), {}, {}},
      {"empty data", IpcValue::data(Data{}), marked, marked},
      {"absent", IpcValue(), marked, marked},
      {"string", IpcValue::string("abcdef"), {}, {}},
      {"integer", IpcValue::uint64(0xFFFFFFFFFFFF), {}, {}},
      {"array of data", IpcValue::makeArray({IpcValue::data(Data{0xFF})}), marked, marked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IpcValue dict = IpcValue::makeDictionary();
    if (c.value) dict.set("dsTy", c.value);
    LXDiscoveryTypesInternal set = c.before;
    platform::Ref<platform::Error> error;
    EXPECT_TRUE(LXIPCDecodeDiscoveryTypes(dict, "dsTy", &set, &error));
    EXPECT_EQ(set, c.after);
    EXPECT_FALSE(error);
  }
  // Not a dictionary at all: nothing to read.
  LXDiscoveryTypesInternal set = marked;
  EXPECT_TRUE(LXIPCDecodeDiscoveryTypes(IpcValue::data(Data{0, 0}), "dsTy", &set));
  EXPECT_EQ(set, marked);
}
