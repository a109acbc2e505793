"""Stand-in for the host module `critix_core.core.pr_description_adapter` (the core review library); not shipped.

A change's declared intent: title and Markdown body, with the acceptance
criteria section picked out for the intent-drift check."""

import re
from dataclasses import dataclass

# "## Acceptance criteria", "### Acceptance Criteria:", "# ACs" ...
_AC_HEADING = re.compile(r"^(#{1,6})[ \t]+(?:acceptance[ \t]+criteria|acs?)[ \t]*:?[ \t]*#*[ \t]*$", re.IGNORECASE)
_ATX_HEADING = re.compile(r"^(#{1,6})(?:[ \t]|$)")
_FENCE = re.compile(r"^[ ]{0,3}(`{3,}|~{3,})")


@dataclass
class PRDescription:
    title: str
    body: str
    acceptance_criteria: str

    @classmethod
    def parse(cls, title: str = "", body: str = "") -> "PRDescription":
        """The acceptance criteria are the lines under the first ATX heading
        named "Acceptance criteria" (any case, optional colon; "AC"/"ACs"
        too), up to the next heading of the same or a higher level, exactly
        as written (blank lines and indentation kept). Headings inside fenced
        code blocks do not count. No such heading: the empty text."""
        lines = (body or "").splitlines()
        start = level = None
        fence = None
        end = len(lines)
        for i, line in enumerate(lines):
            m = _FENCE.match(line)
            if m:
                marker = m.group(1)
                if fence is None:
                    fence = marker
                elif marker[0] == fence[0] and len(marker) >= len(fence):
                    fence = None
                continue
            if fence is not None:
                continue
            if start is None:
                h = _AC_HEADING.match(line)
                if h:
                    start, level = i + 1, len(h.group(1))
                continue
            h = _ATX_HEADING.match(line)
            if h and len(h.group(1)) <= level:
                end = i
                break
        criteria = "\n".join(lines[start:end]) if start is not None else ""
        return cls(title=title or "", body=body or "", acceptance_criteria=criteria)
