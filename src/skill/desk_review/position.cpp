// The position sub-command: stored positioning cases checked against the
// position calculator and the platform adapters, or one line of a real diff.
#include <initializer_list>
#include <optional>
#include <string>

#include "common/pyutil.hpp"
#include "skill/desk_review/anchor.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "diff_text/diff_text.hpp"
#include "skill/desk_review/layout.hpp"
#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

namespace {

// Marks that open the printed result lines: kPass and kFail for a checked fixture, kPass and
// kNotAnchored for a line of a real diff.
const char* const kPass = "\u2705";
const char* const kFail = "\u274c";
// Ends in a blank of its own, so the mark is followed by two blanks once cmd_position_diff adds
// its separator.
const char* const kNotAnchored = "\u26a0\ufe0f ";

// Joins the str() of each part, so numbers and None can be passed as they are. The parts are
// borrowed handles: temporaries such as s("...") live only until the end of the full expression,
// so build the list inside the call itself.
py::str cat(std::initializer_list<py::handle> parts) {
  py::list items;
  for (py::handle p : parts) items.append(py::str(p));
  return py::str("").attr("join")(items);
}



// Equality of JSON values: numbers by value (3 == 3.0) but never a boolean
// against a number, objects whatever their key order, null only null.
bool json_equal(py::handle a, py::handle b) {
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  // Python's bool is a subclass of int, so PyLong_Check accepts True. Booleans have to be settled
  // before numbers, or True would equal 1. True and False are singletons, which makes identity
  // enough.
  bool a_bool = PyBool_Check(a.ptr()), b_bool = PyBool_Check(b.ptr());
  if (a_bool || b_bool) return a_bool && b_bool && a.is(b);
  bool a_num = PyLong_Check(a.ptr()) || PyFloat_Check(a.ptr());
  bool b_num = PyLong_Check(b.ptr()) || PyFloat_Check(b.ptr());
  if (a_num || b_num) return a_num && b_num && a.equal(b);
  if (PyUnicode_Check(a.ptr()) || PyUnicode_Check(b.ptr())) {
    return PyUnicode_Check(a.ptr()) && PyUnicode_Check(b.ptr()) && a.equal(b);
  }
  if (PyDict_Check(a.ptr()) || PyDict_Check(b.ptr())) {
    if (!PyDict_Check(a.ptr()) || !PyDict_Check(b.ptr())) return false;
    py::dict da = py::reinterpret_borrow<py::dict>(a), db = py::reinterpret_borrow<py::dict>(b);
    // With equal sizes, finding every key of one object in the other proves that the key sets are
    // the same, so one pass suffices.
    if (da.size() != db.size()) return false;
    for (auto item : da) {
      if (!db.contains(item.first)) return false;
      if (!json_equal(item.second, db[item.first])) return false;
    }
    return true;
  }
  // Lists and tuples count as the same JSON array: a parsed fixture holds only lists, while a
  // value built in Python may hold tuples. Order and length matter.
  bool a_seq = PyList_Check(a.ptr()) || PyTuple_Check(a.ptr());
  bool b_seq = PyList_Check(b.ptr()) || PyTuple_Check(b.ptr());
  if (a_seq || b_seq) {
    if (!a_seq || !b_seq) return false;
    py::sequence sa = py::reinterpret_borrow<py::sequence>(a), sb = py::reinterpret_borrow<py::sequence>(b);
    if (sa.size() != sb.size()) return false;
    for (size_t i = 0; i < sa.size(); ++i) {
      if (!json_equal(sa[i], sb[i])) return false;
    }
    return true;
  }
  // Reached only when neither side is one of the JSON types above; Python's own equality decides.
  return a.equal(b);
}

// The JSON name of a parsed value's type, for the details of fixtures that
// cannot be compared.
const char* json_type_name(py::handle v) {
  if (v.is_none()) return "null";
  // Has to precede the number test, because a bool also passes PyLong_Check.
  if (PyBool_Check(v.ptr())) return "boolean";
  if (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) return "number";
  if (PyUnicode_Check(v.ptr())) return "string";
  if (PyList_Check(v.ptr())) return "array";
  if (PyDict_Check(v.ptr())) return "object";
  return "value";
}

// The (passed, detail) pair that check_fixture returns and report_fixture reads by position.
py::tuple outcome(bool passed, py::handle detail) { return py::make_tuple(passed, py::str(detail)); }

py::tuple cannot_compare(const std::string& why) { return outcome(false, py::str("  " + why)); }

// For text that comes from an exception and may hold line breaks; it is flattened so that the
// detail keeps its two-blank indent on a single line.
py::tuple cannot_compare(py::handle why) { return outcome(false, cat({s("  "), on_one_line(why)})); }

// Loads the fixture; a file that cannot be read or parsed is reported as
// the reason the fixture cannot be compared.
py::object load_or_reason(py::handle path, py::object& reason) {
  // A file holding just null also loads as None, so the caller must test reason, not the returned
  // value, to recognise a failure.
  try {
    return seams::load_fixture(path);
  } catch (py::error_already_set& e) {
    const char* what = nullptr;
    // UnicodeDecodeError is a subclass of ValueError, so it is tested first; otherwise a badly
    // encoded file would be reported as invalid JSON.
    if (e.matches(PyExc_UnicodeDecodeError)) {
      what = "cannot decode fixture: ";
    } else if (e.matches(PyExc_OSError)) {
      // JSON parse errors are ValueErrors, and RecursionError comes from nesting too deep for the
      // parser. Any other exception, such as KeyboardInterrupt, is rethrown below and ends the
      // run.
      what = "cannot read fixture: ";
    } else if (e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError)) {
      what = "invalid JSON: ";
    } else {
      throw;
    }
    reason = cat({s(what), e.value()});
    return py::none();
  }
}

// A fixture fit to compare: its fields, or why it cannot be compared.
struct Validated {
  py::dict fixture;
  py::object platform;
  py::object expected;  // expected_position: None or an object with start_line
  // When set, it is the finished failure pair, and platform and expected are null handles that
  // must not be used.
  std::optional<py::tuple> failed;
};

Validated validate_fixture(py::handle path) {
  Validated v;
  py::object reason = py::none();
  py::object loaded = load_or_reason(path, reason);
  if (!reason.is_none()) return {{}, {}, {}, cannot_compare(reason)};
  if (!PyDict_Check(loaded.ptr())) {
    return {{}, {}, {}, cannot_compare(std::string("fixture is not a JSON object (got ") + json_type_name(loaded) + ")")};
  }
  v.fixture = py::reinterpret_borrow<py::dict>(loaded);

  // All absent fields are gathered before reporting: a fixture with only platform yields two
  // detail lines, one for file_path and one for reported_line.
  py::list missing;
  for (const char* key : {"platform", "file_path", "reported_line"}) {
    if (!v.fixture.contains(key)) missing.append(cat({s("  missing required field: "), s(key)}));
  }
  if (missing.size() > 0) return {{}, {}, {}, outcome(false, s("\n").attr("join")(missing))};
  v.platform = v.fixture["platform"];
  // Only arrays and objects are refused here; other JSON types go on to adapter_for unchanged.
  if (PyList_Check(v.platform.ptr()) || PyDict_Check(v.platform.ptr())) {
    return {{}, {}, {}, cannot_compare(std::string("platform must be a platform word, got ") + json_type_name(v.platform))};
  }
  // An absent expected_position means the same as null: the fixture expects the line not to be
  // anchored.
  v.expected = v.fixture.contains("expected_position") ? py::object(v.fixture["expected_position"]) : py::none();
  if (!v.expected.is_none()) {
    if (!PyDict_Check(v.expected.ptr())) {
      return {{}, {}, {}, cannot_compare(std::string("expected_position must be an object or null, got ") +
                                         json_type_name(v.expected))};
    }
    // Only start_line is required at this point, since every comparison with an anchored
    // expectation shows it. end_line is checked in compare_fixture once the result is known to be
    // anchored.
    if (!py::reinterpret_borrow<py::dict>(v.expected).contains("start_line")) {
      return {{}, {}, {}, cannot_compare("expected_position lacks start_line")};
    }
  }
  return v;
}

// The calculator's answer and the adapter's parameters against the fixture's
// expectations.
py::tuple compare_fixture(const Validated& v) {
  const py::dict& fixture = v.fixture;
  // Optional fields get defaults, an empty snippet and a replacement of one line; reported_line
  // and file_path are indexed directly because validate_fixture has established that they exist.
  py::kwargs position;
  position["diff_snippet"] = fixture.contains("diff_snippet") ? py::object(fixture["diff_snippet"]) : s("");
  position["reported_line"] = fixture["reported_line"];
  position["file_path"] = fixture["file_path"];
  position["replacement_line_count"] =
      fixture.contains("replacement_line_count") ? py::object(fixture["replacement_line_count"]) : py::int_(1);
  const Anchoring a = anchor_position(position, seams::adapter_for(v.platform), fixture);
  const py::object& result = a.result;
  // A fixture is a file harvested from review comments, and the calculator's
  // answer can quote it: every value shown stays inside its detail line.
  const py::str status = on_one_line(a.status);
  const py::str reason = on_one_line(result.attr("reason"));
  const bool anchored = a.anchored;
  const py::object& api_params = a.api_params;
  py::object expected_api =
      fixture.contains("expected_api_params") ? py::object(fixture["expected_api_params"]) : py::none();

  // With null expected, not being anchored is the whole test: expected_api_params is not compared
  // on this path.
  if (v.expected.is_none()) {
    if (anchored) {
      return outcome(false, cat({s("  expected: null (not anchored)\n  got:      anchored start_line="),
                                 on_one_line(result.attr("start_line")), s(" api_params="), on_one_line(api_params)}));
    }
    return outcome(true, cat({s("  status="), status, s("  reason="), reason}));
  }
  py::dict want = py::reinterpret_borrow<py::dict>(v.expected);
  if (!anchored) {
    return outcome(false, cat({s("  expected: anchored start_line="), on_one_line(want["start_line"]),
                               s("\n  got:      status="), status, s("  reason="), reason}));
  }
  // Looked at only after anchoring succeeded, so a fixture that lacks end_line and also fails to
  // anchor is reported as not anchored.
  if (!want.contains("end_line")) return cannot_compare("expected_position lacks end_line");

  py::object start = result.attr("start_line"), end = result.attr("end_line");
  const py::str start_shown = on_one_line(start), end_shown = on_one_line(end);
  // The three comparisons all run before the result is returned, so one report shows each
  // difference. A start_line of 12 against 14 gives "start_line: got 12, expected 14".
  py::list mismatches;
  if (!json_equal(start, want["start_line"])) {
    mismatches.append(cat({s("start_line: got "), start_shown, s(", expected "), on_one_line(want["start_line"])}));
  }
  if (!json_equal(end, want["end_line"])) {
    mismatches.append(cat({s("end_line: got "), end_shown, s(", expected "), on_one_line(want["end_line"])}));
  }
  // An absent expected_api_params was read as None, which matches only when the adapter's
  // parameters are None too.
  if (!json_equal(api_params, expected_api)) {
    mismatches.append(cat({s("api_params:\n    got:      "), json_one_line(api_params), s("\n    expected: "),
                           json_one_line(expected_api)}));
  }
  if (mismatches.size() > 0) return outcome(false, cat({s("  "), s("\n  ").attr("join")(mismatches)}));
  return outcome(true, cat({s("  start_line="), start_shown, s("  end_line="), end_shown}));
}

// Defined in the second unnamed namespace below, which is the same namespace within this
// translation unit.
void report_fixture(py::handle path, bool with_passing_detail, size_t& passed);
int run_all(py::handle platform);
int run_one(py::handle fixture);
py::list files_in_diff(py::str full_diff);

}  // namespace

// Validation comes first because compare_fixture indexes the required fields and reads expected
// without checking them again.
py::tuple check_fixture(py::object path) {
  const Validated v = validate_fixture(path);
  if (v.failed) return *v.failed;
  return compare_fixture(v);
}

// Lets read errors out as Python exceptions; load_or_reason turns the expected kinds into a
// failure detail.
py::object load_fixture(py::object path) { return read_json_file(path); }

// The fixture's folder and file name, such as github/fixture_a.json, which tells apart equally
// named fixtures of different platforms.
py::str label(py::object path) {
  py::object p = make_path(path);
  py::str name = p.attr("name");
  py::str parent = p.attr("parent").attr("name");
  // A bare file name has no parent component to show.
  if (!truthy(parent)) return name;
  return cat({parent, s("/"), name});
}

namespace {

void report_fixture(py::handle path, bool with_passing_detail, size_t& passed) {
  // Called through seams, as are load_fixture and label, rather than directly. passed is raised
  // only on success, so callers can derive their exit code from it.
  py::tuple checked = seams::check_fixture(path);
  bool ok = truthy(checked[0]);
  print_stdout(cat({s(ok ? kPass : kFail), s(" "), on_one_line(seams::label(path))}));
  if (!ok || with_passing_detail) print_stdout(checked[1]);
  if (ok) ++passed;
}

int run_all(py::handle platform) {
  py::object fixtures_dir = seams::fixtures_dir();
  // A given platform narrows the run to its one folder; otherwise the platform words are walked in
  // their listed order.
  py::object platforms = truthy(platform) ? py::object(py::make_tuple(platform)) : seams::platforms();
  py::object fnmatchcase = py::module_::import("fnmatch").attr("fnmatchcase");
  py::object sorted = py::module_::import("builtins").attr("sorted");
  py::list fixtures;
  for (py::handle word : platforms) {
    py::object dir = join_path(make_path(fixtures_dir), word);
    // A platform without a folder adds no fixtures. If none are found at all, the summary is "0/0
    // passing" and the exit code is 0.
    if (!truthy(dir.attr("is_dir")())) continue;
    py::list matching;
    for (py::handle entry : dir.attr("iterdir")()) {
      // fnmatchcase compares case on every system, whereas fnmatch follows the system's file name
      // rules.
      if (truthy(fnmatchcase(entry.attr("name"), "fixture_*.json"))) matching.append(entry);
    }
    // iterdir gives no fixed order. Sorting inside each folder makes the output repeatable and
    // keeps the platforms' order.
    for (py::handle entry : sorted(matching)) fixtures.append(entry);
  }
  size_t passed = 0;
  for (py::handle path : fixtures) report_fixture(path, false, passed);
  print_stdout(s(""));
  print_stdout(std::to_string(passed) + "/" + std::to_string(fixtures.size()) + " passing");
  return passed == fixtures.size() ? 0 : 1;
}

// The file list shown when a file has no section: each section's key under
// the per-file diff map's rule, in diff order; a section without key names
// no file.
py::list files_in_diff(py::str full_diff) {
  py::list files;
  for (const diff_text::Section& sec : diff_text::sections(full_diff)) {
    // The slice is taken on the Python string, so start and end count characters, not UTF-8 bytes.
    py::object key = diff_text::section_key(full_diff[py::slice(sec.start, sec.end, 1)]);
    if (!key.is_none()) files.append(key);
  }
  return files;
}

int run_one(py::handle fixture) {
  py::object path = make_path(fixture);
  // The argument is tried as a path first, then under the fixtures directory, so
  // github/fixture_a.json works from any working directory.
  if (!truthy(path.attr("exists")())) {
    path = join_path(make_path(seams::fixtures_dir()), fixture);
    if (!truthy(path.attr("exists")())) {
      print_stderr(cat({s("error: fixture not found: "), on_one_line(fixture)}));
      // Exit code 2 means that the input was not found; 1 is kept for a fixture that was checked
      // and failed.
      return 2;
    }
  }
  size_t passed = 0;
  report_fixture(path, true, passed);
  return passed == 1 ? 0 : 1;
}

}  // namespace

py::object cmd_position(py::object args) {
  // The diff takes precedence over all, and all over a single fixture. Attributes missing from
  // args read as None and so select nothing.
  py::object diff = py::getattr(args, "diff", py::none());
  py::object platform = py::getattr(args, "platform", py::none());
  if (truthy(diff)) {
    return seams::cmd_position_diff(make_path(diff), py::getattr(args, "file", py::none()),
                                    py::getattr(args, "line", py::none()),
                                    truthy(platform) ? platform : s(layout::kDefaultPlatform));
  }
  if (truthy(py::getattr(args, "all", py::none()))) return py::int_(run_all(platform));
  return py::int_(run_one(py::getattr(args, "fixture", py::none())));
}

// cmd_position_diff takes an empty result as "file not in the diff".
py::str extract_file_diff(py::str full_diff, py::object file_path) {
  // The last of a file's sections, as the per-file diff map keeps it: a type
  // change is a deletion and then an addition under one header, and the
  // addition is what the work tree holds.
  return diff_text::find_section(full_diff, file_path, true);
}

int cmd_position_diff(py::object diff_path, py::object file_path, py::object line, py::object platform) {
  py::object path = make_path(diff_path);
  if (!truthy(path.attr("exists")())) {
    print_stderr(cat({s("error: diff file not found: "), on_one_line(path)}));
    return 2;
  }
  // Read as bytes and decoded as prepare decodes git's output, line ends
  // kept: one file's bytes that are not text must not end the command.
  diff_text::DecodedDiff decoded = diff_text::decode(path.attr("read_bytes")().cast<std::string>());
  // Only a warning on stderr: the lookup goes on with the replaced text.
  if (py::len(decoded.undecodable) > 0) {
    print_stderr(cat({s("warning: bytes that are not valid text shown as U+FFFD in: "),
                      joined_on_one_line(decoded.undecodable)}));
  }
  py::str full_diff = decoded.text;

  py::str section = seams::extract_file_diff(full_diff, file_path);
  // A path is shown inside one line of output whatever it holds.
  if (!truthy(section)) {
    print_stderr(cat({s("error: '"), on_one_line(file_path), s("' not found in diff.")}));
    py::list files = files_in_diff(full_diff);
    if (files.size() > 0) {
      print_stderr(s("Files in diff:"));
      for (py::handle f : files) print_stderr(cat({s("  "), on_one_line(f)}));
    }
    return 2;
  }

  // replacement_line_count is not set here, unlike for fixtures, and anchor_position gets an empty
  // dict where compare_fixture passes the fixture.
  py::kwargs position;
  position["diff_snippet"] = section;
  position["reported_line"] = line;
  position["file_path"] = file_path;
  const Anchoring a = anchor_position(position, seams::adapter_for(platform), py::dict());
  const py::object& result = a.result;
  const py::object& status = a.status;
  const bool anchored = a.anchored;
  const py::object& api_params = a.api_params;

  print_stdout(cat({s(anchored ? kPass : kNotAnchored), s(" "), on_one_line(file_path), s(":"), line,
                    s("  ["), platform, s("]  status="), status}));
  print_stdout(cat({s("   reason: "), on_one_line(result.attr("reason"))}));
  // Start, end and API parameters are printed only for an anchored line; otherwise the status and
  // reason above are the whole answer.
  if (anchored) {
    print_stdout(cat({s("   start_line="), result.attr("start_line"), s("  end_line="), result.attr("end_line")}));
    print_stdout(cat({s("   api_params: "), json_file_text(api_params)}));
  }
  // 0 for anchored and 1 for not anchored, distinct from the 2 returned above when the diff file
  // or the path in it was not found.
  return anchored ? 0 : 1;
}

}  // namespace critix::desk_review
