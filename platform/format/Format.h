#pragma once
// printf-style formatting for every log line, description and error message.
//
// Conversions: %@ (description of a Value or an object), %{public}@ / %{private}@
// (and the same privacy annotations on other conversions), d i u x X o with the
// hh h l ll z j t modifiers, c, s (C string or std::string / string_view), p, f F e E g G a A,
// %% ; flags - + space # 0, width and precision (also '*').
// Format strings are fixed literals; caller text is never used as a format.
// An argument of the wrong type for its conversion, or a missing one, prints a
// visible marker such as "<%d: bad argument>" instead of undefined behaviour.
//
// The interface below is the one callers rely on:
//   std::string platform::format(const char* fmt, args...)     privacy annotations ignored
//   std::string platform::formatRedacted(const char* fmt, args...)  %{private} values print "<private>"
//   platform::FormatArg                                         one type-erased argument
//   std::string platform::vformat(std::string_view fmt, std::span<const FormatArg>, bool redact)
