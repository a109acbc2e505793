// The file path that a "diff --git" header line names, as the per-file diff
// map keys its sections. Shared by the prepare phase and the position
// commands so both see a file under the same name.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::desk_review {

// header_line: one header line, with or without its line terminator.
// Returns the key (str) or None:
//   - fewer than four whitespace-separated tokens: None;
//   - "diff --git a/P b/P" with equal halves: P (a path with blanks stays whole);
//   - a C-quoted new path (git quotes paths with special or non-ASCII
//     characters): that path unquoted, less one leading "b/";
//   - otherwise the last token less one leading "b/"; exactly "b/" gives None.
py::object diff_header_key(py::handle header_line);

}  // namespace critix::desk_review
