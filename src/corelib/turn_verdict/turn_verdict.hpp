// Classifies the final text of one reviewer turn into the three-state
// contract: findings, clean or error. Text defects never raise; each becomes
// an error verdict.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::turn_verdict {

// Imports json and ERROR_CODES, creates TurnVerdict, the branch checks and
// their registry, and the classifier on m, in that order.
void install(py::module_ m);

}  // namespace critix::turn_verdict
