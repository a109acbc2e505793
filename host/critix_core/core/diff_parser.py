"""Stand-in for the host module `critix_core.core.diff_parser` (the core review library); not shipped.

Unified diffs (as `git diff` writes them) parsed into per-file changes.

`parse_diff_file(path)` reads one diff file and returns a list of
`FileChange`, in diff order. Each change knows its new path (`file_path`),
its old path (`old_path`, None for an added file), its kind (`change_type`:
"added", "deleted", "renamed", "modified" or "binary") and its hunks.

`filter_changes(changes, ignore_patterns=...)` splits the changes into those
a reviewer should read and those it should not (see its docstring for the
built-in exclusions).
"""

import fnmatch
import posixpath
import re
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

CHANGE_TYPES = ("added", "deleted", "renamed", "modified", "binary")

_HUNK_RE = re.compile(r"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(.*)$")

# Lock files: machine-written dependency pins, reviewed by nobody.
LOCK_FILE_NAMES = (
    "package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lockb",
    "Cargo.lock", "poetry.lock", "Pipfile.lock", "uv.lock", "pdm.lock", "composer.lock",
    "Gemfile.lock", "go.sum", "mix.lock", "pubspec.lock", "Podfile.lock", "packages.lock.json",
    "flake.lock",
)
# Generated and minified files, by file name.
GENERATED_PATTERNS = (
    "*.min.js", "*.min.css", "*.js.map", "*.css.map", "*.min.map",
    "*_pb2.py", "*_pb2_grpc.py", "*.pb.go", "*.pb.cc", "*.pb.h",
    "*.g.dart", "*.freezed.dart", "*.generated.*", "*.designer.cs",
)


@dataclass
class Hunk:
    """One "@@" block: its ranges, the text after the second "@@" and its
    lines, each with its prefix (" ", "+", "-") and without line end. A line
    followed by the no-newline marker has `no_newline` set at its index."""

    old_start: int
    old_count: int
    new_start: int
    new_count: int
    section: str = ""
    lines: List[str] = field(default_factory=list)
    no_newline: List[int] = field(default_factory=list)

    @property
    def header(self) -> str:
        return "@@ -%d,%d +%d,%d @@%s" % (self.old_start, self.old_count, self.new_start, self.new_count,
                                         self.section)


@dataclass
class FileChange:
    file_path: str
    old_path: Optional[str]
    change_type: str
    hunks: List[Hunk] = field(default_factory=list)
    old_mode: Optional[str] = None
    new_mode: Optional[str] = None

    @property
    def is_binary(self) -> bool:
        return self.change_type == "binary"


_ESCAPES = {"a": 7, "b": 8, "t": 9, "n": 10, "v": 11, "f": 12, "r": 13, '"': 34, "\\": 92}


def _unquote(text: str, pos: int) -> Tuple[Optional[str], int]:
    """Reads the C-quoted path that starts at text[pos] ('"'), as git writes a
    path with special or non-ASCII characters (octal escapes of its UTF-8
    bytes). Returns (path, index after the closing quote), or (None, pos)
    when it is not a well-formed quoted path."""
    out = bytearray()
    i = pos + 1
    n = len(text)
    while i < n:
        c = text[i]
        if c == '"':
            return out.decode("utf-8", "surrogateescape"), i + 1
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        e = text[i + 1:i + 2]
        if e in _ESCAPES:
            out.append(_ESCAPES[e])
            i += 2
        elif re.fullmatch(r"[0-3][0-7][0-7]", text[i + 1:i + 4]):
            out.append(int(text[i + 1:i + 4], 8))
            i += 4
        else:
            return None, pos
    return None, pos


def _strip_prefix(path: Optional[str], prefix: str) -> Optional[str]:
    if path is None or path == "/dev/null":
        return None
    return path[len(prefix):] if path.startswith(prefix) else path


def _path_token(text: str) -> Optional[str]:
    """The path of a "---"/"+++"/"rename from" value: quoted or bare. git
    ends a bare path that holds a blank with a tab on the ---/+++ lines."""
    if text.startswith('"'):
        path, _ = _unquote(text, 0)
        if path is not None:
            return path
    return text.split("\t", 1)[0] if "\t" in text else text


def _header_paths(rest: str) -> Tuple[Optional[str], Optional[str]]:
    """Old and new path of the text after "diff --git ", prefixes kept."""
    if rest.startswith('"'):
        old, end = _unquote(rest, 0)
        if old is not None and rest[end:end + 1] == " ":
            tail = rest[end + 1:]
            new = _unquote(tail, 0)[0] if tail.startswith('"') else tail
            return old, new
    # Bare paths may hold blanks: equal halves "a/P b/P" name P.
    if len(rest) % 2 == 1:
        half = len(rest) // 2
        old, new = rest[:half], rest[half + 1:]
        if rest[half] == " " and old[2:] == new[2:]:
            return old, new
    head, sep, tail = rest.rpartition(" b/")
    if sep:
        return head, "b/" + tail
    if rest.endswith('"'):
        start = rest.rfind(' "')
        if start >= 0:
            new, _ = _unquote(rest, start + 1)
            if new is not None:
                return rest[:start], new
    parts = rest.split(" ")
    return (parts[0], parts[-1]) if len(parts) >= 2 else (None, None)


class _Builder:
    def __init__(self, header_rest: str):
        old, new = _header_paths(header_rest)
        self.old = _strip_prefix(old, "a/")
        self.new = _strip_prefix(new, "b/")
        self.kind = None
        self.binary = False
        self.copied = False  # a copy is an added file that keeps its source as old_path
        self.hunks: List[Hunk] = []
        self.old_mode = self.new_mode = None

    def finish(self) -> FileChange:
        old, new = self.old, self.new
        if self.kind == "added" and not self.copied:
            old = None
        path = old if self.kind == "deleted" else new
        if path is None:
            path = new or old or ""
        kind = self.kind
        if self.binary:
            kind = "binary"
        elif kind is None:
            kind = "renamed" if old is not None and new is not None and old != new else "modified"
        return FileChange(file_path=path, old_path=old, change_type=kind, hunks=self.hunks,
                          old_mode=self.old_mode, new_mode=self.new_mode)


def parse_diff(text: str) -> List[FileChange]:
    """Parses the text of a unified diff; text before the first "diff --git"
    line is ignored. Linear in the size of the diff."""
    changes: List[FileChange] = []
    cur: Optional[_Builder] = None
    hunk: Optional[Hunk] = None
    old_left = new_left = 0
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        if hunk is not None and (old_left > 0 or new_left > 0):
            tag = line[:1]
            if tag == "" or tag == " ":
                hunk.lines.append(line or " ")
                old_left -= 1
                new_left -= 1
                continue
            if tag == "-":
                hunk.lines.append(line)
                old_left -= 1
                continue
            if tag == "+":
                hunk.lines.append(line)
                new_left -= 1
                continue
            if tag == "\\":
                if hunk.lines:
                    hunk.no_newline.append(len(hunk.lines) - 1)
                continue
            hunk = None  # a truncated hunk: the line is read as a header line below
        elif hunk is not None and line.startswith("\\"):
            # The marker after a hunk's last line.
            if hunk.lines:
                hunk.no_newline.append(len(hunk.lines) - 1)
            continue
        if line.startswith("diff --git "):
            if cur is not None:
                changes.append(cur.finish())
            cur = _Builder(line[len("diff --git "):])
            hunk = None
            continue
        if cur is None:
            continue
        m = _HUNK_RE.match(line)
        if m:
            old_count = int(m.group(2)) if m.group(2) is not None else 1
            new_count = int(m.group(4)) if m.group(4) is not None else 1
            hunk = Hunk(int(m.group(1)), old_count, int(m.group(3)), new_count, m.group(5))
            cur.hunks.append(hunk)
            old_left, new_left = old_count, new_count
            continue
        hunk = None
        if line.startswith("--- "):
            path = _strip_prefix(_path_token(line[4:]), "a/")
            if path is None:
                cur.kind = "added"
            else:
                cur.old = path
        elif line.startswith("+++ "):
            path = _strip_prefix(_path_token(line[4:]), "b/")
            if path is None:
                cur.kind = "deleted"
            else:
                cur.new = path
        elif line.startswith("new file mode "):
            cur.kind = "added"
            cur.new_mode = line[len("new file mode "):]
        elif line.startswith("deleted file mode "):
            cur.kind = "deleted"
            cur.old_mode = line[len("deleted file mode "):]
        elif line.startswith("old mode "):
            cur.old_mode = line[len("old mode "):]
        elif line.startswith("new mode "):
            cur.new_mode = line[len("new mode "):]
        elif line.startswith(("rename from ", "copy from ")):
            cur.old = _path_token(line.split(" ", 2)[2])
            cur.kind = "renamed" if line.startswith("rename") else "added"
            cur.copied = not line.startswith("rename")
        elif line.startswith(("rename to ", "copy to ")):
            cur.new = _path_token(line.split(" ", 2)[2])
        elif line.startswith("Binary files ") or line == "GIT binary patch":
            cur.binary = True
    if cur is not None:
        changes.append(cur.finish())
    return changes


def parse_diff_file(path) -> List[FileChange]:
    """Reads the diff file at `path` (text, platform default encoding) and
    parses it with `parse_diff`. Line ends are kept as written: a lone
    carriage return is a character of its line, as it is to git."""
    with open(path, newline="") as fh:
        return parse_diff(fh.read())


def _is_excluded(path: str, ignore_patterns) -> bool:
    name = posixpath.basename(path)
    if name in LOCK_FILE_NAMES:
        return True
    if any(fnmatch.fnmatchcase(name, p) for p in GENERATED_PATTERNS):
        return True
    return any(fnmatch.fnmatchcase(path, p) or fnmatch.fnmatchcase(name, p) for p in ignore_patterns)


def filter_changes(changes, ignore_patterns=None):
    """Splits `changes` into (kept, excluded), both in input order.

    Excluded are:
    - binary files (nothing a reviewer can read);
    - lock files, by file name: see LOCK_FILE_NAMES;
    - generated and minified files, by file-name pattern: see GENERATED_PATTERNS
      (minified JS/CSS and source maps, protobuf and Dart code generators,
      "*.generated.*", Windows Forms designer files);
    - whatever matches one of `ignore_patterns` (shell-style, case-sensitive),
      tried against the whole path and against the file name.
    """
    patterns = list(ignore_patterns or ())
    kept, excluded = [], []
    for change in changes:
        if change.is_binary or _is_excluded(change.file_path, patterns):
            excluded.append(change)
        else:
            kept.append(change)
    return kept, excluded
