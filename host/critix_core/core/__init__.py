"""Stand-in for the host module `critix_core.core` (the core review library); not shipped.

Core services: logging, diff parsing, agent loading, drift."""
