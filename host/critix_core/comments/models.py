"""Stand-in for the host module `critix_core.comments.models` (the core review library); not shipped.

Finding records of the review pipeline."""

from dataclasses import dataclass, field
from typing import List, Optional


@dataclass
class Attribution:
    """One agent's share in a consolidated finding."""

    agent_name: str
    category: str


@dataclass
class ConsolidatedFinding:
    file_path: str
    line_number: int
    severity: str
    issue: str
    suggestion: str
    confidence: float
    category: str
    attribution: List[Attribution] = field(default_factory=list)
    code_replacement: Optional[List[str]] = None
    replacement_line_count: Optional[int] = None
    snippet: str = ""
    group_type: str = "singleton"
