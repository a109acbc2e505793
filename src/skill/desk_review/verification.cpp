// The two verification phases. Their options parse already; the phases
// themselves are not part of this build, which says so instead of
// pretending to have verified anything.
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

namespace {

int not_available(const char* phase) {
  print_stderr(std::string("error: ") + phase + " is not available in this build");
  return 1;
}

}  // namespace

int cmd_classify_and_build_dorvo_jobs(py::object /*args*/) {
  return not_available("classify-and-build-dorvo-jobs");
}

int cmd_apply_verdicts_and_finalize(py::object /*args*/) {
  return not_available("apply-verdicts-and-finalize");
}

}  // namespace critix::desk_review
