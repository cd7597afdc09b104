#pragma once
// Machine state read from the kernel's tables under the machine root (MachineRoot.h):
// the lid of a portable machine and the listening TCP ports.
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace platform::machine {

// Whether the lid is closed, from the ACPI lid state files (proc/acpi/button/lid/*/state,
// "state:      open" or "closed"); none when no lid file is readable (a desktop). Any closed
// lid counts as closed.
std::optional<bool> lidClosed();

// The local ports of the TCP sockets in the listening state, from proc/net/tcp and
// proc/net/tcp6; none when neither table can be read. Lines that do not parse are skipped.
std::optional<std::set<uint16_t>> listeningTcpPorts();

// The listening ports of one table's text (the kernel's format, header line first).
std::set<uint16_t> parseListeningTcpPorts(std::string_view table);

// The words of a kernel table line or file, split at spaces, tabs and newlines.
std::vector<std::string_view> splitFields(std::string_view text);

}  // namespace platform::machine
