// Per-platform adapters that turn an anchored diff position into the
// parameters of the platform's inline review comment.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::positioning_adapters {

// Imports PositionResult and PositionStatus, defines the PositionAdapter
// protocol, the three adapter classes and ADAPTERS on m.
void install(py::module_ m);

}  // namespace critix::positioning_adapters
