#!/usr/bin/env bash
# A whole review without verification, on a small sample repository:
# builds, makes the repository with one real change, runs `prepare`, drops in
# the reviewer answers that the agent host's forks would have written
# (samples/answers), runs `consolidate` and leaves the findings report on the
# terminal. The temporary directory is kept so its files can be looked at.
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

echo "== consolidate"
(cd "$repo" && "$root/scripts/critix" desk-review consolidate --jobs-dir "$jobs" --platform github)
echo "== jobs directory kept at $jobs"
