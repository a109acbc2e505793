#!/usr/bin/env bash
# Both roads of a review, on a small sample repository: builds, makes the
# repository with one real change, runs `prepare` and drops in the reviewer
# answers that the agent host's forks would have written (samples/answers).
# Then the plain review (`consolidate`), and a verified review of the same
# answers: `classify-and-build-dorvo-jobs`, the verification forks' verdicts
# (samples/verdicts: an apply that corrects its anchor, a drop of the code
# replacement, a rejection, one fork that wrote nothing and one that wrote
# broken JSON), then `apply-verdicts-and-finalize`. Both findings reports
# stay on the terminal; the temporary directory is kept so its files can be
# looked at.
set -eu
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/build.sh
. scripts/env.sh
export CRITIX_TELEMETRY_OFF=1

work="$(mktemp -d "${TMPDIR:-/tmp}/critix_sample.XXXXXX")"
repo="$work/repo"
jobs="$work/jobs"
mkdir -p "$repo"

cp -R samples/repo/base/. "$repo/"
git -C "$repo" init -q -b main
git -C "$repo" add -A
git -C "$repo" -c user.name=Sample -c user.email=sample@example.invalid -c commit.gpgsign=false \
  commit -q -m "shop: cart totals"
cp -R samples/repo/change/. "$repo/"

echo "== prepare (repository $repo)"
(cd "$repo" && "$root/scripts/critix" desk-review prepare --jobs-dir "$jobs" --base main)

if [ ! -f "$jobs/manifest.json" ]; then
  echo "prepare found nothing to review" >&2
  exit 1
fi

# One answer per manifest entry, written where the entry says, as the
# reviewer forks do; an agent without a sample answer leaves no output.
"$PY" - "$jobs/manifest.json" "$root/samples/answers" <<'EOF'
import json, shutil, sys
from pathlib import Path

manifest = json.loads(Path(sys.argv[1]).read_text())
answers = Path(sys.argv[2])
for entry in manifest["agents"]:
    sample = answers / f"{entry['agent']}_output.json"
    if sample.is_file():
        shutil.copyfile(sample, entry["output_file"])
        print(f"   {entry['agent']}: answer written to {entry['output_file']}")
    else:
        print(f"   {entry['agent']}: no answer")
EOF

echo "== consolidate (the plain review)"
(cd "$repo" && "$root/scripts/critix" desk-review consolidate --jobs-dir "$jobs" --platform github)

echo "== classify-and-build-dorvo-jobs (the verified review)"
(cd "$repo" && "$root/scripts/critix" desk-review classify-and-build-dorvo-jobs --jobs-dir "$jobs")

# One verdict per verification job, written where the job says, as the
# verification forks do; a job without a sample verdict gets none.
"$PY" - "$jobs/dorvo_jobs/manifest.json" "$root/samples/verdicts" <<'EOF'
import json, shutil, sys
from pathlib import Path

manifest = json.loads(Path(sys.argv[1]).read_text())
verdicts = Path(sys.argv[2])
for entry in manifest["jobs"]:
    sample = verdicts / f"dorvo_verdict_{entry['finding_index']}.json"
    if sample.is_file():
        shutil.copyfile(sample, entry["output_file"])
        print(f"   finding {entry['finding_index']}: verdict written to {entry['output_file']}")
    else:
        print(f"   finding {entry['finding_index']}: no verdict")
EOF

echo "== apply-verdicts-and-finalize"
(cd "$repo" && "$root/scripts/critix" desk-review apply-verdicts-and-finalize --jobs-dir "$jobs" --platform github)
echo "== jobs directory kept at $jobs"
