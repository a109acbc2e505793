// The prepare phase's pieces, each bound on the module under its own name
// (define_* below) so that the phase looks them up when it runs.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::desk_review {

// _build_diff_by_file(full_diff) -> dict: file key -> that file's section.
py::dict build_diff_by_file(py::handle full_diff);

// _build_tool_scope_constraint(diff_files) -> str.
py::str build_tool_scope_constraint(py::handle diff_files);

// _source_declared_intent and _prepare_drift_job.
void define_drift_job(py::module_& m);

}  // namespace critix::desk_review
