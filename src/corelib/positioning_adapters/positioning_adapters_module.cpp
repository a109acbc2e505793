// Binding file of the positioning_adapters extension module: its whole Python
// surface.
#include <pybind11/pybind11.h>

#include "common/imports.hpp"
#include "common/module.hpp"
#include "corelib/positioning_adapters/adapters.hpp"

namespace py = pybind11;
namespace pa = critix::positioning_adapters;

namespace {
constexpr const char* kCalculator = "critix_skill.corelib.position_adapter";
constexpr const char* kBuildParamsDoc = "The platform's api_params for an anchored result, else None.";
}  // namespace

CRITIX_MODULE(positioning_adapters, m) {
  pa::module_self.bind(m);
  m.doc() = "Per-platform anchoring parameters of an inline review comment.";

  // --- names bound at load: the position calculator's records ------------------------
  m.attr("PositionResult") = critix::import_name(kCalculator, "PositionResult");
  // Read again on each build_params call to decide whether a result is anchored, so rebinding this
  // name affects adapters that already exist.
  m.attr("PositionStatus") = critix::import_name(kCalculator, "PositionStatus");

  // --- the protocol and one adapter class per platform ---------------------------------
  m.attr("PositionAdapter") = pa::make_protocol_class(m);
  using BuildParams = py::object (*)(py::handle, py::object, py::object);
  // Captures m by reference, which is enough because the lambda is called only while this
  // initialiser runs.
  auto adapter = [&m](const char* name, const char* doc, BuildParams build) {
    py::object cls = pa::make_adapter_class(m, name, doc);
    // is_method makes the function bind like a Python method, so the instance arrives as the first
    // C++ parameter. That is why three parameters have only two named arguments; fixture_meta must
    // be passed even to the adapters that ignore it.
    cls.attr("build_params") = py::cpp_function(build, py::name("build_params"), py::is_method(cls),
                                                py::arg("result"), py::arg("fixture_meta"), kBuildParamsDoc);
    return cls;
  };
  py::object github =
      adapter("GitHubPositionAdapter", "Parameters of a GitHub pull-request review comment.", &pa::github_params);
  py::object gitlab =
      adapter("GitLabPositionAdapter", "Position of a GitLab merge-request discussion.", &pa::gitlab_params);
  py::object bitbucket =
      adapter("BitbucketPositionAdapter", "Inline comment of a Bitbucket pull request.", &pa::bitbucket_params);
  // The classes are published for callers to name or instantiate; the table below is filled from
  // the local variables, not from these attributes.
  m.attr("GitHubPositionAdapter") = github;
  m.attr("GitLabPositionAdapter") = gitlab;
  m.attr("BitbucketPositionAdapter") = bitbucket;

  // --- the table: one stateless instance per platform, shared by every caller ------------
  py::dict adapters;
  // Rebinding GitHubPositionAdapter on the module later does not change this entry, which keeps an
  // instance of the class created above. The keys are lower-case and matched exactly, so "GitHub"
  // is not found.
  adapters["github"] = github();
  adapters["gitlab"] = gitlab();
  adapters["bitbucket"] = bitbucket();
  m.attr("ADAPTERS") = adapters;
}
