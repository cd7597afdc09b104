/*
 * Compares two IPC values and explains a mismatch by walking both trees together. The walk stops
 * at the first difference and returns its path, which ipcEqual puts ahead of both full values in
 * the failure text.
 */
#include "Assertions.h"  // same folder: the support library has no include path of its own

#include <algorithm>
#include <string>

namespace lxtest {

using platform::IpcValue;

namespace {

// The kind is part of the text because two values of different kinds, such as int64 5 and uint64
// 5, may otherwise read alike.
std::string shown(const IpcValue& v) {
  return std::string(IpcValue::kindName(v.kind())) + " " + v.description();
}

// The first difference between two values, as "path: expected X, got Y"; empty when equal.
std::string firstDifference(const IpcValue& expected, const IpcValue& actual, const std::string& path) {
  if (expected == actual) return {};
  const std::string where = path.empty() ? std::string("(top)") : path;
  if (expected.kind() != actual.kind())
    return where + ": expected " + shown(expected) + ", got " + shown(actual);
  if (const auto* e = expected.asDictionary()) {
    // Not null here, since the kinds were found equal above.
    const auto* a = actual.asDictionary();
    for (const auto& [key, value] : *e) {
      const IpcValue* have = actual.get(key);
      std::string sub = path.empty() ? key : path + "." + key;
      if (!have) return sub + ": expected " + shown(value) + ", missing";
      if (auto d = firstDifference(value, *have, sub); !d.empty()) return d;
    }
    for (const auto& [key, value] : *a)
      if (!expected.contains(key)) return (path.empty() ? key : path + "." + key) + ": unexpected " + shown(value);
  }
  if (const auto* e = expected.asArray()) {
    const auto* a = actual.asArray();
    for (size_t i = 0; i < std::min(e->size(), a->size()); ++i)
      if (auto d = firstDifference((*e)[i], (*a)[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    // The shared elements all matched, so only the lengths can differ: [1, 2] against [1, 2, 3]
    // reports "expected 2 elements, got 3".
    return where + ": expected " + std::to_string(e->size()) + " elements, got " + std::to_string(a->size());
  }
  return where + ": expected " + shown(expected) + ", got " + shown(actual);
}

}  // namespace

::testing::AssertionResult ipcEqual(const IpcValue& expected, const IpcValue& actual) {
  auto d = firstDifference(expected, actual, "");
  if (d.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << d << "\n  expected: " << expected.description()
                                       << "\n  actual:   " << actual.description();
}

}  // namespace lxtest
