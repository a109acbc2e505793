"""Stand-in for the host module `critix_skill` (the skill package); not shipped.

The critix skill package: the desk_review engine and its glue."""
