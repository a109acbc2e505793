// Consolidation of the reviewer agents' answers, the local AI clients, the
// finding-path audit and the two commands that close a review without
// verification: consolidate and the legacy run.
#include "skill/desk_review/consolidation.hpp"
#include "skill/desk_review/report.hpp"

#include "common/pyutil.hpp"

#include <stdexcept>

namespace critix::desk_review {

py::object completion_of(py::object text) {
  py::module_ ai = py::module_::import("critix_core.core.ai_client");
  return ai.attr("CompletionResult")(py::arg("text") = text, py::arg("usage") = ai.attr("TokenUsage")());
}

namespace {

// The definitions are loaded only for their severity defaults: an agent
// whose definition is unknown gets this word, outside the four severities.
constexpr const char* kUnknownSeverityDefault = "minor";

py::object log_channels() { return py::module_::import("critix_core.core.log_lanes").attr("Log"); }

// --- local AI clients -----------------------------------------------------

// Handed to the agent loader, which must not call it.
struct StubClient {};
// Synthesis without a Telka answer: "[]" passes every group through.
struct PassthroughClient {};
// Replays the Telka fork's answer for every group.
struct TelkaClient {
  py::object telka_raw;
};

// True for errors of the ordinary Exception family; a user interrupt or a
// request to exit is never swallowed.
bool ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// Reads one file the agent host wrote; None when it cannot be read as text.
py::object read_answer_file(py::handle path) {
  try {
    return read_text_file(path);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_OSError) || e.matches(PyExc_UnicodeDecodeError)) return py::none();
    throw;
  }
}

bool file_exists(py::handle path) { return make_path(path).attr("exists")().cast<bool>(); }

// The core library's consolidation components, loaded before the manifest
// is looked for so a missing library fails the phase up front.
struct Components {
  py::object parse_item;
  py::object to_agent_finding;
  py::object grouping;
  py::object synthesis;

  static Components load() {
    py::module_ c = py::module_::import("critix_core.comments.consolidator");
    return {c.attr("_parse_finding_item"), c.attr("_air_to_agent_finding"),
            c.attr("ProximityAndCountGroupingStrategy"), c.attr("TelkaSingleShotStrategy")};
  }
};

struct Outcome {
  bool manifest_found = false;
  bool any_reviews = false;
  py::list consolidated;
  py::object diff_by_file = py::dict();
};

// Name -> loaded agent; empty when the definitions cannot be loaded.
py::dict load_stub_agents() {
  py::dict agents;
  try {
    py::object client = mod_attr("_StubClient")();
    py::object load = py::module_::import("critix_core.core.agent_loader").attr("load_agents_from_dir");
    py::object dir = mod_attr("WHEEL_ASSETS_DIR").attr("__truediv__")("_critix").attr("__truediv__")("agents");
    py::dict loaded;
    for (py::handle agent : load(py::str(dir), client, py::arg("max_tokens") = 4096)) loaded[agent.attr("name")] = agent;
    agents = loaded;
  } catch (py::error_already_set& e) {
    if (!ordinary(e)) throw;
  } catch (const std::exception&) {
  }
  return agents;
}

// The steps shared by consolidate and the verification phase. With `audit`
// every findings answer's paths are checked against the diff's files before
// its items are parsed (consolidate only).
Outcome consolidate(const Components& parts, py::object jobs_dir, py::object telka_output, bool audit) {
  py::object log = log_channels();
  py::object pipeline = log.attr("pipeline");
  Outcome outcome;

  py::object manifest_path = jobs_dir.attr("__truediv__")("manifest.json");
  if (!file_exists(manifest_path)) {
    log.attr("cli").attr("error")("[critix] consolidate  manifest not found: %s", manifest_path);
    return outcome;
  }
  outcome.manifest_found = true;
  py::object manifest = read_json_file(manifest_path);
  outcome.diff_by_file = read_json_file(jobs_dir.attr("__truediv__")("diff_by_file.json"));
  py::dict stub_agents = load_stub_agents();

  py::list all_reviews;
  for (py::handle entry : manifest["agents"]) {
    py::object agent = entry["agent"];
    py::object output_file = entry["output_file"];
    py::object raw = file_exists(output_file) ? read_answer_file(output_file) : py::none();
    if (raw.is_none()) {
      pipeline.attr("warning")("[critix] consolidate  no output for agent=%s — skipping", agent);
      continue;
    }
    py::object verdict = mod_attr("_classify_agent_output")(raw);
    py::object state = verdict.attr("state");
    py::object payload = verdict.attr("payload");
    if (state.equal(py::str("error"))) {
      py::object error = payload["error"];
      pipeline.attr("warning")("[critix] consolidate  agent=%s  error code=%s message=%s", agent, error["code"],
                               error["message"]);
      continue;
    }
    if (state.equal(py::str("clean"))) {
      pipeline.attr("info")("[critix] consolidate  agent=%s  clean — %s (conf=%.2f)", agent,
                            payload.attr("get")("summary", ""),
                            builtins().attr("float")(payload.attr("get")("confidence", 0.0)));
      continue;
    }
    py::object findings = payload["findings"];
    if (audit) {
      py::object diff_files = builtins().attr("set")(outcome.diff_by_file.attr("keys")());
      mod_attr("_audit_finding_paths")(py::arg("agent_name") = agent, py::arg("findings") = findings,
                                       py::arg("diff_files") = diff_files);
    }
    py::object severity_default = py::str(kUnknownSeverityDefault);
    if (stub_agents.contains(agent)) severity_default = stub_agents[agent].attr("definition").attr("severity_default");
    long parsed = 0;
    for (py::handle item : findings) {
      py::object review = parts.parse_item(item, agent, severity_default);
      if (review.is_none()) continue;
      all_reviews.append(review);
      ++parsed;
    }
    pipeline.attr("info")("[critix] consolidate  agent=%s  %d finding(s) parsed", agent, parsed);
  }

  if (py::len(all_reviews) == 0) {
    pipeline.attr("info")("[critix] consolidate  no findings from any agent");
    return outcome;
  }
  outcome.any_reviews = true;

  py::list agent_findings;
  for (py::handle review : all_reviews) agent_findings.append(parts.to_agent_finding(review));
  pipeline.attr("info")("[critix] consolidate  %d raw finding(s) → grouping...", py::len(agent_findings));
  py::object groups = parts.grouping().attr("group")(agent_findings);
  pipeline.attr("info")("[critix] consolidate  %d group(s)", py::len(groups));

  py::object telka_text = py::none();
  if (py::bool_(telka_output) && file_exists(telka_output)) {
    telka_text = read_answer_file(telka_output);
  }
  py::object client;
  if (!telka_text.is_none()) {
    telka_text = telka_text.attr("strip")();
    pipeline.attr("info")("[critix] consolidate  telka synthesis from Task output");
    client = mod_attr("_TelkaClient")(telka_text);
  } else {
    pipeline.attr("info")("[critix] consolidate  no Telka output — passthrough synthesis");
    client = mod_attr("_PassthroughClient")();
  }
  py::object strategy = parts.synthesis(py::arg("ai_client") = client, py::arg("diff_by_file") = outcome.diff_by_file);

  for (py::handle group : groups) {
    try {
      outcome.consolidated.append(strategy.attr("synthesise")(group));
    } catch (py::error_already_set& e) {
      if (!ordinary(e)) throw;
      py::object message = py::str(e.value());
      pipeline.attr("warning")("[critix] consolidate  synthesis failed for %s: %s", group.attr("file_path"), message);
    }
  }
  return outcome;
}

py::object optional_attr(py::handle record, const char* name, py::object fallback) {
  return builtins().attr("getattr")(record, name, fallback);
}

int cmd_consolidate(py::object args) {
  log_channels();
  mod_attr("_setup_local_logging")();
  py::object invocation_ts = builtins().attr("int")(py::module_::import("time").attr("time")());
  py::object jobs_dir = make_path(args.attr("jobs_dir"));
  py::object platform = optional_attr(args, "platform", py::none());
  if (!py::bool_(platform)) platform = py::str("github");
  py::object telka_output = optional_attr(args, "telka_output", py::none());
  Components parts = Components::load();

  Outcome outcome = consolidate(parts, jobs_dir, telka_output, true);
  if (!outcome.manifest_found) return 1;
  if (outcome.any_reviews) mod_attr("_render_findings")(outcome.consolidated, outcome.diff_by_file, platform);
  mod_attr("_emit_after_hooks")(py::arg("findings_count") = py::len(outcome.consolidated),
                                py::arg("invocation_ts") = invocation_ts);
  return 0;
}

constexpr const char* kRunNotice =
    "⚠  cmd_run is deprecated for /critix-local use.\n"
    "   The skill now uses 'prepare' + Task execution + 'consolidate'.\n"
    "   Running prepare → consolidate without AI agent calls (passthrough)...\n"
    "\n";

int cmd_run(py::object args) {
  write_stderr(py::str(kRunNotice));
  flush_stderr();
  py::object jobs_dir = py::module_::import("tempfile").attr("mkdtemp")(py::arg("prefix") = "critix_jobs_");
  py::object platform = optional_attr(args, "platform", py::str("github"));
  py::object record = py::module_::import("argparse").attr("Namespace");

  py::object prepare_args = record(py::arg("base") = optional_attr(args, "base", py::str("main")),
                                   py::arg("platform") = platform,
                                   py::arg("files") = optional_attr(args, "files", py::list()),
                                   py::arg("jobs_dir") = jobs_dir);
  py::object rc = mod_attr("cmd_prepare")(prepare_args);
  if (!rc.equal(py::int_(0))) return rc.cast<int>();
  // Nothing to review leaves no manifest: that is a finished run, not a
  // failed consolidation.
  if (!file_exists(make_path(jobs_dir).attr("__truediv__")("manifest.json"))) return 0;

  py::object consolidate_args =
      record(py::arg("jobs_dir") = jobs_dir, py::arg("platform") = platform, py::arg("telka_output") = py::none());
  return mod_attr("cmd_consolidate")(consolidate_args).cast<int>();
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
    py::str text = py::str("[critix-local][tool-audit] agent=") + py::str(agent_name) +
                   py::str(" referenced out-of-diff path(s): ") + py::str(", ").attr("join")(out_of_diff) +
                   py::str("\n");
    write_stderr(text);
    flush_stderr();
  }
  return out_of_diff;
}

py::object classify_agent_output(py::object raw_text) {
  return mod_attr("classify_turn_verdict")(py::arg("raw_text") = raw_text, py::arg("stop_reason") = "end_turn",
                                           py::arg("iterations_used") = 1, py::arg("max_iterations") = 1,
                                           py::arg("hit_iteration_cap") = false);
}

}  // namespace

py::tuple consolidate_from_manifest(py::object jobs_dir, py::object telka_output) {
  Components parts = Components::load();
  Outcome outcome = consolidate(parts, make_path(jobs_dir), telka_output, false);
  return py::make_tuple(outcome.consolidated, outcome.diff_by_file);
}

void define_consolidation(py::module_& m) {
  py::class_<StubClient>(m, "_StubClient")
      .def(py::init<>())
      .def("complete", [](StubClient&, py::args, py::kwargs) -> py::object { throw std::runtime_error("stub"); });
  py::class_<PassthroughClient>(m, "_PassthroughClient")
      .def(py::init<>())
      .def("complete", [](PassthroughClient&, py::args, py::kwargs) { return completion_of(py::str("[]")); });
  py::class_<TelkaClient>(m, "_TelkaClient")
      .def(py::init([](py::object telka_raw) { return TelkaClient{std::move(telka_raw)}; }), py::arg("telka_raw"))
      .def_readonly("telka_raw", &TelkaClient::telka_raw)
      .def("complete", [](TelkaClient& self, py::args, py::kwargs) { return completion_of(self.telka_raw); });

  m.def("_classify_agent_output", &classify_agent_output, py::arg("raw_text"));
  m.def("_audit_finding_paths", &audit_finding_paths, py::kw_only(), py::arg("agent_name"), py::arg("findings"),
        py::arg("diff_files"));
  m.def("_consolidate_from_manifest", &consolidate_from_manifest, py::arg("jobs_dir"), py::arg("telka_output"));
  define_report(m);
  m.def("cmd_consolidate", &cmd_consolidate, py::arg("args"));
  m.def("cmd_run", &cmd_run, py::arg("args"));
}

}  // namespace critix::desk_review
