// Binding file of the report_shape extension module.
#include "common/module.hpp"

#include "report_shape.hpp"

CRITIX_MODULE(report_shape, m) {
  m.doc() = "JSON Schema documents of reviewer answers and their provider request wrappers.";
  critix::report_shape::install(m);
}
