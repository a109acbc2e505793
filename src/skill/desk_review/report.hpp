// The findings report of the closing phases.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::desk_review {

// The hunk-header pattern, bound as _HUNK_RE.
extern const char* const kHunkPattern;

// _render_findings(findings, diff_by_file, platform): the report on Log.cli.
void render_findings(py::object findings, py::object diff_by_file, py::object platform);

}  // namespace critix::desk_review
