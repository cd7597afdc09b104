#pragma once
// The relay's message-id map: each manager message that may travel between hosts has one relay
// id, the same on both hosts. One table gives both lookups; relay ids are distinct (checked
// while compiling), so a relay id has at most one manager id. 0 stands for "no partner".
#include <array>
#include <cstddef>
#include <cstdint>

struct LXWhbMsgIdPair {
  uint16_t lxMsgId;
  uint16_t whbMsgId;
};

inline constexpr std::array<LXWhbMsgIdPair, 35> kLXWhbMsgIdMap{{
    {1, 1},     {2, 2},     {3, 3},     {4, 4},     {5, 5},     {6, 6},     {65, 54},   {79, 65},   {80, 66},
    {91, 73},   {92, 74},   {94, 76},   {95, 77},   {152, 117}, {153, 153}, {170, 132}, {171, 133}, {183, 141},
    {185, 143}, {186, 144}, {188, 146}, {195, 152}, {197, 154}, {198, 155}, {199, 156}, {201, 158}, {202, 159},
    {203, 160}, {204, 161}, {206, 163}, {207, 164}, {208, 165}, {209, 166}, {210, 167}, {211, 168},
}};

namespace lx_whb_detail {
constexpr bool distinct(bool relaySide) {
  for (size_t i = 0; i < kLXWhbMsgIdMap.size(); ++i)
    for (size_t j = i + 1; j < kLXWhbMsgIdMap.size(); ++j) {
      const auto& a = kLXWhbMsgIdMap[i];
      const auto& b = kLXWhbMsgIdMap[j];
      if ((relaySide ? a.whbMsgId == b.whbMsgId : a.lxMsgId == b.lxMsgId)) return false;
    }
  return true;
}
constexpr bool noZero() {
  for (const auto& p : kLXWhbMsgIdMap)
    if (p.lxMsgId == 0 || p.whbMsgId == 0) return false;
  return true;
}
}  // namespace lx_whb_detail

static_assert(lx_whb_detail::distinct(true), "relay ids must be distinct");
static_assert(lx_whb_detail::distinct(false), "manager ids must be distinct");
static_assert(lx_whb_detail::noZero(), "0 means no partner and cannot be mapped");

// The relay id of a manager id (its low 16 bits), 0 when it has none.
constexpr uint16_t convertToWhbMsgId(uint64_t lxMsgId) {
  const auto id = static_cast<uint16_t>(lxMsgId & 0xFFFF);
  for (const auto& p : kLXWhbMsgIdMap)
    if (p.lxMsgId == id) return p.whbMsgId;
  return 0;
}

// The manager id of a relay id (its low 16 bits), 0 when it has none.
constexpr uint16_t convertToLXMsgId(uint64_t whbMsgId) {
  const auto id = static_cast<uint16_t>(whbMsgId & 0xFFFF);
  for (const auto& p : kLXWhbMsgIdMap)
    if (p.whbMsgId == id) return p.lxMsgId;
  return 0;
}

// Check-in, check-out, consent, finalisation and state: they govern the link itself and never
// cross between hosts, though they keep their rows (the far host uses the same table).
constexpr bool LXWhbIsFrameControlId(uint16_t lxMsgId) { return lxMsgId >= 1 && lxMsgId <= 6; }
