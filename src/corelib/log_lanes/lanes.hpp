// The skill package's named log channels and the shared comment-posted line.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::log_lanes {

// Binds logging, AGENT_EMOJIS and Log on the module, then registers the
// five channels on Log in their fixed order.
void register_channels(py::module_& m);

// One info line on Log.cli; Log is looked up on the module at each call.
void log_comment_posted(py::object platform, py::object pr_id, py::object comment_id,
                        py::object api_params);

}  // namespace critix::log_lanes
