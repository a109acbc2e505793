// The names a caller may replace. Each is looked up when it runs, on the
// loaded desk_review module (as a Python module's globals are) or in the host
// library, so a test or a caller that rebinds one is honoured. Every other
// call inside the module is a plain C++ call.
#pragma once

#include <pybind11/pybind11.h>

#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review::seams {

// --- module values ----------------------------------------------------------
// The work tree's top directory, fixed at load; tests point it elsewhere.
inline py::object repo_root() { return mod_attr("REPO_ROOT"); }
// Where the shipped agent definitions live.
inline py::object wheel_assets_dir() { return mod_attr("WHEEL_ASSETS_DIR"); }

// The outside position calculator and its status enumeration, bound at load.
inline py::object calculate(const py::kwargs& keywords) { return mod_attr("calculate")(**keywords); }
inline py::object anchored_status() { return mod_attr("PositionStatus").attr("ANCHORED"); }
// The shared position adapter of a platform word, or None for a word without one.
inline py::object adapter_for(py::handle platform) { return mod_attr("ADAPTERS").attr("get")(platform); }
// The hunk-header pattern of the findings report.
inline py::object hunk_re() { return mod_attr("_HUNK_RE"); }

// --- module operations --------------------------------------------------------
// Points the core library's log channels at standard output for the phase.
inline void setup_local_logging() { mod_attr("_setup_local_logging")(); }
// The findings report; a caller may swap the renderer.
inline void render_findings(py::handle findings, py::handle diff_by_file, py::handle platform) {
  mod_attr("_render_findings")(findings, diff_by_file, platform);
}
// The after-review hook, bound from after_hooks at load.
inline void emit_after_hooks(py::handle findings_count, py::handle invocation_ts) {
  mod_attr("_emit_after_hooks")(py::arg("findings_count") = findings_count, py::arg("invocation_ts") = invocation_ts);
}

}  // namespace critix::desk_review::seams
