// Binding file of the turn_verdict extension module.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(turn_verdict, m) { (void)m; }
