#!/usr/bin/env python3.12
"""Prepare-phase benchmark: repositories whose diff against main touches
N files (2,000, 3,000 and 20,000 by default; the 20,000 diff is about 220 MB),
then `critix desk-review prepare` on each.

Per size it prints the diff's size, the wall time of `git diff` alone and of
the prepare phase (one child process, as the agent host runs it), and the two
ratios the targets name: prepare / `git diff` and the prepare process's peak
resident memory / diff size, each with its target and whether it is met.
The two are timed in pairs, one right after the other; the medians over the
pairs count.

    BUILD_DIR=build python3.12 bench/prepare_bench.py [--files N ...] [--lines L] [--repeat R] [--keep]

Each file holds L lines that all change, so the diff grows linearly with
N * L.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import git, init_repo, package_root, scratch


def write_tree(root, files, lines, version):
    for i in range(files):
        d = root / f"pkg{i // 500:03d}"
        d.mkdir(exist_ok=True)
        body = "".join(f"value_{i}_{n} = compute({version}, {n}, 'padding text for the benchmark line')\n"
                       for n in range(lines))
        (d / f"mod_{i:05d}.py").write_text(body)


def build_repo(root, files, lines):
    init_repo(root)
    write_tree(root, files, lines, 1)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    write_tree(root, files, lines, 2)


def timed_git_diff(repo):
    start = time.perf_counter()
    out = subprocess.run(["git", "diff", "--end-of-options", "main", "--"], cwd=repo, check=True,
                         capture_output=True).stdout
    return time.perf_counter() - start, len(out)


def timed_prepare(repo, jobs, work, pkg_root):
    """Wall time and peak RSS of the prepare process itself (git, its child,
    is reaped by it and reported separately by the kernel)."""
    tmpdir = work / "tmp"
    tmpdir.mkdir()
    env = dict(os.environ, PYTHONPATH=str(pkg_root), TMPDIR=str(tmpdir), CRITIX_TELEMETRY_OFF="1")
    with open(work / "prepare.out", "wb") as out, open(work / "prepare.err", "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen([sys.executable, "-m", "critix", "desk-review", "prepare", "--jobs-dir", str(jobs)],
                                cwd=repo, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write((work / "prepare.err").read_text(errors="replace"))
        raise SystemExit("prepare failed with exit code %d" % code)
    return elapsed, usage.ru_maxrss, (work / "prepare.out").read_text().splitlines()


# files -> (most prepare / git diff, most peak RSS / diff size); None: no target.
TARGETS = {20000: (3.0, 5.0), 3000: (2.6, None)}


def judged(value, target):
    if target is None:
        return f"{value:.2f}x"
    return f"{value:.2f}x (target <= {target}x: {'met' if value <= target else 'NOT met'})"


def bench_size(work, pkg_root, files, lines, repeat):
    case = work / f"files_{files}"
    case.mkdir()
    repo = case / "repo"
    t0 = time.perf_counter()
    build_repo(repo, files, lines)
    print(f"{files} files x {lines} changed lines: repository built in {time.perf_counter() - t0:.1f} s", flush=True)
    pairs = []
    for r in range(repeat):
        run = case / f"run{r}"
        run.mkdir()
        git_s, size = timed_git_diff(repo)
        prep_s, peak_kib, said = timed_prepare(repo, run / "jobs", run, pkg_root)
        pairs.append((git_s, prep_s, peak_kib))
        jobs = list((run / "jobs").iterdir())
        written = sum(p.stat().st_size for p in jobs)
        shutil.rmtree(run / "jobs")
        print(f"  run {r + 1}: git diff {git_s:.2f} s, prepare {prep_s:.2f} s, peak RSS {peak_kib / 1024:.0f} MiB, "
              f"jobs directory {written / 1e6:.1f} MB in {len(jobs)} files", flush=True)
    time_ratio = statistics.median(p / g for g, p, _ in pairs)
    mem_ratio = statistics.median(k * 1024 / size for _, _, k in pairs)
    time_target, mem_target = TARGETS.get(files, (None, None))
    print(f"  prepare said: {said[1] if len(said) > 1 else said}")
    print(f"  diff size: {size / 1e6:.1f} MB; medians: git diff {statistics.median(g for g, _, _ in pairs):.2f} s, "
          f"prepare {statistics.median(p for _, p, _ in pairs):.2f} s, "
          f"peak RSS {statistics.median(k for _, _, k in pairs) / 1024:.0f} MiB")
    print(f"  {files} files: prepare / git diff = {judged(time_ratio, time_target)}; "
          f"peak RSS / diff = {judged(mem_ratio, mem_target)}", flush=True)
    shutil.rmtree(repo)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, nargs="+", default=[2000, 3000, 20000])
    parser.add_argument("--lines", type=int, default=76)
    parser.add_argument("--repeat", type=int, default=3, help="git diff / prepare pairs per size")
    parser.add_argument("--keep", action="store_true", help="keep the benchmark directory")
    opts = parser.parse_args()
    pkg_root = package_root()

    with scratch(opts.keep) as work:
        for files in opts.files:
            bench_size(work, pkg_root, files, opts.lines, opts.repeat)


if __name__ == "__main__":
    main()
