"""Stand-in for the core library's verifier (critix_core.comments._verifier).

Dorvo checks one finding that proposes a code replacement against the real
file and answers with a verdict object (the format is documented with the
persona, agents/dorvo.md). `DorvoVerifier` builds the prompts and, given an
AI client, asks for the verdict; `DorvoVerifyPostProcessor._apply_verdict`
is the one place that decides what a verdict does to a finding.
"""

import dataclasses
import json
from dataclasses import dataclass
from typing import Optional

_VALID_VERDICTS = frozenset({"apply", "drop_cr_keep_prose", "reject_finding"})

# How far a corrected anchor may move a finding from the reviewer's line:
# beyond this the verifier is describing another place, not correcting one.
DORVO_CORRECTION_MAX_DELTA = 10

DORVO_SYSTEM_PROMPT = """\
You are Dorvo, the verifier. You get one finding of a code reviewer, with the code \
replacement it proposes, and the current text of the file it concerns. Decide whether \
the replacement may be offered to the author as it is.

1. When the problem the finding describes is not at or around its line, or the code \
already handles it, the verdict is "reject_finding".
2. When the finding is real but the replacement does not replace exactly \
"replacement_line_count" lines from the anchor line, breaks the surrounding code or \
changes unrelated behaviour, the verdict is "drop_cr_keep_prose".
3. Otherwise the verdict is "apply".
When the finding is right but its anchor is off by a few lines, give the correct first \
line and line count in "corrected_anchor"; never move it to another place in the file.

Answer with one JSON object and nothing else:
{"verdict": "apply" | "drop_cr_keep_prose" | "reject_finding",
 "reason": "<one sentence naming what you checked>",
 "corrected_anchor": {"line": <integer>, "replacement_line_count": <integer>}}
"corrected_anchor" is optional; leave it out when the anchor is right."""


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


@dataclass(frozen=True)
class CorrectedAnchor:
    line: int
    replacement_line_count: int

    def __post_init__(self):
        for name in ("line", "replacement_line_count"):
            value = getattr(self, name)
            if not _is_int(value):
                raise TypeError("CorrectedAnchor.%s must be an integer, not %s" % (name, type(value).__name__))
            if value < 1:
                raise ValueError("CorrectedAnchor.%s must be at least 1, got %d" % (name, value))


@dataclass(frozen=True)
class DorvoVerdict:
    verdict: str
    reason: str = ""
    corrected_anchor: Optional[CorrectedAnchor] = None

    def __post_init__(self):
        if self.verdict not in _VALID_VERDICTS:
            raise ValueError("unknown verdict %r" % (self.verdict,))


class DorvoVerifier:
    def __init__(self, ai_client):
        self.ai_client = ai_client
        self._system_prompt = DORVO_SYSTEM_PROMPT

    @staticmethod
    def _build_prompt(file_content, finding):
        """The finding as JSON, then the file with its line numbers."""
        described = {"file_path": finding.file_path, "line_number": finding.line_number,
                     "severity": finding.severity, "issue": finding.issue, "suggestion": finding.suggestion,
                     "code_replacement": finding.code_replacement,
                     "replacement_line_count": finding.replacement_line_count}
        numbered = "".join("%5d | %s\n" % (n, line) for n, line in enumerate(file_content.split("\n"), 1))
        return ("The finding to verify:\n" + json.dumps(described, indent=2)
                + "\n\nThe current text of " + str(finding.file_path) + ":\n" + numbered
                + "\nAnswer with the verdict object only.")

    def verify(self, finding, file_content):
        """One AI call; the answer must be a verdict object."""
        result = self.ai_client.complete(system=self._system_prompt,
                                         messages=[{"role": "user",
                                                    "content": self._build_prompt(file_content, finding)}])
        data = json.loads((result.text or "").strip())
        if not isinstance(data, dict):
            raise ValueError("Dorvo answer is not a JSON object")
        anchor = data.get("corrected_anchor")
        if isinstance(anchor, dict):
            anchor = CorrectedAnchor(anchor["line"], max(1, anchor["replacement_line_count"]))
        else:
            anchor = None
        return DorvoVerdict(data.get("verdict"), str(data.get("reason", "")), anchor)


class DorvoVerifyPostProcessor:
    """The pipeline stage that verifies each finding with a code replacement;
    `read_file(path)` gives the file's text or None."""

    def __init__(self, verifier, read_file):
        self.verifier = verifier
        self.read_file = read_file

    @staticmethod
    def _apply_verdict(finding, verdict):
        """The finding to keep, or None: "reject_finding" drops it,
        "drop_cr_keep_prose" keeps its prose without the replacement, "apply"
        keeps it, moved to the corrected anchor when there is one."""
        if verdict.verdict == "reject_finding":
            return None
        if verdict.verdict == "drop_cr_keep_prose":
            return dataclasses.replace(finding, code_replacement=None, replacement_line_count=None)
        anchor = verdict.corrected_anchor
        if anchor is None:
            return finding
        return dataclasses.replace(finding, line_number=anchor.line,
                                   replacement_line_count=anchor.replacement_line_count)

    def process(self, finding):
        if finding.code_replacement is None:
            return finding
        content = self.read_file(finding.file_path)
        if content is None:
            return finding
        return self._apply_verdict(finding, self.verifier.verify(finding, content))
