"""Stand-in for the host module `critix_skill.corelib.display` (the skill package); not shipped.

Console glyphs of the skill's agents."""

AGENT_EMOJIS = {
    "ruvak": "🏛️",
    "tivor": "🛡️",
    "yelta": "⚡",
    "pessa": "🧹",
    "telka": "🧵",
    "dorvo": "🔎",
}
