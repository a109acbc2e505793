// One anonymous, best-effort telemetry event per completed review.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::event_beacon {

// Sets the module's constants and tries to load the HTTP client; touches
// neither the network nor the install-id file.
void init_module(py::module_& m);

bool is_telemetry_enabled();
py::object get_or_create_install_id();
void emit_funnel_event(py::object event_type, py::object key);

}  // namespace critix::event_beacon
