// The relay's message-id map: every pair both ways, and ids without a partner.
#include <gtest/gtest.h>

#include "core/LXWhbMsgIdMap.h"

namespace {

TEST(RelayIdMap, EveryPairBothWaysAndIdsWithoutAPartner) {
  struct Pair {
    uint16_t manager;
    uint16_t relay;
  };
  // Written out again here, not read from the table: a changed row must fail this test.
  const Pair pairs[] = {
      {1, 1},     {2, 2},     {3, 3},     {4, 4},     {5, 5},     {6, 6},     {65, 54},   {79, 65},   {80, 66},
      {91, 73},   {92, 74},   {94, 76},   {95, 77},   {152, 117}, {153, 153}, {170, 132}, {171, 133}, {183, 141},
      {185, 143}, {186, 144}, {188, 146}, {195, 152}, {197, 154}, {198, 155}, {199, 156}, {201, 158}, {202, 159},
      {203, 160}, {204, 161}, {206, 163}, {207, 164}, {208, 165}, {209, 166}, {210, 167}, {211, 168},
  };
  ASSERT_EQ(std::size(pairs), kLXWhbMsgIdMap.size());
  for (const Pair& p : pairs) {
    EXPECT_EQ(convertToWhbMsgId(p.manager), p.relay) << "manager id " << p.manager;
    EXPECT_EQ(convertToLXMsgId(p.relay), p.manager) << "relay id " << p.relay;
    // Only the low 16 bits count.
    EXPECT_EQ(convertToWhbMsgId(0x10000u + p.manager), p.relay) << "manager id " << p.manager << " + 2^16";
    EXPECT_EQ(convertToLXMsgId(0x30000u + p.relay), p.manager) << "relay id " << p.relay << " + 3 * 2^16";
  }
  // 0, ids with no row, and ids that are only on the other side of the table.
  for (uint16_t id : {0, 7, 100, 215, 117, 54, 0xFFFF}) EXPECT_EQ(convertToWhbMsgId(id), 0) << "manager id " << id;
  for (uint16_t id : {0, 7, 79, 94, 211, 0xFFFF}) EXPECT_EQ(convertToLXMsgId(id), 0) << "relay id " << id;
}

}  // namespace
