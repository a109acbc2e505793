// Child processes: no shell, an argument vector only, both pipes read to the
// end, the environment inherited (less the names a caller leaves out).
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace critix {

struct ProcessResult {
  int exit_status = 0;  // exit code, or 128 + signal number when killed
  bool signalled = false;
  std::string out;
  std::string err;
};

// A child that could not be started; code() holds the errno (ENOENT for a
// missing program or cwd). Leaving a bound function, it becomes the OSError
// the interpreter picks for that errno (common/errors.hpp).
class SpawnError : public std::system_error {
 public:
  SpawnError(int error_number, std::string filename)
      : std::system_error(error_number, std::generic_category(), filename), filename_(std::move(filename)) {}
  // What could not be started or entered.
  const std::string& filename() const noexcept { return filename_; }

 private:
  std::string filename_;
};

// Runs argv[0] (searched on PATH) with argv in cwd (empty: the current
// directory), with this process's environment less the variables named in
// unset_env; this process's own environment is not changed. Throws
// SpawnError when the child cannot be started, and std::invalid_argument
// (ValueError in Python) for an argument holding a NUL.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& unset_env = {});

}  // namespace critix
