#include "corelib/log_lanes/lanes.hpp"

namespace critix::log_lanes {

namespace {
constexpr const char* kModule = "critix_skill.corelib.log_lanes";
}

void register_channels(py::module_& m) {
  py::module_ logging = py::module_::import("logging");
  m.attr("logging") = logging;
  py::object emojis = py::module_::import("critix_skill.corelib.display").attr("AGENT_EMOJIS");
  m.attr("AGENT_EMOJIS") = emojis;
  py::object log = py::module_::import("critix_skill.corelib.log").attr("Log");
  m.attr("Log") = log;

  py::object info = logging.attr("INFO");
  struct Row {
    const char* name;
    const char* glyph;  // nullptr: taken from the agent glyph table
  };
  // Telka shows the same glyph as everywhere else the agent appears.
  static constexpr Row kRows[] = {
      {"pipeline", "\U0001F527"}, {"agent", "\U0001F916"}, {"telka", nullptr},
      {"cli", "\U0001F4BB"},      {"position", "\U0001F4CD"},
  };
  for (const Row& row : kRows) {
    py::object glyph = row.glyph ? py::object(py::str(row.glyph)) : py::object(emojis[py::str(row.name)]);
    log.attr("register")(row.name, glyph, info);
  }
}

void log_comment_posted(py::object platform, py::object pr_id, py::object comment_id,
                        py::object api_params) {
  py::object log = py::module_::import(kModule).attr("Log");
  log.attr("cli").attr("info")(
      "\u2705 post_review_comment_with_params: platform=%s pr_id=%s comment_id=%s api_params=%s",
      platform, pr_id, comment_id, api_params);
}

}  // namespace critix::log_lanes
