"""Stand-in for the host module `critix_core.comments` (the core review library); not shipped.

Finding records, grouping, synthesis."""
