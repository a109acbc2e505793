"""Stand-in for the host module `critix_skill.corelib.position_adapter` (the skill package); not shipped.

Position calculator: can a reported line carry an inline comment in a
file's section of a unified diff, and over which line range?"""

import enum
import functools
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


def _diff_lines(diff_snippet):
    # Only line feeds end diff lines: a form feed or a Unicode separator
    # inside a source line is content, not a line boundary.
    return [line[:-1] if line.endswith("\r") else line for line in diff_snippet.split("\n")]


_C_ESCAPES = {"a": "\a", "b": "\b", "t": "\t", "n": "\n", "v": "\v", "f": "\f", "r": "\r",
              '"': '"', "\\": "\\"}


def _unquote(text):
    """The path of a whole C-quoted string as git writes names with special
    or non-ASCII characters ("b/t\\303\\251st.txt"); None when text is not
    exactly one such string."""
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        return None
    raw = bytearray()
    body = text[1:-1]
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            return None
        if c != "\\":
            raw += c.encode("utf-8", "surrogatepass")
            i += 1
        elif body[i + 1:i + 2] in _C_ESCAPES:
            raw += _C_ESCAPES[body[i + 1]].encode()
            i += 2
        elif re.fullmatch(r"[0-3][0-7]{2}", body[i + 1:i + 4]):
            raw.append(int(body[i + 1:i + 4], 8))
            i += 4
        else:
            return None
    return raw.decode("utf-8", "surrogateescape")


def _names_file(header, file_path):
    # Comments anchor on the new side, so a renamed file is known by its new
    # path only; git quotes that path when it holds special characters.
    if header.endswith(" b/" + file_path):
        return True
    at = header.find(' "')
    while at != -1:
        if _unquote(header[at + 1:]) == "b/" + file_path:
            return True
        at = header.find(' "', at + 1)
    return False


def _file_lines(lines, file_path):
    """The lines of file_path's sections; all lines when the snippet holds
    bare hunks without "diff --git" headers; None when it holds headers but
    none of them names the file."""
    if not any(line.startswith("diff --git ") for line in lines):
        return lines
    kept, inside, found = [], False, False
    for line in lines:
        if line.startswith("diff --git "):
            inside = _names_file(line, file_path)
            found = found or inside
        elif inside:
            kept.append(line)
    return kept if found else None


def _hunks(lines):
    """New-side line numbers that can carry a comment, one set per hunk. A
    hunk ends when its header's line counts are used up, so text after it
    (a patch mail's signature, a stray line) never counts as context."""
    hunks = []
    old_left = new_left = 0
    current = None
    new_no = 0
    for line in lines:
        m = _HUNK.match(line)
        if m:
            old_left = int(m.group(2)) if m.group(2) is not None else 1
            new_left = int(m.group(4)) if m.group(4) is not None else 1
            new_no = int(m.group(3))
            current = set()
            hunks.append(current)
            continue
        if current is None or (old_left <= 0 and new_left <= 0) or line.startswith("\\"):
            continue
        if line.startswith("-"):
            old_left -= 1
            continue
        if line.startswith("+"):
            new_left -= 1
        else:
            old_left -= 1
            new_left -= 1
        current.add(new_no)
        new_no += 1
    return hunks


def _parse(diff_snippet, file_path):
    """The file's hunks and, per commentable new-side line, the index of the
    first hunk holding it; None when no section names the file."""
    lines = _file_lines(_diff_lines(diff_snippet), file_path)
    if lines is None:
        return None
    hunks = _hunks(lines)
    first_hunk = {}
    for index, commentable in enumerate(hunks):
        for number in commentable:
            first_hunk.setdefault(number, index)
    return hunks, first_hunk


# The report asks about every finding of a file with that file's section, so
# one parse serves them all; findings come file by file, so a few entries
# do. Keyed on the texts themselves; the results are only read.
_parse_cached = functools.lru_cache(maxsize=4)(_parse)


def calculate(*, diff_snippet, reported_line, file_path, replacement_line_count=1):
    """Anchor ``reported_line`` (a new-side line number) inside a hunk."""
    if not isinstance(reported_line, int) or isinstance(reported_line, bool) or reported_line < 1:
        return PositionResult(PositionStatus.INVALID_LINE,
                              f"reported line {reported_line!r} is not a positive line number", file_path)
    if not diff_snippet:
        return PositionResult(PositionStatus.NO_DIFF, "no diff for this file", file_path)
    # Only plain texts are cached: a subclass could compare or split unlike str.
    cacheable = type(diff_snippet) is str and type(file_path) is str
    parsed = (_parse_cached if cacheable else _parse)(diff_snippet, file_path)
    if parsed is None:
        return PositionResult(PositionStatus.NO_DIFF, "no section of the diff has this file as its new path", file_path)
    hunks, first_hunk = parsed
    index = first_hunk.get(reported_line)
    if index is not None:
        commentable = hunks[index]
        count = replacement_line_count if isinstance(replacement_line_count, int) \
            and not isinstance(replacement_line_count, bool) and replacement_line_count > 1 else 1
        end = reported_line
        # A multi-line replacement stops at the last commentable line of
        # its hunk: comments cannot span past a hunk's end.
        while end - reported_line + 1 < count and end + 1 in commentable:
            end += 1
        reason = "line is inside a hunk" if end == reported_line else \
            f"lines {reported_line}-{end} are inside one hunk"
        return PositionResult(PositionStatus.ANCHORED, reason, file_path, reported_line, end)
    if not hunks:
        return PositionResult(PositionStatus.NO_DIFF, "diff has no hunk for this file", file_path)
    return PositionResult(PositionStatus.NOT_IN_DIFF,
                          f"line {reported_line} is not a new-side line of any hunk", file_path)
