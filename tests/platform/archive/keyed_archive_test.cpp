// Keyed archives: round trips of every kind of value and of archivable objects, the allow-list,
// the registry, and refusal of hostile bytes (truncated, malformed, deep, huge counts).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <luxwire/platform/archive/Archivable.h>
#include <luxwire/platform/archive/ArchiveConstants.h>
#include "platform/archive/ArchiveRegistry.h"
#include "platform/archive/ArchiveWire.h"
#include <luxwire/platform/archive/KeyedArchiver.h>
#include <luxwire/platform/archive/KeyedUnarchiver.h>
#include <luxwire/platform/object/Date.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Value.h>

using namespace platform;
using Json = nlohmann::json;

namespace {

// Serves both as the allow-list of the round trips and as the list of names the registry must
// refuse. A new built-in kind belongs here too, or the tests that use this list will not cover it.
constexpr std::string_view kEveryBuiltIn[] = {kArchiveClassNull,       kArchiveClassNumber, kArchiveClassString,
                                              kArchiveClassData,       kArchiveClassUuid,   kArchiveClassArray,
                                              kArchiveClassDictionary, kArchiveClassError,  kArchiveClassDate};

// A tree node: a label and an optional child, archived under its own keys.
class TestNode : public Object, public Archivable {
 public:
  // The constructor is private, which std::make_shared could not reach, so the node is created
  // with new inside the class and wrapped at once.
  static Ref<TestNode> make(std::string label, Ref<TestNode> child = nullptr) {
    auto n = Ref<TestNode>(new TestNode);
    n->label_ = std::move(label);
    n->child_ = std::move(child);
    return n;
  }
  std::string className() const override { return "TestNode"; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encode("label", Value(label_));
    // A leaf writes no child key at all. On reading, an absent key gives nil without an error, so
    // the child becomes null again.
    if (child_) coder.encode("child", Value(child_));
  }
  static bool supportsSecureCoding() { return true; }
  // Its own allow-lists: a string label and a child node. No label: no node.
  static Ref<TestNode> initWithCoder(KeyedUnarchiver& coder) {
    Value label = coder.decode("label", {kArchiveClassString});
    Value child = coder.decode("child", {"TestNode"});
    // A refused child also reads as nil, just like a missing one. Without the check of the coder's
    // error, a tree that lost a branch that way would be returned as if it were a leaf.
    if (!label.string() || coder.error()) return nullptr;
    return make(*label.string(), child.object<TestNode>());
  }
  bool isEqual(const Object& other) const override {
    auto o = dynamic_cast<const TestNode*>(&other);
    // Compares labels and then children, down the whole chain, so one comparison of two roots
    // covers each level of the trees.
    return o && o->label_ == label_ && platform::isEqual(o->child_, child_);
  }
  const Ref<TestNode>& child() const { return child_; }

 private:
  TestNode() = default;
  std::string label_;
  Ref<TestNode> child_;
};

// Archives itself inside itself: a cycle the archiver must stop.
class TestLoop : public Object, public Archivable {
 public:
  std::string className() const override { return "TestLoop"; }
  // Each call opens one more level that holds the same object, so this ends only when the
  // archiver's depth limit refuses the next level.
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encode("self", Value(me())); }
  static bool supportsSecureCoding() { return true; }
  static Ref<TestLoop> initWithCoder(KeyedUnarchiver&) { return std::make_shared<TestLoop>(); }
  // The object is const here, but a Value takes a Ref to a non-const Object, hence the cast. It
  // works only on an instance that a shared pointer already owns, as shared_from_this requires.
  Ref<Object> me() const { return std::const_pointer_cast<Object>(shared_from_this()); }
};

// Registered, but not for secure coding.
class TestInsecure : public Object, public Archivable {
 public:
  std::string className() const override { return "TestInsecure"; }
  void encodeWithCoder(KeyedArchiver&) const override {}
  // The registry keeps this answer with the class. The name can be found there, yet the archiver
  // refuses to write the object and the unarchiver refuses to read it.
  static bool supportsSecureCoding() { return false; }
  static Ref<TestInsecure> initWithCoder(KeyedUnarchiver&) { return std::make_shared<TestInsecure>(); }
};

// Archivable, but never registered.
class TestUnregistered : public Object, public Archivable {
 public:
  std::string className() const override { return "TestUnregistered"; }
  void encodeWithCoder(KeyedArchiver&) const override {}
};

// Not archivable at all.
class TestPlain : public Object {
 public:
  std::string className() const override { return "TestPlain"; }
};

// Runs while static objects are initialised, so the classes are known before the first test
// starts. Nothing reads the result. The chain stops at the first registration that fails, and the
// classes after it would then be missing.
[[maybe_unused]] const bool kRegistered = registerArchivableClass<TestNode>("TestNode") &&
                         registerArchivableClass<TestLoop>("TestLoop") &&
                         registerArchivableClass<TestInsecure>("TestInsecure");

KeyedUnarchiver::AllowedClasses everyBuiltIn() { return kEveryBuiltIn; }

// A failure is reported here but does not end the test. The caller gets empty bytes, which the
// unarchiver refuses as corrupt, so what depends on them fails too.
Data archiveOrFail(const Value& root, ArchiveLimits limits = {}) {
  Ref<Error> error;
  auto bytes = KeyedArchiver::archive(root, &error, limits);
  EXPECT_TRUE(bytes) << (error ? error->description() : "no error");
  return bytes ? *bytes : Data{};
}

// No error counts as 0, which is why the tests compare with 0 for success. A real error must also
// carry the archive's own domain.
int64_t codeOf(const Ref<Error>& e) {
  if (!e) return 0;
  EXPECT_EQ(e->domain(), kArchiveErrorDomain);
  return e->code();
}

// Decodes the root of `bytes` with every built-in kind and TestNode allowed; returns the error code.
int64_t decodeCode(const Data& bytes, ArchiveLimits limits = {}) {
  std::vector<std::string_view> allowed(std::begin(kEveryBuiltIn), std::end(kEveryBuiltIn));
  allowed.push_back("TestNode");
  Ref<Error> error;
  Value v = KeyedUnarchiver::unarchive(bytes, allowed, &error, limits);
  // Exactly one of the two must come back. A root object whose decoder returns nothing gives
  // neither a value nor an error, so such a case has to call unarchive directly instead of using
  // this helper.
  EXPECT_EQ(v.isNil(), error != nullptr) << "a value or an error";
  return codeOf(error);
}

// An archive in the byte form whose top container holds `root` under "root", as written by hand.
Data handMade(const Json& root) {
  Json archive = {{"$format", "keyed-archive"}, {"$version", 1}, {"$top", {{"root", root}}}};
  // The JSON library keeps object keys sorted, so the entries come out as $format, $top, $version,
  // the same order as in the byte frame written by hand further down.
  return Json::to_cbor(archive);
}

// An array with a kind code and nothing after it. In the hand-made roots, code 1 is an array, 2 a
// dictionary, 3 a number marked as signed, 4 a UUID, 5 an error, 6 an object and 7 a date, each
// followed by its contents.
Json kind(uint64_t code) { return Json::array({code}); }

// Wraps the number once per round: 0 levels give 1, 2 levels give [[1]].
Value nestedArrays(int levels) {
  Value v = Value(1u);
  for (int i = 0; i < levels; ++i) v = Value(Value::Array{v});
  return v;
}

}  // namespace

// ---- Round trips ----

TEST(KeyedArchive, EveryKindRoundTripsWithItsNumberKind) {
  const Uuid uuid = *Uuid::parse("6F1A2B3C-4D5E-4F60-8172-8394A5B6C7D8");
  const std::vector<std::pair<const char*, Value>> cases = {
      {"null", Value::null()},
      {"false", Value(false)},
      {"true", Value(true)},
      {"signed zero", Value::fromSigned(0)},
      {"signed positive", Value::fromSigned(31)},
      {"signed max", Value::fromSigned(std::numeric_limits<int64_t>::max())},
      {"signed negative", Value::fromSigned(-61)},
      {"signed min", Value::fromSigned(std::numeric_limits<int64_t>::min())},
      {"unsigned zero", Value::fromUnsigned(0)},
      {"unsigned max", Value::fromUnsigned(std::numeric_limits<uint64_t>::max())},
      {"double", Value(0.1)},
      {"double negative zero", Value(-0.0)},
      {"double infinity", Value(-std::numeric_limits<double>::infinity())},
      {"double tiny", Value(std::numeric_limits<double>::denorm_min())},
      {"string", Value("Living room speaker")},
      {"string empty", Value("")},
      {"string with NUL and UTF-8", Value(std::string("a\0b \xC3\xA9", 6))},
      {"data", Value(Data{0x00, 0xFF, 0x10})},
      {"data empty", Value(Data{})},
      {"uuid", Value(uuid)},
      {"array empty", Value(Value::Array{})},
      {"dictionary empty", Value(Value::Dictionary{})},
      {"array mixed",
       Value(Value::Array{Value(1u), Value::fromSigned(1), Value("x"), Value(Value::Array{Value(true)})})},
      {"dictionary nested",
       Value(Value::Dictionary{{"", Value(Data{1})}, {"k", Value(Value::Dictionary{{"u", Value(uuid)}})}})},
      {"error", Value(Error::make("dom", -6705, {{kErrorLocalizedDescriptionKey, Value("bad")},
                                                 {"NSUnderlyingError", Value(Error::make("inner", 7))}}))},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    Ref<Error> error;
    Value back = KeyedUnarchiver::unarchive(archiveOrFail(value), everyBuiltIn(), &error);
    ASSERT_FALSE(error) << error->description();
    EXPECT_EQ(back, value);
    // Checked besides equality, so that a signed zero that comes back as unsigned, or true that
    // comes back as a number, fails here whatever the comparison of values makes of it.
    EXPECT_EQ(back.kind(), value.kind());
    EXPECT_EQ(back.numberKind(), value.numberKind());
    if (value.numberKind() == Value::NumberKind::Floating) {
      // Negative zero equals zero, so equality alone would not notice a lost sign.
      EXPECT_EQ(std::signbit(*back.asDouble()), std::signbit(*value.asDouble()));
    }
  }
}

// Dates: their seconds (fractions, before 1970) unchanged, their own allow-list name, and a
// date kind whose value is no finite float refused as corrupt.
TEST(KeyedArchive, DatesRoundTripAndAreChecked) {
  // The epoch itself, a present-day time with a fraction, half a second more than a day before
  // 1970, and a fraction far below a millisecond.
  for (double seconds : {0.0, 1798558676.25, -86400.5, 1e-9}) {
    SCOPED_TRACE(seconds);
    Value date(Date::withSecondsSince1970(seconds));
    // The date sits in an array inside a dictionary, so it is read through two containers and the
    // allow-list has to hold at each level.
    Value nested(Value::Dictionary{{"when", Value(Value::Array{date})}});
    Ref<Error> error;
    Value back = KeyedUnarchiver::unarchive(archiveOrFail(nested), everyBuiltIn(), &error);
    ASSERT_FALSE(error) << error->description();
    auto got = back["when"].at(0).object<Date>();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->secondsSince1970(), seconds);
    EXPECT_EQ(back, nested);
  }
  // 1798558676 seconds are 20816 whole days and 56276 seconds, which is 15:37:56; the remaining
  // .25 is printed as milliseconds.
  EXPECT_EQ(Date::withSecondsSince1970(1798558676.25)->description(), "2026-12-29 15:37:56.250 +0000");
  // Seconds that are not finite give no Date at all, which matches the refusal of such values on
  // reading below.
  EXPECT_FALSE(Date::withSecondsSince1970(std::nan("")));
  EXPECT_FALSE(Date::withSecondsSince1970(std::numeric_limits<double>::infinity()));

  // Refused where the list does not name it, nested too; a class may not take its name.
  Ref<Error> error;
  // The list used here names the array but not the date inside it, and the error has to name the
  // date.
  Value inArray(Value::Array{Value(Date::now())});
  EXPECT_TRUE(KeyedUnarchiver::unarchive(archiveOrFail(inArray), {kArchiveClassArray}, &error).isNil());
  ASSERT_EQ(codeOf(error), kArchiveErrorClassNotAllowed);
  EXPECT_NE(error->localizedDescription().find("\"Date\""), std::string::npos) << error->localizedDescription();
  EXPECT_TRUE(isBuiltInArchiveClass(kArchiveClassDate));

  // Seconds must be stored as a float even when they are whole: [7, 12] is refused, where [7,
  // 12.0] has the right form.
  const std::vector<std::pair<const char*, Json>> malformed = {
      {"no seconds", kind(7)},
      {"integer seconds", Json::array({7, 12})},
      {"text seconds", Json::array({7, "12"})},
      {"NaN", Json::array({7, std::nan("")})},
      {"infinity", Json::array({7, -std::numeric_limits<double>::infinity()})},
      {"extra element", Json::array({7, 1.5, 1.5})},
  };
  for (const auto& [name, root] : malformed) EXPECT_EQ(decodeCode(handMade(root)), kArchiveErrorCorrupt) << name;
  // The control for the table above: with a proper float the same frame decodes, so each refusal
  // was due to the date's own contents.
  EXPECT_EQ(decodeCode(handMade(Json::array({7, 1.5}))), 0) << "the hand-made form itself";
}

// Kept apart from the table of round trips because NaN is not equal to itself, so the equality
// check there would fail even for a correct result.
TEST(KeyedArchive, NaNRoundTripsAsNaN) {
  Value back = KeyedUnarchiver::unarchive(archiveOrFail(Value(std::nan(""))), {kArchiveClassNumber});
  ASSERT_EQ(back.numberKind(), Value::NumberKind::Floating);
  EXPECT_TRUE(std::isnan(*back.asDouble()));
}

TEST(KeyedArchive, KeysAbsentReplacedAndNil) {
  KeyedArchiver archiver;
  archiver.encode("a", Value(1u));
  // A later value under the same key takes the place of the earlier one, even when it is of
  // another kind. Only the string is found on reading.
  archiver.encode("a", Value("second"));
  archiver.encode("nil", Value());
  archiver.encode("b", Value::null());
  auto bytes = archiver.finish();
  ASSERT_TRUE(bytes);

  KeyedUnarchiver u(*bytes);
  EXPECT_TRUE(u.contains("a"));
  EXPECT_TRUE(u.contains("b"));
  EXPECT_FALSE(u.contains("nil")) << "nil writes nothing";
  EXPECT_EQ(u.decode("a", everyBuiltIn()), Value("second"));
  // Had the absent key set an error, the next read would give nil as well. That "b" can still be
  // read shows the unarchiver goes on. The null stored there is a value of its own, unlike the nil
  // that was never written.
  EXPECT_TRUE(u.decode("missing", everyBuiltIn()).isNil());
  EXPECT_FALSE(u.error()) << "an absent key is no failure";
  EXPECT_TRUE(u.decode("b", everyBuiltIn()).isNull());
}

TEST(KeyedArchive, ObjectsRoundTripWithTheirOwnKeysAndAllowLists) {
  auto tree = TestNode::make("root", TestNode::make("child", TestNode::make("leaf")));
  Value graph(Value::Array{Value(tree), Value(TestNode::make("second"))});

  // The outer list needs neither String nor Dictionary: each node reads its own keys with its own lists.
  Ref<Error> error;
  Value back = KeyedUnarchiver::unarchive(archiveOrFail(graph), {kArchiveClassArray, "TestNode"}, &error);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(back, graph);
  auto node = back.at(0).object<TestNode>();
  // Walks down to the leaf by type, so each level must have been rebuilt as a TestNode by its own
  // decoder.
  ASSERT_TRUE(node && node->child() && node->child()->child());
  EXPECT_NE(node.get(), tree.get()) << "a new object";
}

// ---- Allow-list ----

TEST(KeyedArchive, RefusesEveryClassThatIsNotAllowed) {
  // The allowed list names what the caller accepts, and refused is the class the error must
  // mention. Where a container is allowed but its contents are not, the refusal has to come from
  // inside it.
  struct Case {
    const char* name;
    Value value;
    std::vector<std::string_view> allowed;
    std::string_view refused;
  };
  const std::vector<Case> cases = {
      {"null", Value::null(), {kArchiveClassNumber}, kArchiveClassNull},
      {"number", Value(5u), {kArchiveClassString}, kArchiveClassNumber},
      {"marked signed number", Value::fromSigned(5), {kArchiveClassString}, kArchiveClassNumber},
      {"string", Value("s"), {kArchiveClassData}, kArchiveClassString},
      {"data", Value(Data{1}), {kArchiveClassString}, kArchiveClassData},
      {"uuid", Value(Uuid::random()), {kArchiveClassData}, kArchiveClassUuid},
      {"array element", Value(Value::Array{Value("a")}), {kArchiveClassArray}, kArchiveClassString},
      {"dictionary value", Value(Value::Dictionary{{"k", Value(1u)}}), {kArchiveClassDictionary}, kArchiveClassNumber},
      {"dictionary itself", Value(Value::Dictionary{}), {kArchiveClassArray}, kArchiveClassDictionary},
      {"error user info", Value(Error::make("d", 1, {{"k", Value("v")}})), {kArchiveClassError}, kArchiveClassString},
      {"object", Value(TestNode::make("n")), {kArchiveClassString}, "TestNode"},
      {"object in array", Value(Value::Array{Value(TestNode::make("n"))}), {kArchiveClassArray}, "TestNode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<Error> error;
    Value back = KeyedUnarchiver::unarchive(archiveOrFail(c.value), c.allowed, &error);
    EXPECT_TRUE(back.isNil());
    ASSERT_EQ(codeOf(error), kArchiveErrorClassNotAllowed);
    // The name is looked for with its quotation marks, so it must appear whole and not as part of
    // another word in the message.
    EXPECT_NE(error->localizedDescription().find("\"" + std::string(c.refused) + "\""), std::string::npos)
        << error->localizedDescription();
  }
}

TEST(KeyedArchive, AFailureEndsDecoding) {
  KeyedArchiver archiver;
  archiver.encode("s", Value("text"));
  archiver.encode("n", Value(1u));
  KeyedUnarchiver u(*archiver.finish());
  EXPECT_TRUE(u.decode("s", {kArchiveClassNumber}).isNil());
  EXPECT_EQ(codeOf(u.error()), kArchiveErrorClassNotAllowed);
  // The number exists and its class is allowed here, so nil can only be the result of the earlier
  // refusal.
  EXPECT_TRUE(u.decode("n", {kArchiveClassNumber}).isNil()) << "nothing is read after a failure";
}

TEST(KeyedArchive, ObjectDecoderGivingNothing) {
  // A node without its label: no node. On its own that is nil without an error; inside a
  // container it cannot be left out silently.
  const Json labelless = Json::array({6, "TestNode", Json::object()});
  Ref<Error> error;
  EXPECT_TRUE(KeyedUnarchiver::unarchive(handMade(labelless), {"TestNode"}, &error).isNil());
  EXPECT_FALSE(error);

  // The same node as an element of an array, and below as a value of a dictionary. Dropping it
  // would shift the elements or lose a key unnoticed, so the whole decoding fails with an error of
  // its own.
  EXPECT_EQ(decodeCode(handMade(Json::array({1, labelless}))), kArchiveErrorDecodeFailed);
  EXPECT_EQ(decodeCode(handMade(Json::array({2, {{"k", labelless}}}))), kArchiveErrorDecodeFailed);
}

// ---- Registry and what the archiver refuses ----

TEST(KeyedArchive, RegistryRefusesBuiltInEmptyAndTakenNames) {
  // Never called: each registration below is expected to be refused. That matters because the
  // registry is shared by the tests in this process, and an accepted entry would stay in it.
  auto decoder = [](KeyedUnarchiver&) -> Ref<Object> { return nullptr; };
  for (std::string_view name : kEveryBuiltIn)
    EXPECT_FALSE(ArchiveRegistry::shared().registerClass(std::string(name), decoder, true)) << name;
  EXPECT_FALSE(ArchiveRegistry::shared().registerClass("", decoder, true));
  EXPECT_FALSE(ArchiveRegistry::shared().registerClass("TestNode", decoder, false)) << "the first stays";
  EXPECT_FALSE(ArchiveRegistry::shared().registerClass("TestEmptyDecoder", nullptr, true));

  const ArchiveRegistry::Entry* entry = ArchiveRegistry::shared().find("TestNode");
  ASSERT_TRUE(entry);
  // The refused call above asked for false. The entry still says true, so a second registration
  // neither replaces nor alters the first.
  EXPECT_TRUE(entry->supportsSecureCoding);
  EXPECT_FALSE(ArchiveRegistry::shared().find("TestUnregistered"));
}

TEST(KeyedArchive, ArchiverRefusesWhatCannotBeReadBack) {
  const std::vector<std::pair<const char*, Value>> cases = {
      {"nil in an array", Value(Value::Array{Value()})},
      {"plain object", Value(std::make_shared<TestPlain>())},
      {"unregistered class", Value(std::make_shared<TestUnregistered>())},
      {"class without secure coding", Value(std::make_shared<TestInsecure>())},
      {"plain object in error user info", Value(Error::make("d", 1, {{"o", Value(std::make_shared<TestPlain>())}}))},
  };
  // Each bad value stands between two good ones. The first shows that the archiver worked until
  // then, the last that a later good value does not clear the error.
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    KeyedArchiver archiver;
    archiver.encode("ok", Value(1u));
    archiver.encode("bad", value);
    archiver.encode("later", Value(2u));
    EXPECT_EQ(codeOf(archiver.error()), kArchiveErrorNotEncodable);
    Ref<Error> error;
    EXPECT_FALSE(archiver.finish(&error));
    // finish passes on the error the archiver already holds, the same object, rather than making a
    // new one.
    EXPECT_EQ(error, archiver.error());
  }
}

TEST(KeyedArchive, ObjectThatArchivesItselfIsStopped) {
  Ref<Error> error;
  EXPECT_FALSE(KeyedArchiver::archive(Value(std::make_shared<TestLoop>()), &error));
  EXPECT_EQ(codeOf(error), kArchiveErrorLimit);
}

TEST(KeyedArchive, DecoderRefusesUnknownInsecureAndBuiltInObjectClasses) {
  // All three names are allowed, so a refusal cannot come from the allow-list; it has to come from
  // the registry or from the rule on built-in names.
  const std::vector<std::string_view> allowed = {"TestInsecure", "TestUnregistered", kArchiveClassArray};
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"TestInsecure", kArchiveErrorClassUnknown},
      {"TestUnregistered", kArchiveErrorClassUnknown},
      {"Array", kArchiveErrorCorrupt},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    Ref<Error> error;
    // Written by hand because the archiver refuses to produce such objects. A built-in name stored
    // as an object class is corrupt data and not an unknown class.
    EXPECT_TRUE(KeyedUnarchiver::unarchive(handMade(Json::array({6, name, Json::object()})), allowed, &error).isNil());
    EXPECT_EQ(codeOf(error), code);
  }
}

// ---- Limits ----

TEST(KeyedArchive, DepthLimitInBothDirections) {
  ArchiveLimits small;
  small.maxDepth = 5;  // the top container and four nested arrays
  Ref<Error> error;
  auto fits = KeyedArchiver::archive(nestedArrays(4), &error, small);
  ASSERT_TRUE(fits) << error->description();
  EXPECT_EQ(decodeCode(*fits, small), 0);

  // Five arrays below the top container make depth 6, one more than allowed. The number in the
  // innermost array adds no level, otherwise four arrays would not have fitted above.
  EXPECT_FALSE(KeyedArchiver::archive(nestedArrays(5), &error, small));
  EXPECT_EQ(codeOf(error), kArchiveErrorLimit);

  // Written under a larger limit, refused when read under the smaller one.
  ArchiveLimits large;
  // Just enough for the top container and five levels, so writing succeeds and only the reader's
  // smaller limit can refuse.
  large.maxDepth = 6;
  EXPECT_EQ(decodeCode(archiveOrFail(nestedArrays(5), large), small), kArchiveErrorLimit);
  // Objects count too: a chain of four nodes takes depths 2 to 5, a fifth node is one too many.
  auto chain = [](int n) {
    Ref<TestNode> node;
    // Builds from the leaf upwards: chain(3) has "2" on the outside and "0" as its leaf. Each node
    // takes one level, as an array does.
    for (int i = 0; i < n; ++i) node = TestNode::make(std::to_string(i), node);
    return Value(node);
  };
  EXPECT_EQ(decodeCode(archiveOrFail(chain(4), small), small), 0);
  EXPECT_EQ(decodeCode(archiveOrFail(chain(5), large), small), kArchiveErrorLimit);
}

TEST(KeyedArchive, SizeAndItemLimits) {
  ArchiveLimits tiny;
  // An array of 200 numbers goes well past 100 items while staying small in bytes, so the item
  // limit is what refuses it.
  tiny.maxItems = 100;
  Value::Array many(200, Value(1u));
  Ref<Error> error;
  EXPECT_FALSE(KeyedArchiver::archive(Value(many), &error, tiny));
  EXPECT_EQ(codeOf(error), kArchiveErrorLimit);
  // Written under the default limits, so only the reader's tiny limit can be the cause of this
  // refusal.
  EXPECT_EQ(decodeCode(archiveOrFail(Value(many)), tiny), kArchiveErrorLimit);

  // The contents alone are 4194305 bytes, one more than 4 MiB, which the default limits refuse.
  // Under 8 MiB it can be written, and reading it back with the defaults is then refused as well.
  const Value big(Data((4u << 20) + 1, 0xAB));
  EXPECT_FALSE(KeyedArchiver::archive(big, &error));
  EXPECT_EQ(codeOf(error), kArchiveErrorLimit);
  ArchiveLimits roomy;
  roomy.maxBytes = 8u << 20;
  EXPECT_EQ(decodeCode(archiveOrFail(big, roomy)), kArchiveErrorLimit);
}

// ---- Hostile bytes ----

TEST(KeyedArchive, EveryTruncationIsRefused) {
  // Mixes short and long forms: the number needs four bytes after its head and the 40 bytes of
  // data need a separate length byte. The cuts below thus fall inside heads, lengths and contents
  // alike.
  const Value value(Value::Dictionary{
      {"n", Value::fromSigned(-300000)}, {"d", Value(Data(40, 7))}, {"u", Value(Uuid::random())},
      {"o", Value(TestNode::make("a", TestNode::make("b")))}, {"f", Value(0.1)}});
  const Data bytes = archiveOrFail(value);
  // The complete bytes must decode first, or the refusals in the loop would prove nothing.
  ASSERT_EQ(decodeCode(bytes), 0);
  // Goes from the empty prefix to one byte short of the whole. Each must be reported as corrupt,
  // never as a limit or as a class that is not allowed.
  for (size_t n = 0; n < bytes.size(); ++n) {
    const Data prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_EQ(decodeCode(prefix), kArchiveErrorCorrupt) << "prefix of " << n << " bytes";
  }
  Data longer = bytes;
  // The archive has to end with the input: one more byte after a complete and valid archive is
  // refused, not ignored.
  longer.push_back(0);
  EXPECT_EQ(decodeCode(longer), kArchiveErrorCorrupt) << "trailing byte";
}

TEST(KeyedArchive, MalformedCborIsRefused) {
  // Writes the unit n times and then the tail: 0x81 three times with 0x00 as the tail is [[[0]]].
  // Without a tail the innermost level stays open.
  auto repeat = [](Data unit, size_t n, Data tail = {}) {
    Data out;
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // A valid archive frame around hand-written root bytes: {"$format": "keyed-archive",
  // "$top": {"root": <root>}, "$version": 1}.
  auto withRoot = [](Data root) {
    // The heads carry lengths, as 0x6D does for the 13 letters of keyed-archive, so a changed key
    // or a further entry needs its head changed with it.
    Data out = {0xA3, 0x67, '$', 'f', 'o', 'r', 'm', 'a', 't', 0x6D, 'k', 'e', 'y', 'e', 'd', '-', 'a', 'r', 'c',
                'h', 'i', 'v', 'e', 0x64, '$', 't', 'o', 'p', 0xA1, 0x64, 'r', 'o', 'o', 't'};
    const Data tail = {0x68, '$', 'v', 'e', 'r', 's', 'i', 'o', 'n', 0x01};
    out.insert(out.end(), root.begin(), root.end());
    // The version entry follows the root, so a root that claims more than it holds runs into these
    // bytes first and not straight into the end of the input.
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  ASSERT_EQ(decodeCode(withRoot({0x01})), 0) << "the hand-written frame itself is good";

  // Nesting beyond the limit must be reported as such, even at 100000 levels, where a reader that
  // recursed without a bound could exhaust the stack. Nested indefinite strings are corrupt
  // instead, since CBOR lets their chunks be definite strings only. The indefinite array is valid
  // CBOR but not accepted in an archive. A reader that reserved room for a claimed count such as
  // 2^64-1 would fail before it could return an error.
  const std::vector<std::tuple<const char*, Data, int64_t>> cases = {
      {"empty", {}, kArchiveErrorCorrupt},
      {"deep arrays", repeat({0x81}, 100000, {0x00}), kArchiveErrorLimit},
      {"deep maps", repeat({0xA1, 0x60}, 100000, {0x00}), kArchiveErrorLimit},
      {"deep arrays in a value", withRoot(repeat({0x82, 0x01}, 200, {0x01})), kArchiveErrorLimit},
      {"nested indefinite strings", repeat({0x7F}, 100000), kArchiveErrorCorrupt},
      {"indefinite array", withRoot({0x9F, 0x01, 0xFF}), kArchiveErrorCorrupt},
      {"array count 2^64-1", withRoot({0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), kArchiveErrorCorrupt},
      {"map count 2^32-1", withRoot({0xBA, 0xFF, 0xFF, 0xFF, 0xFF}), kArchiveErrorCorrupt},
      {"map count past half the input", {0xA3, 0x60, 0x00}, kArchiveErrorCorrupt},
      {"bytes length 2^63", withRoot({0x5B, 0x80, 0, 0, 0, 0, 0, 0, 0}), kArchiveErrorCorrupt},
      {"text length 2^32-1", withRoot({0x7A, 0xFF, 0xFF, 0xFF, 0xFF}), kArchiveErrorCorrupt},
      {"tag", withRoot({0xC1, 0x01}), kArchiveErrorCorrupt},
      {"undefined", withRoot({0xF7}), kArchiveErrorCorrupt},
      {"break outside indefinite", withRoot({0xFF}), kArchiveErrorCorrupt},
      {"reserved additional information", withRoot({0x1C}), kArchiveErrorCorrupt},
      {"negative below int64", withRoot({0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), kArchiveErrorCorrupt},
      {"map key not text", withRoot({0xA1, 0x01, 0x01}), kArchiveErrorCorrupt},
      {"duplicate key", {0xA2, 0x61, 'a', 0x01, 0x61, 'a', 0x02}, kArchiveErrorCorrupt},
      {"not a map", {0x80}, kArchiveErrorCorrupt},
  };
  for (const auto& [name, bytes, code] : cases) EXPECT_EQ(decodeCode(bytes), code) << name;
}

TEST(KeyedArchive, WellFormedCborThatIsNoArchiveIsRefused) {
  // A plain small number is a valid root, so in the archives below that carry it the fault lies in
  // the frame around it.
  const Json goodTop = {{"root", 1}};
  // Apart from the empty map, each entry departs from a valid archive in one point. An additional
  // key is refused too, so the frame must hold exactly its three entries.
  const std::vector<std::pair<const char*, Json>> archives = {
      {"empty map", Json::object()},
      {"wrong format", {{"$format", "other"}, {"$version", 1}, {"$top", goodTop}}},
      {"wrong version", {{"$format", "keyed-archive"}, {"$version", 2}, {"$top", goodTop}}},
      {"signed version", {{"$format", "keyed-archive"}, {"$version", -1}, {"$top", goodTop}}},
      {"top not a map", {{"$format", "keyed-archive"}, {"$version", 1}, {"$top", Json::array()}}},
      {"extra entry", {{"$format", "keyed-archive"}, {"$version", 1}, {"$top", goodTop}, {"x", 1}}},
  };
  for (const auto& [name, archive] : archives) EXPECT_EQ(decodeCode(Json::to_cbor(archive)), kArchiveErrorCorrupt) << name;

  // The frame is good here and only the root is wrong. A bare map is refused because dictionaries
  // are stored as kind 2 with their entries. The signed marker is for values from 0 up to the
  // int64 maximum: a negative number shows its sign already, so [3, -1] is corrupt, as is 2^64-1
  // under the marker.
  const std::vector<std::pair<const char*, Json>> roots = {
      {"plain map", Json::object()},
      {"array without kind", Json::array()},
      {"kind not a number", Json::array({"x"})},
      {"unknown kind", kind(99)},
      {"dictionary without entries", kind(2)},
      {"dictionary entries not a map", Json::array({2, Json::array({1})})},
      {"signed marker on a negative", Json::array({3, -1})},
      {"signed marker past int64", Json::array({3, std::numeric_limits<uint64_t>::max()})},
      {"uuid of 15 bytes", Json::array({4, Json::binary(std::vector<uint8_t>(15))})},
      {"uuid as text", Json::array({4, "6F1A2B3C-4D5E-4F60-8172-8394A5B6C7D8"})},
      {"error code as text", Json::array({5, "d", "1", Json::object()})},
      {"error code past int64", Json::array({5, "d", std::numeric_limits<uint64_t>::max(), Json::object()})},
      {"error without user info", Json::array({5, "d", 1})},
      {"object without container", Json::array({6, "TestNode"})},
      {"object class not text", Json::array({6, 1, Json::object()})},
      {"plain map in an array", Json::array({1, Json::object()})},
  };
  // decodeCode allows the built-in kinds and TestNode, so these refusals are about the form of the
  // root and not about its class.
  for (const auto& [name, root] : roots) EXPECT_EQ(decodeCode(handMade(root)), kArchiveErrorCorrupt) << name;
}
