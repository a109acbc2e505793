// The names of report_shape a caller may replace, read from the loaded module
// when a wrapper runs, as a Python module's globals are.
#pragma once

#include <pybind11/pybind11.h>

#include "corelib/report_shape/report_shape.hpp"

namespace critix::report_shape::seams {

// The schema documents that the request wrappers hand out.
inline py::object findings_schema() { return module_self.attr("FINDINGS_SCHEMA"); }
inline py::object three_state_schema() { return module_self.attr("THREE_STATE_SCHEMA"); }

}  // namespace critix::report_shape::seams
