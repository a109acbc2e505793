// Binding file of the positioning_adapters extension module.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(positioning_adapters, m) { (void)m; }
