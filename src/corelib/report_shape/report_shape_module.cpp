// Binding file of the report_shape extension module.
#include <pybind11/pybind11.h>

#include "report_shape.hpp"

PYBIND11_MODULE(report_shape, m) {
  m.doc() = "JSON Schema documents of reviewer answers and their provider request wrappers.";
  critix::report_shape::install(m);
}
