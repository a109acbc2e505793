#include "adapters.hpp"

namespace critix::positioning_adapters {

namespace {

// The module outlives every call; PositionStatus is read from it at each call.
py::handle g_module;

bool anchored(py::handle result) {
  py::object anchored_status = g_module.attr("PositionStatus").attr("ANCHORED");
  py::object status = result.attr("status");
  return status.equal(anchored_status);
}

py::object github_params(py::handle /*self*/, py::object result, py::object /*fixture_meta*/) {
  if (!anchored(result)) return py::none();
  py::dict params;
  params["path"] = result.attr("file_path");
  params["side"] = "RIGHT";
  py::object end_line = result.attr("end_line");
  params["line"] = end_line;
  py::object start_line = result.attr("start_line");
  // Inequality, not greater-than: a reversed range is multi-line too.
  if (end_line.not_equal(start_line)) {
    params["start_line"] = start_line;
    params["start_side"] = "RIGHT";
  }
  return params;
}

py::object gitlab_params(py::handle /*self*/, py::object result, py::object fixture_meta) {
  if (!anchored(result)) return py::none();
  // A diff snippet carries no commit hashes; they come from the fixture's
  // record of the live merge request. Only an absent key defaults.
  py::object get = fixture_meta.attr("get");
  py::dict params;
  params["position_type"] = "text";
  params["base_sha"] = get("posted_base_sha", "");
  params["head_sha"] = get("posted_head_sha", "");
  params["start_sha"] = get("posted_start_sha", "");
  py::object path = result.attr("file_path");
  params["new_path"] = path;
  params["old_path"] = path;
  params["new_line"] = result.attr("start_line");
  return params;
}

py::object bitbucket_params(py::handle /*self*/, py::object result, py::object /*fixture_meta*/) {
  if (!anchored(result)) return py::none();
  py::dict inline_params;
  inline_params["path"] = result.attr("file_path");
  py::object end_line = result.attr("end_line");
  inline_params["to"] = end_line;
  py::object start_line = result.attr("start_line");
  if (end_line.not_equal(start_line)) inline_params["from"] = start_line;
  py::dict params;
  params["inline"] = inline_params;
  return params;
}

using BuildParams = py::object (*)(py::handle, py::object, py::object);

py::object adapter_class(py::module_ m, const char* name, const char* doc, BuildParams build) {
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  ns["__doc__"] = doc;
  py::object cls = py::module_::import("builtins").attr("type")(name, py::tuple(), ns);
  cls.attr("build_params") = py::cpp_function(build, py::name("build_params"), py::is_method(cls), py::arg("result"),
                                              py::arg("fixture_meta"),
                                              "The platform's api_params for an anchored result, else None.");
  return cls;
}

// The protocol only declares the operation; its signature is written out so
// that the declared types stay visible to typing and inspect.
py::object protocol_class(py::module_ m) {
  py::dict local_ns;
  py::module_::import("builtins")
      .attr("exec")(
          "def build_params(self, result: PositionResult, fixture_meta: dict) -> dict | None:\n"
          "    \"\"\"The platform's api_params for an anchored result, else None.\"\"\"\n",
          m.attr("__dict__"), local_ns);
  py::object declared = local_ns["build_params"];
  declared.attr("__qualname__") = "PositionAdapter.build_params";

  py::object typing = py::module_::import("typing");
  py::object body = py::cpp_function([declared, name = py::object(m.attr("__name__"))](py::dict ns) {
    ns["__module__"] = name;
    ns["__qualname__"] = "PositionAdapter";
    ns["__doc__"] = "Anything with build_params(result, fixture_meta) is a position adapter.";
    ns["build_params"] = declared;
  });
  py::object cls =
      py::module_::import("types").attr("new_class")("PositionAdapter", py::make_tuple(typing.attr("Protocol")),
                                                      py::dict(), body);
  return typing.attr("runtime_checkable")(cls);
}

}  // namespace

void install(py::module_ m) {
  g_module = m.inc_ref();
  py::module_ calculator = py::module_::import("critix_skill.corelib.position_adapter");
  m.attr("PositionResult") = calculator.attr("PositionResult");
  m.attr("PositionStatus") = calculator.attr("PositionStatus");
  m.attr("PositionAdapter") = protocol_class(m);

  py::object github = adapter_class(m, "GitHubPositionAdapter", "Parameters of a GitHub pull-request review comment.",
                                    github_params);
  py::object gitlab = adapter_class(m, "GitLabPositionAdapter",
                                    "Position of a GitLab merge-request discussion.", gitlab_params);
  py::object bitbucket = adapter_class(m, "BitbucketPositionAdapter",
                                       "Inline comment of a Bitbucket pull request.", bitbucket_params);
  m.attr("GitHubPositionAdapter") = github;
  m.attr("GitLabPositionAdapter") = gitlab;
  m.attr("BitbucketPositionAdapter") = bitbucket;

  // One stateless instance per platform, shared by every caller.
  py::dict adapters;
  adapters["github"] = github();
  adapters["gitlab"] = gitlab();
  adapters["bitbucket"] = bitbucket();
  m.attr("ADAPTERS") = adapters;
}

}  // namespace critix::positioning_adapters
