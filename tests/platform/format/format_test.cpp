#include <luxwire/platform/format/Format.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include <luxwire/platform/object/Error.h>

namespace platform {
namespace {

class Thing : public Object {
 public:
  static Ref<Thing> make(int n) { return Ref<Thing>(new Thing(n)); }
  std::string description() const override { return "<Thing " + std::to_string(n_) + ">"; }

 private:
  explicit Thing(int n) : n_(n) {}
  int n_;
};

enum class Color { Red, Green, Blue };

struct Case {
  int line;
  std::string expected;
  std::string actual;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << "case at line " << c.line;
}

std::string pointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

TEST(Format, Integers) {
  expectCases({
      {__LINE__, "-5 42", format("%d %i", -5, 42)},
      {__LINE__, "4294967295", format("%u", -1)},
      {__LINE__, "ffffffff FF 10", format("%x %X %o", -1, 255, 8)},
      // The modifier names the width the value is taken at, whatever the argument's type.
      {__LINE__, "44", format("%hhu", 300)},
      {__LINE__, "-56", format("%hhd", 200)},
      {__LINE__, "4464 65535", format("%hd %hu", 70000, -1)},
      {__LINE__, "5", format("%d", int64_t{0x100000005})},
      {__LINE__, "-1 18446744073709551615", format("%lld %llu", -1, uint64_t{UINT64_MAX})},
      {__LINE__, "-9223372036854775808", format("%ld", int64_t{INT64_MIN})},
      {__LINE__, "123 -7 8", format("%zu %jd %td", size_t{123}, -7, ptrdiff_t{8})},
      {__LINE__, "4294967296", format("%lu", uint64_t{1} << 32)},
      {__LINE__, "00000000DEADBEEF 00AB 0f", format("%016llX %04X %02x", 0xDEADBEEFu, 0xAB, 15)},
      {__LINE__, "+3 | 3|3    |00003|  007", format("%+d |% d|%-5d|%05d|%5.3d", 3, 3, 3, 3, 7)},
      {__LINE__, "0x1f 017", format("%#x %#o", 31, 15)},
      {__LINE__, "1 0 2 -1", format("%d %d %d %d", true, false, Color::Blue, static_cast<signed char>(-1))},
      {__LINE__, "A A", format("%c %c", 'A', 321)},
  });
}

TEST(Format, Floating) {
  expectCases({
      {__LINE__, "2 3.142 1.500000", format("%.0f %.3f %f", 2.5, 3.14159, 1.5f)},
      {__LINE__, "1e+06 1.500000e+00 2.5E-03", format("%g %e %.1E", 1e6, 1.5, 0.0025)},
      {__LINE__, "0x1p+0 0X1P+1", format("%a %A", 1.0, 2.0)},
      {__LINE__, "[      3.14][2.0     ][+1.0]", format("[%10.2f][%-8.1f][%+.1f]", 3.14159, 2.0, 1.0)},
      {__LINE__, "0.250000 0.5", format("%lf %Lg", 0.25, 0.5)},
      {__LINE__, "inf", format("%f", std::numeric_limits<double>::infinity())},
  });
}

TEST(Format, StringsAndWidth) {
  const char* nullText = nullptr;
  std::string owned = "owned";
  std::string_view view = std::string_view("viewed-and-more").substr(0, 6);
  expectCases({
      {__LINE__, "abc owned viewed", format("%s %s %s", "abc", owned, view)},
      {__LINE__, "(null) (null)", format("%s %s", nullText, nullptr)},
      {__LINE__, "[   ab][ab   ][ab]", format("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef")},
      // '*' width and precision come from arguments; a negative width left-justifies.
      {__LINE__, "[ow   ][abc][  x][x  ]", format("[%-*s][%.*s][%*s][%*s]", 5, owned.substr(0, 2), 3, "abcdef", 3, "x", -3, "x")},
      {__LINE__, "[abc]", format("[%.*s]", -1, "abc")},
      {__LINE__, "100% %", format("100%% %%")},
      {__LINE__, "plain text", format("plain text")},
  });
}

TEST(Format, Pointers) {
  int x = 0;
  auto thing = Thing::make(1);
  expectCases({
      {__LINE__, pointerText(&x), format("%p", &x)},
      {__LINE__, pointerText(thing.get()), format("%p", thing)},
      {__LINE__, "0x0 0x0", format("%p %p", nullptr, static_cast<const int*>(nullptr))},
      {__LINE__, "[      0x0]", format("[%9p]", nullptr)},
  });
}

TEST(Format, Descriptions) {
  auto thing = Thing::make(7);
  const Thing& thingRef = *thing;
  Ref<Thing> noThing;
  const Thing* noThingPtr = nullptr;
  Value nested(Array{Value(1), Value("two words"), Value(Dictionary{{"k", Value(Array{Value(2), Value("x")})}})});
  Uuid uuid = *Uuid::parse("12345678-9abc-def0-1234-56789abcdef0");
  auto error = Error::make("LXErrorDomain", 3);
  expectCases({
      {__LINE__, "<Thing 7> <Thing 7> <Thing 7>", format("%@ %@ %@", thing, thingRef, thing.get())},
      {__LINE__, "(null) (null) (null)", format("%@ %@ %@", noThing, noThingPtr, nullptr)},
      {__LINE__, "12 str <null> (null)", format("%@ %@ %@ %@", Value(12), Value("str"), Value::null(), Value())},
      {__LINE__,
       "(\n    1,\n    \"two words\",\n    {\n        k = (\n            2,\n            x\n        );\n    }\n)",
       format("%@", nested)},
      {__LINE__, "{\n    a = 1;\n}", format("%@", Dictionary{{"a", Value(1)}})},
      {__LINE__, "(\n    1\n)", format("%@", Array{Value(1)})},
      {__LINE__, "<01020304 05>", format("%@", Data{1, 2, 3, 4, 5})},
      {__LINE__, "12345678-9ABC-DEF0-1234-56789ABCDEF0", format("%@", uuid)},
      {__LINE__, "Error Domain=LXErrorDomain Code=3 \"LXErrorDomain error 3\"", format("%@", error)},
      {__LINE__, "text text", format("%@ %@", "text", std::string("text"))},
      {__LINE__, "[<Thing 7>  ][<Thi]", format("[%-11@][%.4@]", thing, thing)},
  });
}

TEST(Format, Privacy) {
  auto thing = Thing::make(3);
  // format() shows every value; formatRedacted() hides only the private ones.
  expectCases({
      {__LINE__, "<Thing 3> open plain", format("%{private}@ %{public}@ %@", thing, "open", "plain")},
      {__LINE__, "<private> open plain", formatRedacted("%{private}@ %{public}@ %@", thing, "open", "plain")},
      {__LINE__, "<private> <private> 5", formatRedacted("%{private}s %{private}d %{public}d", "s", 4, 5)},
      {__LINE__, "<private> 7", formatRedacted("%{public, private}x %{ public }d", 1, 7)},
      // A redacted conversion still consumes its '*' arguments.
      {__LINE__, "<private> 2", formatRedacted("%{private}*.*d %d", 5, 2, 1, 2)},
      {__LINE__, "[   ab]", formatRedacted("[%{public}5s]", "ab")},
  });
}

// The run-time path checks each argument and prints a marker instead of misbehaving.
TEST(Format, RuntimeMarkers) {
  struct RuntimeCase {
    int line;
    const char* fmt;
    std::vector<FormatArg> args;
    const char* expected;
  };
  int x = 0;
  const RuntimeCase cases[] = {
      {__LINE__, "%d", {FormatArg("text")}, "<%d: bad argument>"},
      {__LINE__, "%s|%@|%f", {FormatArg(1), FormatArg(2), FormatArg(3)}, "<%s: bad argument>|<%@: bad argument>|<%f: bad argument>"},
      {__LINE__, "%{public}-5d", {FormatArg(1.5)}, "<%-5d: bad argument>"},
      {__LINE__, "%p", {FormatArg(7)}, "<%p: bad argument>"},
      {__LINE__, "%d %s", {FormatArg(1)}, "1 <%s: missing argument>"},
      {__LINE__, "%*d", {FormatArg(4)}, "<%*d: missing argument>"},
      {__LINE__, "%*d", {FormatArg("w"), FormatArg(4)}, "<%*d: bad argument>"},
      {__LINE__, "%*d", {FormatArg(100000), FormatArg(4)}, "<%*d: bad argument>"},
      {__LINE__, "%d %k %d", {FormatArg(1), FormatArg(2)}, "1 <%k: bad conversion> 2"},
      {__LINE__, "%n %ls %hs", {FormatArg(&x)}, "<%n: bad conversion> <%ls: bad conversion> <%hs: bad conversion>"},
      {__LINE__, "end %", {}, "end <%: bad conversion>"},
      {__LINE__, "%{public", {FormatArg(1)}, "<%{public: bad conversion>"},
      {__LINE__, "%5%", {}, "<%5%: bad conversion>"},
      {__LINE__, "%99999d", {FormatArg(1)}, "<%99999d: bad conversion>"},
      {__LINE__, "%d", {FormatArg(1), FormatArg(2)}, "1"},
  };
  for (const RuntimeCase& c : cases)
    EXPECT_EQ(vformat(c.fmt, c.args, false), c.expected) << "case at line " << c.line;
  // An annotation word not known at run time is treated as private.
  std::vector<FormatArg> secret{FormatArg("secret")};
  EXPECT_EQ(vformat("%{sensitive}s", secret, true), "<private>");
  EXPECT_EQ(vformat("%{sensitive}s", secret, false), "secret");
}

TEST(Format, LongOutputIsWhole) {
  std::string big(1000, 'x');
  EXPECT_EQ(format("%s!", big), big + "!");
  EXPECT_EQ(format("%300d", 1).size(), 300u);
  EXPECT_EQ(format("%.400f", 1.0).size(), 402u);
}

// Functions that take a checked format and pass it on, forwarding or not.
template <class... Args>
std::string forwarded(FormatString<Args...> fmt, Args&&... args) {
  return format(fmt, std::forward<Args>(args)...);
}
template <class... Args>
std::string passedAsLvalues(FormatString<Args...> fmt, Args&&... args) {
  return format(fmt, args...) + "|" + formatRedacted(fmt, args...);
}

TEST(Format, WrappersPassTheFormatOn) {
  const char* name = "dev";
  std::string owned = "o";
  EXPECT_EQ(forwarded("%s %d %@ %s", name, 5, Value(2), std::string("t")), "dev 5 2 t");
  EXPECT_EQ(passedAsLvalues("%{private}s %s", owned, "lit"), "o lit|<private> lit");
}

// The compile-time check behind format(): each fault is classified while compiling.
TEST(Format, CompileTimeCheck) {
  using format_detail::Check;
  using format_detail::checkArguments;
  static_assert(checkArguments<int, const char*, Value, Ref<Thing>>("%d %s %@ %{private}@") == Check::Ok);
  static_assert(checkArguments<int, std::string>("%-*s") == Check::Ok);
  static_assert(checkArguments<>("100%%") == Check::Ok);
  static_assert(checkArguments<const char*>("%d") == Check::ArgumentTypeMismatch);
  static_assert(checkArguments<int>("%@") == Check::ArgumentTypeMismatch);
  static_assert(checkArguments<int>("%f") == Check::ArgumentTypeMismatch);
  static_assert(checkArguments<double>("%d") == Check::ArgumentTypeMismatch);
  static_assert(checkArguments<Value>("%s") == Check::ArgumentTypeMismatch);
  static_assert(checkArguments<int>("%d %d") == Check::MissingArgument);
  static_assert(checkArguments<int>("%*d") == Check::MissingArgument);
  static_assert(checkArguments<int, int>("%d") == Check::TooManyArguments);
  static_assert(checkArguments<int>("%k") == Check::BadConversion);
  static_assert(checkArguments<int>("%5000d") == Check::BadConversion);
  static_assert(checkArguments<>("trailing %") == Check::BadConversion);
  static_assert(checkArguments<const char*>("%ls") == Check::BadConversion);
  static_assert(checkArguments<const char*>("%{privte}s") == Check::UnknownAnnotation);
  static_assert(checkArguments<double, int>("%*d") == Check::StarArgumentNotInteger);
  static_assert(checkArguments<std::vector<int>>("%@") == Check::UnsupportedArgumentType);
  SUCCEED();
}

}  // namespace
}  // namespace platform
