/*
 * Checks the IpcValue variant through its public interface: typed reads, integer conversion,
 * dictionary order, copying, equality, descriptor ownership and the printed description. The cases
 * are independent of each other and build their own values. Descriptor lifetime is observed from
 * outside the class, by asking the kernel about the number before and after the scopes that hold
 * the value end.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <luxwire/platform/ipc/IpcValue.h>

using namespace platform;

namespace {

// F_GETFD fails on a closed number. The answer is about the number, not the file, so a descriptor
// opened between the close and this call could reuse the number and read as still open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

TEST(IpcValue, TypedReadsMatchOnlyTheirOwnKind) {
  const Uuid u = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  const IpcValue values[] = {
      IpcValue(),
      IpcValue::null(),
      IpcValue::boolean(true),
      IpcValue::int64(-5),
      IpcValue::uint64(5),
      IpcValue::float64(1.5),
      IpcValue::string("x"),
      IpcValue::data("\x01\x02", 2),
      IpcValue::uuid(u),
      IpcValue::makeArray({IpcValue::int64(1)}),
      IpcValue::makeDictionary({{"k", IpcValue::int64(1)}}),
      IpcValue::date(10.0),
      IpcValue::connectionInterrupted(),
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.description());
    using K = IpcValue::Kind;
    EXPECT_EQ(v.asBool().has_value(), v.kind() == K::Bool);
    EXPECT_EQ(v.asInt64().has_value(), v.kind() == K::Int64);
    EXPECT_EQ(v.asUInt64().has_value(), v.kind() == K::UInt64);
    EXPECT_EQ(v.asDouble().has_value(), v.kind() == K::Double);
    EXPECT_EQ(v.asString() != nullptr, v.kind() == K::String);
    EXPECT_EQ(v.asData() != nullptr, v.kind() == K::Data);
    EXPECT_EQ(v.asUuid() != nullptr, v.kind() == K::Uuid);
    EXPECT_EQ(v.asArray() != nullptr, v.kind() == K::Array);
    EXPECT_EQ(v.asDictionary() != nullptr, v.kind() == K::Dictionary);
    EXPECT_EQ(v.asDate().has_value(), v.kind() == K::Date);
    EXPECT_EQ(v.asError().has_value(), v.kind() == K::Error);
    // No entry in the table holds a descriptor, so -1 is the expected answer for every kind here.
    EXPECT_EQ(v.fd(), -1);
    // Lookups on anything but a container give none rather than failing.
    if (v.kind() != K::Dictionary) {
      EXPECT_TRUE(v["k"].isNone());
    }
    if (v.kind() != K::Array) {
      EXPECT_TRUE(v.at(0).isNone());
    }
  }
}

TEST(IpcValue, IntegerWidthReadsConvertOnlyWhenTheValueFits) {
  EXPECT_EQ(IpcValue::uint64(5).integerAsInt64(), 5);
  // UINT64_MAX is above the int64 range, so the read gives nothing instead of wrapping to -1.
  EXPECT_EQ(IpcValue::uint64(UINT64_MAX).integerAsInt64(), std::nullopt);
  EXPECT_EQ(IpcValue::int64(-1).integerAsUInt64(), std::nullopt);
  EXPECT_EQ(IpcValue::int64(7).integerAsUInt64(), 7u);
  // A boolean does not count as an integer, even though true could be read as 1.
  EXPECT_EQ(IpcValue::boolean(true).integerAsInt64(), std::nullopt);
}

TEST(IpcValue, DictionaryKeepsKeysSortedWhateverTheInsertionOrder) {
  auto d = IpcValue::makeDictionary();
  d.set("zeta", IpcValue::int64(1)).set("alpha", IpcValue::int64(2)).set("Mid", IpcValue::int64(3));
  d.set("alpha", IpcValue::int64(4));  // replaces
  std::string order;
  for (const auto& [k, v] : *d.asDictionary()) order += k + ",";
  // Order is by byte value, not alphabetical: 'M' (0x4D) sorts before 'a' (0x61).
  EXPECT_EQ(order, "Mid,alpha,zeta,");
  EXPECT_EQ(d["alpha"].asInt64(), 4);
  EXPECT_EQ(d.count(), 3u);

  // Built from a list: last duplicate wins, none entries are dropped.
  auto e = IpcValue::makeDictionary({{"b", IpcValue::int64(1)}, {"a", IpcValue()}, {"b", IpcValue::int64(2)}});
  // The none entry "a" is dropped and the two "b" entries collapse into one, which leaves a count
  // of 1.
  EXPECT_EQ(e.count(), 1u);
  EXPECT_EQ(e["b"].asInt64(), 2);

  // Ascending keys append; the last key again replaces; a key in between goes to its place.
  d.set("zz", IpcValue::int64(5)).set("zz", IpcValue::int64(6)).set("beta", IpcValue::int64(7));
  order.clear();
  for (const auto& [k, v] : *d.asDictionary()) order += k + ",";
  EXPECT_EQ(order, "Mid,alpha,beta,zeta,zz,");
  EXPECT_EQ(d["zz"].asInt64(), 6);
  d.remove("zz");
  d.remove("beta");

  d.set("zeta", IpcValue());  // none removes
  EXPECT_FALSE(d.contains("zeta"));
  // remove() reports whether the key was there, so the second call for the same key gives false.
  EXPECT_TRUE(d.remove("Mid"));
  EXPECT_FALSE(d.remove("Mid"));
}

TEST(IpcValue, CopiesShareUntilOneIsChanged) {
  auto inner = IpcValue::makeArray({IpcValue::int64(1)});
  auto a = IpcValue::makeDictionary({{"list", inner}, {"n", IpcValue::int64(1)}});
  IpcValue b = a;
  b.set("n", IpcValue::int64(2));
  // The nested array is reachable from inner, a and b. Changing it through b must first give b its
  // own array, so the counts end as 1 for inner, 1 for a and 2 for b.
  b.getMutable("list")->append(IpcValue::int64(2));
  EXPECT_EQ(a["n"].asInt64(), 1);
  EXPECT_EQ(a["list"].count(), 1u);
  EXPECT_EQ(inner.count(), 1u);
  EXPECT_EQ(b["n"].asInt64(), 2);
  EXPECT_EQ(b["list"].count(), 2u);
  EXPECT_FALSE(a == b);

  // set() and append() on a none value make the container; on other kinds do nothing.
  IpcValue none;
  none.set("k", IpcValue::null());
  EXPECT_TRUE(none.isDictionary());
  auto number = IpcValue::int64(3);
  number.set("k", IpcValue::null()).append(IpcValue::null());
  EXPECT_EQ(number, IpcValue::int64(3));
}

TEST(IpcValue, EqualityIsExactAboutKinds) {
  EXPECT_FALSE(IpcValue::int64(1) == IpcValue::uint64(1));
  EXPECT_FALSE(IpcValue::int64(1) == IpcValue::boolean(true));
  EXPECT_FALSE(IpcValue::float64(1.0) == IpcValue::date(1.0));
  // Unlike the built-in double comparison, NaN equals NaN here and 0.0 differs from -0.0.
  // Comparing whole trees after a round trip relies on this.
  EXPECT_TRUE(IpcValue::float64(NAN) == IpcValue::float64(NAN));
  EXPECT_FALSE(IpcValue::float64(0.0) == IpcValue::float64(-0.0));
  EXPECT_FALSE(IpcValue::connectionInterrupted() == IpcValue::connectionInvalid());
}

TEST(IpcValue, DescriptorIsClosedWhenTheLastHolderGoes) {
  int fd = openNull();
  ASSERT_GE(fd, 0);
  {
    IpcValue a = IpcValue::adoptFd(fd);
    {
      // The copy and the dictionary entry report the same number as a, so they share one
      // descriptor. The end of this scope must not close it while a still holds it.
      IpcValue b = a;
      auto d = IpcValue::makeDictionary({{"fd", b}});
      EXPECT_EQ(d["fd"].fd(), fd);
    }
    EXPECT_TRUE(isOpen(fd));
    // The duplicate belongs to the caller, who has to close it; a keeps its own number.
    int dup = a.duplicateFd();
    ASSERT_GE(dup, 0);
    EXPECT_NE(dup, fd);
    ::close(dup);
  }
  EXPECT_FALSE(isOpen(fd));

  int other = openNull();
  {
    auto copy = IpcValue::copyFd(other);
    EXPECT_NE(copy.fd(), other);
    EXPECT_TRUE(isOpen(copy.fd()));
  }
  EXPECT_TRUE(isOpen(other));  // the caller's own descriptor is left alone
  ::close(other);
  // A failed open() returns -1, and adopting that gives a none value instead of a descriptor
  // value.
  EXPECT_TRUE(IpcValue::adoptFd(-1).isNone());
}

TEST(IpcValue, DescriptionShowsKindsAndHidesDescriptorNumbers) {
  int fd = openNull();
  auto d = IpcValue::makeDictionary({
      {"s", IpcValue::int64(-2)},
      {"u", IpcValue::uint64(2)},
      {"t", IpcValue::string("a\"\xff")},
      {"f", IpcValue::adoptFd(fd)},
      {"e", IpcValue::connectionInvalid()},
      {"b", IpcValue::data("\x0a\x1b", 2)},
  });
  EXPECT_EQ(d.description(),
            "{b = <0a1b>; e = <error: connection invalid>; f = <fd>; s = -2; t = \"a\\\"\\xff\"; u = 2u;}");
  // The search includes the closing bracket because a bare small number, such as 2, could also
  // match other parts of the text.
  EXPECT_EQ(d.description().find(std::to_string(fd) + ">"), std::string::npos);

  std::string big(100, '\x11');
  auto long_data = IpcValue::data(big.data(), big.size()).description();
  EXPECT_NE(long_data.find("... 100 bytes>"), std::string::npos);
  // In full, 100 bytes would take 200 hex digits, so a length under 160 shows that the data was
  // cut short.
  EXPECT_LT(long_data.size(), 160u);
}
