// Binding file of the turn_verdict extension module.
#include "common/module.hpp"

#include "turn_verdict.hpp"

CRITIX_MODULE(turn_verdict, m) {
  m.doc() = "Classifier of a reviewer turn's final text into findings, clean or error.";
  critix::turn_verdict::install(m);
}
