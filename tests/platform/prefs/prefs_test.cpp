/*
 * Checks a preference store that keeps one JSON file per domain, with in-memory override layers on
 * top. Reads consult the newest layer first and then the file, while a write goes to the layer
 * that shadows the key or else to the file. The fixture points the store at a temporary directory
 * through an environment variable, so that variable has to be set before the first call. Several
 * tests compare the file's text or the directory's entries as well as the returned values, to show
 * that a refused or shadowed write left the disk alone.
 */
#include "platform/prefs/Preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include <luxwire/platform/log/Log.h>
#include "tests/support/Environment.h"

namespace prefs = platform::prefs;
namespace fs = std::filesystem;
using platform::Data;
using platform::Value;

namespace {

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// the same here.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content. It does not create the directory, so tests that call this for a
// domain file make dir_ first.
void writeText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// A private preference directory: <tmp>/root/prefs, so that anything escaping it
// would land in <tmp>/root where a test can see it.
class Prefs : public ::testing::Test {
 protected:
  // Only names the prefs directory without creating it; the store is expected to do that on its
  // first write.
  void SetUp() override {
    base_ = temporary_.path();
    dir_ = base_ / "prefs";
    env_.emplace(prefs::kPrefsDirEnv, dir_.c_str());
  }
  fs::path file(std::string_view domain) const { return dir_ / (std::string(domain) + ".json"); }

  fs::path base_, dir_;
  lxtest::TemporaryDirectory temporary_{"luxwire-prefs"};
  // Optional because the path is known only in SetUp. Declared after temporary_, so it is
  // destroyed first and the variable no longer points at the directory when that is removed.
  std::optional<lxtest::ScopedEnvironment> env_;
};

constexpr std::string_view kDomain = "com.vantor.Bluetooth";

Data allBytes() {
  Data d;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int i = 0; i < 256; ++i) d.push_back(static_cast<uint8_t>(i));
  return d;
}

TEST_F(Prefs, EveryKindRoundTripsThroughTheFile) {
  struct Case {
    const char* key;
    Value value;
  };
  // The data entries of one, two and three bytes cover both base64 paddings and the unpadded form;
  // bytes 0a ff 00 become "Cv8A". The numeric limits would be damaged if numbers passed through a
  // double.
  const std::vector<Case> cases = {
      {"true", Value(true)},
      {"false", Value(false)},
      {"zero", Value(0)},
      {"negative", Value(int64_t{-42})},
      {"int64 min", Value(std::numeric_limits<int64_t>::min())},
      {"uint64 max", Value(std::numeric_limits<uint64_t>::max())},
      {"double", Value(1.5)},
      {"integral double", Value(2.0)},
      {"string", Value("héllo \"world\"\n")},
      {"empty string", Value("")},
      {"data", Value(Data{0x0a, 0xff, 0x00})},
      {"data 1", Value(Data{0x01})},
      {"data 2", Value(Data{0x01, 0x02})},
      {"empty data", Value(Data{})},
      {"all bytes", Value(allBytes())},
      {"null", Value::null()},
      {"array", Value(Value::Array{Value(1), Value("two"), Value(Data{3}), Value(Value::Array{})})},
      {"dictionary", Value(Value::Dictionary{{"a", Value(1)}, {"b", Value(Value::Dictionary{{"c", Value(true)}})}})},
      // Dictionaries that look like the file's own data tag still come back as dictionaries.
      {"tag-like dictionary", Value(Value::Dictionary{{"$data", Value("AAEC")}})},
      {"tag-like wrapper", Value(Value::Dictionary{{"$dict", Value(Value::Dictionary{})}})},
      {"empty dictionary", Value(Value::Dictionary{})},
  };
  for (const auto& c : cases) ASSERT_TRUE(prefs::setValue(kDomain, c.key, c.value)) << c.key;

  auto all = prefs::domainValues(kDomain);
  // The sizes match only if no key was lost or merged with another.
  EXPECT_EQ(all.size(), cases.size());
  for (const auto& c : cases) {
    Value back = prefs::value(kDomain, c.key);
    EXPECT_EQ(back, c.value) << c.key << ": " << back.description();
    EXPECT_EQ(back.kind(), c.value.kind()) << c.key;
  }
  // Number kinds that matter to callers survive: bool stays bool, a double stays a double.
  EXPECT_EQ(prefs::value(kDomain, "true").numberKind(), Value::NumberKind::Bool);
  // Needed beside the equality check above, because Value(2) equals Value(2.0) and a double that
  // came back as an integer would pass unnoticed.
  EXPECT_EQ(prefs::value(kDomain, "integral double").numberKind(), Value::NumberKind::Floating);
  EXPECT_EQ(prefs::value(kDomain, "uint64 max").numberKind(), Value::NumberKind::Unsigned);
  // Data is base64 in the file.
  EXPECT_NE(readText(file(kDomain)).find("\"Cv8A\""), std::string::npos) << readText(file(kDomain));
}

TEST_F(Prefs, TypedReadsGiveNoneForAbsentOrWrongKind) {
  ASSERT_TRUE(prefs::setValue(kDomain, "flag", Value(true)));
  ASSERT_TRUE(prefs::setValue(kDomain, "count", Value(7)));
  ASSERT_TRUE(prefs::setValue(kDomain, "ratio", Value(0.25)));
  ASSERT_TRUE(prefs::setValue(kDomain, "name", Value("x")));
  ASSERT_TRUE(prefs::setValue(kDomain, "blob", Value(Data{1, 2})));
  ASSERT_TRUE(prefs::setValue(kDomain, "dict", Value(Value::Dictionary{{"k", Value(1)}})));
  ASSERT_TRUE(prefs::setValue(kDomain, "list", Value(Value::Array{Value(1)})));

  EXPECT_EQ(prefs::boolValue(kDomain, "flag"), true);
  EXPECT_EQ(prefs::integerValue(kDomain, "count"), 7);
  EXPECT_EQ(prefs::doubleValue(kDomain, "ratio"), 0.25);
  EXPECT_EQ(prefs::stringValue(kDomain, "name"), "x");
  EXPECT_EQ(prefs::dataValue(kDomain, "blob"), (Data{1, 2}));
  EXPECT_EQ(prefs::dictionaryValue(kDomain, "dict"), (Value::Dictionary{{"k", Value(1)}}));
  EXPECT_EQ(prefs::arrayValue(kDomain, "list"), (Value::Array{Value(1)}));
  // Numbers read across number kinds, as Value's reads do.
  EXPECT_EQ(prefs::integerValue(kDomain, "flag"), 1);
  // An integer reads as a double, but 0.25 is not whole and so gives no integer.
  EXPECT_EQ(prefs::doubleValue(kDomain, "count"), 7.0);
  EXPECT_EQ(prefs::integerValue(kDomain, "ratio"), std::nullopt);

  // Each list holds keys whose stored kind the read must refuse, plus one that is absent. Both
  // cases give the same empty result, so a caller cannot tell them apart.
  for (const char* key : {"name", "blob", "dict", "list", "absent"}) {
    EXPECT_EQ(prefs::boolValue(kDomain, key), std::nullopt) << key;
    EXPECT_EQ(prefs::integerValue(kDomain, key), std::nullopt) << key;
    EXPECT_EQ(prefs::doubleValue(kDomain, key), std::nullopt) << key;
  }
  for (const char* key : {"flag", "count", "blob", "dict", "list", "absent"})
    EXPECT_EQ(prefs::stringValue(kDomain, key), std::nullopt) << key;
  for (const char* key : {"name", "count", "dict", "absent"}) {
    EXPECT_EQ(prefs::dataValue(kDomain, key), std::nullopt) << key;
    EXPECT_EQ(prefs::arrayValue(kDomain, key), std::nullopt) << key;
  }
  for (const char* key : {"name", "blob", "list", "absent"})
    EXPECT_EQ(prefs::dictionaryValue(kDomain, key), std::nullopt) << key;
  // A domain without a file reads like one without the key.
  EXPECT_TRUE(prefs::value("com.vantor.Absent", "x").isNil());
}

TEST_F(Prefs, RemovalAndNilWrites) {
  ASSERT_TRUE(prefs::setValue(kDomain, "a", Value(1)));
  ASSERT_TRUE(prefs::setValue(kDomain, "b", Value(2)));
  // Removal reports whether the key is gone afterwards, not whether it was there, so it also
  // succeeds for unknown keys and for domains without a file.
  EXPECT_TRUE(prefs::removeValue(kDomain, "a"));
  EXPECT_TRUE(prefs::value(kDomain, "a").isNil());
  EXPECT_TRUE(prefs::setValue(kDomain, "b", Value()));  // nil removes too
  EXPECT_TRUE(prefs::domainValues(kDomain).empty());
  EXPECT_TRUE(prefs::removeValue(kDomain, "never-there"));
  EXPECT_TRUE(prefs::removeValue("com.vantor.NoFile", "x"));
  EXPECT_FALSE(fs::exists(file("com.vantor.NoFile"))) << "removing from nothing writes nothing";

  ASSERT_TRUE(prefs::setValue(kDomain, "c", Value(3)));
  EXPECT_TRUE(prefs::removeDomain(kDomain));
  EXPECT_FALSE(fs::exists(file(kDomain)));
  // The file is already gone, and removing the domain again still counts as success.
  EXPECT_TRUE(prefs::removeDomain(kDomain));
}

TEST_F(Prefs, UnstorableValuesAreRefusedAndLeaveTheFileAlone) {
  ASSERT_TRUE(prefs::setValue(kDomain, "keep", Value(1)));
  // Kept as text, so that even a rewrite with equal values but another layout would be noticed.
  const std::string before = readText(file(kDomain));
  // JSON has no form for NaN or infinity, and its text must be valid Unicode. One bad element
  // inside an array is enough to refuse the whole value.
  const std::vector<std::pair<const char*, Value>> refused = {
      {"uuid", Value(platform::Uuid())},
      {"nan", Value(std::nan(""))},
      {"infinity", Value(std::numeric_limits<double>::infinity())},
      {"nested nan", Value(Value::Array{Value(1), Value(std::nan(""))})},
      {"bad utf-8", Value(std::string("\xff\xfe"))},
  };
  for (const auto& [key, v] : refused) EXPECT_FALSE(prefs::setValue(kDomain, key, v)) << key;
  EXPECT_FALSE(prefs::setValue(kDomain, std::string("\xff"), Value(1))) << "key that is not UTF-8";
  EXPECT_EQ(readText(file(kDomain)), before);
}

TEST_F(Prefs, MalformedFileLogsAndReadsAsEmpty) {
  fs::create_directories(dir_);
  // A cut-off object, an array, an empty file and a bare string: the last kind and the array are
  // valid JSON, but a domain must be an object at the top.
  for (std::string_view text : {"{\"a\": 1,", "[1, 2]", "", "\"text\""}) {
    writeText(file(kDomain), text);
    // A new capture per round, so the message must come from this round's text and not from an
    // earlier one.
    platform::log::CaptureSink capture;
    EXPECT_TRUE(prefs::domainValues(kDomain).empty()) << text;
    EXPECT_TRUE(prefs::value(kDomain, "a").isNil()) << text;
    EXPECT_TRUE(capture.contains("Malformed preference file")) << text;
  }
  // A write replaces the unreadable content with a valid file.
  platform::log::CaptureSink capture;
  ASSERT_TRUE(prefs::setValue(kDomain, "a", Value(5)));
  // The write reads the old content first in order to keep its other keys, and so reports the
  // malformed file before replacing it.
  EXPECT_TRUE(capture.contains("Malformed preference file"));
  EXPECT_EQ(prefs::integerValue(kDomain, "a"), 5);
}

TEST_F(Prefs, WritesAreAtomicAndLeaveNoTemporaryFile) {
  // The directory does not exist yet: the first write makes it.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(prefs::setValue(kDomain, "k" + std::to_string(i), Value(i)));
  // Twenty writes leave just the domain's own file, so each temporary file was renamed or removed.
  EXPECT_EQ(entries(dir_), std::vector<std::string>{std::string(kDomain) + ".json"});
  EXPECT_EQ(prefs::domainValues(kDomain).size(), 20u);

  // When the rename cannot happen (the target is a directory), the write fails and
  // its temporary file is removed.
  fs::create_directories(file("com.vantor.Blocked"));
  // A directory already sits at the target path, so the new file cannot take its place.
  EXPECT_FALSE(prefs::setValue("com.vantor.Blocked", "k", Value(1)));
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"com.vantor.Blocked.json", std::string(kDomain) + ".json"}));
}

TEST_F(Prefs, RefusedDomainNamesNeverTouchTheDisk) {
  fs::create_directories(dir_);
  // Bait for "../outside": joined to the prefs directory with ".json" added, that name would lead
  // to this file.
  writeText(base_ / "outside.json", "{\"k\": 1}");
  // The length is given because the literal alone would end at its embedded null, leaving the
  // valid name "a".
  const std::string withNul("a\0b", 3);
  for (std::string_view domain : {std::string_view(""), std::string_view("/"), std::string_view("a/b"),
                                  std::string_view(".."), std::string_view("../outside"),
                                  std::string_view("x..y"), std::string_view(withNul)}) {
    EXPECT_FALSE(prefs::isValidDomain(domain));
    EXPECT_FALSE(prefs::fileForDomain(domain));
    EXPECT_FALSE(prefs::setValue(domain, "k", Value(2)));
    // The bait file does hold "k", so a nil result shows that it was not read.
    EXPECT_TRUE(prefs::value(domain, "k").isNil());
    EXPECT_FALSE(prefs::removeValue(domain, "k"));
    EXPECT_FALSE(prefs::removeDomain(domain));
  }
  EXPECT_TRUE(entries(dir_).empty());
  // Nothing was created beside the prefs directory either.
  EXPECT_EQ(entries(base_), (std::vector<std::string>{"outside.json", "prefs"}));
  EXPECT_EQ(readText(base_ / "outside.json"), "{\"k\": 1}");
  // Single dots are fine, even in front; only a double dot, a slash, a null character or an empty
  // name is refused.
  for (std::string_view domain : {"com.vantor.Pocketwire.debug", "BluetoothFeatures", ".hidden", "a.b"})
    EXPECT_TRUE(prefs::isValidDomain(domain)) << domain;
}

TEST_F(Prefs, OverrideLayersShadowReadsAndKeepWritesInMemory) {
  ASSERT_TRUE(prefs::setValue(kDomain, "a", Value(1)));
  ASSERT_TRUE(prefs::setValue(kDomain, "b", Value(2)));
  const std::string onDisk = readText(file(kDomain));
  {
    // A layer of single keys: those it names are decided here, and the others still come from the
    // file.
    prefs::Override outer;
    outer.set(kDomain, "a", Value(10));
    // A nil entry hides the stored 2, so "b" is missing from the merged dictionary below instead
    // of showing through.
    outer.set(kDomain, "b", Value());  // hidden
    outer.set(kDomain, "c", Value("new"));
    EXPECT_EQ(prefs::domainValues(kDomain),
              (Value::Dictionary{{"a", Value(10)}, {"c", Value("new")}}));
    {
      prefs::Override inner;
      // Covers the domain as a whole, so the outer layer's "a" and "c" and the file's keys all
      // vanish from view.
      inner.setDomain(kDomain, {{"only", Value(true)}});
      EXPECT_EQ(prefs::domainValues(kDomain), (Value::Dictionary{{"only", Value(true)}}));
      // Writes into a whole-domain layer stay in that layer.
      EXPECT_TRUE(prefs::setValue(kDomain, "written", Value(3)));
      EXPECT_EQ(prefs::integerValue(kDomain, "written"), 3);
      // Empties the layer but keeps it in place, so the domain reads as empty and does not fall
      // back to what lies beneath.
      EXPECT_TRUE(prefs::removeDomain(kDomain));
      EXPECT_TRUE(prefs::domainValues(kDomain).empty());
    }
    // The inner layer went with its guard; the outer one is back as it was.
    EXPECT_EQ(prefs::integerValue(kDomain, "a"), 10);
    EXPECT_TRUE(prefs::value(kDomain, "written").isNil());
    // A write to a shadowed key changes the layer, one to an unshadowed key the file.
    EXPECT_TRUE(prefs::setValue(kDomain, "a", Value(11)));
    EXPECT_EQ(prefs::integerValue(kDomain, "a"), 11);
    // The new 11 stayed in memory; the file still holds 1 for "a".
    EXPECT_EQ(readText(file(kDomain)), onDisk);
    // No layer mentions "d", so this write passes through to the file and outlives the guard.
    EXPECT_TRUE(prefs::setValue(kDomain, "d", Value(4)));
    EXPECT_NE(readText(file(kDomain)), onDisk);
  }
  // With the layers gone, the file's own 1 and 2 are visible again, joined by the 4 written
  // through.
  EXPECT_EQ(prefs::domainValues(kDomain),
            (Value::Dictionary{{"a", Value(1)}, {"b", Value(2)}, {"d", Value(4)}}));
}

// A guard removes its own layer and not simply the top one, so guards held in separate objects
// need not end in reverse order.
TEST_F(Prefs, OverridesEndInAnyOrder) {
  auto first = std::make_unique<prefs::Override>();
  auto second = std::make_unique<prefs::Override>();
  first->set(kDomain, "k", Value(1));
  second->set(kDomain, "k", Value(2));
  EXPECT_EQ(prefs::integerValue(kDomain, "k"), 2);
  // Ending the newer layer uncovers the older one, so the key reads 1 again.
  second.reset();
  EXPECT_EQ(prefs::integerValue(kDomain, "k"), 1);
  second = std::make_unique<prefs::Override>();
  second->set(kDomain, "k", Value(3));
  first.reset();  // the older guard goes first; the newer layer still decides
  EXPECT_EQ(prefs::integerValue(kDomain, "k"), 3);
  second.reset();
  // Nothing was ever written to the file, so the key is absent once both layers are gone.
  EXPECT_TRUE(prefs::value(kDomain, "k").isNil());
}

TEST_F(Prefs, FeatureFlags) {
  ASSERT_TRUE(prefs::setValue(prefs::kFeaturesDomain, "Duvuruz", Value(true)));
  ASSERT_TRUE(prefs::setValue(prefs::kFeaturesDomain, "Off", Value(false)));
  // A string "true" is not a bool, and a flag counts as enabled only for a stored true.
  ASSERT_TRUE(prefs::setValue(prefs::kFeaturesDomain, "Text", Value("true")));
  EXPECT_TRUE(prefs::isFeatureEnabled(prefs::kFeaturesDomain, "Duvuruz"));
  EXPECT_FALSE(prefs::isFeatureEnabled(prefs::kFeaturesDomain, "Off"));
  EXPECT_FALSE(prefs::isFeatureEnabled(prefs::kFeaturesDomain, "Text"));
  EXPECT_FALSE(prefs::isFeatureEnabled(prefs::kFeaturesDomain, "Absent"));
  prefs::Override layer;
  // A layer can turn a stored flag off as well as turn on one the file does not have.
  layer.set(prefs::kFeaturesDomain, "Duvuruz", Value(false));
  layer.set(prefs::kFeaturesDomain, "UserSpaceDeskelOSHIDDrivers", Value(true));
  EXPECT_FALSE(prefs::isFeatureEnabled(prefs::kFeaturesDomain, "Duvuruz"));
  EXPECT_TRUE(prefs::isFeatureEnabled(prefs::kFeaturesDomain, "UserSpaceDeskelOSHIDDrivers"));
}

// All the keys share one file, so a write has to read, change and replace it as one step. If two
// writers overlapped, the later one would put back a copy without the other's key.
TEST_F(Prefs, ConcurrentWritersLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread and index make each key unique, so 8 times 25 writes must leave 200 entries. The
        // read that follows each write adds readers to the contention.
        if (!prefs::setValue(kDomain, "t" + std::to_string(t) + "-" + std::to_string(i), Value(i))) ++failures;
        (void)prefs::domainValues(kDomain);
      }
    });
  }
  // All writers must have finished before the failures and the entries are counted.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(prefs::domainValues(kDomain).size(), size_t{kThreads * kPerThread});
}

// Uses no fixture, as that would set the directory variable itself. The order is that variable,
// then an absolute XDG_CONFIG_HOME, then HOME; an empty directory variable counts as unset. The
// first is used as it stands, while the others get a luxwire subdirectory.
TEST(PrefsDirectory, ComesFromTheEnvironment) {
  struct Case {
    const char* prefsDir;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/srv/p", "/x", "/h", "/srv/p"},
      {"", "/x", "/h", "/x/luxwire"},
      {nullptr, "/x", "/h", "/x/luxwire"},
      {nullptr, "relative", "/h", "/h/.config/luxwire"},  // relative XDG paths are ignored
      {nullptr, nullptr, "/h", "/h/.config/luxwire"},
  };
  for (const auto& c : cases) {
    // The guards end with each round, so one case's variables do not carry over into the next. The
    // directory is expected to follow the variables at once, without a reload.
    lxtest::ScopedEnvironment a(prefs::kPrefsDirEnv, c.prefsDir);
    lxtest::ScopedEnvironment b("XDG_CONFIG_HOME", c.xdg);
    lxtest::ScopedEnvironment d("HOME", c.home);
    EXPECT_EQ(prefs::directory(), fs::path(c.expected));
    EXPECT_EQ(prefs::fileForDomain("BluetoothFeatures"), fs::path(c.expected) / "BluetoothFeatures.json");
  }
}

}  // namespace
