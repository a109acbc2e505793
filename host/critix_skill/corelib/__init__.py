"""Review contracts and shared helpers of the skill."""
