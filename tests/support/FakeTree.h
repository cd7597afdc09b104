#pragma once
// A fake machine tree for the sysfs and procfs readers: files and symlinks written under a
// temporary directory that becomes the machine root while the tree lives.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/machine/MachineRoot.h"
#include "tests/support/Environment.h"

namespace lxtest {

class FakeMachineTree {
 public:
  FakeMachineTree() : dir_("lx-machine"), root_(dir_.path()) {}

  std::filesystem::path path(std::string_view relative) const { return std::filesystem::path(dir_.path()) / relative; }

  // Writes `content` to `relative`, making its directories.
  void write(std::string_view relative, std::string_view content) const {
    auto p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void mkdir(std::string_view relative) const { std::filesystem::create_directories(path(relative)); }
  // A symlink at `relative` pointing at the tree's `target`.
  void link(std::string_view relative, std::string_view target) const {
    auto p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_directory_symlink(path(target), p);
  }
  void chmod(std::string_view relative, std::filesystem::perms perms) const {
    std::filesystem::permissions(path(relative), perms);
  }

 private:
  TemporaryDirectory dir_;
  platform::machine::ScopedMachineRoot root_;
};

}  // namespace lxtest
