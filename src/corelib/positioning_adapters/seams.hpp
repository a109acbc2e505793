// The names of positioning_adapters a caller may replace, read from the loaded
// module when an adapter runs, as a Python module's globals are.
#pragma once

#include <pybind11/pybind11.h>

#include "corelib/positioning_adapters/adapters.hpp"

namespace critix::positioning_adapters::seams {

// The status that counts as anchored, from the PositionStatus bound now.
inline py::object anchored_status() { return module_self.attr("PositionStatus").attr("ANCHORED"); }

}  // namespace critix::positioning_adapters::seams
