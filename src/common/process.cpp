/*
 * Starts a child without a shell, collects its stdout and stderr through two pipes, then reaps it
 * and reports how it ended. Arguments and directory are checked before any descriptor is opened,
 * and a failed start leaves as an exception while the pipe objects close what they hold. After the
 * spawn the order is fixed: close the parent's write ends, read both pipes to their end, then
 * wait.
 */
#include "common/process.hpp"

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace critix {

namespace {

// -1 marks an end that is not open, so the destructor closes just what is left, also when an
// exception unwinds.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Both pipes are polled together: reading one to its end first could deadlock with a child blocked
// on the other, full one.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[1 << 16];
  while (open_count > 0) {
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll ignores a negative descriptor; the real one stays open until its Pipe is destroyed.
        p[i].fd = -1;
        --open_count;
      }
    }
  }
}

// environ without the entries named in unset: pointers into environ, which
// nothing changes while the child is started.
std::vector<char*> environment_without(const std::vector<std::string>& unset) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // "PATH=/bin" gives "PATH"; without '=', find returns npos and the whole entry is the name.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& u : unset) dropped = dropped || name == u;
    if (!dropped) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& unset_env) {
  // exec would cut an argument at a NUL and run something else than asked.
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
  if (cwd.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
  // posix_spawn reports a failed chdir only as a generic exec failure on some
  // libcs; check the directory first so the error names it.
  if (!cwd.empty()) {
    struct stat st {};
    if (::stat(cwd.c_str(), &st) != 0) throw SpawnError{errno, cwd};
    if (!S_ISDIR(st.st_mode)) throw SpawnError{ENOTDIR, cwd};
  }
  Pipe out_pipe, err_pipe;
  // Close-on-exec keeps the original ends out of the child; the dup2 copies at 1 and 2 survive
  // exec.
  if (::pipe2(out_pipe.fds, O_CLOEXEC) != 0 || ::pipe2(err_pipe.fds, O_CLOEXEC) != 0)
    throw SpawnError{errno, argv.empty() ? std::string() : argv[0]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fds[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  std::vector<char*> env;
  if (!unset_env.empty()) env = environment_without(unset_env);

  pid_t pid = -1;
  // A filtered env holds at least its null terminator, so empty means nothing was to be unset.
  int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), env.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw SpawnError{rc, argv[0]};

  // While the parent holds a write end, drain would never see end of file.
  out_pipe.close_end(1);
  err_pipe.close_end(1);
  ProcessResult result;
  drain(out_pipe.fds[0], err_pipe.fds[0], result.out, result.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signalled = true;
    // Signal 9 gives 137; signalled tells it from a plain exit code of 137.
    result.exit_status = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace critix
