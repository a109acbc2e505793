"""The project's own scripts, run with stand-ins for the package manager."""

import os
import subprocess
import textwrap

from conftest import REPO

# dpkg-query reports every package missing; apt-get fails like a package
# manager locked by another install for its first LOCKED calls, then works.
_FAKE_DPKG_QUERY = "#!/bin/sh\nexit 1\n"
# Run by a user other than root the script asks sudo: that stays a stand-in too.
_FAKE_SUDO = '#!/bin/sh\nexec "$@"\n'
_FAKE_APT_GET = textwrap.dedent("""\
    #!/bin/sh
    echo "$*" >> "$APT_LOG"
    n=$(cat "$APT_COUNT" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "$APT_COUNT"
    if [ "$n" -le "$LOCKED" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      exit 100
    fi
    exit 0
""")


def _fake_bin(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in (("dpkg-query", _FAKE_DPKG_QUERY), ("apt-get", _FAKE_APT_GET), ("sudo", _FAKE_SUDO)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    return bin_dir


def run_deps(tmp_path, locked):
    bin_dir = _fake_bin(tmp_path)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", APT_LOG=str(tmp_path / "apt.log"),
               APT_COUNT=str(tmp_path / "count"), LOCKED=str(locked))
    proc = subprocess.run(["bash", str(REPO / "scripts" / "deps.sh")], env=env, capture_output=True, text=True,
                          timeout=120)
    calls = (tmp_path / "apt.log").read_text().splitlines() if (tmp_path / "apt.log").exists() else []
    return proc, calls


def test_install_waits_for_a_locked_package_manager(tmp_path):
    proc, calls = run_deps(tmp_path, locked=2)
    assert proc.returncode == 0, proc.stderr
    assert [c.split()[-2:] for c in calls[:3]] == [["update", "-qq"]] * 3
    assert all("DPkg::Lock::Timeout=" in c for c in calls)
    assert "install -y -qq g++" in calls[3]


def test_install_failing_for_another_reason_stops_at_once(tmp_path):
    bin_dir = _fake_bin(tmp_path)
    (bin_dir / "apt-get").write_text("#!/bin/sh\necho 'E: The repository is not signed.' >&2\nexit 100\n")
    proc = subprocess.run(["bash", str(REPO / "scripts" / "deps.sh")], capture_output=True, text=True,
                          env=dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}"), timeout=60)
    assert proc.returncode == 1
    assert proc.stderr.endswith("E: The repository is not signed.\n")
