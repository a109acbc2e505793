"""The skill package's channel class; log_lanes registers its channels."""

from critix_core.core.log import ChannelRegistry


class Log(ChannelRegistry):
    pass
