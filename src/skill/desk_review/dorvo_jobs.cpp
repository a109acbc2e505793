// The verification job phase: the findings snapshot and one verification job
// per finding that proposes a code replacement, up to the cap of the run.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/layout.hpp"
#include "skill/desk_review/seams.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace critix::desk_review {

namespace {

// The cap as given (for the messages) and as a count. A cap beyond the
// 64-bit range is simply larger than any list of findings.
struct Cap {
  py::object value;
  bool positive = false;
  std::size_t limit = 0;

  static Cap of(py::handle given) {
    Cap cap{builtins().attr("int")(given)};
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(cap.value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    cap.positive = overflow > 0 || (overflow == 0 && n >= 1);
    cap.limit = overflow > 0 ? static_cast<std::size_t>(-1) : (cap.positive ? static_cast<std::size_t>(n) : 0);
    return cap;
  }
};

// A link planted at the job directory is replaced, never followed: the job
// files and the manifest must not land outside the jobs directory.
py::object mkdirs(py::object dir) {
  make_real_directory(dir);
  return dir;
}

}  // namespace

py::object dorvo_jobs_dir(py::handle jobs_dir) { return join_path(make_path(jobs_dir), layout::kDorvoJobsDir); }

py::object dorvo_file(py::handle jobs_dir, const char* prefix, std::size_t index) {
  const std::string name = prefix + std::to_string(index) + layout::kDorvoFileSuffix;
  return join_path(dorvo_jobs_dir(jobs_dir), py::str(name));
}

py::object read_repo_file_safely(py::handle repo_root, py::handle file_path) {
  try {
    py::object root = make_path(repo_root).attr("resolve")();
    // Links and ".." resolved first: what is tested is what would be opened.
    py::object target = join_path(make_path(repo_root), file_path).attr("resolve")();
    if (!target.attr("is_relative_to")(root).cast<bool>()) return py::none();
    // Only a regular file: a FIFO or a device inside the tree would block the
    // phase or never end.
    return read_regular_text_file(target);
  } catch (py::error_already_set& e) {
    if (!is_ordinary_exception(e)) throw;
    return py::none();
  }
}

namespace {

// The path names a symbolic link itself (a link in a folder above it is
// resolved as any read resolves it): git reviews the link's own one line,
// and the text it points to is not what changed.
bool names_a_link(py::handle repo_root, py::handle file_path) {
  try {
    return truthy(py::module_::import("os").attr("path").attr("islink")(join_path(make_path(repo_root), file_path)));
  } catch (py::error_already_set& e) {
    // A path that cannot name a link is left to the read, which refuses it.
    if (!is_ordinary_exception(e)) throw;
    return false;
  }
}

// One finding left without a job, said on one stderr line, whatever the
// agent's path or the work tree's name hold.
void warn_skip(py::handle file_path, const char* why, py::handle repo_root) {
  print_stderr(py::str("warning: dorvo skip ") + on_one_line(file_path) + py::str(": ") + py::str(why) +
               py::str(" under repo_root=") + on_one_line(repo_root) +
               py::str("; finding will pass through unmodified."));
}

}  // namespace

py::tuple build_dorvo_prompts(py::object file_content, py::object finding) {
  // Both prompts come from the verifier every time, so a fork gets exactly
  // what the verifier itself would send.
  py::object verifier_cls = seams::core::dorvo_verifier();
  py::object verifier = verifier_cls(py::arg("ai_client") = py::none());
  py::object system_prompt = verifier.attr("_system_prompt");
  py::object user_prompt =
      verifier_cls.attr("_build_prompt")(py::arg("file_content") = file_content, py::arg("finding") = finding);
  return py::make_tuple(system_prompt, user_prompt);
}

py::dict build_dorvo_job_manifest(py::object findings, py::object repo_root, py::object jobs_dir,
                                  py::object max_dorvo_forks) {
  if (max_dorvo_forks.is_none()) max_dorvo_forks = seams::default_max_dorvo_forks();
  const Cap cap = Cap::of(max_dorvo_forks);
  mkdirs(dorvo_jobs_dir(jobs_dir));

  py::list all = py::reinterpret_steal<py::list>(PySequence_List(findings.ptr()));
  if (!all) throw py::error_already_set();
  std::vector<std::size_t> eligible;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].attr("code_replacement").is_none()) eligible.push_back(i);
  }
  const std::size_t processed = std::min(eligible.size(), cap.limit);

  py::list skipped;
  for (std::size_t k = processed; k < eligible.size(); ++k) skipped.append(eligible[k]);
  if (!skipped.empty()) {
    print_stderr("warning: max_dorvo_forks=" + py::str(cap.value).cast<std::string>() + " cap reached; " +
                 std::to_string(skipped.size()) + " finding(s) will pass through without Dorvo verification.");
  }

  py::list jobs;
  for (std::size_t k = 0; k < processed; ++k) {
    const std::size_t index = eligible[k];
    py::object finding = all[index];
    py::object file_path = finding.attr("file_path");
    // Either way the place still counts against the cap: no later finding
    // takes it.
    if (names_a_link(repo_root, file_path)) {
      warn_skip(file_path, "a symbolic link", repo_root);
      continue;
    }
    py::object content = read_repo_file_safely(repo_root, file_path);
    if (content.is_none()) {
      warn_skip(file_path, "file unreadable", repo_root);
      continue;
    }
    py::tuple prompts = build_dorvo_prompts(content, finding);
    py::str job_path(dorvo_file(jobs_dir, layout::kDorvoJobPrefix, index));
    py::str verdict_path(dorvo_file(jobs_dir, layout::kDorvoVerdictPrefix, index));

    py::dict job;
    job["system_prompt"] = prompts[0];
    job["user_prompt"] = prompts[1];
    job["finding_index"] = index;
    job["output_file_path"] = verdict_path;
    write_json_file(job_path, job);

    py::dict entry;
    entry["finding_index"] = index;
    entry["job_file"] = job_path;
    entry["output_file"] = verdict_path;
    jobs.append(entry);
  }

  py::dict manifest;
  manifest["jobs"] = jobs;
  manifest["skipped_indices"] = skipped;
  return manifest;
}

int cmd_classify_and_build_dorvo_jobs(py::object args) {
  py::object log = seams::core::log_channels();
  seams::setup_local_logging();
  py::object jobs_dir = make_path(args.attr("jobs_dir"));

  py::object given = args.attr("max_dorvo_forks");
  const Cap cap = Cap::of(given);
  if (!cap.positive) {
    print_stderr("error: --max-dorvo-forks must be \u2265 1 (got " + py::str(cap.value).cast<std::string>() + ")");
    return 2;
  }
  py::object diff_path = join_path(jobs_dir, layout::kDiffByFileFile);
  if (!path_exists(diff_path)) {
    print_stderr(py::str("error: missing prepare artifacts at ") + on_one_line(diff_path) +
                 py::str(" \u2014 run Phase 1 (prepare) first."));
    return 2;
  }

  py::object telka_output = builtins().attr("getattr")(args, "telka_output", py::none());
  py::object findings = consolidate_from_manifest(jobs_dir, telka_output)[0];

  // The snapshot is whole on disk before any job names an index in it.
  py::list snapshot;
  for (py::handle finding : findings) snapshot.append(serialise_finding(finding));
  write_json_file(join_path(jobs_dir, layout::kSnapshotFile), snapshot);

  py::dict manifest = build_dorvo_job_manifest(findings, seams::repo_root(), jobs_dir, cap.value);
  py::object dir = mkdirs(dorvo_jobs_dir(jobs_dir));
  write_json_file(join_path(dir, layout::kDorvoManifestFile), manifest);

  log.attr("pipeline").attr("info")("[critix] classify-and-build-dorvo-jobs  findings=%d  dorvo_jobs=%d  skipped=%d",
                                    py::len(findings), py::len(manifest["jobs"]),
                                    py::len(manifest["skipped_indices"]));
  return 0;
}

}  // namespace critix::desk_review
