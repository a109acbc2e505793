#!/usr/bin/env python3.12
"""Launcher benchmark: `scripts/critix desk-review --help` against running the
interpreter's `-m critix desk-review --help` directly, alternately, R times
each. Prints both medians and their ratio against the target (1.3).

    BUILD_DIR=build python3.12 bench/launcher_bench.py [--repeat R]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

from benchlib import REPO, package_root

TARGET = 1.3


def timed(cmd, env):
    start = time.perf_counter()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=20)
    opts = parser.parse_args()
    build_dir = os.environ.get("BUILD_DIR", "build")
    pkg_root = package_root()
    env = dict(os.environ, BUILD_DIR=build_dir, CRITIX_TELEMETRY_OFF="1")
    direct_env = dict(env, PYTHONPATH=str(pkg_root))
    launcher = [str(REPO / "scripts" / "critix"), "desk-review", "--help"]
    direct = [sys.executable, "-m", "critix", "desk-review", "--help"]
    timed(launcher, env), timed(direct, direct_env)  # warm the file cache
    via_launcher, via_python = [], []
    for _ in range(opts.repeat):
        via_launcher.append(timed(launcher, env))
        via_python.append(timed(direct, direct_env))
    a, b = statistics.median(via_launcher), statistics.median(via_python)
    print(f"scripts/critix desk-review --help: {a * 1000:.0f} ms (median of {opts.repeat})")
    print(f"{sys.executable} -m critix desk-review --help: {b * 1000:.0f} ms")
    print(f"launcher / direct: {a / b:.2f}x (target <= {TARGET}x: {'met' if a / b <= TARGET else 'NOT met'})")


if __name__ == "__main__":
    main()
