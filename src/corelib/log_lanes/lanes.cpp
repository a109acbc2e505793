#include "corelib/log_lanes/lanes.hpp"

#include "corelib/log_lanes/seams.hpp"

namespace critix::log_lanes {

ModuleSelf module_self;

void register_channels(py::handle log, py::handle agent_emojis, py::handle level) {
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
    py::object glyph = row.glyph ? py::object(py::str(row.glyph)) : py::object(agent_emojis[py::str(row.name)]);
    log.attr("register")(row.name, glyph, level);
  }
}

void log_comment_posted(py::object platform, py::object pr_id, py::object comment_id, py::object api_params) {
  seams::cli_info("\u2705 post_review_comment_with_params: platform=%s pr_id=%s comment_id=%s api_params=%s",
                  platform, pr_id, comment_id, api_params);
}

}  // namespace critix::log_lanes
