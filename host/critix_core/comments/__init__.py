"""Finding records, grouping, synthesis."""
