"""Stand-in for the host module `critix_core` (the core review library); not shipped."""
