// Binding file of the entry_bridge extension module.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(entry_bridge, m) { (void)m; }
