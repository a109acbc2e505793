#!/usr/bin/env python3.12
"""Consolidate-phase benchmark: N findings, each with its own 12-line hunk,
clustered in one file or spread over N files, consolidated as the agent host
runs the phase (`critix desk-review consolidate` in a child process).

For each layout and N it builds a real git repository, runs `prepare`, writes
one reviewer answer with the N findings (and, with a Telka answer, one
synthesis entry per finding), then times `consolidate` alone. It prints the
times and, per layout, the growth ratio time(N_max) / time(N_min) against the
target (12 for 100 -> 1,000; linear would be 10). With both "clustered" and
"spread" among the layouts it also prints, per N, clustered's time over
spread's against its target (1.3: one large file costs about what as many
small files do). The runs of one N alternate between the layouts, so a change
in the machine's load weighs on all of them alike.

    BUILD_DIR=build python3.12 bench/consolidate_bench.py [--sizes 100 1000] [--repeat R]
                                                          [--layouts clustered spread] [--telka] [--keep]

The target's case: --sizes 10000 (one 120,000-line section against 10,000
sections of 18 lines, of 12-line files).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

from benchlib import git, init_repo, package_root, scratch

TARGET_GROWTH_PER_TENFOLD = 12.0
TARGET_CLUSTERED_OVER_SPREAD = 1.3

# Two shapes of block; each finding has one block and sits on the block's
# first added line. "one hunk": 5 unchanged lines, then 3 lines the change
# replaces by 4. The changes lie 5 unchanged lines apart, so git's 3 lines of
# context join all blocks of a file into one hunk of 12 lines per block.
# "own hunk": 12 lines, 2 of which become 3, 10 unchanged lines apart, so
# every block is its own hunk: header + 3 + 2 + 3 + 3 = 12 diff lines. The
# report lists every hunk header of the file under each finding, so with own
# hunks in one file the report itself grows with findings x findings.
SHAPES = {"one hunk": (8, 5, 3, 4), "own hunk": (12, 5, 2, 3)}  # base lines, changed at, removed, added
LAYOUTS = {"clustered": "one hunk", "spread": "one hunk", "clustered-hunks": "own hunk"}
TRAILER = ["# end of module\n"] * 3  # context after the last change


def base_block(shape, b):
    size, _at, _removed, _added = SHAPES[shape]
    return [f"value_{b}_{n} = compute({b}, {n})\n" for n in range(size)]


def new_block(shape, b):
    _size, at, removed, added = SHAPES[shape]
    lines = base_block(shape, b)
    lines[at:at + removed] = [f"changed_{b}_{k} = recompute({b}, {k})\n" for k in range(added)]
    return lines


def file_layout(layout, n):
    """(path, number of blocks) per file."""
    if layout.startswith("clustered"):
        return [("pkg/cluster.py", n)]
    return [(f"pkg{i // 500:03d}/mod_{i:05d}.py", 1) for i in range(n)]


def build_repo(root, layout, n):
    init_repo(root)
    shape = LAYOUTS[layout]
    size, at, removed, added = SHAPES[shape]
    files = file_layout(layout, n)
    for path, blocks in files:
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text("".join(line for b in range(blocks) for line in base_block(shape, b)) +
                                 "".join(TRAILER))
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    findings = []
    for path, blocks in files:
        (root / path).write_text("".join(line for b in range(blocks) for line in new_block(shape, b)) +
                                 "".join(TRAILER))
        findings += [{"file_path": path, "line_number": b * (size - removed + added) + at + 1, "severity": "medium",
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


def build_case(work, pkg_root, layout, n, telka):
    """The prepared case: a function that times one consolidate run, and one
    that checks the last run's report and describes the case."""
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

    def run():
        return run_phase(args, repo, env, case / "consolidate.out")

    def check():
        report = (case / "consolidate.out").read_text()
        if len(re.findall(r"^\[\d+\] ", report, re.M)) != n or report.count("📍 anchored") != n:
            raise SystemExit(f"{layout} {n}: the report does not list {n} anchored findings")
        sections = json.loads((jobs / "diff_by_file.json").read_text()).values()
        hunks = sum(text.count("\n@@ ") for text in sections)
        diff_lines = sum(text.count("\n") for text in sections)
        print(f"  {layout} {n}: {len(sections)} file(s), {hunks} hunk(s), {diff_lines} diff lines, "
              f"report {len(report) / 1e6:.2f} MB", flush=True)

    return run, check


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 1000])
    parser.add_argument("--layouts", nargs="+", choices=list(LAYOUTS), default=["clustered", "spread"],
                        help="clustered-hunks: one file, every finding in its own hunk")
    parser.add_argument("--repeat", type=int, default=3, help="consolidate runs per case; the median counts")
    parser.add_argument("--telka", action="store_true", help="also hand consolidate a Telka answer with one entry per finding")
    parser.add_argument("--keep", action="store_true", help="keep the benchmark directory")
    opts = parser.parse_args()
    pkg_root = package_root()
    sizes = sorted(set(opts.sizes))
    modes = [False, True] if opts.telka else [False]

    with scratch(opts.keep) as work:
        for telka in modes:
            synthesis = "Telka answer" if telka else "passthrough"
            mode_dir = work / ("telka" if telka else "passthrough")
            mode_dir.mkdir()
            times = {layout: {} for layout in opts.layouts}
            for n in sizes:
                cases = {layout: build_case(mode_dir, pkg_root, layout, n, telka) for layout in opts.layouts}
                runs = {layout: [] for layout in opts.layouts}
                for _ in range(opts.repeat):
                    for layout, (run, _check) in cases.items():
                        runs[layout].append(run())
                for layout, (_run, check) in cases.items():
                    check()
                    times[layout][n] = statistics.median(runs[layout])
                    print(f"consolidate {layout:15s} {synthesis:12s} {n:6d} findings: {times[layout][n]:8.3f} s "
                          f"({times[layout][n] / n * 1000:.2f} ms per finding)", flush=True)
                if "clustered" in times and "spread" in times:
                    ratio = times["clustered"][n] / times["spread"][n]
                    verdict = "met" if ratio <= TARGET_CLUSTERED_OVER_SPREAD else "NOT met"
                    print(f"clustered/spread {synthesis:12s} {n:6d} findings: {ratio:.2f}x "
                          f"(target <= {TARGET_CLUSTERED_OVER_SPREAD}x: {verdict})", flush=True)
            if len(sizes) > 1:
                lo, hi = sizes[0], sizes[-1]
                target = TARGET_GROWTH_PER_TENFOLD * hi / lo / 10
                for layout in opts.layouts:
                    ratio = times[layout][hi] / times[layout][lo]
                    verdict = "met" if ratio <= target else "NOT met"
                    print(f"growth {layout:15s} {synthesis:12s} {hi}/{lo}: {ratio:.1f}x "
                          f"(linear {hi / lo:.0f}x, target <= {target:.0f}x: {verdict})", flush=True)


if __name__ == "__main__":
    main()
