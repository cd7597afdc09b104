// The discovery's daemon side: the needs queries, the authentication-flag names and the
// merge of a newer copy.
#include <functional>
#include <thread>
#include <gtest/gtest.h>

#include <luxwire/platform/log/Log.h>
#include <luxwire/records/LXDiscoveryTypes.h>
#include <luxwire/records/LXServiceUUIDParamInfo.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/tolvane/LogCategory.h>

using platform::IpcValue;
using platform::Ref;

namespace {

// Exercises LXDiscovery objects directly, with no daemon or activation. The needs tests set one
// input at a time and compare three yes-or-no queries with tables or with the type rows' own
// flags. The merge tests copy a newer discovery into a kept one and read the result from the
// return value, the getters and the captured log line. That log line exists only at a verbose
// threshold, which the merge fixture sets and puts back.
bool listed(std::initializer_list<unsigned> bits, unsigned bit) {
  for (unsigned b : bits) if (b == bit) return true;
  return false;
}

// Tries all 64 flags one by one against the three lists. Bit 3 is in each list, so it needs an
// address, a scan and identify; bit 36 is only in the last, so it needs identify alone.
TEST(DiscoveryNeeds, EachFlagBitInAndOut) {
  const std::initializer_list<unsigned> address = {3, 8, 17, 34, 61};
  const std::initializer_list<unsigned> scan = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                                15, 16, 17, 18, 19, 22, 24, 28, 29, 31, 32, 34, 38, 39, 41,
                                                42, 45, 47, 49, 51, 52, 53, 54, 55, 58, 59, 60, 61, 62};
  const std::initializer_list<unsigned> identify = {3, 8, 17, 34, 36, 45, 61};
  auto d = LXDiscovery::init();
  EXPECT_FALSE(d->needsAdvertisingAddress() || d->needsBLEScan() || d->needsIdentify());
  for (unsigned bit = 0; bit < 64; ++bit) {
    // The setter replaces the whole value, so only one bit is set in each round. The shift is done
    // in 64 bits because shifting a plain int by 32 or more is undefined.
    d->setDiscoveryFlags(uint64_t{1} << bit);
    EXPECT_EQ(d->needsAdvertisingAddress(), listed(address, bit)) << bit;
    EXPECT_EQ(d->needsBLEScan(), listed(scan, bit)) << bit;
    EXPECT_EQ(d->needsIdentify(), listed(identify, bit)) << bit;
  }
}

TEST(DiscoveryNeeds, TypeSetsFiltersAndAuthMasks) {
  struct Case {
    const char* name;
    std::function<void(LXDiscovery&)> set;
    bool address, scan, identify;
  };
  // The first two cases differ only in list length: a list with one filter asks for a scan, an
  // empty list counts as no filter. Either authentication mask asks for identify and nothing else.
  const Case cases[] = {
      {"one service UUID filter",
       [](LXDiscovery& d) {
         d.setServiceUUIDs(std::vector<Ref<LXServiceUUIDParamInfo>>{LXServiceUUIDParamInfo::init()});
       },
       false, true, false},
      {"empty service UUID list",
       [](LXDiscovery& d) { d.setServiceUUIDs(std::vector<Ref<LXServiceUUIDParamInfo>>{}); }, false, false, false},
      {"auth flags", [](LXDiscovery& d) { d.setAuthFlags(0x80); }, false, false, true},
      {"auth flags excluded", [](LXDiscovery& d) { d.setAuthFlagsExcluded(0x100); }, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = LXDiscovery::init();
    c.set(*d);
    EXPECT_EQ(d->needsAdvertisingAddress(), c.address);
    EXPECT_EQ(d->needsBLEScan(), c.scan);
    EXPECT_EQ(d->needsIdentify(), c.identify);
  }
}

// Each named type alone needs what its row's flags say.
TEST(DiscoveryNeeds, EachTypeByItsRowFlags) {
  for (const auto& row : LXDiscoveryTypeNameValues) {
    // A row with a null name ends the table and is not a type.
    if (!row.name) break;
    SCOPED_TRACE(row.name);
    // Types are added to those already present, so each row needs a fresh discovery to be judged
    // alone.
    auto d = LXDiscovery::init();
    d->addDiscoveryType(row.type);
    EXPECT_EQ(d->needsAdvertisingAddress(), (row.flags & kLXDiscoveryTypeFlagNeedsAdvertisingAddress) != 0);
    EXPECT_EQ(d->needsBLEScan(), (row.flags & kLXDiscoveryTypeFlagBLEScan) != 0);
    EXPECT_EQ(d->needsIdentify(), (row.flags & kLXDiscoveryTypeFlagNeedsIdentify) != 0);
  }
}

// The five names belong to bits 7 to 11, which together make 0xF80. They come out alphabetically,
// and other bits add nothing: the complement of 0xF80 gives an empty array, not a null value.
TEST(DiscoveryAuthFlags, NamesInTheWritersOrder) {
  auto names = [](uint64_t flags) {
    std::vector<std::string> out;
    IpcValue array = LXDiscovery::ipcAuthFlagsCreateWithDeviceFlags(flags);
    EXPECT_TRUE(array.isArray());
    if (const auto* elements = array.asArray()) {
      for (const IpcValue& v : *elements) out.push_back(*v.asString());
    }
    return out;
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(names(0xF80), (S{"Family", "Friend", "SameAccount", "SharedHome", "SystemPaired"}));
  EXPECT_EQ(names(0), S{});
  EXPECT_EQ(names(~uint64_t{0xF80}), S{});
  EXPECT_EQ(names(0x400 | 0x80), (S{"Friend", "SameAccount"}));
}

class DiscoveryMerge : public ::testing::Test {
 protected:
  // The merge reports its changes at a detailed log level, so without this the capture sinks would
  // stay empty. The category is shared by the whole process, hence the reset in TearDown.
  void SetUp() override { log().setNumericThreshold(tolvane::kLogLevelVerbose); }
  void TearDown() override { log().setNumericThreshold(tolvane::kLogLevelInfo); }
  static const tolvane::LogCategory& log() { return tolvane::logCategory(tolvane::kLogCategoryDiscovery); }
};

// One field differs in each case, so the log line must hold exactly one "old -> new" entry. Null
// and empty lists are different values here: setting an empty list is a change, "(null) -> ()".
TEST_F(DiscoveryMerge, EachFieldAloneGivesItsEntry) {
  struct Case {
    std::function<void(LXDiscovery&)> set;
    const char* entry;
  };
  const Case cases[] = {
      {[](LXDiscovery& d) { d.setBleRSSIThresholdOrder(2); }, "bleRSSIThresholdOrder: 0 -> 2"},
      {[](LXDiscovery& d) { d.setBleRSSIThresholdHint(-70); }, "bleRSSIThresholdHint: 0 -> -70"},
      {[](LXDiscovery& d) { d.setBleScanRate(60); }, "bleScanRate: Default -> Max"},
      {[](LXDiscovery& d) { d.setBleScanRateScreenOff(35); }, "bleScanRateScreenOff: Default -> MediumLow"},
      {[](LXDiscovery& d) { d.setDeviceFilter(std::vector<std::string>{"a"}); }, "deviceFilter: (null) -> (a)"},
      {[](LXDiscovery& d) { d.setUseCaseClientIDs(std::vector<std::string>{}); }, "useCaseClientIDs: (null) -> ()"},
      {[](LXDiscovery& d) { d.setBleSensorIncreaseScanTimeout(9); }, "bleSensorIncreaseScanTimeout: 0 -> 9"},
      {[](LXDiscovery& d) { d.setBleSensorEnableRssiIncreaseScan(true); }, "bleSensorEnableRssiIncreaseScan: 0 -> 1"},
      {[](LXDiscovery& d) { d.setServiceUUIDs(std::vector<Ref<LXServiceUUIDParamInfo>>{}); },
       "serviceUUIDs: (null) -> ()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto kept = LXDiscovery::init();
    auto newer = LXDiscovery::init();
    c.set(*newer);
    // Created after the setters, so it captures what the merge logs and nothing from the
    // preparation.
    platform::log::CaptureSink capture;
    EXPECT_TRUE(kept->updateWithLXDiscovery(newer));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{kept->description() + " changed: " + c.entry});
    // The first merge made the two equal in the merged fields, so repeating it must report no
    // change.
    EXPECT_FALSE(kept->updateWithLXDiscovery(newer));
  }
}

TEST_F(DiscoveryMerge, FlagsTypesAndFieldsOutsideTheMerge) {
  auto kept = LXDiscovery::init();
  auto newer = LXDiscovery::init();
  newer->setDiscoveryFlags(uint64_t{1} << 35);
  newer->addDiscoveryType(1);
  newer->setAuthFlags(0x80);
  newer->setUseCase(0x20000);
  // Adding 1 guarantees different client IDs, so the later inequality shows that the merge left
  // the kept one alone.
  newer->setClientID(kept->clientID() + 1);
  platform::log::CaptureSink capture;
  EXPECT_TRUE(kept->updateWithLXDiscovery(newer));
  // All changes of one merge share a single line, separated by commas, which is why the later
  // entries are searched with a leading ", ".
  ASSERT_EQ(capture.messages().size(), 1u);
  const std::string line = capture.messages()[0];
  EXPECT_NE(line.find("discoveryFlags: " + LXDiscoveryFlagsToString(0) + " -> " +
                      LXDiscoveryFlagsToString(uint64_t{1} << 35)), std::string::npos) << line;
  EXPECT_NE(line.find(", discoveryTypes: "), std::string::npos) << line;
  EXPECT_NE(line.find(", useCase: "), std::string::npos) << line;
  EXPECT_EQ(kept->authFlags(), 0u);  // not merged although its setter notifies
  EXPECT_NE(kept->clientID(), newer->clientID());
  EXPECT_TRUE(kept->discoveryTypesContainTypes(newer->discoveryTypesInternalPtr()));

  // Differing only in what the merge leaves out: unchanged; so is merging with itself.
  capture.clear();
  // The two still differ in authFlags and client ID, yet the result is false: fields outside the
  // merge do not count as a change.
  EXPECT_FALSE(kept->updateWithLXDiscovery(newer));
  EXPECT_FALSE(kept->updateWithLXDiscovery(kept));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{kept->description() + " unchanged",
                                                          kept->description() + " unchanged"}));
}

// Two discoveries merged into each other from two threads while callers set fields.
TEST_F(DiscoveryMerge, ConcurrentMergesAndSetters) {
  // Keeps 600 merges from filling the log; TearDown restores the normal threshold.
  log().setNumericThreshold(tolvane::kLogLevelError);
  auto a = LXDiscovery::init();
  auto b = LXDiscovery::init();
  // The references are taken by value, so each thread holds its own for as long as it runs.
  auto run = [](Ref<LXDiscovery> into, Ref<LXDiscovery> from, int salt) {
    for (int i = 0; i < 300; ++i) {
      // i % 5 gives lists of 0 to 4 entries, so the list's length keeps changing while the other
      // thread may be reading or merging it.
      from->setDeviceFilter(std::vector<std::string>(static_cast<size_t>(i % 5), std::to_string(salt)));
      // The cast wraps on purpose of range: i reaches 299, and 200, for example, becomes -56.
      from->setBleRSSIThresholdHint(static_cast<int8_t>(i));
      into->updateWithLXDiscovery(from);
    }
  };
  // The threads take the pair in opposite order. A merge that held one object while waiting for
  // the other could block both threads here, and the joins would never return.
  std::thread t1(run, a, b, 1);
  std::thread t2(run, b, a, 2);
  t1.join();
  t2.join();
  // Which write wins depends on timing, so only the bound is checked: no list ever written has
  // more than 4 entries, and a larger size would mean a damaged value.
  EXPECT_LE(a->deviceFilter().value_or(std::vector<std::string>{}).size(), 4u);
}

}  // namespace
