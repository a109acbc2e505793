// One anonymous, best-effort telemetry event per completed review.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/imports.hpp"

namespace py = pybind11;

namespace critix::event_beacon {

// The loaded module; its replaceable names are read through seams.hpp.
extern ModuleSelf module_self;

// The built-in endpoint of the event.
std::string default_funnel_url();
// ~/.config/critix/install_id, or None when there is no home directory.
// Touches nothing on disk.
py::object home_install_id_file();
// Loads the HTTP client once: its library's name, or None when libcurl is
// not installed.
py::object http_client_name();

bool is_telemetry_enabled();
py::object get_or_create_install_id();
void emit_funnel_event(py::object event_type, py::object key);

}  // namespace critix::event_beacon
