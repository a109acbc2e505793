"""The critix skill package: the desk_review engine and its glue."""
