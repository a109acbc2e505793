// Binding file of the log_lanes extension module: its whole Python surface.
#include <pybind11/pybind11.h>

#include "common/imports.hpp"
#include "common/module.hpp"
#include "corelib/log_lanes/lanes.hpp"

namespace py = pybind11;
namespace ll = critix::log_lanes;

CRITIX_MODULE(log_lanes, m) {
  ll::module_self.bind(m);

  // --- names bound at load, then the channels registered on Log ------------------------
  m.attr("logging") = py::module_::import("logging");
  m.attr("AGENT_EMOJIS") = critix::import_name("critix_skill.corelib.display", "AGENT_EMOJIS");
  m.attr("Log") = critix::import_name("critix_skill.corelib.log", "Log");
  ll::register_channels(m.attr("Log"), m.attr("AGENT_EMOJIS"), m.attr("logging").attr("INFO"));

  // --- the comment-posted line ------------------------------------------------------------
  m.def("log_comment_posted", &ll::log_comment_posted, py::kw_only(), py::arg("platform"), py::arg("pr_id"),
        py::arg("comment_id"), py::arg("api_params"));
}
