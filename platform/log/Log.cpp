/*
 * Routes log records from handles to one replaceable sink, or to stderr when none is installed. A
 * handle formats the message into a record, and deliver() passes it to the current sink on the
 * calling thread. Process-wide settings start from environment variables on first use and sit in
 * atomics, so the level checks take no lock. Handles come from a registry that never frees them,
 * while the capture sink swaps itself in on construction and puts the former sink back on
 * destruction.
 */
#include <luxwire/platform/log/Log.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace platform::log {

namespace {

constexpr int kDefaultNumericThreshold = 30;
// One above the highest level, so the "level < threshold" test in writeStderr drops even faults.
constexpr int kLevelOff = static_cast<int>(Level::Fault) + 1;
// Records logged from inside a sink nest at most this deep before going to stderr.
constexpr int kMaxSinkDepth = 4;

struct State {
  Guarded<std::shared_ptr<const Sink>> sink;  // null: the stderr sink
  // Mirrors whether `sink` is set, so that Handle::enabled can test it without touching the
  // guarded pointer.
  std::atomic<bool> customSink{false};
  std::atomic<int> stderrLevel{static_cast<int>(Level::Default)};
  std::atomic<int> numericThreshold{kDefaultNumericThreshold};
  std::atomic<bool> privateLogging{false};
};

// Folds only `a`; `b` must already be lower case, as the names in kNames are. "DEBUG" matches
// "debug", but a capital in `b` would never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

int parseStderrLevel(const char* text) {
  if (!text) return static_cast<int>(Level::Default);
  static constexpr std::pair<const char*, int> kNames[] = {
      {"debug", static_cast<int>(Level::Debug)}, {"info", static_cast<int>(Level::Info)},
      {"default", static_cast<int>(Level::Default)}, {"error", static_cast<int>(Level::Error)},
      {"fault", static_cast<int>(Level::Fault)}, {"off", kLevelOff},
  };
  for (const auto& [name, level] : kNames)
    if (equalsIgnoringCase(text, name)) return level;
  return static_cast<int>(Level::Default);
}

// The whole text must be a number: "45" gives 45, while "45x", "" and an out-of-range value give
// the default of 30.
int parseThreshold(const char* text) {
  if (!text) return kDefaultNumericThreshold;
  std::string_view s(text);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return kDefaultNumericThreshold;
  return value;
}

void readEnvironment(State& s) {
  s.stderrLevel.store(parseStderrLevel(std::getenv("LUXWIRE_LOG_LEVEL")));
  s.numericThreshold.store(parseThreshold(std::getenv("LUXWIRE_LOG_NUMERIC_LEVEL")));
  const char* priv = std::getenv("LUXWIRE_LOG_PRIVATE");
  s.privateLogging.store(priv && std::string_view(priv) == "1");
}

// Never destroyed, so logging from static destructors stays safe.
State& state() {
  static State* s = [] {
    auto* st = new State;
    readEnvironment(*st);
    return st;
  }();
  return *s;
}

// Returns the sink that was installed before, which CaptureSink keeps for its destructor. The flag
// is set inside the same update as the pointer so that the two stay paired.
std::shared_ptr<const Sink> exchangeSink(std::shared_ptr<const Sink> sink) {
  State& s = state();
  return s.sink.update([&](std::shared_ptr<const Sink>& current) {
    s.customSink.store(sink != nullptr);
    return std::exchange(current, std::move(sink));
  });
}

// Applies the stderr level again, because records also get here without passing enabled() on that
// level: as the fallback for a custom sink that threw or nested too deeply.
void writeStderr(const Record& r) {
  if (static_cast<int>(r.level) < state().stderrLevel.load(std::memory_order_relaxed)) return;
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // UTC, to match the "Z" suffix; 7 ms past the second prints as ".007Z".
  gmtime_r(&secs, &tm);
  char stamp[40];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ", static_cast<int>(millis));

  std::string line;
  line.reserve(r.message.size() + r.subsystem.size() + r.category.size() + 48);
  line += stamp;
  line += ' ';
  line += r.subsystem;
  line += ':';
  line += r.category;
  line += ' ';
  line += levelName(r.level);
  line += ": ";
  line += r.message;
  line += '\n';
  // One write per record keeps lines from different threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The depth is counted per thread. If a sink logs from within itself, calls at depths 0 to 3 still
// reach it and the next one, at depth 4, goes to stderr, which ends the recursion.
void deliver(const Record& r) {
  thread_local int depth = 0;
  std::shared_ptr<const Sink> sink;
  if (depth < kMaxSinkDepth) {
    // The local shared_ptr keeps the sink alive through the call, even if another thread replaces
    // it meanwhile.
    sink = state().sink.read();
  }
  if (!sink) {
    writeStderr(r);
    return;
  }
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& v) : d(v) { ++d; }
    ~DepthGuard() { --d; }
  } guard(depth);
  try {
    (*sink)(r);
  } catch (...) {
    // A log call must not throw into its caller; keep the record on stderr.
    writeStderr(r);
  }
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Default: return "default";
    case Level::Error: return "error";
    case Level::Fault: return "fault";
  }
  return "default";
}

// Maps 15 to Debug, 16 to 30 to Info, 31 to 89 to Default and 90 upwards to Error; no number
// yields Fault.
Level levelForNumeric(int numericLevel) {
  if (numericLevel <= 15) return Level::Debug;
  if (numericLevel <= 30) return Level::Info;
  if (numericLevel < 90) return Level::Default;
  return Level::Error;
}

void setSink(Sink sink) {
  exchangeSink(sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr);
}

void setPrivateLogging(bool enabled) { state().privateLogging.store(enabled); }

bool privateLoggingEnabled() { return state().privateLogging.load(std::memory_order_relaxed); }

void reloadEnvironment() { readEnvironment(state()); }

namespace {
Guarded<std::set<std::string, std::less<>>>& firstTimes() {
  static Guarded<std::set<std::string, std::less<>>> keys;
  return keys;
}
}  // namespace

// True for the first caller with a given key and false afterwards, until resetFirstTimes() forgets
// all keys. Test and insertion are one update, so of several threads racing on a key only one gets
// true.
bool firstTimeFor(std::string_view key) {
  return firstTimes().update([key](auto& keys) { return keys.emplace(key).second; });
}

void resetFirstTimes() {
  firstTimes().update([](auto& keys) { keys.clear(); });
}

// Handles live for the life of the process, so references to them stay valid.
struct Registry {
  // Compares pairs of strings and pairs of views alike, so finding an existing handle builds no
  // temporary strings.
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, std::string_view>(a.first, a.second) <
             std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
  };
  Mutex mutex;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Handle>, KeyLess> handles LX_GUARDED_BY(mutex);

  static Registry& instance() {
    static Registry* r = new Registry;
    return *r;
  }

  const Handle& get(std::string_view subsystem, std::string_view category) {
    MutexLock lock(mutex);
    auto key = std::pair<std::string_view, std::string_view>(subsystem, category);
    auto it = handles.find(key);
    // Lookup and insertion share one lock hold, so two threads asking for the same new pair get
    // the same handle. The map owns it through a pointer, and entries are never erased.
    if (it == handles.end()) {
      std::unique_ptr<Handle> h(new Handle(std::string(subsystem), std::string(category)));
      it = handles.emplace(std::pair(std::string(subsystem), std::string(category)), std::move(h)).first;
    }
    return *it->second;
  }
};

const Handle& Handle::get(std::string_view subsystem, std::string_view category) {
  return Registry::instance().get(subsystem, category);
}

Handle::Handle(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// A custom sink receives every level; the stderr level counts only while none is installed.
bool Handle::enabled(Level level) const {
  const State& s = state();
  return s.customSink.load(std::memory_order_relaxed) ||
         static_cast<int>(level) >= s.stderrLevel.load(std::memory_order_relaxed);
}

// The handle's own threshold wins over the process-wide one. kNoThreshold marks "not set", so
// storing that value through setNumericThreshold equals clearing it.
int Handle::numericThreshold() const {
  int own = threshold_.load(std::memory_order_relaxed);
  return own != kNoThreshold ? own : state().numericThreshold.load(std::memory_order_relaxed);
}

void Handle::setNumericThreshold(int threshold) const {
  threshold_.store(threshold, std::memory_order_relaxed);
}

std::optional<int> Handle::ownNumericThreshold() const {
  int own = threshold_.load(std::memory_order_relaxed);
  return own != kNoThreshold ? std::optional<int>(own) : std::nullopt;
}

void Handle::clearNumericThreshold() const { threshold_.store(kNoThreshold, std::memory_order_relaxed); }

// Both tests must pass. With the defaults (threshold 30, stderr level Default), 30 meets the
// threshold but maps to Info and is dropped, whereas 31 maps to Default and is written.
bool Handle::numericEnabled(int numericLevel) const {
  return numericLevel >= numericThreshold() && enabled(levelForNumeric(numericLevel));
}

// Checks no level itself, so a custom sink gets whatever arrives here. Private arguments are
// handled at formatting time: changing the setting later does not alter messages already captured.
void Handle::emit(Level level, int numericLevel, std::string_view fmt, std::span<const FormatArg> args) const {
  Record r{subsystem_, category_, level, numericLevel, vformat(fmt, args, !privateLoggingEnabled())};
  deliver(r);
}

CaptureSink::CaptureSink() : store_(std::make_shared<Store>()) {
  // The sink holds the store, not this object: a record in flight on another thread
  // while the capture ends lands in the store, never in freed memory.
  std::shared_ptr<Store> store = store_;
  previous_ = exchangeSink(std::make_shared<const Sink>([store](const Record& r) {
    platform::MutexLock lock(store->mutex);
    store->records.push_back(r);
    store->added.notify_all();
  }));
}

// Restores whatever was installed at construction, so nested captures must end in reverse order.
// Ending the outer one first would drop the inner sink, and the inner one would then reinstall the
// outer's.
CaptureSink::~CaptureSink() { exchangeSink(std::move(previous_)); }

std::vector<Record> CaptureSink::records() const {
  platform::MutexLock lock(store_->mutex);
  return store_->records;
}

std::vector<std::string> CaptureSink::messages() const {
  platform::MutexLock lock(store_->mutex);
  std::vector<std::string> out;
  out.reserve(store_->records.size());
  for (const Record& r : store_->records) out.push_back(r.message);
  return out;
}

// The caller must hold the store's mutex. Counts matching records, not occurrences: a message
// holding the text twice adds one.
size_t CaptureSink::Store::countLocked(std::string_view text) const {
  size_t n = 0;
  for (const Record& r : records)
    if (r.message.find(text) != std::string::npos) ++n;
  return n;
}

bool CaptureSink::contains(std::string_view text) const { return count(text) > 0; }

size_t CaptureSink::count(std::string_view text) const {
  platform::MutexLock lock(store_->mutex);
  return store_->countLocked(text);
}

bool CaptureSink::waitFor(std::string_view text, std::chrono::milliseconds timeout) const {
  platform::UniqueLock lock(store_->mutex);
  // The predicate runs with the lock held, so it uses countLocked; count() would lock the same
  // mutex again. Records captured before the call count as well.
  return platform::waitFor(store_->added, lock, timeout, [&]() LX_NO_THREAD_SAFETY_ANALYSIS {
    return store_->countLocked(text) > 0;
  });
}

void CaptureSink::clear() {
  std::vector<Record> old;
  {
    platform::MutexLock lock(store_->mutex);
    // Swapping under the lock leaves the old records to be freed after it is released, so logging
    // threads wait less.
    old.swap(store_->records);
  }
}

}  // namespace platform::log
