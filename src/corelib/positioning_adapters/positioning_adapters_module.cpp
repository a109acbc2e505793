// Binding file of the positioning_adapters extension module.
#include <pybind11/pybind11.h>

#include "adapters.hpp"

PYBIND11_MODULE(positioning_adapters, m) {
  m.doc() = "Per-platform anchoring parameters of an inline review comment.";
  critix::positioning_adapters::install(m);
}
