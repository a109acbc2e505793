// Module start-up: the values every phase shares and the names bound from the
// other deliverables.
#include <dlfcn.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/errors.hpp"
#include "common/process.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

const char* const kModuleDescription =
    "Local Critix pipeline runner \u2014 no platform APIs, no Anthropic/OpenAI SDK calls.\n"
    "\n"
    "Subcommands\n"
    "-----------\n"
    "position --all [--platform P]\n"
    "    Run all position fixtures; show pass/fail summary.\n"
    "\n"
    "position <fixture-path>\n"
    "    Run one fixture JSON; show pass/fail.\n"
    "\n"
    "position --diff <diff-file> --file <file-path> --line <N> --platform <P>\n"
    "    Run the position calculator on a real diff file.\n"
    "\n"
    "run [--base <branch>] [--platform <P>]\n"
    "    Run the full Critix review pipeline on git diff vs <base> (default: main).\n"
    "    Agents and Telka run via 'claude --print --bare' \u2014 no Anthropic SDK calls.\n"
    "    Findings are displayed with resolved positions; nothing is posted anywhere.\n";

namespace {

// Any function of this shared object: dladdr maps it back to the file it was
// loaded from. __file__ is only set after the module's init function returns.
void locate_self() {}

}  // namespace

py::object wheel_assets_dir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&locate_self), &info) == 0 || info.dli_fname == nullptr) {
    throw py::import_error("desk_review: cannot locate its own module file");
  }
  return make_path(py::str(info.dli_fname)).attr("resolve")().attr("parent");
}

// The work tree's top directory as git prints it; nothing when git cannot
// tell (not installed, not a work tree). git's own error text is never shown.
namespace {

std::optional<py::object> git_toplevel() {
  ProcessResult r;
  try {
    r = run_process({"git", "rev-parse", "--show-toplevel"}, "");
  } catch (const SpawnError&) {
    return std::nullopt;
  }
  // Both streams are text: undecodable bytes on either one count as a failure.
  // The path is taken as it is, its own line ends and blanks kept: only the
  // line feed that ends git's line goes, so "rsp " never becomes "rsp".
  std::string_view out = r.out;
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  py::str top = decode_default(std::string(out));
  decode_process_text(r.err);
  if (r.exit_status != 0) return std::nullopt;
  return make_path(top);
}

}  // namespace

py::object repo_root() {
  try {
    if (auto top = git_toplevel()) return *top;
  } catch (py::error_already_set& e) {
    // Undecodable output falls back too; only an interruption fails the load.
    if (!is_ordinary_exception(e)) throw;
  }
  return py::module_::import("pathlib").attr("Path").attr("cwd")();
}

}  // namespace critix::desk_review
