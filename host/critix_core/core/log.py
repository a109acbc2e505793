"""Stand-in for the host module `critix_core.core.log` (the core review library); not shipped.

Logger of the core review library.

Every channel line is formatted printf-style and handed, without a line
break, to the singleton's proxy hook. Without a hook the line goes to the
standard-library logger "critix.<channel>" instead, so nothing is lost.
"""

import logging


class CritixLogger:
    _instance = None

    def __init__(self):
        self._proxy_hook = None

    @classmethod
    def shared(cls):
        if cls._instance is None:
            cls._instance = cls()
        return cls._instance

    def setup(self, on_log=None):
        self._proxy_hook = on_log

    def emit(self, channel, level, message):
        hook = self._proxy_hook
        if hook is not None:
            hook(message)
        else:
            logging.getLogger("critix." + channel).log(level, message)


class Channel:
    """One named log channel with printf-style info/warning/error."""

    def __init__(self, name, glyph="", level=logging.INFO):
        self.name = name
        self.glyph = glyph
        self.level = level

    def _log(self, level, fmt, args):
        if level < self.level:
            return
        message = fmt % args if args else fmt
        CritixLogger.shared().emit(self.name, level, message)

    def info(self, fmt, *args):
        self._log(logging.INFO, fmt, args)

    def warning(self, fmt, *args):
        self._log(logging.WARNING, fmt, args)

    def error(self, fmt, *args):
        self._log(logging.ERROR, fmt, args)

    def __repr__(self):
        return f"Channel({self.name!r})"


class ChannelRegistry:
    """Base of a Log class: channels become class attributes by name."""

    @classmethod
    def register(cls, name, glyph, level):
        channel = Channel(name, glyph, level)
        setattr(cls, name, channel)
        return channel
