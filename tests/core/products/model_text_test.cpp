// Product ids from model texts: every model identifier of the product table back to its
// number, the three generic forms with known and unknown ids, and the strict number reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <luxwire/core/LXProductInfo.h>

namespace {

TEST(ModelText, EveryModelIdentifierOfTheProductTableGivesItsNumber) {
  for (const LXProductModelRow& row : kLXProductModelRows)
    EXPECT_EQ(LXProductIDFromObString(std::string(row.model)), row.productID) << row.model;
}

TEST(ModelText, GenericFormsAndRefusals) {
  struct Case {
    std::optional<std::string> text;
    uint32_t id;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"Pebble1,1", 0x2001},
      {"Pebble1,1 ", 0},       // exact match only
      {"pebble1,1", 0},
      {"Device1,0", 0},
      {"Device1,8193", 0x2001},  // a known product by its decimal number
      {"Device1,8193xyz", 0x2001},  // text after the last number is not examined
      {"Device1,9999", 0},     // no such product
      {"Device1,", 0},
      {"Device1, 8193", 0},    // no blanks
      {"Device1,+8193", 0},    // no sign
      {"Device1,-1", 0},       // no sign, no wrap into a large id
      {"Device1,4294967296", 0},  // past 32 bits: no number read
      {"Device1,000008193", 0x2001},
      {"BTHeadphones76,8961", 0x2301},
      {"BTHeadphones77,8961", 0},
      {"BTHeadset76,8193", 0x2001},
      {"BTHeadset76", 0},      // one number only
      {"BTHeadset76,", 0},
      {"BTSpeaker76,0", 0},
      {"BTSpeaker76,9217", 0x2401},
      {"BTSpeaker76,9217,1", 0x2401},
      {"BTSpeaker76,65535", 0},
      {"BTSpeaker4294967372,9217", 0},  // 76 past 32 bits does not wrap to 76
      {"BTSpeaker 76,9217", 0},
      {std::string("Pebble1,1\xff"), 0},
      {std::string("Device1,8193\xc3"), 0},  // not valid UTF-8
  };
  for (const Case& c : cases)
    EXPECT_EQ(LXProductIDFromObString(c.text), c.id) << (c.text ? *c.text : "(none)");
}

TEST(ModelText, ExactRowsAreTheModelIdentifiersOutsideTheDevice1Form) {
  for (const LXProductModelRow& row : kLXProductExactModelRows)
    EXPECT_NE(std::string(row.model).rfind("Device1,", 0), 0u) << row.model;
}

}  // namespace
