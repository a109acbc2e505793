// The finalisation phase: the snapshot's findings with the forks' verdicts
// applied, the post-processor chain, the findings report, the drift block and
// the after-review hook.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/layout.hpp"
#include "skill/desk_review/seams.hpp"
#include "skill/desk_review/desk_review.hpp"

#include <ctime>

namespace critix::desk_review {

namespace {

// Each named verdict file, parsed, under its entry's finding index. A file
// that is missing, stale, unreadable or not JSON is logged and skipped.
py::dict read_verdicts(py::handle manifest, py::handle pipeline) {
  py::dict verdicts;
  for (py::handle entry : manifest["jobs"]) {
    py::object path = entry["output_file"];
    py::object index = entry["finding_index"];
    // A verdict file older than its job file was written for an earlier
    // run, whose index may have named another finding.
    const Found found = answer_of_entry(entry, path);
    if (found != Found::usable) {
      pipeline.attr("warning")(found == Found::older
                                   ? "[critix] apply-verdicts  verdict for finding %d at %s is older than its job "
                                     "\u2014 passthrough"
                                   : "[critix] apply-verdicts  missing verdict for finding %d at %s \u2014 passthrough",
                               index, on_one_line(path));
      continue;
    }
    try {
      verdicts[index] = read_regular_json_file(path);
    } catch (py::error_already_set& e) {
      if (!is_ordinary_exception(e)) throw;
      pipeline.attr("warning")("[critix] apply-verdicts  malformed verdict for finding %d: %s \u2014 passthrough",
                               index, on_one_line(e.value()));
    }
  }
  return verdicts;
}

}  // namespace

int cmd_apply_verdicts_and_finalize(py::object args) {
  py::object log = seams::core::log_channels();
  seams::setup_local_logging();
  const long long invocation_ts = static_cast<long long>(std::time(nullptr));
  py::object pipeline = log.attr("pipeline");
  py::object cli = log.attr("cli");

  py::object jobs_dir = make_path(args.attr("jobs_dir"));
  py::object platform = builtins().attr("getattr")(args, "platform", py::none());
  if (!truthy(platform)) platform = py::str(layout::kDefaultPlatform);

  py::object snapshot_path = join_path(jobs_dir, layout::kSnapshotFile);
  // A snapshot older than the reviewers' manifest (prepare writes it after
  // the jobs and the diff map) holds the findings of a review before the
  // latest prepare: it counts as missing.
  const Found snapshot = found_after(snapshot_path, join_path(jobs_dir, layout::kManifestFile));
  if (snapshot != Found::usable) {
    cli.attr("error")(snapshot == Found::older
                          ? "[critix] apply-verdicts  snapshot at %s is older than the latest prepare "
                            "(run classify-and-build-dorvo-jobs again)"
                          : "[critix] apply-verdicts  snapshot not found: %s "
                            "(did you run classify-and-build-dorvo-jobs first?)",
                      on_one_line(snapshot_path));
    return 1;
  }
  py::list findings;
  for (py::handle record : read_regular_json_file(snapshot_path)) findings.append(deserialise_finding(record));

  py::object diff_path = join_path(jobs_dir, layout::kDiffByFileFile);
  if (!path_exists(diff_path)) {
    cli.attr("error")("[critix] apply-verdicts  missing prepare artifacts at %s \u2014 run Phase 1 (prepare) first.",
                      on_one_line(diff_path));
    return 1;
  }
  py::object diff_by_file = read_regular_json_file(diff_path);

  py::object manifest_path = join_path(dorvo_jobs_dir(jobs_dir), layout::kDorvoManifestFile);
  py::object manifest;
  // The job phase writes the snapshot first: a verification manifest older
  // than it numbers the findings of an earlier snapshot.
  const Found verification = found_after(manifest_path, snapshot_path);
  if (verification == Found::usable) {
    manifest = read_regular_json_file(manifest_path);
  } else {
    // Without a job phase nothing was verified; the report must not read as if it was.
    pipeline.attr("warning")(verification == Found::older
                                 ? "[critix] apply-verdicts  verification manifest at %s is older than the snapshot "
                                   "\u2014 findings pass unverified"
                                 : "[critix] apply-verdicts  no verification manifest at %s \u2014 findings pass "
                                   "unverified",
                             on_one_line(manifest_path));
    py::dict empty;
    empty["jobs"] = py::list();
    empty["skipped_indices"] = py::list();
    manifest = empty;
  }

  py::object skipped = manifest.attr("get")("skipped_indices");
  const std::size_t bypassed = skipped.is_none() ? 0 : py::len(skipped);
  if (bypassed > 0) {
    cli.attr("warning")("[critix] apply-verdicts  %d finding(s) bypassed Dorvo due to --max-dorvo-forks cap",
                        bypassed);
  }
  py::dict verdicts = read_verdicts(manifest, pipeline);

  py::list final_findings = apply_verdicts_and_finalise(findings, verdicts, diff_by_file, seams::repo_root());
  seams::render_findings(final_findings, diff_by_file, platform);
  maybe_render_local_drift(jobs_dir);
  seams::emit_after_hooks(py::int_(final_findings.size()), py::int_(invocation_ts));
  return 0;
}

}  // namespace critix::desk_review
