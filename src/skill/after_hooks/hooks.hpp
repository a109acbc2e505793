// The after-review hook: the last step of each phase that completes a review.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::after_hooks {

// Sends the "review" telemetry event; both values are accepted and unused.
// Catches nothing: a missing event_beacon fails the calling phase.
void emit_after_hooks(py::object findings_count, py::object invocation_ts);

}  // namespace critix::after_hooks
