#!/usr/bin/env python3.12
"""Consolidate-phase benchmark: N findings, each with its own 12-line hunk,
clustered in one file or spread over N files, consolidated as the agent host
runs the phase (`critix desk-review consolidate` in a child process).

For each layout and N it builds a real git repository, runs `prepare`, writes
one reviewer answer with the N findings (and, with a Telka answer, one
synthesis entry per finding), then times `consolidate` alone. It prints the
times and, per layout, the growth ratio time(N_max) / time(N_min) against the
target (12 for 100 -> 1,000; linear would be 10).

    BUILD_DIR=build python3.12 bench/consolidate_bench.py [--sizes 100 1000] [--repeat R]
                                                          [--layouts clustered spread] [--telka] [--keep]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
TARGET_GROWTH_PER_TENFOLD = 12.0

# One block of the base file: 12 lines, two of which the change replaces by
# three. The changes lie 10 unchanged lines apart, so with git's 3 lines of
# context every block is its own hunk: header + 3 + 2 + 3 + 3 = 12 diff lines.
BLOCK = 12
CHANGED_AT = 5


def git(cwd, *args):
    subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def base_block(b):
    return [f"value_{b}_{n} = compute({b}, {n})\n" for n in range(BLOCK)]


def new_block(b):
    lines = base_block(b)
    lines[CHANGED_AT:CHANGED_AT + 2] = [f"changed_{b}_{k} = recompute({b}, {k})\n" for k in range(3)]
    return lines


def file_layout(layout, n):
    """(path, number of blocks) per file."""
    if layout == "clustered":
        return [("pkg/cluster.py", n)]
    return [(f"pkg{i // 500:03d}/mod_{i:05d}.py", 1) for i in range(n)]


def build_repo(root, layout, n):
    root.mkdir()
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.email", "bench@example.invalid")
    git(root, "config", "user.name", "bench")
    git(root, "config", "commit.gpgsign", "false")
    files = file_layout(layout, n)
    for path, blocks in files:
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text("".join(line for b in range(blocks) for line in base_block(b)))
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    findings = []
    for path, blocks in files:
        (root / path).write_text("".join(line for b in range(blocks) for line in new_block(b)))
        # New side: block b starts at b * (BLOCK + 1) + 1; its first added line
        # is CHANGED_AT lines further down.
        findings += [{"file_path": path, "line_number": b * (BLOCK + 1) + CHANGED_AT + 1, "severity": "medium",
                      "issue": f"finding {len(findings) + b} needs a look", "suggestion": "Look at it.",
                      "confidence": 0.7, "category": "code-quality",
                      "code_replacement": ["    fixed = True"], "replacement_line_count": 1}
                     for b in range(blocks)]
    return findings


def env_for(pkg_root, tmpdir):
    return dict(os.environ, PYTHONPATH=str(pkg_root), TMPDIR=str(tmpdir), CRITIX_TELEMETRY_OFF="1")


def run_phase(args, repo, env, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run([sys.executable, "-m", "critix", "desk-review", *args], cwd=repo, env=env,
                              stdout=out, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr.decode(errors="replace"))
        raise SystemExit(f"{args[0]} failed with exit code {proc.returncode}")
    return elapsed


def one_case(work, pkg_root, layout, n, telka, repeat):
    case = work / f"{layout}_{n}"
    case.mkdir()
    tmpdir = case / "tmp"
    tmpdir.mkdir()
    env = env_for(pkg_root, tmpdir)
    repo, jobs = case / "repo", case / "jobs"
    findings = build_repo(repo, layout, n)
    run_phase(["prepare", "--jobs-dir", str(jobs)], repo, env, case / "prepare.out")
    manifest = json.loads((jobs / "manifest.json").read_text())
    agents = manifest["agents"]
    Path(agents[0]["output_file"]).write_text(json.dumps({"status": "findings", "findings": findings}))
    for entry in agents[1:]:
        Path(entry["output_file"]).write_text(json.dumps({"status": "clean", "summary": "nothing", "confidence": 0.9}))
    args = ["consolidate", "--jobs-dir", str(jobs), "--platform", "github"]
    if telka:
        answer = [{"file_path": f["file_path"], "line_number": f["line_number"], "severity": "high",
                   "issue": "synthesised: " + f["issue"], "suggestion": f["suggestion"], "confidence": 0.9}
                  for f in findings]
        (case / "telka.json").write_text(json.dumps(answer))
        args += ["--telka-output", str(case / "telka.json")]
    times = [run_phase(args, repo, env, case / "consolidate.out") for _ in range(repeat)]
    report = (case / "consolidate.out").read_text()
    if len(re.findall(r"^\[\d+\] ", report, re.M)) != n:
        raise SystemExit(f"{layout} {n}: the report does not list {n} findings")
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 1000])
    parser.add_argument("--layouts", nargs="+", choices=["clustered", "spread"], default=["clustered", "spread"])
    parser.add_argument("--repeat", type=int, default=3, help="consolidate runs per case; the median counts")
    parser.add_argument("--telka", action="store_true", help="also hand consolidate a Telka answer with one entry per finding")
    parser.add_argument("--keep", action="store_true", help="keep the benchmark directory")
    opts = parser.parse_args()
    pkg_root = REPO / os.environ.get("BUILD_DIR", "build") / "python"
    if not (pkg_root / "critix").is_dir():
        raise SystemExit(f"no built package root at {pkg_root}; build first (scripts/build.sh)")
    sizes = sorted(set(opts.sizes))
    modes = [False, True] if opts.telka else [False]

    work = Path(tempfile.mkdtemp(prefix="critix_bench_"))
    try:
        for telka in modes:
            synthesis = "Telka answer" if telka else "passthrough"
            mode_dir = work / ("telka" if telka else "passthrough")
            mode_dir.mkdir()
            for layout in opts.layouts:
                times = {}
                for n in sizes:
                    times[n] = one_case(mode_dir, pkg_root, layout, n, telka, opts.repeat)
                    print(f"consolidate {layout:9s} {synthesis:12s} {n:6d} findings: {times[n]:8.3f} s "
                          f"({times[n] / n * 1000:.2f} ms per finding)", flush=True)
                if len(sizes) > 1:
                    lo, hi = sizes[0], sizes[-1]
                    ratio = times[hi] / times[lo]
                    target = TARGET_GROWTH_PER_TENFOLD * hi / lo / 10
                    verdict = "met" if ratio <= target else "NOT met"
                    print(f"growth {layout:9s} {synthesis:12s} {hi}/{lo}: {ratio:.1f}x "
                          f"(linear {hi / lo:.0f}x, target <= {target:.0f}x: {verdict})", flush=True)
    finally:
        if opts.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
