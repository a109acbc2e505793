// Binding file of the log_lanes extension module.
#include <pybind11/pybind11.h>

#include "common/module.hpp"
#include "corelib/log_lanes/lanes.hpp"

namespace py = pybind11;

CRITIX_MODULE(log_lanes, m) {
  critix::log_lanes::register_channels(m);
  m.def("log_comment_posted", &critix::log_lanes::log_comment_posted, py::kw_only(),
        py::arg("platform"), py::arg("pr_id"), py::arg("comment_id"), py::arg("api_params"));
}
