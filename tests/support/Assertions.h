#pragma once
// Assertions on values, with failure messages that show what differs.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>

namespace lxtest {

// Exact equality of IPC values, kinds included (int64 5 is not uint64 5); on a
// difference the failure names the first differing path and both values.
::testing::AssertionResult ipcEqual(const platform::IpcValue& expected, const platform::IpcValue& actual);

// One field of a record changed through its setter, named for the failure message.
template <class R>
using FieldChange = std::pair<const char*, std::function<void(R&)>>;

// Content equality and hash over every field: two records `make` gives are equal and hash
// alike, and each change on its own makes a record that differs from them and hashes
// otherwise. The changes are written by the test, not read from the record's field table.
template <class R>
void expectEveryFieldCounts(const std::function<platform::Ref<R>()>& make, const std::vector<FieldChange<R>>& changes) {
  const platform::Ref<R> a = make();
  ASSERT_TRUE(a->isEqual(*make()));
  ASSERT_EQ(a->hash(), make()->hash());
  for (const auto& [field, change] : changes) {
    SCOPED_TRACE(field);
    platform::Ref<R> b = make();
    change(*b);
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_FALSE(b->isEqual(*a));
    EXPECT_NE(a->hash(), b->hash());
  }
}

}  // namespace lxtest

namespace platform {
// Readable values in test failure messages.
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace platform
