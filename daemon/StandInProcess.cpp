/*
 * Runs a daemon program as a child whose standard output is a pipe, and reads that pipe until the
 * ready line shows that clients can connect. The process id is the whole state: positive while a
 * child is owned, -1 otherwise. A start that fails after spawning goes through kill(), so the
 * object can be started again.
 */
#include "daemon/StandInProcess.h"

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

StandInProcess::~StandInProcess() { kill(); }

bool StandInProcess::start(const std::vector<std::string>& argv, const std::optional<std::string>& socketDirectory,
                           std::chrono::milliseconds timeout, std::string* failure) {
  auto fail = [&](std::string reason) {
    if (failure) *failure = std::move(reason);
    return false;
  };
  if (running()) return fail("the process runs already");
  if (argv.empty()) return fail("no program");
  int out[2];
  // O_CLOEXEC closes both pipe ends in the child when the program is loaded; the copy made on its
  // standard output doesn't inherit the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The "=" is part of the prefix compared below, so a variable whose name merely begins the same
  // way is kept.
  const std::string variable = std::string(platform::IpcConnection::kSocketDirectoryVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!socketDirectory || std::strncmp(*e, variable.c_str(), variable.size()) != 0) env.emplace_back(*e);
  if (socketDirectory) env.push_back(variable + *socketDirectory);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn wants writable, null-terminated arrays, hence the copies; they must outlive the
  // call because the pointers lead into them.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  // The program is taken as a path; PATH is not searched.
  const int rc = ::posix_spawn(&pid_, args.front().c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    return fail("cannot start " + argv.front() + ": " + std::strerror(rc));
  }
  // The "ready" line, first or after the lines that name the sockets.
  std::string got;
  // The word counts only at the start of a line: "socket\nready" matches, "already" does not.
  // Testing all the text so far also finds a word split over two reads.
  auto ready = [&] { return got.rfind("ready", 0) == 0 || got.find("\nready") != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // Zero is end of file. The parent has closed its own write end, so a child that exits early
    // ends the wait before the timeout.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (ready()) return true;
  kill();
  return fail(argv.front() + " did not get ready in time (it wrote \"" + got + "\")");
}

void StandInProcess::kill() {
  // This guard matters beyond saving work: signalling process id -1 would reach every process the
  // user may signal.
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Waiting is retried when a signal interrupts it, so the child is reaped before its id is
  // forgotten.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace lxdaemon
