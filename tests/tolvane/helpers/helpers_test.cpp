// Hardware-address text, random bytes, the internal-build check, log categories, timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/queue/Timer.h>
#include "tests/support/Environment.h"
#include "tolvane/Helpers.h"
#include <luxwire/tolvane/LogCategory.h>
#include "tolvane/TimerHelpers.h"

namespace {

using namespace std::chrono_literals;

// The accepted separators are a colon and a hyphen, one kind per text, with two hex digits of
// either case in each pair. The row with a single digit has three at its end, so its total length
// is right and a length check alone would pass it. A leading plus sign is refused although the
// strtol family would accept it.
TEST(HardwareAddress, StrictParsing) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"00:1A:7D:DA:71:13", true},
      {"00-1a-7d-da-71-13", true},
      {"aB:cD:eF:01:23:45", true},
      {"00:1A:7D:DA:71", false},        // five pairs
      {"00:1A:7D:DA:71:13:22", false},  // seven pairs
      {"00:1A:7D-DA:71:13", false},     // two separator kinds
      {"001A7DDA7113", false},          // no separators
      {"00.1A.7D.DA.71.13", false},     // another separator
      {"0:1A:7D:DA:71:135", false},     // a single digit
      {"00:1A:7D:DA:71:1G", false},     // not hex
      {" 00:1A:7D:DA:71:13", false},
      {"00:1A:7D:DA:71:13 ", false},
      {"+0:1A:7D:DA:71:13", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = tolvane::hardwareAddressFromString(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok);
    uint8_t raw[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(tolvane::hardwareAddressFromCString(c.text, raw), c.ok);
    if (!c.ok) {
      EXPECT_EQ(raw[0], 9) << "a failed parse leaves the buffer alone";
    }
  }
  // Null text must be refused before the buffer is touched, as that is null too.
  EXPECT_FALSE(tolvane::hardwareAddressFromCString(nullptr, nullptr));

  auto a = tolvane::hardwareAddressFromString("00-1a-7d-da-71-13");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (tolvane::HardwareAddress{0x00, 0x1a, 0x7d, 0xda, 0x71, 0x13}));
  // The output has one form, upper-case hex with colons, although this input used hyphens and
  // lower case.
  EXPECT_EQ(tolvane::hardwareAddressToString(*a), "00:1A:7D:DA:71:13");
  // Needs room for 17 characters and the terminating zero.
  char buf[tolvane::kHardwareAddressTextSize];
  EXPECT_STREQ(tolvane::hardwareAddressToCString(a->data(), buf), "00:1A:7D:DA:71:13");
  EXPECT_EQ(tolvane::hardwareAddressFromString(tolvane::hardwareAddressToString(*a)), a);
}

TEST(RandomBytes, FillsFromTheOs) {
  auto a = tolvane::randomData(32), b = tolvane::randomData(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two random fills of 32 bytes match by chance with probability 2^-256, so equal results would
  // mean that the bytes are not random.
  EXPECT_NE(*a, *b);
  // Asking for no bytes is a success, so the optional must hold a value.
  EXPECT_TRUE(tolvane::randomData(0).has_value());
}

TEST(InternalBuild, OverridableAndRestored) {
  // Whatever the machine's environment says (LUXWIRE_INTERNAL_BUILD) comes back afterwards.
  const bool fromEnvironment = tolvane::isInternalBuild();
  {
    tolvane::ScopedInternalBuild internal(true);
    EXPECT_TRUE(tolvane::isInternalBuild());
    {
      // An override puts back the value it replaced, so leaving this scope gives true again and
      // not the environment's value.
      tolvane::ScopedInternalBuild external(false);
      EXPECT_FALSE(tolvane::isInternalBuild());
    }
    EXPECT_TRUE(tolvane::isInternalBuild());
  }
  EXPECT_EQ(tolvane::isInternalBuild(), fromEnvironment);
}

TEST(LogCategories, SessionFamilyAndLabelledCopies) {
  const auto& discovery = tolvane::logCategory(tolvane::kLogCategoryDiscovery);
  EXPECT_EQ(discovery.subsystem(), "com.vantor.bluetooth");
  EXPECT_EQ(discovery.category(), "LXDiscovery");
  // Compares addresses: the same name must give the same object, not an equal copy.
  EXPECT_EQ(&discovery, &tolvane::logCategory("LXDiscovery"));

  // Set before the labelled category is made, since that one is expected to take over this
  // threshold.
  lxtest::ScopedNumericThreshold trace(discovery, tolvane::kLogLevelTrace);
  const auto& labelled = tolvane::logCategoryWithLabel(discovery, "scan");
  EXPECT_EQ(labelled.category(), "LXDiscovery-scan");
  EXPECT_EQ(labelled.numericThreshold(), tolvane::kLogLevelTrace);
  EXPECT_EQ(&tolvane::logCategoryWithLabel(discovery, ""), &discovery);

  platform::log::CaptureSink capture;
  // At the Trace threshold the chatty line is dropped and the error passes, so a single record
  // remains.
  labelled.ulog(tolvane::kLogLevelChatty, "dropped %d", 1);
  labelled.ulog(tolvane::kLogLevelError, "### kept %d", 2);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "LXDiscovery-scan");
  EXPECT_EQ(records[0].message, "### kept 2");
  EXPECT_EQ(records[0].numericLevel, 90);
}

TEST(Timers, OneShotFiresOnceOnItsQueue) {
  auto queue = platform::Queue::makeSerial("tolvane.timer.test");
  platform::Semaphore fired;
  std::atomic<int> count{0};
  std::atomic<bool> onQueue{false};
  auto timer = tolvane::startOneShotTimer(queue, 0.01, 1.0, [&] {
    onQueue = queue->isCurrent();
    ++count;
    // Signalled last, so that onQueue and count are set by the time the test wakes.
    fired.signal();
  });
  ASSERT_TRUE(fired.waitFor(10s)) << "the timer did not fire";
  EXPECT_TRUE(onQueue);
  // A repeating timer on the same queue fires again; once it has, the one-shot count still
  // stands at one, as the queue runs both in order.
  platform::Semaphore ticks;
  auto repeating = platform::Timer::make(queue);
  repeating->setHandler([&] { ticks.signal(); });
  tolvane::setTimer(*repeating, 0, 0.005, 0);
  repeating->resume();
  ASSERT_TRUE(ticks.waitFor(10s));
  ASSERT_TRUE(ticks.waitFor(10s)) << "the repeating timer did not fire twice";
  repeating->cancel();
  timer->cancel();
  // On a serial queue an empty sync returns after the blocks queued before it, so a handler
  // already under way has finished before count is read and the captured locals go out of scope.
  queue->sync([] {});
  EXPECT_EQ(count, 1);
}

}  // namespace
