"""Stand-in for the host module `critix_core.comments.consolidator` (the core review library); not shipped.

From reviewer finding items to consolidated findings.

Three steps: `_parse_finding_item` checks one item of a reviewer's answer,
`ProximityAndCountGroupingStrategy` gathers the findings that several agents
made about the same spot, and `TelkaSingleShotStrategy` turns each group into
one `ConsolidatedFinding`, either from the synthesis agent's answer or by
merging the group as it is.
"""

import bisect
import dataclasses
import functools
import json
import re
from dataclasses import dataclass, field
from typing import List, Optional

from critix_core.comments.models import Attribution, ConsolidatedFinding

SEVERITIES = ("high", "medium", "low", "info")
CATEGORIES = ("architecture", "security", "performance", "code-quality")
_SEVERITY_RANK = {s: len(SEVERITIES) - i for i, s in enumerate(SEVERITIES)}
DEFAULT_CONFIDENCE = 0.5
DEFAULT_CATEGORY = "code-quality"


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _is_text_lines(value):
    return isinstance(value, list) and all(isinstance(x, str) for x in value)


@dataclass
class _FindingFields:
    agent_name: str
    file_path: str
    line_number: int
    severity: str
    issue: str
    suggestion: str
    confidence: float
    category: str
    code_replacement: Optional[List[str]] = None
    replacement_line_count: Optional[int] = None


@dataclass
class AgentIssueReport(_FindingFields):
    """One finding item of one reviewer, checked and completed."""


@dataclass
class AgentFinding(_FindingFields):
    """A reviewer's finding as the grouping and synthesis see it."""


def _parse_finding_item(item, agent_name, severity_default):
    """The review object of one finding item, or None when the item cannot
    be placed or says nothing: not an object, no non-empty text `file_path`,
    no positive integer `line_number`, no non-blank text `issue`.

    Optional members fall back quietly: a severity outside the four takes
    `severity_default`, an unknown category "code-quality", a missing or
    non-numeric confidence 0.5, a malformed replacement (or count) none.
    """
    if not isinstance(item, dict):
        return None
    file_path = item.get("file_path")
    line_number = item.get("line_number")
    issue = item.get("issue")
    if not isinstance(file_path, str) or not file_path:
        return None
    if not _is_int(line_number) or line_number < 1:
        return None
    if not isinstance(issue, str) or not issue.strip():
        return None
    severity = item.get("severity")
    if severity not in SEVERITIES:
        severity = severity_default
    suggestion = item.get("suggestion")
    confidence = item.get("confidence")
    category = item.get("category")
    replacement = item.get("code_replacement")
    count = item.get("replacement_line_count")
    return AgentIssueReport(
        agent_name=agent_name,
        file_path=file_path,
        line_number=line_number,
        severity=severity,
        issue=issue,
        suggestion=suggestion if isinstance(suggestion, str) else "",
        confidence=float(confidence) if _is_number(confidence) else DEFAULT_CONFIDENCE,
        category=category if category in CATEGORIES else DEFAULT_CATEGORY,
        code_replacement=list(replacement) if _is_text_lines(replacement) else None,
        replacement_line_count=count if _is_int(count) and count >= 0 else None,
    )


def _air_to_agent_finding(review):
    fields = dataclasses.asdict(review)
    return AgentFinding(**{f.name: fields[f.name] for f in dataclasses.fields(AgentFinding)})


@dataclass
class FindingGroup:
    file_path: str
    findings: List[AgentFinding] = field(default_factory=list)

    @property
    def start_line(self):
        return min(f.line_number for f in self.findings)

    @property
    def end_line(self):
        return max(f.line_number for f in self.findings)

    @property
    def group_type(self):
        return "singleton" if len(self.findings) == 1 else "proximity"


class ProximityAndCountGroupingStrategy:
    """Groups findings of one file that lie close together.

    Within a file the findings are taken in line order (stable for equal
    lines); a finding joins the current group when its line is at most
    PROXIMITY_LINES below the group's last line and the group holds fewer
    than MAX_GROUP_SIZE findings, otherwise it opens a new group. Files come
    in the order of their first finding, their groups in line order.
    """

    PROXIMITY_LINES = 5
    MAX_GROUP_SIZE = 6

    def group(self, agent_findings):
        by_file = {}
        for finding in agent_findings:
            by_file.setdefault(finding.file_path, []).append(finding)
        groups = []
        for file_path, findings in by_file.items():
            current = None
            for finding in sorted(findings, key=lambda f: f.line_number):
                if (current is None or len(current.findings) >= self.MAX_GROUP_SIZE
                        or finding.line_number - current.end_line > self.PROXIMITY_LINES):
                    current = FindingGroup(file_path)
                    groups.append(current)
                current.findings.append(finding)
        return groups


_HUNK_HEADER = re.compile(r"^@@ -\d+(?:,\d+)? \+(\d+)(?:,\d+)? @@")


def _numbered_new_side(diff_text):
    """Every new-side diff line (added and context, with its sigil) and its
    number, in diff order, and whether the numbers never go down."""
    numbers, lines = [], []
    number = None
    # Lines as git numbers them: cut at line feeds only, so a lone carriage
    # return stays in its line; the CR of a CR LF end is no part of the text.
    pieces = diff_text.split("\n")
    if pieces and pieces[-1] == "":
        pieces.pop()
    for line in pieces:
        if line.endswith("\r"):
            line = line[:-1]
        header = _HUNK_HEADER.match(line)
        if header:
            number = int(header.group(1))
            continue
        if number is None or line.startswith("\\") or line.startswith("-"):
            continue
        numbers.append(number)
        lines.append(line)
        number += 1
    ascending = all(a <= b for a, b in zip(numbers, numbers[1:]))
    return numbers, lines, ascending


# Every group of a file takes its snippet from the same section, and groups
# come file by file: split each section once. The results are only read.
_numbered_new_side_cached = functools.lru_cache(maxsize=4)(_numbered_new_side)


def _new_side_lines(diff_text, start, end):
    """The diff lines of the new side numbered start..end (added and context
    lines, with their sigil), joined by line feeds."""
    # Only plain texts are cached: a subclass could split unlike str.
    numbers, lines, ascending = (_numbered_new_side_cached if type(diff_text) is str
                                 else _numbered_new_side)(diff_text)
    if ascending:
        return "\n".join(lines[bisect.bisect_left(numbers, start):bisect.bisect_right(numbers, end)])
    return "\n".join(line for number, line in zip(numbers, lines) if start <= number <= end)


class SynthesisPrompt:
    """A group's synthesis prompt as the client is handed it. The text holds
    the file's whole diff, so it is made only when a client reads it
    (str(prompt)), once; a client that answers from elsewhere never does."""

    def __init__(self, strategy, group):
        self._strategy = strategy
        self._group = group
        self._text = None

    def __str__(self):
        if self._text is None:
            self._text = self._strategy._prompt(self._group)
        return self._text


class TelkaSingleShotStrategy:
    """One synthesis call per group.

    The client's answer is a JSON array of synthesised findings (the format
    is documented with the Telka persona, agents/telka.md). The entry for a
    group is the first whose `file_path` is the group's file and whose
    `line_number` lies within the group's lines; a group with no entry (and
    every group when the answer is "[]") is merged as it is.
    """

    def __init__(self, ai_client, diff_by_file):
        self.ai_client = ai_client
        self.diff_by_file = diff_by_file

    def _prompt(self, group):
        findings = [{"agent": f.agent_name, "line_number": f.line_number, "severity": f.severity,
                     "issue": f.issue, "suggestion": f.suggestion} for f in group.findings]
        return ("Synthesise these findings on %s into one finding.\n%s\n\nDiff:\n%s"
                % (group.file_path, json.dumps(findings, indent=2),
                   self.diff_by_file.get(group.file_path, "")))

    def synthesise(self, group):
        result = self.ai_client.complete(SynthesisPrompt(self, group), max_tokens=2048)
        entry = self._entry_for(group, _parse_answer(result.text))
        merged = self._merge(group)
        if entry is None:
            return merged
        return _apply_entry(merged, entry)

    @staticmethod
    def _entry_for(group, entries):
        places = getattr(entries, "places", None)
        if places is not None:
            # An answer read by _parse_answer: look the group's lines up
            # instead of walking every entry for every group.
            spots = places.get(group.file_path, ())
            lo = bisect.bisect_left(spots, (group.start_line, -1))
            hi = bisect.bisect_right(spots, (group.end_line, len(entries)))
            return entries[min(at for _line, at in spots[lo:hi])] if lo < hi else None
        for entry in entries:
            if entry["file_path"] == group.file_path and group.start_line <= entry["line_number"] <= group.end_line:
                return entry
        return None

    def _merge(self, group):
        """The group as one finding: the most severe finding leads (the first
        on a tie), every member is credited, the highest confidence counts."""
        lead = max(group.findings, key=lambda f: _SEVERITY_RANK.get(f.severity, 0))
        diff_text = self.diff_by_file.get(group.file_path) or ""
        return ConsolidatedFinding(
            file_path=group.file_path,
            line_number=lead.line_number,
            severity=lead.severity,
            issue=lead.issue,
            suggestion=lead.suggestion,
            confidence=max(f.confidence for f in group.findings),
            category=lead.category,
            attribution=[Attribution(agent_name=f.agent_name, category=f.category) for f in group.findings],
            code_replacement=list(lead.code_replacement) if lead.code_replacement is not None else None,
            replacement_line_count=lead.replacement_line_count,
            snippet=_new_side_lines(diff_text, group.start_line, group.end_line),
            group_type=group.group_type,
        )


_ENTRY_CHECKS = (
    ("severity", lambda v: v in SEVERITIES, "one of " + ", ".join(SEVERITIES)),
    ("issue", lambda v: isinstance(v, str) and v.strip() != "", "a non-blank text"),
    ("suggestion", lambda v: isinstance(v, str), "a text"),
    ("confidence", _is_number, "a number"),
    ("category", lambda v: isinstance(v, str), "a text"),
    ("code_replacement", lambda v: v is None or _is_text_lines(v), "an array of texts or null"),
    ("replacement_line_count", lambda v: v is None or (_is_int(v) and v >= 0), "a non-negative integer or null"),
)


class _AnswerEntries(list):
    """The entries of a synthesis answer and, per file, (line_number,
    position) of its entries in order. Shared by every group that asks about
    the same answer, so only read."""

    def __init__(self, entries):
        super().__init__(entries)
        self.places = {}
        for at, entry in enumerate(entries):
            self.places.setdefault(entry["file_path"], []).append((entry["line_number"], at))
        for spots in self.places.values():
            spots.sort()


def _parse_answer(text):
    """The entries of a synthesis answer; ValueError naming what is wrong
    when the answer cannot be used."""
    # Every group is handed the same answer text: read and check it once.
    if type(text) is not str:
        return _read_answer(text)
    entries, error = _read_answer_cached(text)
    if error is not None:
        raise ValueError(error)
    return entries


@functools.lru_cache(maxsize=4)
def _read_answer_cached(text):
    try:
        return _read_answer(text), None
    except ValueError as exc:
        return None, str(exc)


def _read_answer(text):
    text = text.strip()
    if not text:
        raise ValueError("Telka answer is empty")
    try:
        entries = json.loads(text)
    except json.JSONDecodeError as exc:
        raise ValueError("Telka answer is not JSON: %s" % exc) from None
    if not isinstance(entries, list):
        raise ValueError("Telka answer must be a JSON array of findings, not %s" % type(entries).__name__)
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict):
            raise ValueError("Telka answer item %d is not an object" % index)
        if not isinstance(entry.get("file_path"), str) or not _is_int(entry.get("line_number")):
            raise ValueError("Telka answer item %d needs a text file_path and an integer line_number" % index)
        for key, check, wanted in _ENTRY_CHECKS:
            if key in entry and not check(entry[key]):
                raise ValueError("Telka answer item %d: %s must be %s" % (index, key, wanted))
    return _AnswerEntries(entries)


def _apply_entry(merged, entry):
    """The merged finding with the members the synthesis answer gives."""
    merged.line_number = entry["line_number"]
    for key, _check, _wanted in _ENTRY_CHECKS:
        if key in entry:
            value = entry[key]
            if key == "confidence":
                value = float(value)
            elif key == "code_replacement" and value is not None:
                value = list(value)
            setattr(merged, key, value)
    return merged


# Post-processor stages of the consolidation chain (critix_core.core.pipeline
# builds the chain): each `process` returns the finding to keep or None.

class NoOpSuggestionDropper:
    """Drops a finding that gives the author nothing to do: a blank
    suggestion and no code replacement."""

    def process(self, finding):
        suggestion = finding.suggestion if isinstance(finding.suggestion, str) else ""
        if not suggestion.strip() and finding.code_replacement is None:
            return None
        return finding


class UnanchoredFindingExtractor:
    """Takes a finding without a usable line (not a positive integer) out of
    the inline findings and into the summary sink."""

    def __init__(self, summary_sink):
        self.summary_sink = summary_sink

    def process(self, finding):
        line = finding.line_number
        if isinstance(line, int) and not isinstance(line, bool) and line >= 1:
            return finding
        self.summary_sink.append(finding)
        return None
