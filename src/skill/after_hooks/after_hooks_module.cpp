// Binding file of the after_hooks extension module.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(after_hooks, m) {
  m.def("emit_after_hooks", [](py::object, py::object) {}, py::arg("findings_count"), py::arg("invocation_ts"));
}
