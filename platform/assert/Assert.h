#pragma once
// The one assertion handler of the library.
//
// A failed assertion is logged at fault level on the library's main handle
// (platform::log::luxwireLog()). In Log mode (the default) the handler then returns false so the caller's
// documented fallback runs; in Throw mode (tests) it throws AssertionFailure.
//
//   if (!LX_PARAM_ASSERT(peripheral != nullptr)) return;
//       -> "Invalid parameter not satisfying: peripheral != nullptr"
//   if (!LX_ASSERT_MSG(count < 8, "Too many handles: %d", count)) return;
#include <string>

#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/object/Exception.h>

namespace platform {

enum class AssertionMode { Log, Throw };

// Process-wide.
void setAssertionMode(AssertionMode mode);
AssertionMode assertionMode();

// Sets the mode for its lifetime, then restores the previous one.
class ScopedAssertionMode {
 public:
  explicit ScopedAssertionMode(AssertionMode mode);
  ~ScopedAssertionMode();
  ScopedAssertionMode(const ScopedAssertionMode&) = delete;
  ScopedAssertionMode& operator=(const ScopedAssertionMode&) = delete;

 private:
  AssertionMode previous_;
};

// Name "AssertionFailure", reason the assertion's message.
class AssertionFailure : public Exception {
 public:
  AssertionFailure(const std::string& message, const char* file, int line);
  const char* file() const { return file_; }
  int line() const { return line_; }

 private:
  const char* file_;
  int line_;
};

// Logs `message` at fault level; throws AssertionFailure in Throw mode, else returns false.
bool reportAssertion(const std::string& message, const char* file, int line);

namespace assert_detail {
// The message of LX_ASSERT_MSG, with private values redacted unless private logging is on
// (the text goes to the log).
template <class... Args>
std::string message(FormatString<Args...> fmt, Args&&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return vformat(fmt.get(), list, !log::privateLoggingEnabled());
}
}  // namespace assert_detail

}  // namespace platform

// True when the condition holds; otherwise reports "Invalid parameter not satisfying: <cond>"
// (the condition as written) and is false.
#define LX_PARAM_ASSERT(...)                                                                \
  ((__VA_ARGS__) ? true                                                                     \
                 : ::platform::reportAssertion("Invalid parameter not satisfying: " #__VA_ARGS__, \
                                               __FILE__, __LINE__))

// True when the condition holds; otherwise reports the formatted message and is false.
#define LX_ASSERT_MSG(cond, fmt, ...)                                                              \
  ((cond) ? true                                                                                   \
          : ::platform::reportAssertion(::platform::assert_detail::message(fmt __VA_OPT__(, ) __VA_ARGS__), \
                                        __FILE__, __LINE__))
