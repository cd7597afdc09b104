/*
 * Checks how the lid state and the listening TCP ports are read from ACPI and proc text files. The
 * queries take no path, so a FakeMachineTree has to be alive while they run to supply the files
 * they see. Both answers are optional: an empty one means that nothing usable could be read, which
 * is not the same as an open lid or an empty set of ports. The table parser is also tested
 * directly on text, without a tree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/machine/MachineState.h"
#include "tests/support/FakeTree.h"

namespace {

using platform::machine::lidClosed;
using platform::machine::listeningTcpPorts;
using platform::machine::parseListeningTcpPorts;

// The column titles that open a table; the parser has to pass over them without taking them for a
// row.
constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One closed lid is enough for the answer to be closed, whatever the other says. With no lid
// directory or no recognisable text the result is empty, not false.
TEST(MachineState, LidStateFromTheAcpiFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<bool> closed;
  } cases[] = {
      {"no lid directory (desktop)", {}, std::nullopt},
      {"open", {{"LID0", "state:      open\n"}}, false},
      {"closed", {{"LID0", "state:      closed\n"}}, true},
      {"one of two closed", {{"LID0", "state:      open\n"}, {"LID1", "state:      closed\n"}}, true},
      {"unparsable text only", {{"LID0", "garbage"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lxtest::FakeMachineTree tree;
    // Makes the parent directory even when a case has no files, so the first case lacks only the
    // lid directory itself.
    tree.mkdir("proc/acpi/button");
    for (const auto& [lid, text] : c.files) tree.write(std::string("proc/acpi/button/lid/") + lid + "/state", text);
    EXPECT_EQ(lidClosed(), c.closed);
  }
}

TEST(MachineState, UnreadableLidFileCountsAsNoLid) {
  // Root ignores the permission bits, so removing them would not make the file unreadable and the
  // check would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  lxtest::FakeMachineTree tree;
  tree.write("proc/acpi/button/lid/LID0/state", "state:      closed\n");
  tree.chmod("proc/acpi/button/lid/LID0/state", std::filesystem::perms::none);
  EXPECT_EQ(lidClosed(), std::nullopt);
}

TEST(MachineState, ListeningPortsOnlyInTheListenState) {
  // Ports are hexadecimal: 0D3D is 3389 and 170C is 5900. Row 2 has state 01 instead of 0A, the
  // listening state, and is left out; the short row and the non-hex port are skipped without
  // spoiling the rest.
  std::string table = std::string(kTcpHeader) +
                      "   0: 00000000:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n"
                      "   1: 0100007F:170C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2\n"
                      "   2: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3\n"
                      "   3: broken line\n"
                      "   4: 0100007F:ZZZZ 00000000:0000 0A\n";
  EXPECT_EQ(parseListeningTcpPorts(table), (std::set<uint16_t>{3389, 5900}));
  EXPECT_TRUE(parseListeningTcpPorts("").empty());
}

TEST(MachineState, BothTablesAreMergedAndUnreadableMeansNone) {
  {
    lxtest::FakeMachineTree tree;
    // With neither table present the answer is empty, not a set with no ports.
    EXPECT_EQ(listeningTcpPorts(), std::nullopt);
  }
  lxtest::FakeMachineTree tree;
  // Only the IPv6 table exists at first, and one readable table is enough. 1705 in hex is 5893;
  // adding the IPv4 table then merges in 3389.
  tree.write("proc/net/tcp6", std::string(kTcpHeader) +
                                  "   0: 00000000000000000000000000000000:1705 00000000000000000000000000000000:0000 0A "
                                  "00000000:00000000 00:00000000 00000000  1000        0 7\n");
  EXPECT_EQ(listeningTcpPorts(), (std::set<uint16_t>{5893}));
  tree.write("proc/net/tcp", std::string(kTcpHeader) +
                                 "   0: 00000000:0D3D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1\n");
  EXPECT_EQ(listeningTcpPorts(), (std::set<uint16_t>{3389, 5893}));
}

}  // namespace
