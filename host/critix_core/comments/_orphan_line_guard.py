"""Stand-in for the core library's orphan-line guard
(critix_core.comments._orphan_line_guard).

A platform only takes an inline comment on a line that the change's diff
shows on its new side (an added or a context line). A finding on any other
line, or on a file the diff does not touch, is an orphan: it is dropped.
A kept finding is handed on under the diff's own name for its file, so
whatever reads the diff by file name later finds the section it was kept for.
"""

import dataclasses
import re
from pathlib import Path

_HUNK = re.compile(r"^@@ -\d+(?:,\d+)? \+(\d+)(?:,\d+)? @@")


def _shown_lines(section):
    """Numbers of the new-side lines a file's diff section shows."""
    shown = set()
    number = None
    for line in section.split("\n"):
        header = _HUNK.match(line)
        if header:
            number = int(header.group(1))
            continue
        if number is None or line.startswith(("\\", "-")):
            continue
        if line.startswith(("+", " ")):
            shown.add(number)
            number += 1
        else:
            number = None  # the hunk's lines have ended
    return shown


class OrphanLineGuardPostProcessor:
    def __init__(self, repo_root, diff_by_file):
        self.repo_root = Path(repo_root)
        self.diff_by_file = diff_by_file
        self._shown = {}

    def _key(self, file_path):
        # A reviewer may name a file by its absolute path inside the work tree.
        path = Path(file_path)
        if path.is_absolute() and path.is_relative_to(self.repo_root):
            return path.relative_to(self.repo_root).as_posix()
        return file_path

    def process(self, finding):
        key = self._key(finding.file_path)
        section = self.diff_by_file.get(key)
        if not isinstance(section, str):
            return None
        if key not in self._shown:
            self._shown[key] = _shown_lines(section)
        if finding.line_number not in self._shown[key]:
            return None
        if key == finding.file_path:
            return finding
        return dataclasses.replace(finding, file_path=key)
