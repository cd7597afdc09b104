/*
 * Exercises a file-backed preferences store in a temporary directory of its own for each test,
 * checking stored values, refused stores and the errno codes handed back. A session is opened with
 * create(), changed with setValue(), then written with commitChanges() and applyChanges(), in that
 * order. The tests look at the result through a second session or through the file itself. Faults,
 * directory modes and parallel writers cover the failing and contended paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/prefs/SystemPreferences.h"
#include "tests/support/Environment.h"

namespace {

using platform::Value;
using platform::prefs::SystemPreferences;
namespace fs = std::filesystem;

class SystemPreferencesTest : public ::testing::Test {
 protected:
  // The file name has to match the identifier the tests pass to create(), or the permission and
  // existence checks would look at the wrong file.
  fs::path file() const { return fs::path(dir.path()) / "com.vantor.Bluetooth.json"; }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and
  // closed before a test opens the store.
  void writeFile(const std::string& text) const { std::ofstream(file()) << text; }

  // Must stay declared before `scoped`: members are built in this order and destroyed in reverse,
  // so the directory exists for as long as the redirection to it.
  lxtest::TemporaryDirectory dir{"lx-sysprefs"};
  SystemPreferences::ScopedDirectory scoped{dir.path()};
};

TEST_F(SystemPreferencesTest, AbsentFileIsAnEmptyStoreAndValuesRoundTrip) {
  int error = 0;
  auto prefs = SystemPreferences::create("LXController", "com.vantor.Bluetooth", &error);
  ASSERT_TRUE(prefs) << error;
  EXPECT_TRUE(prefs->value("PortwireRequireAdministrationPrivileges").isNil());
  const Value values[] = {Value(true), Value(42), Value(2.5), Value("text"), Value(platform::Data{1, 2}),
                          Value(Value::Array{Value(1), Value("a")}), Value::null()};
  // Stores the seven values as k0 to k6, one key for each kind of value.
  for (size_t i = 0; i < std::size(values); ++i)
    ASSERT_TRUE(prefs->setValue("k" + std::to_string(i), values[i], &error)) << i;
  // A refused value does not spoil the session: the commit below still has to succeed.
  EXPECT_FALSE(prefs->setValue("uuid", Value(platform::Uuid()), &error));
  EXPECT_EQ(error, EINVAL);
  ASSERT_TRUE(prefs->commitChanges(&error)) << error;
  ASSERT_TRUE(prefs->applyChanges(&error)) << error;

  auto again = SystemPreferences::create("LXController", "com.vantor.Bluetooth", &error);
  ASSERT_TRUE(again);
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(again->value("k" + std::to_string(i)), values[i]) << i;
  // Setting a nil value removes the key. This session is not committed afterwards, so the file
  // keeps k0.
  EXPECT_TRUE(again->setValue("k0", Value()));
  EXPECT_TRUE(again->value("k0").isNil());
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SystemPreferencesTest, UntrustedOrMalformedStoresAreRefused) {
  int error = 0;
  // Well-formed JSON, but the top level is an array where the store needs an object.
  writeFile("[1, 2]");
  EXPECT_FALSE(SystemPreferences::create("t", "com.vantor.Bluetooth", &error));
  EXPECT_EQ(error, EINVAL);
  writeFile("{\"a\": 1}");
  fs::permissions(file(), fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(SystemPreferences::create("t", "com.vantor.Bluetooth", &error));
  EXPECT_EQ(error, EPERM);
  fs::permissions(file(), fs::perms::group_write, fs::perm_options::remove);
  fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(SystemPreferences::create("t", "com.vantor.Bluetooth", &error));
  EXPECT_EQ(error, EPERM);
  fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::remove);
  // With both modes restored the same file opens, which ties the two EPERM results to the write
  // bits alone.
  EXPECT_TRUE(SystemPreferences::create("t", "com.vantor.Bluetooth", &error));
  // Owned by another user (only root can give a file away).
  if (::geteuid() == 0 && ::chown(file().c_str(), 12345, 12345) == 0) {
    EXPECT_FALSE(SystemPreferences::create("t", "com.vantor.Bluetooth", &error));
    EXPECT_EQ(error, EPERM);
    ASSERT_EQ(::chown(file().c_str(), 0, 0), 0);
  }
  // The identifier becomes part of a path, so one that climbs out of the directory is rejected.
  EXPECT_FALSE(SystemPreferences::create("t", "../escape", &error));
  EXPECT_EQ(error, EINVAL);
}

TEST_F(SystemPreferencesTest, EachStepFailsThroughItsFault) {
  struct Case {
    SystemPreferences::Step step;
    int error;
  } cases[] = {{SystemPreferences::Step::Create, EIO},
               {SystemPreferences::Step::SetValue, ENOMEM},
               {SystemPreferences::Step::Commit, EACCES},
               {SystemPreferences::Step::Apply, EROFS}};
  for (const auto& c : cases) {
    SystemPreferences::ScopedFault fault(c.step, c.error);
    int error = 0;
    auto prefs = SystemPreferences::create("t", "com.vantor.Bluetooth", &error);
    // The chain stops at the first failing step, so `error` keeps that step's code. With the
    // Commit case, create and setValue pass, commitChanges yields EACCES and applyChanges is not
    // reached.
    bool ok = prefs && prefs->setValue("k", Value(1), &error) && prefs->commitChanges(&error) &&
              prefs->applyChanges(&error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.error);
    // Nothing reaches the file before a commit succeeds.
    if (c.step != SystemPreferences::Step::Apply) {
      // The cases share one directory, so Apply, whose commit goes through, has to stay last for
      // this check to hold.
      EXPECT_FALSE(fs::exists(file()));
    }
  }
}

TEST_F(SystemPreferencesTest, ReadOnlyDirectoryRefusesTheCommit) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
  int error = 0;
  // Opening still works, since only the owner's write bit was taken from the directory.
  auto prefs = SystemPreferences::create("t", "com.vantor.Bluetooth", &error);
  ASSERT_TRUE(prefs);
  ASSERT_TRUE(prefs->setValue("k", Value(true), &error));
  EXPECT_FALSE(prefs->commitChanges(&error));
  EXPECT_EQ(error, EACCES);
  fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(SystemPreferencesTest, ConcurrentSessionsLeaveAWholeFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        auto prefs = SystemPreferences::create("t", "com.vantor.Bluetooth");
        ASSERT_TRUE(prefs);
        prefs->setValue("writer", Value(t));
        prefs->commitChanges();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto prefs = SystemPreferences::create("t", "com.vantor.Bluetooth");
  ASSERT_TRUE(prefs);
  // Which thread commits last is open, so any integer will do; a torn file would fail to open or
  // lack the key.
  EXPECT_TRUE(prefs->value("writer").asInt64().has_value());
}

}  // namespace
