#pragma once
// The HID tests' product identifiers: the stand-in's own table (daemon/world/HIDWorld.h),
// in the error-rate table's structure: rows 1 to 3 (report 0xD5) 0x1001..0x1006, 0x1010,
// 0x1011; row 4 (0xD6, on 0x34) 0x2001..0x2004; row 5 (0xD6, on 0x0A) 0x3001..0x3008; old
// HIDs rows 1 to 3 and 0x4001..0x4008.
#include "daemon/world/HIDWorld.h"
#include "services/LXHIDErrorRateReports.h"

namespace lxtest {

inline LXHIDProductTable hidTestProductTable() { return lxdaemon::HIDWorld::productTable(); }

}  // namespace lxtest
