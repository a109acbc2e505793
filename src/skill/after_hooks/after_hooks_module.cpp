// Binding file of the after_hooks extension module: its whole Python surface.
// Loading it imports nothing of the system; event_beacon is imported when the
// hook runs.
#include <pybind11/pybind11.h>

#include "common/module.hpp"
#include "skill/after_hooks/hooks.hpp"

namespace py = pybind11;

CRITIX_MODULE(after_hooks, m) {
  // --- the after-review hook ----------------------------------------------------------
  m.def("emit_after_hooks", &critix::after_hooks::emit_after_hooks, py::arg("findings_count"),
        py::arg("invocation_ts"));
}
