// Classifies the final text of one reviewer turn into the three-state
// contract: findings, clean or error. Text defects never raise; each becomes
// an error verdict.
#pragma once

#include <pybind11/pybind11.h>

#include "common/imports.hpp"

namespace py = pybind11;

namespace critix::turn_verdict {

// The loaded module; its replaceable names are read through seams.hpp.
extern ModuleSelf module_self;

// The TurnVerdict record type: a frozen dataclass of (state, payload) whose
// namespace ns holds the named constructors.
py::object make_record_type(const py::module_& m, py::dict ns);
// TurnVerdict.error: a code outside ERROR_CODES becomes internal_error and
// the message keeps the agent's own code.
py::object make_error(py::object cls, py::object code, py::object message, py::object iterations_used);

py::object strip_markdown_fence(py::object text);
py::object try_parse_json(py::object text);
py::object handle_findings(py::object parsed);
py::object handle_clean(py::object parsed);
py::object handle_error(py::object parsed);
py::object classify_turn_verdict(py::object raw_text, py::object stop_reason, py::object iterations_used,
                                 py::object max_iterations, py::object hit_iteration_cap);

}  // namespace critix::turn_verdict
