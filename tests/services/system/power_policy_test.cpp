/*
 * Tests what LXController answers about powering Bluetooth off, pointing devices, remote
 * administration and the stored permission to modify Bluetooth. Most power tests install a
 * FakeMachine through LXSystemChecksProviderScope and then set its fields, so the static
 * LXController functions get their facts from the fake. One test installs no provider and lets a
 * fake file tree and a preference override supply the facts. The permission tests go through
 * SystemPreferences redirected to a temporary directory, with failures injected at a chosen step.
 * Log lines are checked with a CaptureSink, which must exist before the call that logs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <luxwire/platform/log/Log.h>
#include "platform/prefs/Preferences.h"
#include "platform/prefs/SystemPreferences.h"
#include <luxwire/services/LXController.h>
#include "services/LXSystemChecks.h"
#include "tests/support/Environment.h"
#include "tests/support/FakeTree.h"

namespace {

using platform::Value;
using Dict = platform::Value::Dictionary;

// A machine described by its answers.
class FakeMachine final : public LXSystemChecksProvider {
 public:
  // Zero leaves the decision to the lid and the pointing devices. The first row of the table sets
  // 1 and expects answer 0 although the lid is closed and there is no pointer.
  int64_t safetyOverride = 0;
  // Three states: empty is a machine without a lid (the desktop rows), false is an open lid, true
  // a closed one.
  std::optional<bool> lid;
  // The total over all transports. Bluetooth pointers are what remains of it after the
  // non-Bluetooth mice in services, so set both fields to describe a consistent machine.
  std::optional<uint64_t> pointers = 0;
  // An empty vector is a registry without devices; an empty optional is a registry that could not
  // be walked.
  std::optional<std::vector<Dict>> services = std::vector<Dict>{};
  std::optional<RemoteAdministration> admin = RemoteAdministration{};

  // The overrides return the fields as they are at the time of the call, so a test can change a
  // field while the scope is installed and the next query sees it.
  int64_t disableHIDSafetyChecks() override { return safetyOverride; }
  std::optional<bool> clamshellClosed() override { return lid; }
  std::optional<uint64_t> pointingDeviceCount() override { return pointers; }
  std::optional<std::vector<Dict>> hidServices() override { return services; }
  std::optional<RemoteAdministration> remoteAdministration() override { return admin; }
  std::unique_ptr<platform::prefs::SystemPreferences> createSystemPreferences(std::string_view name,
                                                                             std::string_view identifier,
                                                                             int* error) override {
    // Preferences are not faked: the call goes on to the default provider.
    return LXSystemChecksProviderDefault().createSystemPreferences(name, identifier, error);
  }
};

// Without a transport the key is left out of the dictionary altogether. Such a mouse counts as
// non-Bluetooth, as the last row of the table shows.
Dict mouse(std::optional<const char*> transport) {
  Dict d{{"PrimaryUsage", Value(2)}, {"PrimaryUsagePage", Value(1)}};
  if (transport) d.emplace("Transport", Value(*transport));
  return d;
}

TEST(PowerPolicy, AnswersAndTheirLines) {
  const Dict usbMouse = mouse("USB");
  const Dict btMouse = mouse("Bluetooth");
  // A row sets up one machine and names the answer and the log line it must give. The rows cover
  // the order of the decision: safety override first, then the lid, then the kinds of pointing
  // device, then remote administration.
  struct Case {
    const char* name;
    int64_t safetyOverride;
    std::optional<bool> lid;
    uint64_t pointers;
    std::vector<Dict> services;
    bool remote;
    // As the log lines show: 0 is yes, 1 is no, 2 is yes after the user confirms.
    uint8_t answer;
    // Matched with contains(), so it may be just the start of the logged line.
    const char* line;
  } cases[] = {
      {"safety checks off", 1, true, 0, {}, false, 0, "AllowedToPowerOffBluetooth: yes, HID safety checks disabled"},
      {"lid closed, trackpad only", 0, true, 1, {usbMouse}, false, 2, "AllowedToPowerOffBluetooth: user confirm, lid closed"},
      {"lid closed, trackpad and USB mouse", 0, true, 2, {usbMouse, usbMouse}, false, 0,
       "AllowedToPowerOffBluetooth: yes, lid closed and another"},
      {"lid open", 0, false, 1, {usbMouse}, false, 0, "AllowedToPowerOffBluetooth: yes, portable with the lid open"},
      {"desktop, USB mouse", 0, std::nullopt, 1, {usbMouse}, false, 2,
       "AllowedToPowerOffBluetooth: user confirm, a non-Bluetooth pointing device"},
      {"desktop, Bluetooth mice only", 0, std::nullopt, 2, {btMouse, mouse("BluetoothLowEnergy")}, false, 1,
       "AllowedToPowerOffBluetooth: no, only Bluetooth pointing devices and no remote"},
      {"desktop, no pointer at all", 0, std::nullopt, 0, {}, false, 1, "AllowedToPowerOffBluetooth: no,"},
      {"desktop, Bluetooth mice and remote administration", 0, std::nullopt, 1, {mouse("Bluetooth Low Energy")}, true,
       2, "AllowedToPowerOffBluetooth: user confirm, only Bluetooth pointing devices and remote administration"},
      {"desktop, mouse without transport", 0, std::nullopt, 1, {mouse(std::nullopt)}, false, 2,
       "AllowedToPowerOffBluetooth: user confirm, a non-Bluetooth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine and a new sink per row, so neither a field nor a log line of one row can carry
    // over to the next.
    FakeMachine machine;
    machine.safetyOverride = c.safetyOverride;
    machine.lid = c.lid;
    machine.pointers = c.pointers;
    machine.services = c.services;
    // Only the first flag varies here; the RemoteAdministration test shows that either one is
    // enough.
    machine.admin = LXSystemChecksProvider::RemoteAdministration{c.remote, false};
    LXSystemChecksProviderScope scope(machine);
    platform::log::CaptureSink sink;
    EXPECT_EQ(LXController::getAllowedToPowerOffBluetoothState(), c.answer);
    EXPECT_TRUE(sink.contains(c.line)) << c.line;
    // Only answer 1 makes this false: a machine that needs the user's confirmation still returns
    // true.
    EXPECT_EQ(LXController::safeToPowerOffBluetooth(), c.answer != 1);
  }
}

TEST(PowerPolicy, PointingDeviceCounts) {
  FakeMachine machine;
  LXSystemChecksProviderScope scope(machine);
  // Only mice count (usage 2, the page is not looked at), whatever spelling of Bluetooth.
  machine.pointers = 4;
  // Three of these eight count as non-Bluetooth mice: the USB one, the one without transport and
  // the last one, on page 12. The three Bluetooth spellings are skipped, and usage 6 and the
  // string "2" are not mice. With 4 pointers that leaves 4 - 3 = 1 Bluetooth pointer, although
  // three Bluetooth mice are listed.
  machine.services = std::vector<Dict>{mouse("USB"),
                                       mouse(std::nullopt),
                                       mouse("Bluetooth"),
                                       mouse("BluetoothLowEnergy"),
                                       mouse("Bluetooth Low Energy"),
                                       {{"PrimaryUsage", Value(6)}, {"Transport", Value("USB")}},
                                       {{"PrimaryUsage", Value("2")}, {"Transport", Value("USB")}},
                                       {{"PrimaryUsage", Value(2)}, {"PrimaryUsagePage", Value(12)}}};
  EXPECT_EQ(LXController::numberOfPointingDevices(), 4u);
  EXPECT_EQ(LXController::nonBluetoothPointingDeviceCount(), 3u);
  EXPECT_EQ(LXController::bluetoothPointingDeviceCount(), 1u);
  EXPECT_FALSE(LXController::systemHasOnlyBluetoothPointingDevices());

  // More registry mice than pointers: no Bluetooth pointer, never a wrapped count.
  machine.pointers = 2;
  EXPECT_EQ(LXController::bluetoothPointingDeviceCount(), 0u);
  EXPECT_FALSE(LXController::systemHasOnlyBluetoothPointingDevices());

  // No pointer (or no input client): nothing counted, and "only Bluetooth" holds.
  machine.pointers = std::nullopt;
  EXPECT_EQ(LXController::numberOfPointingDevices(), 0u);
  // The eight services are still set, so this 0 comes from the absent pointer count, not from an
  // empty registry.
  EXPECT_EQ(LXController::nonBluetoothPointingDeviceCount(), 0u);
  EXPECT_TRUE(LXController::systemHasOnlyBluetoothPointingDevices());

  // The registry cannot be walked: no non-Bluetooth mice.
  machine.pointers = 3;
  machine.services = std::nullopt;
  EXPECT_EQ(LXController::nonBluetoothPointingDeviceCount(), 0u);
  // 3 - 0 = 3: when the registry gives nothing, the pointers are all taken for Bluetooth ones.
  EXPECT_EQ(LXController::bluetoothPointingDeviceCount(), 3u);
}

TEST(PowerPolicy, RemoteAdministration) {
  FakeMachine machine;
  LXSystemChecksProviderScope scope(machine);
  using RA = LXSystemChecksProvider::RemoteAdministration;
  machine.admin = RA{false, false};
  EXPECT_FALSE(LXController::farviewRunning());
  machine.admin = RA{true, false};
  EXPECT_TRUE(LXController::farviewRunning());
  machine.admin = RA{false, true};
  EXPECT_TRUE(LXController::farviewRunning());
  platform::log::CaptureSink sink;
  // An unknown state is read as not running, and the log says so.
  machine.admin = std::nullopt;
  EXPECT_FALSE(LXController::farviewRunning());
  EXPECT_TRUE(sink.contains("assuming remote administration is not running"));
}

// The machine's own provider over a fake tree: ports and devices as the kernel shows them.
TEST(PowerPolicy, MachineProviderReadsTheTree) {
  lxtest::FakeMachineTree tree;
  const char* header = "  sl  local_address rem_address   st\n";
  // The kernel prints the port in hexadecimal: 0x170E is 5902. State 0A is a listening socket, and
  // the zero address means any interface.
  tree.write("proc/net/tcp", std::string(header) + "   0: 00000000:170E 00000000:0000 0A 0 0 0 0 0 0 0 0\n");
  tree.write("proc/acpi/button/lid/LID0/state", "state:      closed\n");
  const std::string m = "sys/devices/usb/0003:046D:C077.0001";
  tree.write(m + "/uevent", "HID_ID=0003:0000046D:0000C077\n");
  tree.write(m + "/report_descriptor", std::string("\x05\x01\x09\x02\xA1\x01", 6));
  // Bits 0 and 1 are the relative X and Y axes.
  tree.write(m + "/input/input2/capabilities/rel", "3\n");
  // The kernel prints the highest word first. With 64-bit words, 0x10000 in the fifth word from
  // the right is bit 4 * 64 + 16 = 272, the left mouse button.
  tree.write(m + "/input/input2/capabilities/key", "10000 0 0 0 0\n");
  // As in the real sysfs, the bus and class entries are links to one device directory, so the HID
  // device and its input node lead to the same mouse.
  tree.link("sys/bus/hid/devices/0003:046D:C077.0001", m);
  tree.link("sys/class/input/input2", m + "/input/input2");
  platform::prefs::Override prefs;
  // The nil value makes the key read as unset, so the first answer below comes from the lid and
  // the mouse.
  prefs.set("com.vantor.Bluetooth", "DisableHIDSafetyChecks", Value());

  EXPECT_TRUE(LXController::farviewRunning());  // 5902: screen sharing
  EXPECT_EQ(LXController::numberOfPointingDevices(), 1u);
  EXPECT_EQ(LXController::nonBluetoothPointingDeviceCount(), 1u);
  EXPECT_EQ(LXController::getAllowedToPowerOffBluetoothState(), 2);  // lid closed, one USB mouse
  prefs.set("com.vantor.Bluetooth", "DisableHIDSafetyChecks", Value(1));
  // The tree is unchanged; the preference alone turns the answer from 2 to 0.
  EXPECT_EQ(LXController::getAllowedToPowerOffBluetoothState(), 0);
}

// Points SystemPreferences at an empty temporary directory for the length of a test.
class ModificationPermission : public ::testing::Test {
 protected:
  lxtest::TemporaryDirectory dir{"lx-sysconf"};
  // Declared after dir because it needs the path, and so destroyed first: the redirection ends
  // before the directory goes.
  platform::prefs::SystemPreferences::ScopedDirectory scoped{dir.path()};
};

TEST_F(ModificationPermission, StoredAndReadBack) {
  EXPECT_TRUE(LXController::bluetoothModificationAllowed());  // absent key
  platform::log::CaptureSink sink;
  platform::Ref<platform::Error> error;
  ASSERT_TRUE(LXController::setBluetoothModificationAllowed(false, &error));
  EXPECT_FALSE(error);
  EXPECT_TRUE(sink.contains("SetBluetoothModificationAllowed: no"));
  // A second preferences object reads the stored value, which shows that the setter committed it.
  auto prefs = platform::prefs::SystemPreferences::create("t", "com.vantor.Bluetooth");
  ASSERT_TRUE(prefs);
  // The stored key has the opposite sense: modification not allowed is stored as administration
  // privileges required.
  EXPECT_EQ(prefs->value("PortwireRequireAdministrationPrivileges"), Value(true));
  EXPECT_FALSE(LXController::bluetoothModificationAllowed());
  ASSERT_TRUE(LXController::setBluetoothModificationAllowed(true));
  EXPECT_TRUE(LXController::bluetoothModificationAllowed());
}

// Makes the four steps of a write fail in turn. The number at the end of a text is the errno
// value, for example EACCES gives 13.
TEST_F(ModificationPermission, EachFailingStepIsItsError) {
  using Step = platform::prefs::SystemPreferences::Step;
  struct Case {
    Step step;
    int code;
    const char* text;
  } cases[] = {{Step::Create, EPERM, "DorvelCreate failed: 1"},
               {Step::SetValue, EINVAL, "DorvelSetValue failed: 22"},
               {Step::Commit, EACCES, "DorvelCommitChanges failed: 13"},
               {Step::Apply, EIO, "DorvelApplyChanges failed: 5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Lives for one pass of the loop, so just one step fails at a time.
    platform::prefs::SystemPreferences::ScopedFault fault(c.step, c.code);
    platform::Ref<platform::Error> error;
    EXPECT_FALSE(LXController::setBluetoothModificationAllowed(false, &error));
    ASSERT_TRUE(error);
    // The code is the same for the four steps; only the message tells which one failed.
    EXPECT_EQ(error->code(), -6700);
    EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value(c.text));
    EXPECT_FALSE(LXController::setBluetoothModificationAllowed(false));  // no out error: still NO
  }
  platform::prefs::SystemPreferences::ScopedFault fault(Step::Create, EPERM);
  platform::log::CaptureSink sink;
  // A store that cannot be opened reads as not allowed, while an absent key in a readable store
  // reads as allowed.
  EXPECT_FALSE(LXController::bluetoothModificationAllowed());
  EXPECT_TRUE(sink.contains("### DorvelCreate failed: 1"));
}

// No fault is injected here: the directory loses its write permission, and the commit is the first
// step to notice, with EACCES (13).
TEST_F(ModificationPermission, ReadOnlyStoreIsARealRefusal) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  platform::Ref<platform::Error> error;
  EXPECT_FALSE(LXController::setBluetoothModificationAllowed(false, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->userInfo().at("tsErrorMsg"), Value("DorvelCommitChanges failed: 13"));
  // Removing files from a directory needs write permission on it, so it is given back before the
  // fixture cleans up.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

// Eight threads query one provider. The fake is filled in before they start and not changed
// afterwards, so its fields need no lock. No lid, two pointers and one USB mouse give answer 2 and
// 2 - 1 = 1 Bluetooth pointer.
TEST(PowerPolicy, ManyThreadsAtOnce) {
  FakeMachine machine;
  machine.pointers = 2;
  machine.services = std::vector<Dict>{mouse("USB")};
  LXSystemChecksProviderScope scope(machine);
  // The threads only count mismatches; the one expectation runs on the main thread after the
  // joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (LXController::getAllowedToPowerOffBluetoothState() != 2) ++wrong;
        if (LXController::featureFlags() != 1) ++wrong;
        if (LXController::bluetoothPointingDeviceCount() != 1) ++wrong;
      }
    });
  }
  // The threads use the machine through the installed scope, so they must end before either is
  // destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
