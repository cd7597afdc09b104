#pragma once
// The root under which the machine's kernel tables are read (/sys and /proc).
//
// Readers of machine state (input devices, HID devices, the lid, the socket tables) name
// their files relative to one root, "/" by default, so tests point them at a fake tree with
// a ScopedMachineRoot. Reading needs no privilege: a file that cannot be read is none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::machine {

// The root now in effect ("/" unless a ScopedMachineRoot is alive).
std::filesystem::path root();

// `relative` ("sys/bus/hid/devices") under the root.
std::filesystem::path pathUnderRoot(std::string_view relative);

// The whole file at `path` (absolute), up to `limit` bytes; none when it cannot be opened
// or read.
std::optional<std::string> readFile(const std::filesystem::path& path, size_t limit = 1 << 20);

// The names of the entries of a directory, sorted; empty when it cannot be listed.
std::vector<std::string> listDirectory(const std::filesystem::path& path);

// Replaces the root for its lifetime (guards nest; the newest wins until it goes).
class ScopedMachineRoot {
 public:
  explicit ScopedMachineRoot(std::filesystem::path root);
  ~ScopedMachineRoot();
  ScopedMachineRoot(const ScopedMachineRoot&) = delete;
  ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace platform::machine
