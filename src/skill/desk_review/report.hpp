// The findings report of the closing phases.
#pragma once

#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

// _HUNK_RE and _render_findings.
void define_report(py::module_& m);

}  // namespace critix::desk_review
