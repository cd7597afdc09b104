/*
 * Checks the path of a log line from a handle through level filtering and formatting to the
 * installed sink or to stderr. The tests share process-wide state: the sink, the first-time keys,
 * the private-value switch and settings taken from environment variables. The fixture therefore
 * unsets those variables, reloads the settings and removes the sink around each test. A changed
 * variable is followed by reloadEnvironment() before its effect is checked. Most checks read back
 * what a CaptureSink recorded, while those about the fallback output capture stderr instead.
 */
#include <luxwire/platform/log/Log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/Environment.h"
#include "tests/support/Wait.h"

namespace platform::log {
namespace {

// An object that counts how often it is turned into text, so a test can tell whether a %@ argument
// was formatted at all or skipped by the filter.
class Counted : public Object {
 public:
  static Ref<Counted> make() { return Ref<Counted>(new Counted); }
  std::string description() const override {
    ++calls;
    return "counted";
  }
  // Mutable because description() is const yet has to count.
  mutable std::atomic<int> calls{0};

 private:
  Counted() = default;
};

// Each test starts from the environment's defaults and leaves them as found.
class LogTest : public ::testing::Test {
 protected:
  // The guards are built with a null value, which unsets the variable. The reload comes after them
  // so that the library's settings reflect the cleared environment and not the caller's shell.
  void SetUp() override {
    for (const char* name : kVariables) unset_.emplace_back(std::make_unique<lxtest::ScopedEnvironment>(name, nullptr));
    reloadEnvironment();
    setSink(nullptr);
  }
  void TearDown() override {
    unset_.clear();  // what a test set goes, what was there before comes back
    // Has to follow the clear: a reload before it would leave the test's own variables in force
    // for the next test.
    reloadEnvironment();
    setSink(nullptr);
  }
  // A handle of its own per test, so thresholds set here do not leak into other tests.
  const Handle& handle() {
    // The running test's name serves as the category, so repeated calls within one test give the
    // same handle while another test gets a different one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return Handle::get("com.vantor.test", info->name());
  }

 private:
  static constexpr const char* kVariables[] = {"LUXWIRE_LOG_LEVEL", "LUXWIRE_LOG_NUMERIC_LEVEL", "LUXWIRE_LOG_PRIVATE"};
  // Holds the guards for as long as the test runs; destroying them restores the variables.
  std::vector<std::unique_ptr<lxtest::ScopedEnvironment>> unset_;
};

TEST_F(LogTest, HandlesAreMadeOnce) {
  const Handle& a = Handle::get("com.vantor.bluetooth", "Luxwire");
  // The key is compared by content, so a std::string and a string_view find the handle first made
  // from literals.
  EXPECT_EQ(&a, &Handle::get(std::string("com.vantor.bluetooth"), std::string_view("Luxwire")));
  EXPECT_NE(&a, &Handle::get("com.vantor.bluetooth", "LXDiscovery"));
  EXPECT_NE(&a, &Handle::get("com.vantor.other", "Luxwire"));
  EXPECT_EQ(a.subsystem(), "com.vantor.bluetooth");
  EXPECT_EQ(a.category(), "Luxwire");

  // Many threads asking for the same new handle at once all get the same one.
  std::vector<const Handle*> seen(16);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector already has its full size, so the slots
  // need no lock. The joins make the writes visible before they are read.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &Handle::get("com.vantor.race", "Same"); });
  for (auto& t : threads) t.join();
  // The set drops equal pointers, so 16 threads that received one handle leave a size of 1.
  EXPECT_EQ(std::set<const Handle*>(seen.begin(), seen.end()).size(), 1u);
}

// Debug and info lines are expected here although stderr would filter them by default, because an
// installed capture accepts all five levels. The messages are compared after formatting, for
// example %x with 255 gives "ff".
TEST_F(LogTest, CaptureGetsExactRecords) {
  CaptureSink capture;
  const Handle& h = handle();
  h.debug("d %d", 1);
  h.info("i %s", "two");
  h.notice("Connected %@ in %d ms", Value("AA:BB"), 12);
  h.error("### failed: %x", 255);
  h.fault("f");
  h.log(Level::Error, "via log %u", 3u);

  auto records = capture.records();
  // ASSERT rather than EXPECT, since the loop below indexes expected[] by the record count and
  // would run past its six entries if there were more.
  ASSERT_EQ(records.size(), 6u);
  const std::pair<Level, const char*> expected[] = {
      {Level::Debug, "d 1"},   {Level::Info, "i two"},   {Level::Default, "Connected AA:BB in 12 ms"},
      {Level::Error, "### failed: ff"}, {Level::Fault, "f"}, {Level::Error, "via log 3"},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].subsystem, "com.vantor.test");
    EXPECT_EQ(records[i].category, h.category());
    EXPECT_EQ(records[i].level, expected[i].first) << i;
    EXPECT_EQ(records[i].message, expected[i].second);
    // Lines logged by a named level carry 0 here; only ulog() records the number it was given.
    EXPECT_EQ(records[i].numericLevel, 0);
  }
  EXPECT_TRUE(capture.contains("in 12 ms"));
  EXPECT_FALSE(capture.contains("absent"));
  EXPECT_EQ(capture.messages()[1], "i two");
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

// A line logged once per process: once per key, and again after a reset (a repeated run).
TEST_F(LogTest, FirstTimesPerKeyUntilReset) {
  EXPECT_TRUE(firstTimeFor("log test key a"));
  EXPECT_FALSE(firstTimeFor("log test key a"));
  EXPECT_TRUE(firstTimeFor("log test key b"));
  resetFirstTimes();
  EXPECT_TRUE(firstTimeFor("log test key a"));
  // Leaves no key behind, so the first check also holds when the test is repeated in the same
  // process.
  resetFirstTimes();
}

TEST_F(LogTest, NumericLevelMapping) {
  // The pairs sit on both sides of each boundary: 15 is still Debug and 16 Info, 30 is Info and 31
  // Default, 89 is Default and 90 Error.
  const std::pair<int, Level> table[] = {
      {0, Level::Debug},    {9, Level::Debug},    {15, Level::Debug},   {16, Level::Info},
      {30, Level::Info},    {31, Level::Default}, {50, Level::Default}, {60, Level::Default},
      {89, Level::Default}, {90, Level::Error},   {200, Level::Error},
  };
  for (const auto& [numeric, level] : table) EXPECT_EQ(levelForNumeric(numeric), level) << numeric;
}

TEST_F(LogTest, NumericThreshold) {
  CaptureSink capture;
  const Handle& h = handle();
  EXPECT_EQ(h.numericThreshold(), 30);
  // The threshold is inclusive. With 30 in force, 9, 10, 15 and 29 are dropped, and 30, 50, 60 and
  // 90 arrive as the four records.
  for (int level : {9, 10, 15, 29, 30, 50, 60, 90}) h.ulog(level, "at %d", level);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "at 30");
  EXPECT_EQ(records[0].numericLevel, 30);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[1].level, Level::Default);
  EXPECT_EQ(records[2].level, Level::Default);
  EXPECT_EQ(records[3].numericLevel, 90);
  EXPECT_EQ(records[3].level, Level::Error);
  EXPECT_FALSE(h.numericEnabled(29));
  EXPECT_TRUE(h.numericEnabled(30));

  // The threshold is per handle.
  capture.clear();
  {
    // Gives this handle its own threshold of 9 until the end of the block. The second handle keeps
    // 30, so its line at 9 is dropped and only "chatty" is captured.
    lxtest::ScopedNumericThreshold chatty(h, 9);
    h.ulog(9, "chatty");
    Handle::get("com.vantor.test", "NumericThresholdOther").ulog(9, "other chatty");
    ASSERT_EQ(capture.messages(), std::vector<std::string>{"chatty"});
    EXPECT_EQ(capture.records()[0].level, Level::Debug);
    EXPECT_EQ(h.ownNumericThreshold(), 9);
  }
  // The guard gives the handle back to the environment's threshold.
  EXPECT_FALSE(h.ownNumericThreshold());
  EXPECT_EQ(h.numericThreshold(), 30);
}

TEST_F(LogTest, NumericThresholdFromEnvironment) {
  const Handle& own = handle();
  lxtest::ScopedNumericThreshold ownThreshold(own, 10);
  const Handle& plain = Handle::get("com.vantor.test", "NumericThresholdFromEnvironmentPlain");
  // The optional lets one guard for the variable be ended and another begun within the same test.
  std::optional<lxtest::ScopedEnvironment> level;
  level.emplace("LUXWIRE_LOG_NUMERIC_LEVEL", "60");
  reloadEnvironment();
  EXPECT_EQ(plain.numericThreshold(), 60);
  EXPECT_EQ(own.numericThreshold(), 10);  // a handle's own threshold wins

  CaptureSink capture;
  plain.ulog(50, "notice");
  plain.ulog(60, "### warning");
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"### warning"});

  level.reset();
  // Text that is not a number falls back to the built-in 30 and does not keep the earlier 60.
  level.emplace("LUXWIRE_LOG_NUMERIC_LEVEL", "lots");
  reloadEnvironment();
  EXPECT_EQ(plain.numericThreshold(), 30);
}

TEST_F(LogTest, ArgumentsAreNotFormattedWhenFiltered) {
  auto counted = Counted::make();
  {
    CaptureSink capture;
    // 15 is below the threshold of 30, so description() must not run even though a sink is
    // installed; at 30 it runs exactly once.
    handle().ulog(15, "%@", counted);
    EXPECT_EQ(counted->calls, 0);
    handle().ulog(30, "%@", counted);
    EXPECT_EQ(counted->calls, 1);
  }
  // No sink installed and stderr at its default level: debug lines are not formatted.
  EXPECT_FALSE(handle().enabled(Level::Debug));
  // The capture ended with its block, so this line meets the stderr level, and the count stays at
  // 1.
  handle().debug("%@", counted);
  EXPECT_EQ(counted->calls, 1);
}

TEST_F(LogTest, PrivateValues) {
  CaptureSink capture;
  const Handle& h = handle();
  // Only arguments marked private are hidden, whatever their type: the string and the number both
  // become "<private>", while the public and the unmarked ones are shown.
  h.notice("%{private}@ %{public}@ %@ %{private}d", "secret", "open", "plain", 7);
  setPrivateLogging(true);
  EXPECT_TRUE(privateLoggingEnabled());
  h.notice("%{private}@ %{private}d", "secret", 7);
  // Switched off again first, so that the last line can show its value only because of the
  // environment variable.
  setPrivateLogging(false);
  lxtest::ScopedEnvironment privateSwitch("LUXWIRE_LOG_PRIVATE", "1");
  reloadEnvironment();
  h.notice("%{private}s", "from env");
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"<private> open plain <private>", "secret 7", "from env"}));
}

TEST_F(LogTest, StderrLevelFromEnvironment) {
  const Handle& h = handle();
  // Each row lists the levels that stay enabled for one setting. "INFO" shows that case does not
  // matter, and "nonsense" gives the same result as an unset variable.
  const std::pair<const char*, std::vector<bool>> table[] = {
      // debug, info, default, error, fault
      {nullptr, {false, false, true, true, true}},
      {"debug", {true, true, true, true, true}},
      {"INFO", {false, true, true, true, true}},
      {"error", {false, false, false, true, true}},
      {"fault", {false, false, false, false, true}},
      {"off", {false, false, false, false, false}},
      {"nonsense", {false, false, true, true, true}},
  };
  std::optional<lxtest::ScopedEnvironment> variable;
  for (const auto& [text, enabled] : table) {
    variable.reset();
    variable.emplace("LUXWIRE_LOG_LEVEL", text);
    reloadEnvironment();
    // The cast relies on Level numbering its values 0 to 4 in the column order debug, info,
    // default, error, fault.
    for (int l = 0; l < 5; ++l)
      EXPECT_EQ(h.enabled(static_cast<Level>(l)), enabled[l]) << (text ? text : "unset") << " level " << l;
  }
  // A capture sink gets every level, whatever the stderr level.
  variable.reset();
  variable.emplace("LUXWIRE_LOG_LEVEL", "off");
  reloadEnvironment();
  CaptureSink capture;
  EXPECT_TRUE(h.enabled(Level::Debug));
  h.debug("kept");
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"kept"});
}

TEST_F(LogTest, StderrLineFormat) {
  // Uses a fixed category instead of handle(), because the expected text below spells it out.
  const Handle& h = Handle::get("com.vantor.bluetooth", "StderrLine");
  ::testing::internal::CaptureStderr();
  h.error("### failed %d", 5);
  h.info("filtered out");
  h.ulog(60, "### warning");
  std::string err = ::testing::internal::GetCapturedStderr();
  // regex_match has to consume the whole output, so a stray third line, such as the filtered info
  // line, would fail the test. The numeric line at 60 appears under its mapped level name,
  // "default".
  std::regex line(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z com\\.vantor\\.bluetooth:StderrLine error: ### failed 5\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z com\\.vantor\\.bluetooth:StderrLine default: ### warning\n");
  EXPECT_TRUE(std::regex_match(err, line)) << err;
}

TEST_F(LogTest, SinksInstallAndRestore) {
  std::vector<std::string> got;
  // Any installed sink opens the Debug level, not just a CaptureSink.
  setSink([&got](const Record& r) { got.push_back(r.message); });
  EXPECT_TRUE(handle().enabled(Level::Debug));
  {
    // Captures nest like a stack: each replaces the current sink and puts it back when destroyed.
    // A line reaches only the innermost one, which is why outer never sees "inner" and got sees
    // neither.
    CaptureSink outer;
    {
      CaptureSink inner;
      handle().notice("inner");
      EXPECT_EQ(inner.messages(), std::vector<std::string>{"inner"});
    }
    handle().notice("outer");
    EXPECT_EQ(outer.messages(), std::vector<std::string>{"outer"});
  }
  handle().notice("custom");
  EXPECT_EQ(got, std::vector<std::string>{"custom"});
  setSink(nullptr);
  EXPECT_FALSE(handle().enabled(Level::Debug));
}

// A test waits for a line another thread logs, and counts lines by a part of their text.
TEST_F(LogTest, CaptureWaitsForAndCountsLines) {
  CaptureSink capture;
  // Nothing has logged "late" yet, so the wait runs out after its millisecond and reports false.
  EXPECT_FALSE(capture.waitFor("late", std::chrono::milliseconds(1)));
  std::thread writer([&] {
    handle().notice("early 1");
    handle().notice("early 2");
    handle().notice("late");
  });
  // "late" is written last, so once it is seen both "early" lines are already recorded.
  EXPECT_TRUE(capture.waitFor("late", lxtest::kDeadline));
  writer.join();
  EXPECT_EQ(capture.count("early"), 2u);
  EXPECT_EQ(capture.count("absent"), 0u);
  capture.clear();
  EXPECT_EQ(capture.count("early"), 0u);
}

TEST_F(LogTest, SinkThatLogsDoesNotDeadlock) {
  const Handle& h = handle();
  const Handle& other = Handle::get("com.vantor.test", "SinkThatLogsOther");
  std::vector<std::string> got;
  // Logs once more for every record of `h`, and records everything.
  setSink([&](const Record& r) {
    got.push_back(r.message);
    // The echo goes to another category, which fails this test on the nested call, so the
    // recursion ends after one extra line.
    if (r.category == h.category()) other.notice("echo of %s", r.message);
  });
  h.notice("first");
  EXPECT_EQ(got, (std::vector<std::string>{"first", "echo of first"}));

  // A sink that logs for every record it gets is cut off after a few levels.
  int calls = 0;
  setSink([&](const Record&) {
    // Each call logs again and so re-enters the sink. The library must stop this by itself, and
    // the line past the limit goes to stderr, where "default: again" is looked for.
    ++calls;
    h.notice("again");
  });
  ::testing::internal::CaptureStderr();
  h.notice("start");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Removes the sink before the locals it refers to go out of scope.
  setSink(nullptr);
  EXPECT_GT(calls, 1);
  EXPECT_LT(calls, 10);
  EXPECT_NE(err.find("default: again"), std::string::npos);
}

TEST_F(LogTest, ThrowingSinkDoesNotThrowIntoCaller) {
  // The exception must not leave error(), and the line must not be lost either: it is written to
  // stderr instead.
  setSink([](const Record&) { throw std::runtime_error("sink broke"); });
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(handle().error("kept anyway"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error: kept anyway"), std::string::npos);
}

TEST_F(LogTest, ManyThreadsIntoOneCapture) {
  CaptureSink capture;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const Handle& h = Handle::get("com.vantor.test", "Threads");
      for (int i = 0; i < kLines; ++i) h.ulog(30, "thread %d line %d", t, i);
    });
  for (auto& t : threads) t.join();
  auto messages = capture.messages();
  // 8 threads with 200 lines each must give 1600 records; the set below then shows that no message
  // was doubled or garbled into another.
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> unique(messages.begin(), messages.end());
  EXPECT_EQ(unique.size(), messages.size());
  EXPECT_TRUE(unique.count("thread 7 line 199"));
}

}  // namespace
}  // namespace platform::log
