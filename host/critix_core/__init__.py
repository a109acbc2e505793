"""Stand-in for the core review library used by the skill."""
