// The jobs directory's layout and the phases' defaults, named once. Every
// phase builds its file names from these.
#pragma once

namespace critix::desk_review::layout {

// Written by prepare, read by consolidation and the host.
inline constexpr const char* kManifestFile = "manifest.json";
inline constexpr const char* kDiffByFileFile = "diff_by_file.json";
// <agent>.json is a reviewer's job, <agent>_output.json its answer.
inline constexpr const char* kAgentJobSuffix = ".json";
inline constexpr const char* kAgentOutputSuffix = "_output.json";

// The drift job's files (also module values _DRIFT_*_FILE).
inline constexpr const char* kDriftIntentFile = "drift_intent.json";
inline constexpr const char* kDriftJobFile = "drift_job.json";
inline constexpr const char* kDriftOutputFile = "drift_output.json";

// The agent definitions shipped beside the module: WHEEL_ASSETS_DIR / this.
inline constexpr const char* kAgentsSubdir = "_critix/agents";
// Token limit handed to the core library's agent loader.
inline constexpr int kAgentLoaderMaxTokens = 4096;

// The stored position fixtures, one folder per platform under REPO_ROOT / this.
inline constexpr const char* kFixturesSubdir = "packaging/critix-ci/tests/fixtures/positioning";

// The platform words, in the order the fixture folders are walked.
inline constexpr const char* kPlatforms[] = {"github", "gitlab", "bitbucket"};
// The reviewer agents prepare writes jobs for; Telka and Dorvo are not among them.
inline constexpr const char* kReviewAgents[] = {"ruvak", "tivor", "yelta", "pessa"};
// Written by the verification job phase, read by the finalisation: the
// snapshot's array index is the finding index, and the job and verdict files
// under kDorvoJobsDir are <prefix><index><kDorvoFileSuffix>.
inline constexpr const char* kSnapshotFile = "consolidated_findings_snapshot.json";
inline constexpr const char* kDorvoJobsDir = "dorvo_jobs";
inline constexpr const char* kDorvoManifestFile = "manifest.json";
inline constexpr const char* kDorvoJobPrefix = "dorvo_job_";
inline constexpr const char* kDorvoVerdictPrefix = "dorvo_verdict_";
inline constexpr const char* kDorvoFileSuffix = ".json";

inline constexpr const char* kDefaultPlatform = "github";
inline constexpr const char* kDefaultBase = "main";
inline constexpr int kDefaultMaxDorvoForks = 20;

}  // namespace critix::desk_review::layout
