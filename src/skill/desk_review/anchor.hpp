// One way to anchor a position: the calculator, the anchored test and the
// platform's anchoring parameters, as the report and the position commands
// all need them.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::desk_review {

struct Anchoring {
  py::object result;      // the calculator's PositionResult
  py::object status;      // result.status
  bool anchored = false;  // status equals PositionStatus.ANCHORED
  py::object api_params;  // the adapter's parameters; None without an adapter
};

// calculate(**calculate_args); then, when adapter is not None, its
// build_params(result, fixture_meta).
Anchoring anchor_position(const py::kwargs& calculate_args, py::handle adapter, py::handle fixture_meta);

}  // namespace critix::desk_review
