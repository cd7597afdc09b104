#pragma once
// The log: handles by subsystem and category, five levels, numeric levels of the
// session family, a default stderr sink and a capture sink for tests.
//
// The interface below is the one callers rely on:
//   namespace platform::log
//   enum class Level { Debug, Info, Default, Error, Fault };
//   const Handle& Handle::get(std::string_view subsystem, std::string_view category); // made once, stable
//   handle.debug(fmt, args...), .info, .notice (Default level), .error, .fault, .log(Level, fmt, args...)
//   handle.ulog(int numericLevel, fmt, args...)   numeric levels 9..90 against the category threshold
//   bool handle.enabled(Level), handle.numericEnabled(int)
//   void setSink(std::function<void(const Record&)>)   nullptr restores the stderr sink
//   struct Record { std::string subsystem, category; Level level; int numericLevel; std::string message; };
//   class CaptureSink (RAII): installs itself, records(), messages(), contains(text), clear()
//   void setPrivateLogging(bool); bool privateLoggingEnabled();
