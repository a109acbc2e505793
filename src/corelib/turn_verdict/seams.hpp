// The names of turn_verdict a caller may replace. Each is read from the loaded
// module when a function runs, as a Python module's globals are; every other
// call inside the module is a plain C++ call.
#pragma once

#include <pybind11/pybind11.h>

#include "corelib/turn_verdict/turn_verdict.hpp"

namespace critix::turn_verdict::seams {

// The closed set of error codes, bound from report_shape; a caller may widen it.
inline py::object error_codes() { return module_self.attr("ERROR_CODES"); }
// The record type: every verdict is built through it, so a subclass bound in
// its place builds them all.
inline py::object verdict_findings(py::handle parsed) {
  return module_self.attr("TurnVerdict").attr("findings")(parsed);
}
inline py::object verdict_clean(py::handle parsed) { return module_self.attr("TurnVerdict").attr("clean")(parsed); }
inline py::object verdict_error(py::handle code, py::handle message, py::handle iterations_used) {
  return module_self.attr("TurnVerdict").attr("error")(code, message, py::arg("iterations_used") = iterations_used);
}
// The module's json binding parses the text.
inline py::object json_loads(py::handle text) { return module_self.attr("json").attr("loads")(text); }
// The two parsing steps; a test replaces the parser to hand in any value.
inline py::object strip_markdown_fence(py::handle text) { return module_self.attr("_strip_markdown_fence")(text); }
inline py::object try_parse_json(py::handle text) { return module_self.attr("_try_parse_json")(text); }
// The one registry of accepted statuses; a new branch is one more entry.
inline py::object branch_handlers() { return module_self.attr("_BRANCH_HANDLERS"); }

}  // namespace critix::turn_verdict::seams
