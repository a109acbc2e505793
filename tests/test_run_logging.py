"""Run logging: channel lines on standard output for a phase, and a block that
sends them and the "critix" logger's records to a file object, then puts
everything back."""

import importlib
import io
import logging
import sys

import pytest


class Recorder:
    """A text stream that notes every write and flush in order."""

    def __init__(self):
        self.calls = []

    def write(self, text):
        self.calls.append(("write", text))
        return len(text)

    def flush(self):
        self.calls.append(("flush",))


@pytest.fixture
def dr():
    return importlib.import_module("critix_skill.skill.desk_review")


@pytest.fixture
def Log():
    from critix_core.core.log_lanes import Log
    return Log


@pytest.fixture
def logger_state():
    """The hook and the "critix" logger as a test found them, put back afterwards."""
    from critix_core.core.log import CritixLogger
    shared = CritixLogger.shared()
    logger = logging.getLogger("critix")
    saved = (shared._proxy_hook, list(logger.handlers), logger.propagate, logger.level)
    yield shared, logger
    shared._proxy_hook = saved[0]
    logger.handlers[:] = saved[1]
    logger.propagate = saved[2]
    logger.setLevel(saved[3])


@pytest.fixture
def root_records():
    """Records that reach the root logger's handlers."""
    records = []
    handler = logging.Handler()
    handler.emit = records.append
    root = logging.getLogger()
    root.addHandler(handler)
    yield records
    root.removeHandler(handler)


def test_channel_lines_go_flushed_to_the_current_standard_output(dr, Log, logger_state, monkeypatch):
    dr._setup_local_logging()
    first, second = Recorder(), Recorder()
    monkeypatch.setattr(sys, "stdout", first)
    Log.pipeline.info("[critix] prepare  files=%d", 3)
    monkeypatch.setattr(sys, "stdout", second)
    Log.cli.error("100% done")
    assert first.calls == [("write", "[critix] prepare  files=3\n"), ("flush",)]
    assert second.calls == [("write", "100% done\n"), ("flush",)]


def test_a_block_captures_lines_and_records_then_restores_standard_output(
        dr, Log, logger_state, root_records, capsys):
    dr._setup_local_logging()
    fh = io.StringIO()
    with dr._capture_critix_logs(fh) as entered:
        Log.pipeline.info("inside %s", "block")
        logging.getLogger("critix").info("record")
        logging.getLogger("critix.core").warning("child %d", 1)
        assert entered is None
        assert capsys.readouterr().out == ""
    Log.pipeline.info("after")
    logging.getLogger("critix.core").warning("after record")

    assert fh.getvalue() == "inside block\nrecord\nchild 1\n"
    assert capsys.readouterr().out == "after\n"
    assert [r.getMessage() for r in root_records] == ["after record"]


def test_a_block_that_raises_puts_everything_back(dr, Log, logger_state):
    shared, logger = logger_state
    previous_hook = shared._proxy_hook = [].append
    logger.propagate = True
    logger.setLevel(logging.ERROR)
    handlers = list(logger.handlers)

    with pytest.raises(ValueError, match="bad block"):
        with dr._capture_critix_logs(io.StringIO()):
            assert (logger.propagate, logger.level) == (False, logging.INFO)
            raise ValueError("bad block")

    assert logger.handlers == handlers
    assert (logger.propagate, logger.level) == (True, logging.ERROR)
    assert shared._proxy_hook is previous_hook


@pytest.mark.parametrize("before", ["no hook", "stdout hook"])
def test_nested_blocks(dr, Log, logger_state, root_records, capsys, before):
    if before == "stdout hook":
        dr._setup_local_logging()
    else:
        logger_state[0]._proxy_hook = None
        logger_state[1].setLevel(logging.DEBUG)  # so the hookless line reaches the root handlers
    outer, inner = io.StringIO(), io.StringIO()
    with dr._capture_critix_logs(outer):
        Log.pipeline.info("one")
        with dr._capture_critix_logs(inner):
            Log.pipeline.info("two")
        Log.pipeline.info("three")
    Log.pipeline.info("four")

    assert (outer.getvalue(), inner.getvalue()) == ("one\nthree\n", "two\n")
    if before == "stdout hook":
        assert capsys.readouterr().out == "four\n"
    else:  # without a hook the line goes to the "critix.pipeline" logger
        assert [(r.name, r.getMessage()) for r in root_records] == [("critix.pipeline", "four")]


@pytest.mark.parametrize("own_level, written", [(logging.DEBUG, "low\n"), (None, "")])
def test_records_below_info_pass_only_by_a_descendants_own_level(dr, logger_state, own_level, written):
    child = logging.getLogger("critix.verbose_child")
    if own_level is not None:
        child.setLevel(own_level)
    fh = io.StringIO()
    try:
        with dr._capture_critix_logs(fh):
            child.debug("low")
    finally:
        child.setLevel(logging.NOTSET)
    assert fh.getvalue() == written


def test_a_failed_entry_runs_no_block_and_leaves_the_logger_as_it_was(dr, logger_state, monkeypatch):
    shared, logger = logger_state
    before = (list(logger.handlers), logger.propagate, logger.level, shared._proxy_hook)

    def refuse(on_log=None):
        raise RuntimeError("no hook today")
    monkeypatch.setattr(shared, "setup", refuse)
    ran = []
    with pytest.raises(RuntimeError, match="no hook today"):
        with dr._capture_critix_logs(io.StringIO()):
            ran.append(True)

    assert ran == []
    assert (list(logger.handlers), logger.propagate, logger.level, shared._proxy_hook) == before


def test_a_block_object_is_entered_once(dr, logger_state):
    block = dr._capture_critix_logs(io.StringIO())
    with block:
        with pytest.raises(ValueError):
            block.__enter__()
    with pytest.raises(ValueError):
        block.__exit__(None, None, None)


@pytest.mark.parametrize("missing", ["critix_core.core.log_lanes", "critix_core.core.log"])
def test_setup_fails_when_a_core_library_module_is_missing(dr, logger_state, monkeypatch, missing):
    shared = logger_state[0]
    hook = shared._proxy_hook
    monkeypatch.setitem(sys.modules, missing, None)
    with pytest.raises(ImportError):
        dr._setup_local_logging()
    assert shared._proxy_hook is hook
