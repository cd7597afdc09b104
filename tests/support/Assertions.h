#pragma once
// Assertions on values, with failure messages that show what differs.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/ipc/IpcValue.h"
#include "platform/object/Value.h"

namespace lxtest {

// Exact equality of IPC values, kinds included (int64 5 is not uint64 5); on a
// difference the failure names the first differing path and both values.
::testing::AssertionResult ipcEqual(const platform::IpcValue& expected, const platform::IpcValue& actual);

}  // namespace lxtest

namespace platform {
// Readable values in test failure messages.
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace platform
