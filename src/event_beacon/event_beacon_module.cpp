// Binding file of the event_beacon extension module.
#include <pybind11/pybind11.h>

#include "common/module.hpp"
#include "event_beacon/beacon.hpp"

namespace py = pybind11;
namespace eb = critix::event_beacon;

CRITIX_MODULE(event_beacon, m) {
  eb::init_module(m);
  m.def("is_telemetry_enabled", &eb::is_telemetry_enabled);
  m.def("get_or_create_install_id", &eb::get_or_create_install_id);
  m.def("emit_funnel_event", &eb::emit_funnel_event, py::arg("event_type"), py::arg("key") = "");
}
