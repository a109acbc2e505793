"""Console glyphs of the skill's agents."""

AGENT_EMOJIS = {
    "ruvak": "🏛️",
    "tivor": "🛡️",
    "yelta": "⚡",
    "pessa": "🧹",
    "telka": "🧵",
    "dorvo": "🔎",
}
