// Binding file of critix_skill.skill.desk_review: load order of the module.
#include "common/module.hpp"
#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

namespace {
PyObject* g_module = nullptr;  // borrowed for the life of the process
}

py::module_ module() { return py::reinterpret_borrow<py::module_>(g_module); }
py::object mod_attr(const char* name) { return module().attr(name); }

}  // namespace critix::desk_review

// A load-time failure (a missing deliverable, a vanished working directory)
// leaves the import as that very exception.
CRITIX_MODULE(desk_review, m) {
  using namespace critix::desk_review;
  g_module = m.ptr();
  m.doc() = kModuleDescription;
  define_startup_values(m);
  define_cli(m);
  define_run_logging(m);
  define_position(m);
  define_prepare(m);
  // The after-review hook is bound after the position commands and the
  // prepare phase and before the consolidation that calls it.
  m.attr("_emit_after_hooks") = import_name("critix_skill.skill.after_hooks", "emit_after_hooks");
  define_consolidation(m);
  define_verification(m);
  m.attr("_DRIFT_INTENT_FILE") = "drift_intent.json";
  m.attr("_DRIFT_JOB_FILE") = "drift_job.json";
  m.attr("_DRIFT_OUTPUT_FILE") = "drift_output.json";
}
