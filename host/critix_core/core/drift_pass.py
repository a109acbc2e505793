"""Stand-in for the host module `critix_core.core.drift_pass` (the core review library); not shipped.

Intent drift: does the change do what its acceptance criteria ask?

One AI call per review. `assemble_diff` and `build_user_prompt` build the
request (the desk review hands them to a drift agent fork instead of calling
a model); `analyze` runs the call through an AI client and checks the answer,
an object of the drift aggregate shape described in DRIFT_SYSTEM_PROMPT.
"""

import json
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

_VERDICTS = ("aligned", "partial", "contradicts", "unaddressed")
_QUALITIES = ("strong", "weak", "missing")
_KEYS = ("intent_quality", "intent_quality_coaching", "na", "drift_score", "per_ac", "summary")

DRIFT_SYSTEM_PROMPT = """\
You check a code change against the acceptance criteria its author declared. \
You do not review code quality; you judge, criterion by criterion, whether the diff \
delivers what was promised.

Number the criteria AC1, AC2, ... in the order given. For each one decide:
- "aligned": the diff fully implements it;
- "partial": the diff implements part of it, or implements it with a gap you can name;
- "contradicts": the diff does something the criterion rules out;
- "unaddressed": nothing in the diff relates to it.
Give as evidence the file and the lines (or their absence) that support the verdict.

Also rate the criteria themselves: "strong" when each is specific and checkable, \
"weak" when some are vague, "missing" when there are none worth the name; \
in "intent_quality_coaching" say in one or two sentences how to make them checkable \
(empty text for "strong").

Answer with exactly one JSON object and nothing else:
{"intent_quality": "strong" | "weak" | "missing",
 "intent_quality_coaching": "<text>",
 "na": false,
 "drift_score": <number 0.0-1.0: share of criteria not aligned, or null when none were judged>,
 "per_ac": [{"ac_id": "AC1", "verdict": "aligned" | "partial" | "contradicts" | "unaddressed", "evidence": "<text>"}],
 "summary": "<one or two sentences>"}
No other members are allowed. Do not wrap the JSON in Markdown fences."""


@dataclass
class DriftResult:
    intent_quality: str
    intent_quality_coaching: str
    na: bool
    drift_score: Optional[float]
    per_ac: List[Dict[str, str]] = field(default_factory=list)
    summary: str = ""


def _check_answer(data: Any) -> DriftResult:
    if not isinstance(data, dict):
        raise ValueError("drift answer is not a JSON object")
    missing = [k for k in _KEYS if k not in data]
    extra = [k for k in data if k not in _KEYS]
    if missing or extra:
        raise ValueError("drift answer members: missing %s, unexpected %s" % (missing, extra))
    if data["intent_quality"] not in _QUALITIES:
        raise ValueError("drift answer: intent_quality %r is not one of %s" % (data["intent_quality"], _QUALITIES))
    if not isinstance(data["na"], bool):
        raise ValueError("drift answer: na must be a boolean")
    score = data["drift_score"]
    if score is not None and (isinstance(score, bool) or not isinstance(score, (int, float))):
        raise ValueError("drift answer: drift_score must be a number or null")
    if not isinstance(data["per_ac"], list):
        raise ValueError("drift answer: per_ac must be an array")
    for item in data["per_ac"]:
        if (not isinstance(item, dict) or set(item) != {"ac_id", "verdict", "evidence"}
                or item["verdict"] not in _VERDICTS):
            raise ValueError("drift answer: bad per_ac item %r" % (item,))
    for key in ("intent_quality_coaching", "summary"):
        if not isinstance(data[key], str):
            raise ValueError("drift answer: %s must be a string" % key)
    return DriftResult(data["intent_quality"], data["intent_quality_coaching"], data["na"],
                       None if score is None else float(score), list(data["per_ac"]), data["summary"])


class DriftPass:
    def __init__(self, client, max_tokens: int = 4096):
        self._client = client
        self._max_tokens = max_tokens

    @classmethod
    def assemble_diff(cls, changes) -> str:
        """Per file a "=== path (kind) ===" line and its hunks as unified-diff
        lines; one join, linear in the diff."""
        parts: List[str] = []
        for change in changes:
            parts.append("=== %s (%s) ===\n" % (change.file_path, change.change_type))
            for hunk in change.hunks:
                parts.append(hunk.header)
                parts.append("\n")
                for line in hunk.lines:
                    parts.append(line)
                    parts.append("\n")
        return "".join(parts)

    @classmethod
    def build_user_prompt(cls, diff_text: str, acceptance_criteria: str) -> str:
        return ("Acceptance criteria, as declared:\n\n" + acceptance_criteria
                + "\n\nThe change under review:\n\n" + diff_text
                + "\nJudge each criterion against this change and answer with the JSON object only.")

    def analyze(self, changes, acceptance_criteria: str) -> DriftResult:
        """Blank criteria give the honest N/A result without any AI call;
        otherwise one call, whose answer must be the drift aggregate object
        (ValueError when it is not)."""
        criteria = (acceptance_criteria or "").strip()
        if not criteria:
            return DriftResult("missing", "Declare acceptance criteria in the intent file to get a drift check.",
                               True, None, [], "No acceptance criteria declared; drift not assessed.")
        user = self.build_user_prompt(self.assemble_diff(changes), criteria)
        result = self._client.complete(system=DRIFT_SYSTEM_PROMPT, messages=[{"role": "user", "content": user}],
                                       max_tokens=self._max_tokens)
        text = (result.text or "").strip()
        try:
            data = json.loads(text)
        except json.JSONDecodeError as e:
            raise ValueError("drift answer is not JSON: %s" % e) from None
        return _check_answer(data)
