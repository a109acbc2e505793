// The names of log_lanes a caller may replace, read from the loaded module
// when a function runs, as a Python module's globals are.
#pragma once

#include <pybind11/pybind11.h>

#include "corelib/log_lanes/lanes.hpp"

namespace critix::log_lanes::seams {

// The cli channel of the Log bound now; a caller may bind its own Log.
inline void cli_info(const char* format, py::handle a, py::handle b, py::handle c, py::handle d) {
  module_self.attr("Log").attr("cli").attr("info")(format, a, b, c, d);
}

}  // namespace critix::log_lanes::seams
