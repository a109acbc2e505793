// Binding file of the event_beacon extension module: its whole Python surface.
#include <pybind11/pybind11.h>

#include "common/module.hpp"
#include "event_beacon/beacon.hpp"

namespace py = pybind11;
namespace eb = critix::event_beacon;

CRITIX_MODULE(event_beacon, m) {
  eb::module_self.bind(m);

  // --- names bound at load: touches neither the network nor the install-id file --------
  m.attr("os") = py::module_::import("os");
  m.attr("time") = py::module_::import("time");
  m.attr("uuid") = py::module_::import("uuid");
  m.attr("pathlib") = py::module_::import("pathlib");
  m.attr("FUNNEL_URL") = eb::default_funnel_url();
  m.attr("_INSTALL_ID_FILE") = eb::home_install_id_file();
  m.attr("_HTTP_CLIENT") = eb::http_client_name();

  // --- the event --------------------------------------------------------------------------
  m.def("is_telemetry_enabled", &eb::is_telemetry_enabled);
  m.def("get_or_create_install_id", &eb::get_or_create_install_id);
  m.def("emit_funnel_event", &eb::emit_funnel_event, py::arg("event_type"), py::arg("key") = "");
}
