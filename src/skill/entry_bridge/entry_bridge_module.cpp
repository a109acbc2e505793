// Binding file of the entry_bridge extension module: its whole Python surface.
#include <pybind11/pybind11.h>

#include "common/module.hpp"
#include "skill/entry_bridge/bridge.hpp"

namespace py = pybind11;

CRITIX_MODULE(entry_bridge, m) {
  // --- names bound at load ---------------------------------------------------------------
  // Standard error is reached through sys; desk_review is not imported here,
  // so loading the bridge succeeds even where desk_review cannot load.
  m.attr("sys") = py::module_::import("sys");

  // --- the bridge -------------------------------------------------------------------------
  m.def("dispatch_desk_review", &critix::entry_bridge::dispatch_desk_review, py::arg("subcommand"),
        py::arg("args"));
}
