"""Stand-in for the host module `critix_skill.corelib` (the skill package); not shipped.

Review contracts and shared helpers of the skill."""
