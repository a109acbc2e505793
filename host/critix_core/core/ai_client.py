"""Stand-in for the host module `critix_core.core.ai_client` (the core review library); not shipped.

Records of the AI-client protocol: what a client's ``complete`` returns."""

from dataclasses import dataclass, field


@dataclass
class TokenUsage:
    input_tokens: int = 0
    output_tokens: int = 0


@dataclass
class CompletionResult:
    text: str
    usage: TokenUsage = field(default_factory=TokenUsage)
