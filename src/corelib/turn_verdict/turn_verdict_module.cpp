// Binding file of the turn_verdict extension module.
#include <pybind11/pybind11.h>

#include "turn_verdict.hpp"

PYBIND11_MODULE(turn_verdict, m) {
  m.doc() = "Classifier of a reviewer turn's final text into findings, clean or error.";
  critix::turn_verdict::install(m);
}
