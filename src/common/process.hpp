// Child processes: no shell, an argument vector only, both pipes read to the
// end, the environment inherited.
#pragma once

#include <string>
#include <vector>

namespace critix {

struct ProcessResult {
  int exit_status = 0;  // exit code, or 128 + signal number when killed
  bool signalled = false;
  std::string out;
  std::string err;
};

struct SpawnError {
  int error_number;       // errno of the failed start (ENOENT for a missing program or cwd)
  std::string filename;   // what could not be started or entered
};

// Runs argv[0] (searched on PATH) with argv in cwd (empty: the current
// directory). Throws SpawnError when the child cannot be started, and
// std::invalid_argument (ValueError in Python) for an argument holding a NUL.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace critix
