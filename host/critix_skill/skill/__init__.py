"""Stand-in for the host module `critix_skill.skill` (the skill package); not shipped.

Skill entry points: desk_review, the command bridge, the after-review hook."""
