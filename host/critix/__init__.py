"""Stand-in for the host module `critix` (the outer critix command); not shipped."""
