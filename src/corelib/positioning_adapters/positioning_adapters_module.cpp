// Binding file of the positioning_adapters extension module.
#include "common/module.hpp"

#include "adapters.hpp"

CRITIX_MODULE(positioning_adapters, m) {
  m.doc() = "Per-platform anchoring parameters of an inline review comment.";
  critix::positioning_adapters::install(m);
}
