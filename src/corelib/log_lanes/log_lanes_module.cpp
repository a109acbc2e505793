// Binding file of the log_lanes extension module.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(log_lanes, m) { (void)m; }
