#include "daemon/FarHostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <luxwire/platform/ipc/IpcConnection.h>

extern char** environ;

namespace lxdaemon {

FarHostProcess::~FarHostProcess() { kill(); }

bool FarHostProcess::start(const std::string& program, const std::string& hostId, const std::string& directory,
                           std::chrono::milliseconds timeout, std::string* failure) {
  auto fail = [&](std::string reason) {
    if (failure) *failure = std::move(reason);
    return false;
  };
  if (running()) return fail("the far host runs already");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Its own socket directory; the rest of the environment as ours.
  const std::string variable = std::string(platform::IpcConnection::kSocketDirectoryVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, variable.c_str(), variable.size()) != 0) env.emplace_back(*e);
  env.push_back(variable + directory);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::string flag = "--far-host";
  std::string id = hostId;
  char* argv[] = {path.data(), flag.data(), id.data(), nullptr};
  const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    return fail("cannot start " + program + ": " + std::strerror(rc));
  }
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.find("\nready") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (got.find("\nready") != std::string::npos) return true;
  kill();
  return fail("the far host did not get ready in time (it wrote \"" + got + "\")");
}

void FarHostProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace lxdaemon
