"""Skill entry points: desk_review, the command bridge, the after-review hook."""
