// Nearby-action payloads: type 15, its second form (21) and the form without wake (26).
#include <gtest/gtest.h>

#include "PayloadFixture.h"
#include "records/LXDevicePayloadBits.h"

using namespace lxtest;

namespace {

constexpr uint64_t kNearbyAction = bit(19);
const Bytes kTag = bytes({0xA1, 0xA2, 0xA3});

struct ActionCase {
  const char* name;
  Bytes payload;
  uint64_t discoveryFlags;
  uint32_t flags;
  uint8_t actionType;
  std::optional<platform::Data> authTag, targetTag, extra, setup;
  uint8_t deviceClass;
  uint32_t type;  // discovery type set, 0 for none
};

TEST(NearbyAction, LayoutsAndActionTypeMarks) {
  const Bytes stale = bytes({0xEE, 0xEE, 0xEE});
  const ActionCase cases[] = {
      {"flags and type", bytes({0x00, 0x0C}), kNearbyAction | bit(0), 0, 12, stale, stale, std::nullopt,
       std::nullopt, 0, 0},
      {"auth tag announced but missing", bytes({0x80, 0x0C}), kNearbyAction | bit(0), 0x80, 12, std::nullopt, stale,
       std::nullopt, std::nullopt, 0, 0},
      {"auth tag and extra data", bytes({0x80, 0x08}) + kTag + bytes({1, 2}), kNearbyAction | bit(13), 0x80, 8, kTag,
       stale, bytes({1, 2}), std::nullopt, 0, 0},
      {"extended flags, target tag, extra", bytes({0x00, 0x38, 0x02}) + kTag + bytes({7, 8}), kNearbyAction, 0x200,
       56, stale, kTag, bytes({7, 8}), std::nullopt, 0, lxbits::kTypeAcceptedInvitation},
      {"target tag cut short: no extra data", bytes({0x00, 0x38, 0x02, 0xA1, 0xA2}), kNearbyAction, 0x200, 56, stale,
       std::nullopt, std::nullopt, std::nullopt, 0, lxbits::kTypeAcceptedInvitation},
      {"setup data takes every byte", bytes({0x00, 0x05, 9, 8, 7}), kNearbyAction | bit(53), 0, 5, stale, stale,
       std::nullopt, bytes({9, 8, 7}), 0, 0},
      {"device class", bytes({0x00, 0x2C, 0x5F, 0x01}), kNearbyAction, 0, 44, stale, stale, bytes({0x01}),
       std::nullopt, 5, lxbits::kTypeFieldDiagnostics},
      {"device class missing", bytes({0x00, 0x02}), kNearbyAction | bit(62), 0, 2, stale, stale, std::nullopt,
       std::nullopt, 0, 0},
      {"name-table column", bytes({0x00, 85, 0x30}), kNearbyAction, 0, 85, stale, stale, std::nullopt,
       std::nullopt, 3, 24},
      {"unknown type sets only its own flag", bytes({0x00, 0x61, 1}), kNearbyAction, 0, 0x61, stale, stale,
       bytes({1}), std::nullopt, 0, 0},
      {"empty", bytes({}), kNearbyAction, 0, 0, stale, stale, std::nullopt, std::nullopt, 0, 0},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setNearbyActionAuthTag(stale);
    d->setNearbyActionTargetAuthTag(stale);
    d->setNearbyActionColorCode(4);
    parse(*d, 15, c.payload);
    EXPECT_EQ(d->discoveryFlags(), c.discoveryFlags);
    EXPECT_EQ(d->changeFlags(), c.discoveryFlags);
    EXPECT_EQ(d->nearbyActionFlags(), c.flags);
    EXPECT_EQ(d->nearbyActionType(), c.actionType);
    EXPECT_EQ(d->nearbyActionAuthTag(), c.authTag);
    EXPECT_EQ(d->nearbyActionTargetAuthTag(), c.targetTag);
    EXPECT_EQ(d->nearbyActionExtraData(), c.extra);
    EXPECT_EQ(d->wristelSetupData(), c.setup);
    EXPECT_EQ(d->nearbyActionDeviceClass(), c.deviceClass);
    EXPECT_EQ(d->nearbyActionColorCode(), 0);
    for (uint32_t t = 1; t <= 43; ++t) EXPECT_EQ(hasType(*d, t), t == c.type) << "type " << t;
    EXPECT_TRUE(noChangedTypes(*d)) << "action types do not mark changed types";
    EXPECT_EQ(reparseChanges(*d, 15, c.payload), 0u);
  }
}

TEST(NearbyAction, DSActionFieldsNeedAllThreeBytes) {
  auto d = fresh();
  parse(*d, 15, bytes({0x00, 54, 0x05, 0xF6, 0x09}));
  EXPECT_EQ(d->dsActionFlags(), 5);
  EXPECT_EQ(d->dsActionMeasuredPower(), -10);
  EXPECT_EQ(d->dsActionTieBreaker(), 9);
  parse(*d, 15, bytes({0x00, 54, 0x05, 0xF6}));
  EXPECT_EQ(d->dsActionFlags(), 0);
  EXPECT_EQ(d->dsActionMeasuredPower(), 0);
  EXPECT_EQ(d->discoveryFlags(), kNearbyAction | bit(60));
}

TEST(NearbyActionV2, TargetDataOnlyWithItsFlag) {
  auto d = fresh();
  parse(*d, 21, bytes({0x01, 0x26, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(d->discoveryFlags(), bit(34));
  EXPECT_EQ(d->changeFlags(), bit(34));
  EXPECT_EQ(d->nearbyActionV2TargetData(), bytes({0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(reparseChanges(*d, 21, bytes({0x01, 0x26, 0xAA, 0xBB, 0xCC})), 0u);
  parse(*d, 21, bytes({0x00, 0x26}));
  EXPECT_EQ(d->nearbyActionV2TargetData(), bytes({0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(d->nearbyActionV2Flags(), 0u);
  parse(*d, 21, bytes({0x01, 0x33, 0xAA}));  // flag set, data cut short
  EXPECT_EQ(d->nearbyActionV2TargetData(), std::nullopt);
  EXPECT_EQ(d->discoveryFlags() & bit(3), bit(3));
  EXPECT_EQ(d->discoveryFlags() & bit(19), 0u) << "the second form never sets NearbyAction";
}

TEST(NearbyActionV2, ActionTypeFlags) {
  const std::pair<uint8_t, uint64_t> cases[] = {{38, bit(34)}, {40, bit(61)}, {41, bit(17)},
                                                {50, bit(8)},  {51, bit(3)},  {52, 0}};
  for (const auto& [type, flag] : cases) {
    auto d = fresh();
    parse(*d, 21, bytes({0x00, type}));
    EXPECT_EQ(d->discoveryFlags(), flag) << int(type);
  }
}

TEST(NearbyActionNoWake, PrecisionFindingLayout) {
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t status;
    std::optional<platform::Data> tag, config;
  };
  const Bytes stale = bytes({0x77});
  const Case cases[] = {
      {"not precision finding", bytes({0x00}), 0, std::nullopt, stale},
      {"status, tag, config", bytes({0x01, 0x01}) + kTag + bytes({0x42}), 1, kTag, bytes({0x42})},
      {"config announced, byte missing", bytes({0x01, 0x01}) + kTag, 1, kTag, std::nullopt},
      {"no tag: no config", bytes({0x01, 0x01, 0x42}), 1, std::nullopt, std::nullopt},
      {"status without config bit", bytes({0x01, 0x02}) + kTag + bytes({0x42}), 2, kTag, stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setNearbyActionNoWakeConfigData(stale);
    d->setNearbyActionNoWakeAuthTagData(stale);
    parse(*d, 26, c.payload);
    EXPECT_EQ(d->nearbyActionNWPrecisionFindingStatus(), c.status);
    EXPECT_EQ(d->nearbyActionNoWakeAuthTagData(), c.tag);
    EXPECT_EQ(d->nearbyActionNoWakeConfigData(), c.config);
    EXPECT_TRUE(hasType(*d, lxbits::kTypeNearbyActionNoWake));
    EXPECT_EQ(hasType(*d, lxbits::kTypePrecisionFinding), (c.payload[0] & 1) != 0);
    EXPECT_EQ(d->discoveryFlags(), 0u);
    EXPECT_EQ(d->changeFlags(), 0u);
  }
}

TEST(NearbyAction, ReceivedTagThatDoesNotMatchClearsTheSecondForm) {
  auto d = fresh();
  parse(*d, 21, bytes({0x01, 0x26, 0xAA, 0xBB, 0xCC}));
  d->updateWithReceivedAuthTag(bytes({0xAA, 0xBB, 0xCC}), 21);
  EXPECT_EQ(d->nearbyActionV2Type(), 0x26);
  d->updateWithReceivedAuthTag(bytes({1, 2, 3}), 4);  // another type: ignored
  EXPECT_EQ(d->nearbyActionV2Type(), 0x26);
  d->updateWithReceivedAuthTag(bytes({1, 2, 3}), 21);
  EXPECT_EQ(d->nearbyActionV2Type(), 0);
  EXPECT_EQ(d->nearbyActionV2Flags(), 0u);
  EXPECT_EQ(d->nearbyActionV2TargetData(), std::nullopt);
  EXPECT_EQ(d->discoveryFlags() & bit(34), 0u);
  EXPECT_EQ(d->changeFlags() & bit(34), 0u);
}

}  // namespace
