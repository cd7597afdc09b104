/*
 * Checks the lookup of display text in JSON tables, one file per table inside one directory per
 * bundle, with the caller's default returned when a table or entry cannot be used. The fixture
 * writes its own tables into a temporary directory and names that directory in an environment
 * variable before the first lookup. Loaded tables stay cached for the life of the process, so
 * changing a file after its first use has no effect. The last test clears the variable and reads
 * the tables in the default directory.
 */
#include "platform/localize/Localize.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Environment.h"

namespace localize = platform::localize;
namespace fs = std::filesystem;

namespace {

// Creates missing parent directories first, because opening the stream would fail without them. An
// existing file is replaced, not appended to.
void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A private resource directory named by LUXWIRE_RESOURCE_DIR. Every fixture gets a
// new directory, so tables cached by earlier tests never answer for it.
class Localize : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here also skips the test body. With an empty path, the tables below would be
    // written relative to the working directory.
    ASSERT_FALSE(temporary_.path().empty()) << "cannot make a temporary directory";
    base_ = temporary_.path();
    dir_ = base_ / "resources";
    env_.emplace(localize::kResourceDirEnv, dir_.c_str());

    writeText(dir_ / "com.vantor.Luxwire" / "LXLocalizable.json",
              R"({"bt_type_mouse": "Mouse", "empty": "", "number": 5, "nested": {"a": "b"}})");
    writeText(dir_ / "com.vantor.Luxwire" / "Localizable.json", R"({"bt_type_mouse": "Default-table mouse"})");
    // The closing brace is left out on purpose, so the file exists but does not parse.
    writeText(dir_ / "com.vantor.Pocketwire" / "Broken.json", R"({"KEY": "text")");
    writeText(dir_ / "com.vantor.Pocketwire" / "List.json", R"(["KEY", "text"])");
    // Reachable only through a name that is not a plain file name.
    writeText(dir_ / "a" / "b" / "Localizable.json", R"({"k": "escaped"})");
    // From the resource directory, the bundle ".." leads to this file, and so does the table
    // "../../Localizable" from inside a bundle. As the file exists, getting the default shows that
    // the name itself was refused; otherwise the lookup would return "escaped".
    writeText(base_ / "Localizable.json", R"({"k": "escaped"})");
  }

  fs::path base_, dir_;
  lxtest::TemporaryDirectory temporary_{"luxwire-res"};
  // Optional because the directory's path is known only in SetUp. Declared after temporary_, it is
  // destroyed first, while the directory object still exists.
  std::optional<lxtest::ScopedEnvironment> env_;
};

TEST_F(Localize, LooksUpTextOrGivesTheDefault) {
  struct Case {
    const char* name;
    std::string_view bundle, key, table;
    const char* expected;
  } cases[] = {
      {"found", "com.vantor.Luxwire", "bt_type_mouse", "LXLocalizable", "Mouse"},
      {"default table", "com.vantor.Luxwire", "bt_type_mouse", localize::kDefaultTable, "Default-table mouse"},
      {"empty text is text", "com.vantor.Luxwire", "empty", "LXLocalizable", ""},
      {"missing key", "com.vantor.Luxwire", "bt_type_none", "LXLocalizable", "DEFAULT"},
      {"entry not text", "com.vantor.Luxwire", "number", "LXLocalizable", "DEFAULT"},
      {"nested entry", "com.vantor.Luxwire", "nested", "LXLocalizable", "DEFAULT"},
      {"missing table", "com.vantor.Luxwire", "bt_type_mouse", "NoSuchTable", "DEFAULT"},
      {"missing bundle", "com.vantor.Nothing", "bt_type_mouse", "LXLocalizable", "DEFAULT"},
      {"malformed table", "com.vantor.Pocketwire", "KEY", "Broken", "DEFAULT"},
      {"table not an object", "com.vantor.Pocketwire", "KEY", "List", "DEFAULT"},
      {"bundle with a slash", "a/b", "k", localize::kDefaultTable, "DEFAULT"},
      {"bundle going up", "..", "k", localize::kDefaultTable, "DEFAULT"},
      {"table going up", "com.vantor.Luxwire", "k", "../../Localizable", "DEFAULT"},
      {"empty bundle", "", "k", localize::kDefaultTable, "DEFAULT"},
      {"empty table", "com.vantor.Luxwire", "k", "", "DEFAULT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(localize::localizedString(c.bundle, c.key, "DEFAULT", c.table), c.expected) << c.name;
  // Without a table argument, the default table is used. The fallback is empty here, so a miss
  // could not pass for the expected text.
  EXPECT_EQ(localize::localizedString("com.vantor.Luxwire", "bt_type_mouse", ""), "Default-table mouse");
}

TEST_F(Localize, TablesLoadOnceUnderConcurrentFirstUse) {
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock. The elements are read only after all threads are joined.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] {
      seen[i] = localize::localizedString("com.vantor.Luxwire", "bt_type_mouse", "", "LXLocalizable");
    });
  for (auto& t : threads) t.join();
  // A thread that loses the race to load the table must still get the text, not its empty
  // fallback.
  for (const auto& s : seen) EXPECT_EQ(s, "Mouse");

  // Loaded once: a later change of the file is not read again.
  writeText(dir_ / "com.vantor.Luxwire" / "LXLocalizable.json", R"({"bt_type_mouse": "Changed"})");
  EXPECT_EQ(localize::localizedString("com.vantor.Luxwire", "bt_type_mouse", "", "LXLocalizable"), "Mouse");
}

TEST(LocalizeShipped, DefaultDirectoryHoldsTheLibraryTables) {
  // Passing nullptr removes the variable for this scope, so a value set by whoever runs the tests
  // cannot redirect the lookup.
  lxtest::ScopedEnvironment unset(localize::kResourceDirEnv, nullptr);
  EXPECT_EQ(localize::resourceDirectory(), fs::path(LX_DEFAULT_RESOURCE_DIR));
  EXPECT_EQ(localize::localizedString("com.vantor.LuxwireTests", "greeting", "?"), "Hello");
  EXPECT_EQ(localize::localizedString("com.vantor.LuxwireTests", "greeting", "?", "Extra"), "Hello from Extra");
  EXPECT_EQ(localize::localizedString("com.vantor.LuxwireTests", "count", "?", "Extra"), "?");
  // The device-type names the library looks up are shipped.
  for (const char* key : {"bt_type_generic", "bt_type_vantor_trackpad", "bt_type_hifi_stereo", "bt_type_a2dp",
                          "bt_type_le_peripheral", "bt_type_hearing_aid"})
    EXPECT_NE(localize::localizedString(localize::kLuxwireBundle, key, "", "LXLocalizable"), "") << key;
}

}  // namespace
