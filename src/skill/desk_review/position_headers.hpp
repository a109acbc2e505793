// The old and new paths named by a "diff --git" header line, as the position
// commands need them: a file's section is found by either path, never by a
// mere substring of the header.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::desk_review {

// True when header_line (without its line ending) names file_path as its
// diff-map key, or as its old ("a/") or new ("b/") path. C-quoted paths are
// unquoted first; for unquoted paths with blanks every split at " b/" is
// tried.
bool header_names_path(py::handle header_line, py::handle file_path);

}  // namespace critix::desk_review
