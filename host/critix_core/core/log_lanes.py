"""Stand-in for the host module `critix_core.core.log_lanes` (the core review library); not shipped.

The core library's named log channels; importing registers them."""

import logging

from critix_core.core.log import ChannelRegistry


class Log(ChannelRegistry):
    pass


for _name, _glyph in (("pipeline", "🔧"), ("agent", "🤖"), ("telka", "🧵"),
                      ("cli", "💻"), ("position", "📍")):
    Log.register(_name, _glyph, logging.INFO)
