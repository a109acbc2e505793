// Binding file of the event_beacon extension module.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(event_beacon, m) { (void)m; }
