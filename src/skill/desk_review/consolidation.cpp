// Consolidation of the reviewer agents' answers, the local AI clients, the
// finding-path audit and the two commands that close a review without
// verification: consolidate and the legacy run.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/layout.hpp"
#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

namespace {

// The definitions are loaded only for their severity defaults: an agent
// whose definition is unknown gets this word, outside the four severities.
constexpr const char* kUnknownSeverityDefault = "minor";

// Reads one file the agent host wrote; None when it cannot be read as text
// (a named pipe or another file that is not regular among them).
py::object read_answer_file(py::handle path) {
  try {
    return read_regular_text_file(path);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_OSError) || e.matches(PyExc_UnicodeDecodeError)) return py::none();
    throw;
  }
}

// The core library's consolidation components, the agent loader among them,
// loaded before the manifest is looked for so a missing or broken library
// fails the phase up front.
struct Components {
  py::object parse_item;
  py::object to_agent_finding;
  py::object grouping;
  py::object synthesis;
  py::object load_agents;

  static Components load() {
    return {seams::core::parse_finding_item(), seams::core::air_to_agent_finding(),
            seams::core::grouping_strategy(), seams::core::synthesis_strategy(),
            seams::core::load_agents_from_dir()};
  }
};

// The clean answer's confidence as "%.2f" takes it, a float; an integer
// too large for a float (the classifier accepts any integer) or anything
// float() refuses is shown in its text form, on the log record's one line,
// and the review goes on.
py::object shown_confidence(py::handle value) {
  PyObject* as_float = PyNumber_Float(value.ptr());
  if (as_float != nullptr) return py::reinterpret_steal<py::object>(as_float);
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
  return on_one_line(value);
}

// The item as the finding parser is handed it. JSON takes integers of any
// size, and a confidence past the float range would make the parser's
// float() fail the phase: such a confidence goes in its text form, which the
// parser takes like any other confidence that is not a number.
py::object parser_ready(py::handle item) {
  py::object same = py::reinterpret_borrow<py::object>(item);
  if (!PyDict_Check(item.ptr())) return same;
  PyObject* confidence = PyDict_GetItemString(item.ptr(), "confidence");  // borrowed
  if (confidence == nullptr || !PyLong_Check(confidence)) return same;
  if (PyLong_AsDouble(confidence) != -1.0 || !PyErr_Occurred()) return same;
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
  PyErr_Clear();
  py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(item.ptr()));
  if (!copy) throw py::error_already_set();
  copy["confidence"] = py::str(py::reinterpret_borrow<py::object>(confidence));
  return copy;
}

// Name -> loaded agent; empty when the definitions cannot be loaded.
py::dict load_stub_agents(const Components& parts) {
  py::dict agents;
  try {
    py::object dir = py::str(join_path(seams::wheel_assets_dir(), layout::kAgentsSubdir));
    py::dict loaded;
    for (py::handle agent :
         parts.load_agents(dir, seams::stub_client(), py::arg("max_tokens") = layout::kAgentLoaderMaxTokens))
      loaded[agent.attr("name")] = agent;
    agents = loaded;
  } catch (py::error_already_set& e) {
    if (!is_ordinary_exception(e)) throw;
    // Silent on purpose: without definitions every agent takes the default
    // severity, and the review goes on with what the answers say.
  }
  return agents;
}

struct Outcome {
  bool manifest_found = false;
  bool any_reviews = false;
  py::list consolidated;
  py::object diff_by_file = py::dict();
};

struct Channels {
  py::object log = seams::core::log_channels();
  py::object pipeline = log.attr("pipeline");
};

// Step one: every manifest entry's answer, classified; the findings of the
// findings answers parsed. With `audit` each findings answer's paths are
// checked against the diff's files before its items are parsed.
py::list collect_reviews(const Components& parts, const Channels& ch, py::handle manifest, const Outcome& outcome,
                         bool audit) {
  py::dict stub_agents = load_stub_agents(parts);
  py::list all_reviews;
  for (py::handle entry : manifest["agents"]) {
    py::object agent = entry["agent"];
    py::object output_file = entry["output_file"];
    const Found found = answer_of_entry(entry, make_path(output_file));
    if (found == Found::older) {
      ch.pipeline.attr("warning")("[critix] consolidate  answer for agent=%s at %s is older than its job \u2014 skipping",
                                  on_one_line(agent), on_one_line(output_file));
      continue;
    }
    py::object raw = found == Found::usable ? read_answer_file(output_file) : py::none();
    if (raw.is_none()) {
      ch.pipeline.attr("warning")("[critix] consolidate  no output for agent=%s \u2014 skipping", on_one_line(agent));
      continue;
    }
    py::object verdict = seams::classify_agent_output(raw);
    py::object state = verdict.attr("state");
    py::object payload = verdict.attr("payload");
    if (state.equal(py::str("error"))) {
      py::object error = payload["error"];
      ch.pipeline.attr("warning")("[critix] consolidate  agent=%s  error code=%s message=%s", on_one_line(agent),
                                  on_one_line(error["code"]), on_one_line(error["message"]));
      continue;
    }
    if (state.equal(py::str("clean"))) {
      py::object summary = payload.attr("get")("summary", "");
      py::object confidence = shown_confidence(payload.attr("get")("confidence", 0.0));
      ch.pipeline.attr("info")(PyFloat_Check(confidence.ptr())
                                   ? "[critix] consolidate  agent=%s  clean \u2014 %s (conf=%.2f)"
                                   : "[critix] consolidate  agent=%s  clean \u2014 %s (conf=%s)",
                               on_one_line(agent), on_one_line(summary), confidence);
      continue;
    }
    py::object findings = payload["findings"];
    if (audit) {
      seams::audit_finding_paths(agent, findings, builtins().attr("set")(outcome.diff_by_file.attr("keys")()));
    }
    py::object severity_default = py::str(kUnknownSeverityDefault);
    if (stub_agents.contains(agent)) severity_default = stub_agents[agent].attr("definition").attr("severity_default");
    long parsed = 0;
    for (py::handle item : findings) {
      py::object review = parts.parse_item(parser_ready(item), agent, severity_default);
      if (review.is_none()) continue;
      all_reviews.append(review);
      ++parsed;
    }
    ch.pipeline.attr("info")("[critix] consolidate  agent=%s  %d finding(s) parsed", on_one_line(agent), parsed);
  }
  return all_reviews;
}

// Step two: the Telka fork's answer when there is one, else passthrough.
// One written before the latest prepare's manifest synthesised an earlier review.
py::object synthesis_client(const Channels& ch, py::handle manifest_path, py::handle telka_output) {
  py::object telka_text = py::none();
  if (truthy(telka_output)) {
    py::object path = make_path(telka_output);
    const Found found = found_after(path, manifest_path);
    if (found == Found::older) {
      ch.pipeline.attr("info")(
          "[critix] consolidate  telka output at %s is older than the latest prepare \u2014 passthrough synthesis",
          on_one_line(telka_output));
      return seams::passthrough_client();
    }
    if (found == Found::usable) telka_text = read_answer_file(telka_output);
  }
  if (!telka_text.is_none()) {
    ch.pipeline.attr("info")("[critix] consolidate  telka synthesis from Task output");
    return seams::telka_client(telka_text.attr("strip")());
  }
  ch.pipeline.attr("info")("[critix] consolidate  no Telka output \u2014 passthrough synthesis");
  return seams::passthrough_client();
}

// Step three: one synthesis per group; a group whose synthesis fails is
// logged and dropped.
py::list synthesise_groups(const Components& parts, const Channels& ch, py::handle groups, py::handle client,
                           py::handle diff_by_file) {
  py::object strategy = parts.synthesis(py::arg("ai_client") = client, py::arg("diff_by_file") = diff_by_file);
  py::list consolidated;
  for (py::handle group : groups) {
    try {
      consolidated.append(strategy.attr("synthesise")(group));
    } catch (py::error_already_set& e) {
      if (!is_ordinary_exception(e)) throw;
      ch.pipeline.attr("warning")("[critix] consolidate  synthesis failed for %s: %s",
                                  on_one_line(group.attr("file_path")), on_one_line(e.value()));
    }
  }
  return consolidated;
}

// The steps shared by consolidate and the verification phase.
Outcome consolidate(const Components& parts, py::object jobs_dir, py::object telka_output, bool audit) {
  const Channels ch;
  Outcome outcome;
  py::object manifest_path = join_path(jobs_dir, layout::kManifestFile);
  if (!path_exists(manifest_path)) {
    ch.log.attr("cli").attr("error")("[critix] consolidate  manifest not found: %s", on_one_line(manifest_path));
    return outcome;
  }
  outcome.manifest_found = true;
  py::object manifest = read_regular_json_file(manifest_path);
  outcome.diff_by_file = read_regular_json_file(join_path(jobs_dir, layout::kDiffByFileFile));

  py::list all_reviews = collect_reviews(parts, ch, manifest, outcome, audit);
  if (py::len(all_reviews) == 0) {
    ch.pipeline.attr("info")("[critix] consolidate  no findings from any agent");
    return outcome;
  }
  outcome.any_reviews = true;

  py::list agent_findings;
  for (py::handle review : all_reviews) agent_findings.append(parts.to_agent_finding(review));
  ch.pipeline.attr("info")("[critix] consolidate  %d raw finding(s) \u2192 grouping...", py::len(agent_findings));
  py::object groups = parts.grouping().attr("group")(agent_findings);
  ch.pipeline.attr("info")("[critix] consolidate  %d group(s)", py::len(groups));

  py::object client = synthesis_client(ch, manifest_path, telka_output);
  outcome.consolidated = synthesise_groups(parts, ch, groups, client, outcome.diff_by_file);
  return outcome;
}

py::object optional_attr(py::handle record, const char* name, py::object fallback) {
  return py::getattr(record, name, fallback);
}

constexpr const char* kRunNotice =
    "\u26a0  cmd_run is deprecated for /critix-local use.\n"
    "   The skill now uses 'prepare' + Task execution + 'consolidate'.\n"
    "   Running prepare \u2192 consolidate without AI agent calls (passthrough)...\n"
    "\n";

}  // namespace

py::object completion_of(py::object text) {
  py::module_ ai = seams::core::ai_client();
  return ai.attr("CompletionResult")(py::arg("text") = text, py::arg("usage") = ai.attr("TokenUsage")());
}

py::tuple consolidate_from_manifest(py::object jobs_dir, py::object telka_output) {
  Components parts = Components::load();
  Outcome outcome = consolidate(parts, make_path(jobs_dir), telka_output, false);
  return py::make_tuple(outcome.consolidated, outcome.diff_by_file);
}

int cmd_consolidate(py::object args) {
  seams::core::log_channels();
  seams::setup_local_logging();
  py::object invocation_ts = builtins().attr("int")(py::module_::import("time").attr("time")());
  py::object jobs_dir = make_path(args.attr("jobs_dir"));
  py::object platform = optional_attr(args, "platform", py::none());
  if (!truthy(platform)) platform = py::str(layout::kDefaultPlatform);
  py::object telka_output = optional_attr(args, "telka_output", py::none());
  Components parts = Components::load();

  Outcome outcome = consolidate(parts, jobs_dir, telka_output, true);
  if (!outcome.manifest_found) return 1;
  if (outcome.any_reviews) seams::render_findings(outcome.consolidated, outcome.diff_by_file, platform);
  seams::emit_after_hooks(py::int_(py::len(outcome.consolidated)), invocation_ts);
  return 0;
}

int cmd_run(py::object args) {
  write_stderr(py::str(kRunNotice));
  flush_stderr();
  py::object jobs_dir = py::module_::import("tempfile").attr("mkdtemp")(py::arg("prefix") = "critix_jobs_");
  py::object platform = optional_attr(args, "platform", py::str(layout::kDefaultPlatform));
  py::object record = py::module_::import("argparse").attr("Namespace");

  py::object prepare_args = record(py::arg("base") = optional_attr(args, "base", py::str(layout::kDefaultBase)),
                                   py::arg("platform") = platform,
                                   py::arg("files") = optional_attr(args, "files", py::list()),
                                   py::arg("jobs_dir") = jobs_dir);
  py::object rc = seams::cmd_prepare(prepare_args);
  if (!rc.equal(py::int_(0))) return rc.cast<int>();
  // Nothing to review leaves no manifest: that is a finished run, not a
  // failed consolidation.
  if (!path_exists(join_path(make_path(jobs_dir), layout::kManifestFile))) return 0;

  py::object consolidate_args =
      record(py::arg("jobs_dir") = jobs_dir, py::arg("platform") = platform, py::arg("telka_output") = py::none());
  return seams::cmd_consolidate(consolidate_args).cast<int>();
}

// Paths of one findings answer that name no file of the diff, reported in
// one stderr line. Observability only: nothing is changed or dropped.
py::list audit_finding_paths(py::object agent_name, py::object findings, py::object diff_files) {
  py::object diff_set = builtins().attr("set")(diff_files);
  py::list out_of_diff;
  py::set seen;
  for (py::handle element : findings) {
    if (!py::isinstance<py::dict>(element)) continue;
    py::object path = element.attr("get")("file_path");
    if (!py::isinstance<py::str>(path) || py::len(path) == 0) continue;
    if (seen.contains(path) || diff_set.contains(path)) continue;
    out_of_diff.append(path);
    seen.add(path);
  }
  if (py::len(out_of_diff) > 0) {
    py::str text = py::str("[critix-local][tool-audit] agent=") + on_one_line(agent_name) +
                   py::str(" referenced out-of-diff path(s): ") + joined_on_one_line(out_of_diff) + py::str("\n");
    // The paths are an agent's text: each stays on the one line.
    write_stderr(text);
    flush_stderr();
  }
  return out_of_diff;
}

py::object classify_agent_output(py::object raw_text) {
  py::kwargs turn;
  turn["raw_text"] = raw_text;
  turn["stop_reason"] = "end_turn";
  turn["iterations_used"] = 1;
  turn["max_iterations"] = 1;
  turn["hit_iteration_cap"] = false;
  return seams::classify_turn_verdict(turn);
}

}  // namespace critix::desk_review
