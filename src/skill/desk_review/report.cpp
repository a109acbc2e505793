// The findings report: one block of Log.cli lines per consolidated finding,
// with its resolved position, the platform's anchoring parameters and the
// diff lines around the reported line.
#include "skill/desk_review/report.hpp"

#include "common/pyutil.hpp"

#include <string>

namespace critix::desk_review {

namespace {

constexpr const char* kHunkPattern = R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)";
constexpr int kContextWindow = 4;
constexpr long kContextTextEnd = 60;  // the text after the sigil, up to column 60

bool is_instance(py::handle value, const char* type_name) {
  return builtins().attr("isinstance")(value, builtins().attr(type_name)).cast<bool>();
}

// "%d" takes ints and floats; anything else (a null line number or count)
// would stop the report, so such a value is shown in its text form instead.
bool takes_percent_d(py::handle value) {
  return is_instance(value, "int") || is_instance(value, "float");
}

struct Printer {
  py::object info;

  template <typename... Args>
  void line(const char* fmt, Args&&... args) const {
    info(fmt, std::forward<Args>(args)...);
  }
  void line(const char* fmt) const { info(fmt); }
};

// The format with each "%d" whose argument cannot take it turned into "%s".
std::string fit_format(std::string fmt, std::initializer_list<py::handle> ints) {
  size_t from = 0;
  for (py::handle value : ints) {
    size_t at = fmt.find("%d", from);
    if (at == std::string::npos) break;
    if (!takes_percent_d(value)) fmt[at + 1] = 's';
    from = at + 2;
  }
  return fmt;
}

py::object agent_names(py::handle attribution) {
  py::list names;
  for (py::handle entry : attribution) names.append(py::str(entry.attr("agent_name")));
  return py::str(", ").attr("join")(names);
}

// Hunk context of one finding: every hunk header of the file, and the body
// lines whose new-side number lies within the window around the line.
void print_hunk_context(const Printer& out, py::handle hunk_re, py::handle diff_text, py::handle line_number) {
  if (!py::bool_(py::reinterpret_borrow<py::object>(diff_text))) {
    out.line("     Hunk context: (file not in diff)");
    return;
  }
  const bool numeric = takes_percent_d(line_number);
  py::object one = py::int_(1);
  py::object window = py::int_(kContextWindow);
  py::object abs_fn = builtins().attr("abs");

  struct Entry {
    bool header;
    py::object number;
    py::object text;
  };
  std::vector<Entry> entries;
  py::object counter = py::int_(0);
  bool in_hunks = false;
  for (py::handle raw : diff_text.attr("splitlines")()) {
    py::str line = py::reinterpret_borrow<py::str>(raw);
    py::object m = hunk_re.attr("match")(line);
    if (!m.is_none()) {
      counter = py::int_(m.attr("group")(3));
      entries.push_back({true, py::int_(0), line});
      in_hunks = true;
      continue;
    }
    // The file's own header lines stand before its first hunk; inside the
    // hunks a line beginning "+++" or "---" is an added "++..." or removed
    // "--..." line and is counted like any other body line.
    bool skip = line.attr("startswith")(py::make_tuple("diff --git", "index ", "\\ ")).cast<bool>() ||
                (!in_hunks && line.attr("startswith")(py::make_tuple("+++", "---")).cast<bool>());
    if (skip) continue;
    py::object number = counter;
    if (!line.attr("startswith")("-").cast<bool>()) counter = counter.attr("__add__")(one);
    if (numeric && abs_fn(number.attr("__sub__")(line_number)).attr("__le__")(window).cast<bool>())
      entries.push_back({false, number, line});
  }

  if (entries.empty()) {
    out.line("     Hunk context: (no diff found for this file)");
    return;
  }
  out.line(fit_format("     Hunk context (±4 lines around :%d):", {line_number}).c_str(), line_number);
  for (const Entry& e : entries) {
    if (e.header) {
      out.line("       %s", e.text);
      continue;
    }
    const char* marker = numeric && e.number.equal(line_number) ? ">>>" : "   ";
    py::object sigil = py::str(" ");
    if (py::len(e.text) > 0) sigil = e.text.attr("__getitem__")(0);
    py::object text = e.text.attr("__getitem__")(py::slice(1, kContextTextEnd, 1));
    out.line("     %s %4d %s %s", marker, e.number, sigil, text);
  }
}

void render_findings(py::object findings, py::object diff_by_file, py::object platform) {
  py::object log = py::module_::import("critix_core.core.log_lanes").attr("Log");
  Printer out{log.attr("cli").attr("info")};
  py::object hunk_re = mod_attr("_HUNK_RE");
  py::object adapter = mod_attr("ADAPTERS").attr("get")(platform);
  py::object calculate = mod_attr("calculate");
  py::object anchored_status = mod_attr("PositionStatus").attr("ANCHORED");
  const std::string banner(64, '=');

  out.line("\n%s", banner);
  out.line("  FINDINGS — %d total  [platform=%s]", py::len(findings), platform);
  out.line("%s", banner);

  long index = 0;
  for (py::handle finding : findings) {
    ++index;
    py::object file_path = finding.attr("file_path");
    py::object line_number = finding.attr("line_number");
    py::object count = finding.attr("replacement_line_count");
    py::object replacement = finding.attr("code_replacement");
    py::object diff_text = diff_by_file.attr("get")(file_path, "");

    py::object result = calculate(py::arg("diff_snippet") = diff_text, py::arg("reported_line") = line_number,
                                  py::arg("file_path") = file_path, py::arg("replacement_line_count") = count);
    py::object api_params = py::none();
    if (!adapter.is_none()) api_params = adapter.attr("build_params")(result, py::dict());
    const bool anchored = py::object(result.attr("status")).equal(anchored_status);

    out.line(fit_format("\n[%d] %s — %s:%d  (%s)", {py::int_(index), line_number}).c_str(), index,
             finding.attr("severity").attr("upper")(), file_path, line_number,
             agent_names(finding.attr("attribution")));
    out.line("     Issue:      %s", finding.attr("issue"));
    out.line("     Suggestion: %s", finding.attr("suggestion"));
    if (!replacement.is_none() && py::len(replacement) > 0) {
      const bool singular = count.equal(py::int_(1));
      out.line(fit_format("     Code (%d line%s replaced):", {count}).c_str(), count, singular ? "" : "s");
      for (py::handle code_line : replacement) out.line("       %s", code_line);
    }
    out.line("     Position:   %s %s  — %s", anchored ? "📍" : "⚠️ ", result.attr("status"), result.attr("reason"));
    if (anchored) {
      out.line("       start_line=%d  end_line=%d", result.attr("start_line"), result.attr("end_line"));
      out.line("       api_params: %s", json_one_line(api_params));
    }
    print_hunk_context(out, hunk_re, diff_text, line_number);
  }
  out.line("");
}

}  // namespace

void define_report(py::module_& m) {
  m.attr("_HUNK_RE") = py::module_::import("re").attr("compile")(kHunkPattern);
  m.def("_render_findings", &render_findings, py::arg("findings"), py::arg("diff_by_file"), py::arg("platform"));
}

}  // namespace critix::desk_review
