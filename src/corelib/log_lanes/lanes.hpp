// The skill package's named log channels and the shared comment-posted line.
#pragma once

#include <pybind11/pybind11.h>

#include "common/imports.hpp"

namespace py = pybind11;

namespace critix::log_lanes {

// The loaded module; its replaceable names are read through seams.hpp.
extern ModuleSelf module_self;

// Registers the five channels on log in their fixed order, each at level;
// the telka channel takes its glyph from the agent glyph table.
void register_channels(py::handle log, py::handle agent_emojis, py::handle level);

// One info line on the cli channel of the Log bound when it runs.
void log_comment_posted(py::object platform, py::object pr_id, py::object comment_id, py::object api_params);

}  // namespace critix::log_lanes
