// The one error boundary the modules share.
#pragma once

#include <pybind11/pybind11.h>

namespace critix {

// True for errors of the ordinary Exception family: what a fail-open step
// may log and get past. A user's interrupt or a request to exit is never one.
inline bool is_ordinary_exception(const pybind11::error_already_set& e) { return e.matches(PyExc_Exception); }

}  // namespace critix
