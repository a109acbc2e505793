// The findings report: one block of Log.cli lines per consolidated finding,
// with its resolved position, the platform's anchoring parameters and the
// diff lines around the reported line.
#include "skill/desk_review/desk_review.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/pyutil.hpp"
#include "diff_text/diff_text.hpp"
#include "skill/desk_review/anchor.hpp"
#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

const char* const kHunkPattern = R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)";

namespace {

constexpr long long kContextWindow = 4;
constexpr Py_ssize_t kContextTextEnd = 60;  // the text after the sigil, up to column 60

// A line number or count from an agent answer, converted once. A whole
// number (an int, or a float such as 2.0) prints through "%d" and takes part
// in the hunk-context window; a finite fraction such as 2.5 takes part in
// the window as Python's comparison would, but like NaN, infinities and
// anything that is not a number it prints in its text form.
struct AgentNumber {
  bool whole = false;     // prints through "%d"
  bool numeric = false;   // takes part in the window
  bool fits = false;      // whole and within 64 bits
  long long integer = 0;  // when fits
  double real = 0;        // when numeric and not fits
  py::object shown;       // the "%d" argument, or the text form

  static AgentNumber of(py::handle value) {
    AgentNumber n;
    if (PyLong_Check(value.ptr())) {  // bool included, as "%d" and abs() take it
      n.whole = n.numeric = true;
      int overflow = 0;
      n.integer = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
      if (n.integer == -1 && PyErr_Occurred()) throw py::error_already_set();
      n.fits = overflow == 0;
      // Beyond 64 bits no diff line lies within the window.
      n.numeric = n.fits;
      n.shown = py::reinterpret_borrow<py::object>(value);
      return n;
    }
    if (PyFloat_Check(value.ptr())) {
      const double d = PyFloat_AsDouble(value.ptr());
      n.numeric = std::isfinite(d);
      n.real = d;
      if (n.numeric && std::trunc(d) == d) {
        // "%d" of a float prints its integer value.
        n.whole = true;
        n.fits = std::fabs(d) < 9.0e18;
        if (n.fits) n.integer = static_cast<long long>(d);
        n.shown = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
        if (!n.shown) throw py::error_already_set();
        return n;
      }
      n.shown = py::str(value);
      return n;
    }
    // The text form goes inside one line of the report.
    n.shown = on_one_line(value);
    return n;
  }

  // |line - this| <= 4, as Python compares an int with this value. Below
  // and above the window are each one side of that test, so along ascending
  // line numbers the lines below it come first and those above it last.
  bool near(long long line) const { return numeric && !below(line) && !above(line); }
  bool below(long long line) const {
    if (fits) return integer > line + kContextWindow;
    return static_cast<double>(line) - real < -static_cast<double>(kContextWindow);
  }
  bool above(long long line) const {
    if (fits) return integer < line - kContextWindow;
    return static_cast<double>(line) - real > static_cast<double>(kContextWindow);
  }
  bool equals(long long line) const { return fits && integer == line; }
};

// One format per line kind: the "%d" form for whole numbers, the "%s" form
// for a value shown as text.
struct Format {
  const char* whole;
  const char* text;
  const char* for_value(const AgentNumber& n) const { return n.whole ? whole : text; }
};
constexpr Format kHeaderLine{"\n[%d] %s \u2014 %s:%d  (%s)", "\n[%d] %s \u2014 %s:%s  (%s)"};
constexpr Format kCodeLine{"     Code (%d line%s replaced):", "     Code (%s line%s replaced):"};
constexpr Format kContextTitle{"     Hunk context (\u00b14 lines around :%d):",
                               "     Hunk context (\u00b14 lines around :%s):"};

struct Printer {
  py::object info;

  template <typename... Args>
  void line(const char* fmt, Args&&... args) const {
    info(fmt, std::forward<Args>(args)...);
  }
  // An agent's text after its label: its own lines are kept, each one after
  // the first indented to where the text starts, so only the report starts
  // a line at the left margin.
  void field(const char* label, py::handle text) const {
    line("%s%s", label, indent_continuations(py::str(text), std::char_traits<char>::length(label)));
  }
};

// One file section numbered the way the hunk context counts: built once per
// report and section, so a finding costs its window, not its file.
struct NumberedLine {
  bool header;
  long long number;  // 0 for a header
  py::str text;
};
using NumberedSection = std::vector<NumberedLine>;

bool starts_with(py::handle line, const py::str& prefix) {
  const int r = PyUnicode_Tailmatch(line.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A hunk header's new-side start. Numbers past 64 bits (no real diff has
// them) are held at the largest one.
long long header_start(py::handle match) {
  py::object group = match.attr("group")(3);
  py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Long(group.ptr()));
  if (!value) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) return overflow > 0 ? LLONG_MAX / 2 : LLONG_MIN / 2;
  return n;
}

NumberedSection number_section(py::handle section, py::handle hunk_re) {
  NumberedSection lines;
  long long counter = 0;
  bool in_hunks = false;
  py::object match = hunk_re.attr("match");
  // Made once for the section's lines.
  const py::str hunk_start("@@ -"), file_header(diff_text::kFileHeader.data(), diff_text::kFileHeader.size()),
      index_line("index "), no_newline("\\ "), new_path("+++"), old_path("---"), removed("-");
  // Lines as git numbers them: a lone carriage return stays in its line.
  for (py::handle raw : diff_text::numbered_lines(section)) {
    py::str line = py::reinterpret_borrow<py::str>(raw);
    // The pattern can only match a line that begins "@@ -".
    if (starts_with(line, hunk_start)) {
      py::object m = match(line);
      if (!m.is_none()) {
        counter = header_start(m);
        lines.push_back({true, 0, line});
        in_hunks = true;
        continue;
      }
    }
    // The file's own header lines stand before its first hunk; inside the
    // hunks a line beginning "+++" or "---" is an added "++..." or removed
    // "--..." line and is counted like any other body line.
    if (starts_with(line, file_header) || starts_with(line, index_line) || starts_with(line, no_newline)) continue;
    if (!in_hunks && (starts_with(line, new_path) || starts_with(line, old_path))) continue;
    lines.push_back({false, counter, line});
    if (!starts_with(line, removed)) ++counter;
  }
  return lines;
}

// A numbered section with the positions of its header and body lines. When
// the body numbers never go down, a finding's window is one run of body
// lines, found by bisection; overlapping hunks, or lines counted from 0
// before a late first hunk, make them go down, and then every line is tried.
struct Section {
  NumberedSection lines;
  std::vector<std::size_t> headers;
  std::vector<std::size_t> body;
  bool ascending = true;

  explicit Section(NumberedSection numbered) : lines(std::move(numbered)) {
    for (std::size_t at = 0; at < lines.size(); ++at) {
      if (lines[at].header) {
        headers.push_back(at);
        continue;
      }
      if (!body.empty() && lines[at].number < lines[body.back()].number) ascending = false;
      body.push_back(at);
    }
  }
};

class SectionCache {
 public:
  explicit SectionCache(py::object hunk_re) : hunk_re_(std::move(hunk_re)) {}

  const Section& get(py::handle diff_text) {
    auto found = sections_.find(diff_text.ptr());
    if (found != sections_.end()) return found->second.section;
    Entry entry{py::reinterpret_borrow<py::object>(diff_text), Section(number_section(diff_text, hunk_re_))};
    return sections_.emplace(diff_text.ptr(), std::move(entry)).first->second.section;
  }

 private:
  struct Entry {
    py::object keep;  // holds the text, so its address names it for the whole report
    Section section;
  };
  py::object hunk_re_;
  std::unordered_map<PyObject*, Entry> sections_;
};

py::object agent_names(py::handle attribution) {
  py::list names;
  for (py::handle entry : attribution) names.append(py::str(entry.attr("agent_name")));
  return py::str(", ").attr("join")(names);
}

// Hunk context of one finding: every hunk header of the file, and the body
// lines whose new-side number lies within the window around the line.
void print_hunk_context(const Printer& out, SectionCache& sections, py::handle diff_text, const AgentNumber& line) {
  if (!truthy(diff_text)) {
    out.line("     Hunk context: (file not in diff)");
    return;
  }
  const Section& section = sections.get(diff_text);
  const NumberedSection& numbered = section.lines;
  std::vector<const NumberedLine*> entries;
  if (!section.ascending) {
    for (const NumberedLine& l : numbered)
      if (l.header || line.near(l.number)) entries.push_back(&l);
  } else {
    // The window's body lines [lo, hi), then the headers before, among and
    // after them, in diff order.
    auto lo = section.body.end(), hi = section.body.end();
    if (line.numeric) {
      lo = std::partition_point(section.body.begin(), section.body.end(),
                                [&](std::size_t at) { return line.below(numbered[at].number); });
      hi = std::partition_point(lo, section.body.end(),
                                [&](std::size_t at) { return !line.above(numbered[at].number); });
    }
    auto headers_before = section.headers.end(), headers_after = section.headers.end();
    if (lo != hi) {
      headers_before = std::lower_bound(section.headers.begin(), section.headers.end(), *lo);
      headers_after = std::upper_bound(headers_before, section.headers.end(), *(hi - 1));
    }
    for (auto h = section.headers.begin(); h != headers_before; ++h) entries.push_back(&numbered[*h]);
    if (lo != hi)
      for (std::size_t at = *lo; at <= *(hi - 1); ++at) entries.push_back(&numbered[at]);
    for (auto h = headers_after; h != section.headers.end(); ++h) entries.push_back(&numbered[*h]);
  }
  if (entries.empty()) {
    out.line("     Hunk context: (no diff found for this file)");
    return;
  }
  out.line(kContextTitle.for_value(line), line.shown);
  for (const NumberedLine* e : entries) {
    if (e->header) {
      out.line("       %s", e->text);
      continue;
    }
    const char* marker = line.equals(e->number) ? ">>>" : "   ";
    const Py_ssize_t length = PyUnicode_GET_LENGTH(e->text.ptr());
    py::object sigil = length > 0 ? py::reinterpret_steal<py::object>(PyUnicode_Substring(e->text.ptr(), 0, 1))
                                  : py::str(" ");
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_Substring(e->text.ptr(), length > 0 ? 1 : 0, std::min(length, kContextTextEnd)));
    if (!sigil || !text) throw py::error_already_set();
    out.line("     %s %4d %s %s", marker, e->number, sigil, text);
  }
}

}  // namespace

void render_findings(py::object findings, py::object diff_by_file, py::object platform) {
  py::object log = seams::core::log_channels();
  Printer out{log.attr("cli").attr("info")};
  py::object adapter = seams::adapter_for(platform);
  SectionCache sections(seams::hunk_re());
  const std::string banner(64, '=');

  out.line("\n%s", banner);
  out.line("  FINDINGS \u2014 %d total  [platform=%s]", py::len(findings), platform);
  out.line("%s", banner);

  long index = 0;
  for (py::handle finding : findings) {
    ++index;
    py::object file_path = finding.attr("file_path");
    py::object line_value = finding.attr("line_number");
    py::object count_value = finding.attr("replacement_line_count");
    py::object replacement = finding.attr("code_replacement");
    py::object diff_text = diff_by_file.attr("get")(file_path, "");

    py::kwargs position;
    position["diff_snippet"] = diff_text;
    position["reported_line"] = line_value;
    position["file_path"] = file_path;
    position["replacement_line_count"] = count_value;
    Anchoring anchor = anchor_position(position, adapter, py::dict());

    const AgentNumber line = AgentNumber::of(line_value);
    // The header is one line, whatever the agent's words hold.
    out.line(kHeaderLine.for_value(line), index, on_one_line(finding.attr("severity").attr("upper")()),
             on_one_line(file_path), line.shown, on_one_line(agent_names(finding.attr("attribution"))));
    out.field("     Issue:      ", finding.attr("issue"));
    out.field("     Suggestion: ", finding.attr("suggestion"));
    if (!replacement.is_none() && py::len(replacement) > 0) {
      const AgentNumber count = AgentNumber::of(count_value);
      out.line(kCodeLine.for_value(count), count.shown, count.equals(1) ? "" : "s");
      for (py::handle code_line : replacement) out.field("       ", code_line);
    }
    out.line("     Position:   %s %s  \u2014 %s", anchor.anchored ? "\U0001F4CD" : "\u26a0\ufe0f ", anchor.status,
             on_one_line(anchor.result.attr("reason")));
    if (anchor.anchored) {
      out.line("       start_line=%d  end_line=%d", anchor.result.attr("start_line"), anchor.result.attr("end_line"));
      out.line("       api_params: %s", json_one_line(anchor.api_params));
    }
    print_hunk_context(out, sections, diff_text, line);
  }
  out.info("");
}

}  // namespace critix::desk_review
