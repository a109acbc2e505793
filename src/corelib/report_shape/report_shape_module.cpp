// Binding file of the report_shape extension module.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(report_shape, m) { (void)m; }
