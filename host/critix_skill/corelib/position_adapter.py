"""Position calculator: can a reported line carry an inline comment in a
file's section of a unified diff, and over which line range?"""

import enum
import re
from dataclasses import dataclass
from typing import Optional


class PositionStatus(enum.Enum):
    ANCHORED = "anchored"
    NO_DIFF = "no_diff"
    NOT_IN_DIFF = "not_in_diff"
    DELETED_LINE = "deleted_line"
    INVALID_LINE = "invalid_line"

    def __str__(self):
        return self.value


@dataclass
class PositionResult:
    status: PositionStatus
    reason: str
    file_path: str
    start_line: Optional[int] = None
    end_line: Optional[int] = None


_HUNK = re.compile(r"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


def calculate(*, diff_snippet, reported_line, file_path, replacement_line_count=1):
    """Anchor ``reported_line`` (a new-side line number) inside a hunk."""
    if not isinstance(reported_line, int) or isinstance(reported_line, bool) or reported_line < 1:
        return PositionResult(PositionStatus.INVALID_LINE,
                              f"reported line {reported_line!r} is not a positive line number", file_path)
    if not diff_snippet:
        return PositionResult(PositionStatus.NO_DIFF, "no diff for this file", file_path)
    hunks = []  # (new-side lines that can carry a comment, removed-line positions)
    current = None
    new_no = 0
    for line in diff_snippet.splitlines():
        m = _HUNK.match(line)
        if m:
            new_no = int(m.group(3))
            current = (set(), [], new_no)
            hunks.append(current)
            continue
        if current is None or line.startswith("\\"):
            continue
        if line.startswith("-"):
            current[1].append(new_no)
            continue
        current[0].add(new_no)
        new_no += 1
    for lines, removed_before, _ in hunks:
        if reported_line in lines:
            count = replacement_line_count if isinstance(replacement_line_count, int) \
                and not isinstance(replacement_line_count, bool) and replacement_line_count > 1 else 1
            end = reported_line
            # A multi-line replacement stops at the last commentable line of
            # its hunk: comments cannot span past a hunk's end.
            while end - reported_line + 1 < count and end + 1 in lines:
                end += 1
            reason = "line is inside a hunk" if end == reported_line else \
                f"lines {reported_line}-{end} are inside one hunk"
            return PositionResult(PositionStatus.ANCHORED, reason, file_path, reported_line, end)
    if not hunks:
        return PositionResult(PositionStatus.NO_DIFF, "diff has no hunk for this file", file_path)
    return PositionResult(PositionStatus.NOT_IN_DIFF,
                          f"line {reported_line} is not a new-side line of any hunk", file_path)
