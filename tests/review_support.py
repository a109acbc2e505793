"""Helpers for the consolidation and report tests: a child interpreter that
captures every log-channel line, and hand-built jobs directories."""

import json
import textwrap
from pathlib import Path

from conftest import run_python

# Runs before each snippet: the channel lines go to LINES instead of stdout,
# so a snippet can report what it saw as one JSON document.
_PRELUDE = r"""
import json, sys, types
from pathlib import Path
import critix_skill.skill.desk_review as dr
from critix_core.core.log import CritixLogger
from critix_core.comments.models import ConsolidatedFinding, Attribution
LINES = []
CritixLogger.shared().setup(on_log=LINES.append)
# a phase re-installs its own hook; keep capturing
dr._setup_local_logging = lambda: CritixLogger.shared().setup(on_log=LINES.append)
HOOK_CALLS = []
dr._emit_after_hooks = lambda **kw: HOOK_CALLS.append(kw)
OUT = {}

def finding(file_path="app.py", line_number=1, severity="high", issue="issue", suggestion="fix",
            agents=("ruvak",), code_replacement=None, replacement_line_count=None):
    return ConsolidatedFinding(file_path=file_path, line_number=line_number, severity=severity, issue=issue,
                               suggestion=suggestion, confidence=0.9, category="security",
                               attribution=[Attribution(agent_name=a, category="security") for a in agents],
                               code_replacement=code_replacement, replacement_line_count=replacement_line_count)

def plain(f):
    return {"file_path": f.file_path, "line_number": f.line_number, "severity": f.severity, "issue": f.issue,
            "suggestion": f.suggestion, "confidence": f.confidence, "category": f.category,
            "attribution": [[a.agent_name, a.category] for a in f.attribution],
            "code_replacement": f.code_replacement, "replacement_line_count": f.replacement_line_count}
"""

_EPILOGUE = """
OUT["lines"] = LINES
OUT["hook"] = HOOK_CALLS
sys.stdout.write("\\n@@OUT@@" + json.dumps(OUT))
"""


def run_in_child(code, *, cwd=None, env=None, expect_ok=True):
    """Runs `code` after the prelude; returns (OUT dict, completed process).
    OUT holds "lines" (the channel lines) and "hook" (after-review calls)."""
    proc = run_python(_PRELUDE + textwrap.dedent(code) + _EPILOGUE, cwd=cwd, env=env)
    if expect_ok:
        assert proc.returncode == 0, proc.stderr
    out = {}
    if "@@OUT@@" in proc.stdout:
        out = json.loads(proc.stdout.rsplit("@@OUT@@", 1)[1])
    return out, proc


def write_json(path, value):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value))
    return path


def jobs_dir(root, answers, diff_by_file=None, agents=None):
    """A jobs directory as prepare and the agent host leave it. `answers`
    maps agent name to the output file's content (str written as is, other
    values as JSON, None for no file); `agents` gives the manifest order
    (default: the answers' order)."""
    root = Path(root)
    root.mkdir(parents=True, exist_ok=True)
    names = list(agents if agents is not None else answers)
    entries = [{"agent": n, "job_file": str(root / f"{n}.json"), "output_file": str(root / f"{n}_output.json")}
               for n in names]
    write_json(root / "manifest.json", {"base": "main", "platform": "github", "files_reviewed": 1,
                                        "agents": entries})
    write_json(root / "diff_by_file.json", diff_by_file if diff_by_file is not None else {})
    for name, content in answers.items():
        if content is None:
            continue
        text = content if isinstance(content, str) else json.dumps(content)
        (root / f"{name}_output.json").write_text(text)
    return root


def item(file_path="app.py", line_number=3, severity="high", issue="issue", **extra):
    """One finding item as a reviewer writes it."""
    value = {"file_path": file_path, "line_number": line_number, "severity": severity, "issue": issue,
             "suggestion": "fix it", "confidence": 0.8, "category": "security"}
    value.update(extra)
    return value


def findings_answer(*items):
    return {"status": "findings", "findings": list(items)}


def answer_all(jobs, answer):
    """Writes every reviewer's output file of a prepared jobs directory:
    `answer` for ruvak, no findings for the others."""
    manifest = json.loads((Path(jobs) / "manifest.json").read_text())
    for entry in manifest["agents"]:
        with open(entry["output_file"], "w") as fh:
            json.dump(answer if entry["agent"] == "ruvak" else findings_answer(), fh)


BANNER = "=" * 64
