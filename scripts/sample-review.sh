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

# Writes a sample file for each entry of a manifest where the entry's
# "output_file" says, as the agent host's forks write their answers; an entry
# without a sample gets nothing. drop_in MANIFEST LIST NAME-TEMPLATE SAMPLES
drop_in() {
  "$PY" - "$@" <<'EOF'
import json, shutil, sys
from pathlib import Path

manifest, key, template, samples = sys.argv[1:]
for entry in json.loads(Path(manifest).read_text())[key]:
    name = template.format(**entry)
    sample = Path(samples) / name
    if sample.is_file():
        shutil.copyfile(sample, entry["output_file"])
        print(f"   {name}: written to {entry['output_file']}")
    else:
        print(f"   {name}: none")
EOF
}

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

# The reviewer forks' answers.
drop_in "$jobs/manifest.json" agents "{agent}_output.json" "$root/samples/answers"

echo "== consolidate (the plain review)"
(cd "$repo" && "$root/scripts/critix" desk-review consolidate --jobs-dir "$jobs" --platform github)

echo "== classify-and-build-dorvo-jobs (the verified review)"
(cd "$repo" && "$root/scripts/critix" desk-review classify-and-build-dorvo-jobs --jobs-dir "$jobs")

# The verification forks' verdicts.
drop_in "$jobs/dorvo_jobs/manifest.json" jobs "dorvo_verdict_{finding_index}.json" "$root/samples/verdicts"

echo "== apply-verdicts-and-finalize"
(cd "$repo" && "$root/scripts/critix" desk-review apply-verdicts-and-finalize --jobs-dir "$jobs" --platform github)
echo "== jobs directory kept at $jobs"
