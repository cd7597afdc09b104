// Records of the discovery session: out-of-band keys, use cases, the spatial-interaction
// filter, the finish summary, and device matching against a session's interest.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXOOBKeyInfo.h>
#include <luxwire/records/LXUseCase.h>
#include <luxwire/sessions/LXDiscoverySummary.h>
#include <luxwire/sessions/LXSpatialInteractionFilter.h>
#include "tolvane/Printers.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace {

IpcValue dict(std::initializer_list<std::pair<std::string_view, IpcValue>> entries) {
  return IpcValue::makeDictionary(entries);
}

template <class R>
IpcValue encoded(const R& record) {
  IpcValue d = IpcValue::makeDictionary();
  record.encodeWithIPCObject(d);
  return d;
}

// ---- LXOOBKeyInfo ----

TEST(OOBKeyInfo, AddressTypeTravelsUnderOneKey) {
  struct Case {
    const char* name;
    uint8_t btAddressType, addressType;
    std::optional<uint64_t> written;
  };
  const Case cases[] = {
      {"both zero", 0, 0, std::nullopt},
      {"only addressType", 0, 1, 1},
      {"btAddressType wins", 2, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = LXOOBKeyInfo::init();
    key->setBtAddressType(c.btAddressType);
    key->setAddressType(c.addressType);
    IpcValue d = encoded(*key);
    if (c.written) {
      ASSERT_TRUE(d.contains("btAT"));
      EXPECT_EQ(d["btAT"], IpcValue::uint64(*c.written));
      auto back = LXOOBKeyInfo::initWithIPCObject(d);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->btAddressType(), *c.written);
      EXPECT_EQ(back->addressType(), 0);
    } else {
      EXPECT_FALSE(d.contains("btAT"));
    }
  }
}

TEST(OOBKeyInfo, SevenByteAddressGivesItsTypeByte) {
  const Data seven{1, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  auto read = [](IpcValue d) { return LXOOBKeyInfo::initWithIPCObject(d); };

  auto noType = read(dict({{"btAd", IpcValue::data(seven)}}));
  ASSERT_TRUE(noType);
  EXPECT_EQ(noType->addressType(), 1);
  EXPECT_EQ(noType->btAddressType(), 0);

  auto withType = read(dict({{"btAd", IpcValue::data(seven)}, {"btAT", IpcValue::uint64(2)}}));
  ASSERT_TRUE(withType);
  EXPECT_EQ(withType->addressType(), 0);
  EXPECT_EQ(withType->btAddressType(), 2);

  auto six = read(dict({{"btAd", IpcValue::data(Data{9, 1, 2, 3, 4, 5})}}));
  ASSERT_TRUE(six);
  EXPECT_EQ(six->addressType(), 0);
}

TEST(OOBKeyInfo, ReaderRefusesBadValues) {
  Ref<platform::Error> error;
  EXPECT_FALSE(LXOOBKeyInfo::initWithIPCObject(IpcValue::string("x"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);
  for (auto bad : {dict({{"btAT", IpcValue::uint64(256)}}), dict({{"irkT", IpcValue::int64(-1)}}),
                   dict({{"irkD", IpcValue::string("key")}}), dict({{"btAd", IpcValue::uint64(1)}})}) {
    SCOPED_TRACE(bad.description());
    EXPECT_FALSE(LXOOBKeyInfo::initWithIPCObject(bad));
  }
  auto empty = LXOOBKeyInfo::initWithIPCObject(IpcValue::makeDictionary());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->btAddressData());
  EXPECT_FALSE(empty->irkData());
}

TEST(OOBKeyInfo, RoundTripLeavesVersionBehind) {
  auto key = LXOOBKeyInfo::init();
  key->setBtAddressData(Data{1, 2, 3, 4, 5, 6});
  key->setBtAddressType(1);
  key->setIrkData(Data(16, 0x5A));
  key->setKeyType(1);
  key->setVersion(7);
  auto back = LXOOBKeyInfo::initWithIPCObject(encoded(*key));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*key));  // version is not compared
  EXPECT_EQ(back->version(), 0);
}

TEST(OOBKeyInfo, EqualityAndHash) {
  auto make = [](Data address, uint8_t keyType) {
    auto k = LXOOBKeyInfo::init();
    k->setBtAddressData(std::move(address));
    k->setIrkData(Data(16, 0x11));
    k->setKeyType(keyType);
    return k;
  };
  auto a = make(Data{1, 2, 3, 4, 5, 6}, 1);
  auto b = make(Data{6, 5, 4, 3, 2, 1}, 1);
  EXPECT_EQ(a->hash(), b->hash());  // key type 1: the IRK alone decides the hash
  EXPECT_FALSE(a->isEqual(*b));
  auto c = make(Data{1, 2, 3, 4, 5, 6}, 1);
  EXPECT_TRUE(a->isEqual(*c));
  EXPECT_EQ(a->hash(), c->hash());
  EXPECT_FALSE(a->isEqual(*LXSpatialInteractionFilter::init()));
}

TEST(OOBKeyInfo, DescriptionMasksTheKeyAndPrintsOnlyTheAddress) {
  auto key = LXOOBKeyInfo::init();
  const Data irk{0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF};
  key->setIrkData(irk);
  key->setKeyType(1);
  key->setBtAddressData(Data{2, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
  key->setBtAddressType(0);
  key->setAddressType(2);
  const std::string text = key->description();
  EXPECT_EQ(text, "Addr AA:BB:CC:DD:EE:FF, AddrType: 2, IRK " + tolvane::printMasked(irk) +
                      ", keyUsage: 0x1 < PrecisionFinding >");
  EXPECT_EQ(text.find("deadbeef"), std::string::npos);
  EXPECT_EQ(text.find("DEADBEEF"), std::string::npos);

  // Other lengths print as the address printer shows them, never past the data.
  key->setBtAddressData(Data{0x01, 0x02});
  EXPECT_NE(key->description().find("Addr 01:02,"), std::string::npos);
}

// ---- Use cases ----

TEST(UseCases, NamesAndLookups) {
  EXPECT_EQ(LXUseCaseNamedCount(), 130u);
  EXPECT_STREQ(LXUseCaseToString(0x80002), "MicroLocation");
  EXPECT_STREQ(LXUseCaseToString(0xB0001), "SofrwareUpdateOutboxControllerAuth");
  for (uint32_t value : {0x20011u, 0x1001Eu, 25u, 255u, 261u, 262u, 0x30001u, 0x80004u, 0x7FFF0009u}) {
    SCOPED_TRACE(value);
    EXPECT_STREQ(LXUseCaseToString(value), "?");
  }
  EXPECT_STRNE(LXUseCaseToString(0x1001D), "?");

  // Every named value in the lookup answers to its name in any case, except three.
  const std::set<uint32_t> notLookedUp = {0, 270, 0x70002};
  size_t named = 0;
  for (uint32_t group : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 0x7FFFu}) {
    for (uint32_t index = 0; index < 300; ++index) {
      const uint32_t value = (group << 16) | index;
      std::string name = LXUseCaseToString(value);
      if (name == "?") continue;
      ++named;
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(LXUseCaseFromString(lower), notLookedUp.count(value) ? 0u : value) << name;
    }
  }
  EXPECT_EQ(named, 130u);
  EXPECT_EQ(LXUseCaseFromString(std::string(LXUseCaseToString(0x102)) + "2"), 0x102u);
  EXPECT_EQ(LXUseCaseFromString("?"), 0u);
  EXPECT_EQ(LXUseCaseFromString(""), 0u);
  EXPECT_EQ(LXUseCaseFromString("MicroLocationX"), 0u);
}

// ---- LXSpatialInteractionFilter ----

TEST(SpatialInteractionFilter, FormRangesAndCopy) {
  auto filter = LXSpatialInteractionFilter::init();
  EXPECT_EQ(encoded(*filter).count(), 0u);
  auto empty = LXSpatialInteractionFilter::initWithIPCObject(IpcValue::makeDictionary());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->requiredSpatialFlags(), 0);

  auto all = LXSpatialInteractionFilter::initWithIPCObject(dict({{"siFl", IpcValue::uint64(255)}}));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->requiredSpatialFlags(), 0xFF);
  EXPECT_EQ(all->description(), "RequiredSF 0xFF < ID1 ID2 HADM UWB WiFi Presence UWBCfgData CfgFlags >");
  EXPECT_FALSE(LXSpatialInteractionFilter::initWithIPCObject(dict({{"siFl", IpcValue::uint64(256)}})));
  EXPECT_FALSE(LXSpatialInteractionFilter::initWithIPCObject(dict({{"siFl", IpcValue::string("1")}})));
  Ref<platform::Error> error;
  EXPECT_FALSE(LXSpatialInteractionFilter::initWithIPCObject(IpcValue::makeArray(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);

  filter->setRequiredSpatialFlags(0x0A);
  EXPECT_EQ(filter->blob(), Data{0x0A});
  EXPECT_EQ(filter->mask(), Data{0x0A});
  auto copy = filter->copyFilter();
  EXPECT_NE(copy.get(), filter.get());
  EXPECT_TRUE(copy->isEqual(*filter));
  copy->setRequiredSpatialFlags(1);
  EXPECT_FALSE(copy->isEqual(*filter));
}

// ---- LXDiscoverySummary ----

TEST(DiscoverySummary, FormAndDescription) {
  auto summary = LXDiscoverySummary::init();
  EXPECT_EQ(encoded(*summary).count(), 0u);
  auto zero = LXDiscoverySummary::initWithIPCObject(IpcValue::makeDictionary());
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->scanTime(), 0.0);

  summary->setScanTime(4.25);
  auto back = LXDiscoverySummary::initWithIPCObject(encoded(*summary));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->scanTime(), 4.25);
  EXPECT_EQ(summary->description(), "LXDiscoverySummary scanTime: " + tolvane::printDuration(4.25));
  EXPECT_EQ(summary->descriptionWithLevel(50 | LXDiscoverySummary::kDescriptionNoClassName),
            "scanTime: " + tolvane::printDuration(4.25));
  EXPECT_FALSE(LXDiscoverySummary::initWithIPCObject(dict({{"scTm", IpcValue::int64(4)}})));
  Ref<platform::Error> error;
  EXPECT_FALSE(LXDiscoverySummary::initWithIPCObject(IpcValue::string("x"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);
}

// ---- Device matching ----

struct SessionView : LXDiscoveryMatchView {
  uint64_t flags = 0, auth = 0, excluded = 0;
  LXDiscoveryTypesInternal types{};
  uint64_t discoveryFlags() const override { return flags; }
  uint64_t authFlags() const override { return auth; }
  uint64_t authFlagsExcluded() const override { return excluded; }
  LXDiscoveryTypesInternal discoveryTypesForMatching() const override { return types; }
};

TEST(DeviceMatching, SessionInterest) {
  auto device = LXDevice::init();
  device->setDeviceFlags(0x4);
  device->setDiscoveryFlags(0x100);
  LXDiscoveryTypesAddType(device->discoveryTypesInternalPtr(), 7);

  struct Case {
    const char* name;
    uint64_t flags, auth, excluded;
    uint32_t type;
    bool matches;
  };
  const Case cases[] = {
      {"nothing asked", 0, 0, 0, 0, false},
      {"shared discovery flag", 0x100, 0, 0, 0, true},
      {"shared type", 0, 0, 0, 7, true},
      {"other type", 0, 0, 0, 8, false},
      {"auth flag carried", 0x100, 0x4, 0, 0, true},
      {"auth flag missing beats types", 0x100, 0x8, 0, 7, false},
      {"excluded flag carried", 0x100, 0, 0x4, 7, false},
      {"excluded flag not carried", 0, 0, 0x8, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionView view;
    view.flags = c.flags;
    view.auth = c.auth;
    view.excluded = c.excluded;
    LXDiscoveryTypesAddType(&view.types, c.type);
    EXPECT_EQ(device->discoveryTypesContainLXDiscovery(view), c.matches);
  }
}

TEST(DeviceMatching, ChangedPartsAndIdentify) {
  auto device = LXDevice::init();
  SessionView view;
  view.flags = 0x2;
  EXPECT_FALSE(device->changedTypesContainLXDiscovery(view));
  device->setChangeFlags(0x2);
  EXPECT_TRUE(device->changedTypesContainLXDiscovery(view));
  EXPECT_FALSE(device->changedTypesNeedsIdentify());

  for (uint64_t bit : {6u, 19u, 38u}) {
    device->setChangeFlags(1ull << bit);
    EXPECT_TRUE(device->changedTypesNeedsIdentify()) << bit;
  }
  device->changedTypesRemoveAll();
  EXPECT_FALSE(device->changedTypesNeedsIdentify());

  LXDiscoveryTypesAddType(device->changedTypesInternalPtr(), 4);  // NearbyInfoV2: in the needs-identify set too
  EXPECT_TRUE(device->changedTypesNeedsIdentify());
  LXDiscoveryTypesInternal four{};
  LXDiscoveryTypesAddType(&four, 4);
  EXPECT_TRUE(device->changedTypesContainTypes(&four));
  device->setAttributeInternalFlags(3);
  device->changedTypesRemoveAll();
  EXPECT_EQ(device->attributeInternalFlags(), 0u);
  EXPECT_EQ(*device->changedTypesInternalPtr(), LXDiscoveryTypesInternal{});
  device->setNearbyInfoV2EncryptedData(Data{1});
  EXPECT_TRUE(device->changedTypesNeedsIdentify());

  LXDiscoveryTypesAddType(device->discoveryTypesInternalPtr(), 43);
  EXPECT_TRUE(device->discoveryTypesContainType(43));
  EXPECT_FALSE(device->discoveryTypesContainType(0));
  EXPECT_FALSE(device->discoveryTypesContainType(44));
  EXPECT_FALSE(device->discoveryTypesContainType(-1));
}

TEST(DeviceMatching, Equivalence) {
  auto make = [] { return LXDevice::init(); };
  auto a = make(), b = make();
  EXPECT_TRUE(a->isEquivalentToLXDevice(*b, 0));
  EXPECT_FALSE(a->isEquivalentToLXDevice(*b, LXDevice::kCompareSameDevice));

  struct Case {
    const char* name;
    std::optional<std::string> idA;
    std::optional<Data> addrA;
    std::optional<std::string> idB;
    std::optional<Data> addrB;
    bool same;
  };
  const Data addr{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  const Case cases[] = {
      {"equal addresses", std::nullopt, addr, std::nullopt, addr, true},
      {"identifiers ignoring case", "abc-1", std::nullopt, "ABC-1", std::nullopt, true},
      {"identifier is our address", std::nullopt, addr, "AA:BB:CC:DD:EE:FF", std::nullopt, true},
      {"lower-case address text", "aa:bb:cc:dd:ee:ff", std::nullopt, std::nullopt, addr, true},
      {"address text of another device", std::nullopt, addr, "AA:BB:CC:DD:EE:00", std::nullopt, false},
      {"dashes are no address", std::nullopt, addr, "AA-BB-CC-DD-EE-FF", std::nullopt, false},
      {"identifier that is no address", std::nullopt, addr, "Kitchen", std::nullopt, false},
      {"different addresses, equal identifiers", "X", Data{1, 2, 3, 4, 5, 6}, "x", addr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = make(), y = make();
    x->setIdentifier(c.idA);
    x->setBtAddressData(c.addrA);
    y->setIdentifier(c.idB);
    y->setBtAddressData(c.addrB);
    EXPECT_EQ(x->isEquivalentToLXDevice(*y, LXDevice::kCompareSameDevice), c.same);
    EXPECT_EQ(y->isEquivalentToLXDevice(*x, LXDevice::kCompareSameDevice), c.same);
  }

  a->setBleAdvertisementData(Data{1});
  EXPECT_FALSE(a->isEquivalentToLXDevice(*b, LXDevice::kCompareAdvertisement));
  b->setBleAdvertisementData(Data{1});
  EXPECT_TRUE(a->isEquivalentToLXDevice(*b, LXDevice::kCompareAdvertisement));
  b->setBleRSSI(-40);
  EXPECT_FALSE(a->isEquivalentToLXDevice(*b, LXDevice::kCompareRadio));
  EXPECT_TRUE(a->isEquivalentToLXDevice(*b, LXDevice::kCompareAdvertisement));
}

}  // namespace
