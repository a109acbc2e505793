"""Core services: logging, diff parsing, agent loading, drift."""
