// What the verification phases use of the consolidation.
#pragma once

#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

// A completion result of the AI-client protocol, with a new empty usage.
py::object completion_of(py::object text);

// The consolidation core: (consolidated findings, diff map) of a jobs
// directory. A missing manifest is logged and gives two empty values.
py::tuple consolidate_from_manifest(py::object jobs_dir, py::object telka_output);

}  // namespace critix::desk_review
