#pragma once
// The log: handles by subsystem and category, five levels, the numeric levels of the
// session family, a default stderr sink and a capture sink for tests.
//
// Every line is formatted by platform::format's rules; "%{private}" values print
// "<private>" unless private logging is on. Arguments are formatted only when the line
// will be delivered.
//
// Numeric levels (ulog): 9 chatty, 10 verbose, 15 trace, 30 progress/info, 50 notice,
// 60 warning, 90 error. A numeric line passes when its level >= the handle's numeric
// threshold (default 30) and is then delivered at the Level it maps to:
//   level <= 15 -> Debug, 16..30 -> Info, 31..89 -> Default, >= 90 -> Error.
//
// Delivery: records go to one sink. The default sink writes one line per record to stderr,
//   "<ISO time> <subsystem>:<category> <level>: <message>"   e.g.
//   "2024-05-01T09:30:00.123Z com.vantor.bluetooth:Luxwire error: text"
// dropping records below the stderr level. An installed sink (setSink, CaptureSink) gets
// every record of every level; only the numeric threshold still applies to ulog lines.
//
// Environment (read at first use; reloadEnvironment() reads it again):
//   LUXWIRE_LOG_LEVEL          stderr level: debug | info | default | error | fault | off
//                              (default "default"; unknown text keeps the default)
//   LUXWIRE_LOG_NUMERIC_LEVEL  numeric threshold of every handle without its own (default 30)
//   LUXWIRE_LOG_PRIVATE        "1" shows private values (as setPrivateLogging(true))
//
// Threads: everything here may be called from any thread. Sinks run on the logging thread
// with no lock of the log held; a sink may log itself (nested records are delivered too,
// up to a small depth, past which they go to stderr).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/thread/Guarded.h>

namespace platform::log {

enum class Level { Debug, Info, Default, Error, Fault };

// "debug", "info", "default", "error", "fault".
LX_EXPORT const char* levelName(Level level);
// The Level a numeric level is delivered at (mapping in the header comment).
LX_EXPORT Level levelForNumeric(int numericLevel);

struct LX_EXPORT Record {
  std::string subsystem;
  std::string category;
  Level level = Level::Default;
  int numericLevel = 0;  // 0 when the line was not logged with ulog
  std::string message;
};

using Sink = std::function<void(const Record&)>;

// Installs the sink of every record; nullptr restores the stderr sink.
LX_EXPORT void setSink(Sink sink);

LX_EXPORT void setPrivateLogging(bool enabled);
LX_EXPORT bool privateLoggingEnabled();

// Reads the environment variables again (stderr level, numeric threshold, private switch).
LX_EXPORT void reloadEnvironment();

// Lines logged once per process ask firstTimeFor(key) (true once per key). Tests that
// check such a line call resetFirstTimes() first, so it is logged again in a repeated run.
LX_EXPORT bool firstTimeFor(std::string_view key);
LX_EXPORT void resetFirstTimes();

class LX_EXPORT Handle {
 public:
  // The handle of (subsystem, category), made once; the reference stays valid for the
  // life of the process.
  static const Handle& get(std::string_view subsystem, std::string_view category);

  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Whether a record of `level` would be delivered.
  bool enabled(Level level) const;
  // Whether ulog(numericLevel, ...) would be delivered.
  bool numericEnabled(int numericLevel) const;

  // The numeric threshold: this handle's own once set, else the environment's, else 30.
  int numericThreshold() const;
  void setNumericThreshold(int threshold) const;
  // The handle's own threshold, none when it follows the environment's; clearing it makes
  // the handle follow the environment again.
  std::optional<int> ownNumericThreshold() const;
  void clearNumericThreshold() const;

  template <class... Args>
  void log(Level level, FormatString<Args...> fmt, Args&&... args) const {
    if (!enabled(level)) return;
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    emit(level, 0, fmt.get(), list);
  }
  template <class... Args>
  void debug(FormatString<Args...> fmt, Args&&... args) const {
    log<Args...>(Level::Debug, fmt, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(FormatString<Args...> fmt, Args&&... args) const {
    log<Args...>(Level::Info, fmt, std::forward<Args>(args)...);
  }
  // Default level.
  template <class... Args>
  void notice(FormatString<Args...> fmt, Args&&... args) const {
    log<Args...>(Level::Default, fmt, std::forward<Args>(args)...);
  }
  template <class... Args>
  void error(FormatString<Args...> fmt, Args&&... args) const {
    log<Args...>(Level::Error, fmt, std::forward<Args>(args)...);
  }
  template <class... Args>
  void fault(FormatString<Args...> fmt, Args&&... args) const {
    log<Args...>(Level::Fault, fmt, std::forward<Args>(args)...);
  }
  // A numeric-level line of the session family.
  template <class... Args>
  void ulog(int numericLevel, FormatString<Args...> fmt, Args&&... args) const {
    if (!numericEnabled(numericLevel)) return;
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    emit(levelForNumeric(numericLevel), numericLevel, fmt.get(), list);
  }

 private:
  friend struct Registry;
  Handle(std::string subsystem, std::string category);
  void emit(Level level, int numericLevel, std::string_view fmt, std::span<const FormatArg> args) const;

  static constexpr int kNoThreshold = -2147483647 - 1;
  std::string subsystem_;
  std::string category_;
  mutable std::atomic<int> threshold_{kNoThreshold};
};

// Captures every delivered record while it lives (for tests). Installs itself as the sink
// and restores the previous sink when destroyed; nest them last-in, first-out.
class LX_EXPORT CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  std::vector<std::string> messages() const;
  // Whether any captured message contains `text`; how many do.
  bool contains(std::string_view text) const;
  size_t count(std::string_view text) const;
  // Waits at most `timeout` for a message containing `text`; false when none came.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  struct Store {
    mutable platform::Mutex mutex;
    std::condition_variable added;
    std::vector<Record> records LX_GUARDED_BY(mutex);
    size_t countLocked(std::string_view text) const LX_REQUIRES(mutex);
  };
  std::shared_ptr<Store> store_;
  std::shared_ptr<const Sink> previous_;
};

}  // namespace platform::log
