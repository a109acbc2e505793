"""Stand-in for the host module `critix_skill.corelib.log` (the skill package); not shipped.

The skill package's channel class; log_lanes registers its channels."""

from critix_core.core.log import ChannelRegistry


class Log(ChannelRegistry):
    pass
