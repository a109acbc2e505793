"""Stand-in for the host module `critix_core.core.agent_loader` (the core review library); not shipped.

Reviewer agents from their definition files.

`load_agents_from_dir(directory, client, max_tokens=4096)` reads every agent
definition of a directory (format: agents/README.md of the skill) and returns
one `Agent` per definition, ordered by file name (code-point order), so the
order is the same on every machine. It never calls the client: the client is
only kept on the agent for whoever runs it later.

`_build_diff_text(changes)` renders parsed file changes as the diff text the
reviewers read; `_REVIEW_INSTRUCTIONS` is the answer contract they follow.
"""

import os
from dataclasses import dataclass
from typing import Any, List, Optional

SEVERITIES = ("high", "medium", "low", "info")
CATEGORIES = ("architecture", "security", "performance", "code-quality")
_KEYS = ("name", "description", "category", "severity_default")
_FENCE = "---"


@dataclass(frozen=True)
class AgentDefinition:
    name: str
    description: str
    category: Optional[str]
    severity_default: str
    system_prompt: str


@dataclass
class Agent:
    name: str
    definition: AgentDefinition
    client: Any
    max_tokens: int = 4096


def _parse_definition(path: str, text: str) -> Optional[AgentDefinition]:
    """None for a file without front matter (documentation beside the
    definitions); ValueError naming the file for a broken definition."""
    lines = text.split("\n")
    if not lines or lines[0].rstrip("\r") != _FENCE:
        return None
    try:
        end = next(i for i in range(1, len(lines)) if lines[i].rstrip("\r") == _FENCE)
    except StopIteration:
        raise ValueError("%s: front matter is not closed by a '---' line" % path) from None
    meta = {}
    for number, raw in enumerate(lines[1:end], start=2):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition(":")
        key = key.strip()
        if not sep or key not in _KEYS:
            raise ValueError("%s:%d: expected one of %s as 'key: value', got %r"
                             % (path, number, ", ".join(_KEYS), raw))
        if key in meta:
            raise ValueError("%s:%d: %s given twice" % (path, number, key))
        meta[key] = value.strip()
    if not meta.get("name"):
        raise ValueError("%s: front matter has no name" % path)
    severity = meta.get("severity_default", "medium")
    if severity not in SEVERITIES:
        raise ValueError("%s: severity_default must be one of %s, got %r" % (path, ", ".join(SEVERITIES), severity))
    category = meta.get("category") or None
    if category is not None and category not in CATEGORIES:
        raise ValueError("%s: category must be one of %s, got %r" % (path, ", ".join(CATEGORIES), category))
    prompt = "\n".join(lines[end + 1:]).strip()
    if not prompt:
        raise ValueError("%s: the system prompt after the front matter is empty" % path)
    return AgentDefinition(name=meta["name"], description=meta.get("description", ""), category=category,
                           severity_default=severity, system_prompt=prompt)


def load_agents_from_dir(directory, client, max_tokens=4096) -> List[Agent]:
    """One `Agent` per "*.md" definition file of `directory`, by file name.
    Files without front matter are skipped; a missing directory raises
    FileNotFoundError, a broken definition or a name used twice ValueError."""
    agents: List[Agent] = []
    seen = {}
    names = sorted(e.name for e in os.scandir(directory) if e.name.endswith(".md") and e.is_file())
    for file_name in names:
        path = os.path.join(directory, file_name)
        with open(path, encoding="utf-8") as fh:
            definition = _parse_definition(path, fh.read())
        if definition is None:
            continue
        if definition.name in seen:
            raise ValueError("%s: agent name %r already defined in %s" % (path, definition.name, seen[definition.name]))
        seen[definition.name] = path
        agents.append(Agent(name=definition.name, definition=definition, client=client, max_tokens=max_tokens))
    return agents


def _file_title(change) -> str:
    kind = change.change_type
    if change.old_path is not None and change.old_path != change.file_path:
        return "File: %s (%s from %s)" % (change.file_path, kind, change.old_path)
    return "File: %s (%s)" % (change.file_path, kind)


def _build_diff_text(changes) -> str:
    """The reviewers' diff text: per file a "File:" title line, then its hunks
    as unified-diff lines (line numbers in the "@@" headers), files separated
    by one empty line. Built in one join, linear in the diff."""
    parts: List[str] = []
    for index, change in enumerate(changes):
        if index:
            parts.append("\n")
        parts.append(_file_title(change))
        parts.append("\n")
        if change.is_binary:
            parts.append("(binary file, no text diff)\n")
            continue
        if not change.hunks:
            parts.append("(no content change)\n")
            continue
        for hunk in change.hunks:
            parts.append(hunk.header)
            parts.append("\n")
            marked = set(hunk.no_newline)
            for i, line in enumerate(hunk.lines):
                parts.append(line)
                parts.append("\n")
                if i in marked:
                    parts.append("\\ No newline at end of file\n")
    return "".join(parts)


_REVIEW_INSTRUCTIONS = """\
Review only what the diff changes; read other files only to confirm a claim. \
Report a problem only when you can point at the changed line it comes from and say \
what goes wrong; style preferences and speculation are not findings.

Answer with exactly one JSON object, the three-state envelope, and nothing else:

1. Problems found:
   {"status": "findings", "findings": [<finding>, ...], "summary": "<optional one-line overview>"}
2. You reviewed the diff and found nothing to report:
   {"status": "clean", "summary": "<what you checked>", "confidence": <number 0.0-1.0>}
3. You could not complete the review:
   {"status": "error", "error": {"code": "<code>", "message": "<what went wrong>", "iterations_used": <integer, optional>}}
   where <code> is one of: max_iterations_no_verdict, invalid_response_schema, tool_unavailable, \
model_refusal, internal_error.

Each <finding> is an object with exactly these members:
- "file_path": the path of a changed file, exactly as listed in the diff;
- "line_number": integer, the line in the new version of the file;
- "severity": one of "high", "medium", "low", "info";
- "issue": what is wrong and why it matters, in one or two sentences;
- "suggestion": the concrete change that fixes it;
- "confidence": number from 0.0 to 1.0, how sure you are that the problem is real;
- "category": one of "architecture", "security", "performance", "code-quality";
- "code_replacement" (optional): array of strings, the replacement source lines, one per line, \
without line ends, only when you are sure of the exact fix;
- "replacement_line_count" (optional): integer, how many original lines, starting at \
"line_number", the replacement replaces.

No other members are allowed at any level. Do not wrap the JSON in Markdown fences."""
