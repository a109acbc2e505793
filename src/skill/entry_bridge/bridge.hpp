// The outer command's way into desk_review: every ending of desk_review's
// main becomes an exit code.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::entry_bridge {

// Imports desk_review at each call, runs main(argv=[subcommand, *args]) and
// returns its result, or the exit code that stands for how main ended.
py::object dispatch_desk_review(py::object subcommand, py::object args);

}  // namespace critix::entry_bridge
