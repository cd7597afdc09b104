/*
 * Checks the basic object types: number kinds, range-checked reads, equality and text of Value,
 * the text form of Uuid, content equality of Error, and identity and change observation of Object.
 * The observation tests use a small class whose setter announces its change, so the handler runs
 * inside the setter call. An observation and its object may end in either order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>

using namespace platform;

namespace {

// A minimal observable object: its setter makes the change inside announceChange(), which lets
// observers run both before and after it.
class Thing : public Object {
 public:
  static Ref<Thing> make() { return Ref<Thing>(new Thing()); }
  int level() const { return level_; }
  void setLevel(int v) {
    // The assignment is passed as a callback so that the prior notice goes out while level_ still
    // holds the old value, and the later one once it holds the new.
    announceChange("level", [&] { level_ = v; });
  }

 private:
  int level_ = 0;
};

}  // namespace

TEST(Value, NumberKindsAreKept) {
  struct Case {
    Value v;
    Value::NumberKind kind;
  };
  // The kind follows the C++ type and not the magnitude: a small uint16_t stays Unsigned, and bool
  // is a kind of its own instead of a 0 or 1 integer.
  const Case cases[] = {
      {Value(true), Value::NumberKind::Bool},
      {Value(int8_t{-3}), Value::NumberKind::Signed},
      {Value(uint16_t{7}), Value::NumberKind::Unsigned},
      {Value(uint64_t{1} << 63), Value::NumberKind::Unsigned},
      {Value(2.5), Value::NumberKind::Floating},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.numberKind(), c.kind) << c.v.description();
}

TEST(Value, IntegerReadsCheckTheRange) {
  // A value that does not fit gives none and is never truncated: 300 would otherwise wrap to 44 in
  // a uint8_t.
  EXPECT_EQ(Value(300).asInteger<uint8_t>(), std::nullopt);
  EXPECT_EQ(Value(255).asInteger<uint8_t>(), uint8_t{255});
  EXPECT_EQ(Value(-1).asUInt64(), std::nullopt);
  // 1 << 63 is one more than the largest int64_t.
  EXPECT_EQ(Value(uint64_t{1} << 63).asInt64(), std::nullopt);
  EXPECT_EQ(Value(2.5).asInt64(), std::nullopt);
  // A floating value is readable as an integer only when it is whole, so 4.0 gives 4 while 2.5
  // gives none.
  EXPECT_EQ(Value(4.0).asInt64(), int64_t{4});
  EXPECT_EQ(Value(true).asInt64(), int64_t{1});
  EXPECT_EQ(Value("5").asInt64(), std::nullopt);
}

TEST(Value, EqualityAcrossNumberKindsAndContainers) {
  EXPECT_EQ(Value(1), Value(uint8_t{1}));
  EXPECT_EQ(Value(1), Value(1.0));
  // Both have the same 64 bits, so comparing raw storage would wrongly call them equal.
  EXPECT_NE(Value(-1), Value(uint64_t{~0ull}));
  // An absent value and an explicit null are two different things.
  EXPECT_NE(Value(), Value::null());
  Value a = Value::Dictionary{{"k", Value::Array{1, "x", Data{1, 2}}}};
  Value b = Value::Dictionary{{"k", Value::Array{1, "x", Data{1, 2}}}};
  EXPECT_EQ(a, b);
  // Equal values must hash alike, even when they are separately built containers.
  EXPECT_EQ(a.hash(), b.hash());
}

TEST(Value, DescriptionOfNestedContainers) {
  Value v = Value::Dictionary{{"a", 1}, {"b", Value::Array{"x y", Data{0xAB, 0x01}}}, {"c", Value::null()}};
  // Nesting adds four spaces per level; text with a space is quoted, and data is shown as
  // lower-case hex in angle brackets.
  EXPECT_EQ(v.description(),
            "{\n    a = 1;\n    b = (\n        \"x y\",\n        <ab01>\n    );\n    c = <null>;\n}");
  EXPECT_EQ(Value().description(), "(null)");
}

TEST(Uuid, ParseAndText) {
  auto u = Uuid::parse("0000180d-0000-1000-8000-00805f9b34fb");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->string(), "0000180D-0000-1000-8000-00805F9B34FB");
  // In turn: empty, one digit short, a digit where a hyphen belongs, a non-hex letter, and one
  // character too many.
  for (const char* bad : {"", "0000180d-0000-1000-8000-00805f9b34f", "0000180d00000-1000-8000-00805f9b34fb",
                          "0000180g-0000-1000-8000-00805f9b34fb", "0000180d-0000-1000-8000-00805f9b34fb0"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  EXPECT_NE(Uuid::random(), Uuid::random());
}

TEST(Object, CopyOfAnIdentityObjectIsItself) {
  auto t = Thing::make();
  EXPECT_EQ(t->copy().get(), t.get());
  EXPECT_NE(t->description().find("<Thing: 0x"), std::string::npos);
}

TEST(Observation, WillAndDidInOrderAndCancel) {
  auto t = Thing::make();
  std::vector<std::string> seen;
  auto prior = t->observe("level", [&](const ChangeNotice& n) {
    // Reads the level inside the handler, which shows when it runs: 0 in the prior notice and 3 in
    // the later one.
    seen.push_back(std::string(n.prior ? "will " : "did ") + std::to_string(static_cast<Thing*>(n.object)->level()));
  }, Object::kObservePrior);
  // Observes another key, so the level changes must never reach it.
  auto other = t->observe("other", [&](const ChangeNotice&) { seen.push_back("other"); });
  t->setLevel(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"will 0", "did 3"}));
  prior.cancel();
  t->setLevel(4);
  // Still two entries: after cancel() neither the prior nor the later notice arrives.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(Observation, OutlivingTheObjectIsSafe) {
  Observation o;
  auto calls = std::make_shared<int>(0);
  std::weak_ptr<int> handlerCaptures = calls;
  {
    auto t = Thing::make();
    // The handler holds its own copy of the shared pointer, so the counter lives on as long as the
    // handler does.
    o = t->observe("level", [calls](const ChangeNotice& n) { *calls += n.prior ? 0 : 1; });
    t->setLevel(1);
    EXPECT_EQ(*calls, 1);
    // Drops the test's reference, leaving the handler's copy as the only owner. The weak pointer
    // can then tell when the handler is destroyed.
    calls.reset();
  }
  // The object took its handler with it; cancelling afterwards only ends the observation.
  EXPECT_TRUE(handlerCaptures.expired());
  ASSERT_TRUE(o);
  // The object is already gone, so cancel() must not reach into it.
  o.cancel();
  EXPECT_FALSE(o);
}

TEST(Error, ContentEquality) {
  auto a = Error::make("D", 5, {{"k", "v"}});
  auto b = Error::make("D", 5, {{"k", "v"}});
  // Two separately made errors are equal by their content, not by identity.
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_FALSE(a->isEqual(*Error::make("D", 6)));
  EXPECT_EQ(Error::make("D", 5, {{kErrorLocalizedDescriptionKey, "boom"}})->localizedDescription(), "boom");
}
