// The names of event_beacon a caller may replace, read from the loaded module
// when a function runs, as a Python module's globals are. Tests point the
// endpoint and the install-id file elsewhere through them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "event_beacon/beacon.hpp"

namespace critix::event_beacon::seams {

// Where the event goes.
inline std::string funnel_url() { return module_self.attr("FUNNEL_URL").cast<std::string>(); }
// Where the install identifier is kept; None: nowhere.
inline py::object install_id_file() { return module_self.attr("_INSTALL_ID_FILE"); }
// The HTTP client facility; None: no event is sent.
inline py::object http_client() { return module_self.attr("_HTTP_CLIENT"); }
// The switch and the identifier as the module's functions give them now.
inline bool is_telemetry_enabled() { return module_self.attr("is_telemetry_enabled")().cast<bool>(); }
inline py::object get_or_create_install_id() { return module_self.attr("get_or_create_install_id")(); }

}  // namespace critix::event_beacon::seams
