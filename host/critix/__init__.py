"""Stand-in for the outer critix command of the skill package."""
