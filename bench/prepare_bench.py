#!/usr/bin/env python3.12
"""Prepare-phase benchmark: a repository whose diff against main touches
20,000 files and is about 100 MB, then `critix desk-review prepare` on it.

Prints the diff's size, the wall time of `git diff` alone, and the wall time
and peak resident memory of the prepare phase (one child process, as the
agent host runs it).

    BUILD_DIR=build python3.12 bench/prepare_bench.py [--files N] [--lines L] [--keep]

Each file holds L lines that all change, so the diff grows linearly with
N * L; the defaults give about 100 MB.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def git(cwd, *args):
    subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def write_tree(root, files, lines, version):
    for i in range(files):
        d = root / f"pkg{i // 500:03d}"
        d.mkdir(exist_ok=True)
        body = "".join(f"value_{i}_{n} = compute({version}, {n}, 'padding text for the benchmark line')\n"
                       for n in range(lines))
        (d / f"mod_{i:05d}.py").write_text(body)


def build_repo(root, files, lines):
    root.mkdir()
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.email", "bench@example.invalid")
    git(root, "config", "user.name", "bench")
    git(root, "config", "commit.gpgsign", "false")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--lines", type=int, default=35)
    parser.add_argument("--keep", action="store_true", help="keep the benchmark directory")
    opts = parser.parse_args()
    pkg_root = REPO / os.environ.get("BUILD_DIR", "build") / "python"
    if not (pkg_root / "critix").is_dir():
        raise SystemExit(f"no built package root at {pkg_root}; build first (scripts/build.sh)")

    work = Path(tempfile.mkdtemp(prefix="critix_bench_"))
    try:
        repo = work / "repo"
        t0 = time.perf_counter()
        build_repo(repo, opts.files, opts.lines)
        print(f"repository: {opts.files} files x {opts.lines} changed lines, built in "
              f"{time.perf_counter() - t0:.1f} s")
        git_s, size = timed_git_diff(repo)
        print(f"diff size: {size / 1e6:.1f} MB")
        print(f"git diff alone: {git_s:.2f} s")
        prep_s, peak_kib, lines = timed_prepare(repo, work / "jobs", work, pkg_root)
        print(f"prepare: {prep_s:.2f} s wall, peak RSS {peak_kib / 1024:.0f} MiB")
        print(f"prepare said: {lines[1] if len(lines) > 1 else lines}")
        written = sum(p.stat().st_size for p in (work / "jobs").iterdir())
        print(f"jobs directory: {written / 1e6:.1f} MB in {len(list((work / 'jobs').iterdir()))} files")
    finally:
        if opts.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
