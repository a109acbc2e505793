/*
 * Turns a diff position into the keyword dictionary that GitHub, GitLab or Bitbucket expects for
 * an inline comment, and builds the Python classes that expose this. Each params function first
 * asks anchored, which compares the result's status with the one bound on the module at that
 * moment, and gives None on a mismatch. The functions keep no state between calls. The two class
 * factories run while the module loads, and the protocol factory needs PositionResult already
 * bound on that module.
 */
#include "corelib/positioning_adapters/adapters.hpp"

#include "corelib/positioning_adapters/seams.hpp"

namespace critix::positioning_adapters {

namespace {

// Compares with Python's ==, so an equal status counts even when it is a different object. An
// exception from the lookup or the comparison reaches the caller.
bool anchored(py::handle result) {
  py::object anchored_status = seams::anchored_status();
  py::object status = result.attr("status");
  return status.equal(anchored_status);
}

}  // namespace

ModuleSelf module_self;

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
    // A result spanning 10 to 14 gives line=14 and start_line=10; one spanning 14 to 14 gives
    // line=14 alone.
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
  // A single line carries the position here, and it is the first of the range: 10 to 14 anchors at
  // 10, where the other two platforms anchor at 14.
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
  // "from" is present only for a range: 10 to 14 gives to=14 and from=10, while 14 to 14 gives
  // to=14 alone.
  if (end_line.not_equal(start_line)) inline_params["from"] = start_line;
  py::dict params;
  params["inline"] = inline_params;
  return params;
}

py::object make_adapter_class(const py::module_& m, const char* name, const char* doc) {
  py::dict ns;
  // Set explicitly because type() would otherwise derive the module name from whichever Python
  // frame is running.
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  ns["__doc__"] = doc;
  return py::module_::import("builtins").attr("type")(name, py::tuple(), ns);
}

// The protocol only declares the operation; its signature is written out so
// that the declared types stay visible to typing and inspect.
py::object make_protocol_class(const py::module_& m) {
  // The definition lands in this separate dict, so build_params does not become a global of the
  // module, while its annotations still resolve against the module's globals.
  py::dict local_ns;
  py::module_::import("builtins")
      .attr("exec")(
          "def build_params(self, result: PositionResult, fixture_meta: dict) -> dict | None:\n"
          "    \"\"\"The platform's api_params for an anchored result, else None.\"\"\"\n",
          m.attr("__dict__"), local_ns);
  py::object declared = local_ns["build_params"];
  declared.attr("__qualname__") = "PositionAdapter.build_params";

  py::object typing = py::module_::import("typing");
  // new_class runs this callback on the namespace before the class exists, so Protocol sees
  // build_params as a declared member. The captures hold their own references to the function and
  // the name.
  py::object body = py::cpp_function([declared, name = py::object(m.attr("__name__"))](py::dict ns) {
    ns["__module__"] = name;
    ns["__qualname__"] = "PositionAdapter";
    ns["__doc__"] = "Anything with build_params(result, fixture_meta) is a position adapter.";
    ns["build_params"] = declared;
  });
  py::object cls =
      py::module_::import("types").attr("new_class")("PositionAdapter", py::make_tuple(typing.attr("Protocol")),
                                                      py::dict(), body);
  // This makes isinstance work on the protocol, but such a check looks only for a build_params
  // member, not at its signature.
  return typing.attr("runtime_checkable")(cls);
}

}  // namespace critix::positioning_adapters
