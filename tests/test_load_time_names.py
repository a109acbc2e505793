"""A name missing from a module that a deliverable imports while it loads
fails that load with ImportError in the import statement's own words, never
AttributeError; through the command bridge it is desk_review's import
failure, reported on one line with exit code 1."""

import pytest

from conftest import package_root_without, run_critix, run_python

# A Python module standing in for report_shape (an extension module) that
# has everything turn_verdict could want except ERROR_CODES.
REPORT_SHAPE_WITHOUT_ERROR_CODES = '"""report_shape lacking ERROR_CODES."""\nTHREE_STATE_SCHEMA = {}\n'


def root_lacking(tmp_path, module, name):
    """A package root of links to the built one in which `module` (a module
    of critix_skill.corelib) is plain Python without `name`."""
    root = package_root_without(tmp_path / "root")
    folder = root / "critix_skill" / "corelib"
    (found,) = folder.glob(module + ".*")
    if found.suffix == ".py":
        source = found.read_text() + f"\ndel {name}\n"
    else:
        source = REPORT_SHAPE_WITHOUT_ERROR_CODES
    found.unlink()
    target = folder / (module + ".py")
    target.write_text(source)
    return root, target


def expected_message(module, name, target):
    return f"cannot import name '{name}' from 'critix_skill.corelib.{module}' ({target})"


# (deliverable that loads, module it imports from, the name left out)
LOAD_TIME_NAMES = [
    ("turn_verdict", "report_shape", "ERROR_CODES"),
    ("positioning_adapters", "position_adapter", "PositionResult"),
    ("positioning_adapters", "position_adapter", "PositionStatus"),
    ("log_lanes", "display", "AGENT_EMOJIS"),
    ("log_lanes", "log", "Log"),
]


@pytest.mark.parametrize("deliverable,module,name", LOAD_TIME_NAMES,
                         ids=[f"{d}-{n}" for d, _, n in LOAD_TIME_NAMES])
def test_a_missing_name_fails_the_load_with_import_error(tmp_path, deliverable, module, name):
    root, target = root_lacking(tmp_path, module, name)
    code = (f"try:\n    import critix_skill.corelib.{deliverable}\n"
            "except BaseException as e:\n    print(type(e).__name__, getattr(e, 'name', None), getattr(e, 'path', None))\n    print(e)\n")
    proc = run_python(code, cwd=tmp_path, pythonpath=[root])
    assert proc.stdout.splitlines() == [
        f"ImportError critix_skill.corelib.{module} {target}",
        expected_message(module, name, target),
    ], proc.stderr


# desk_review imports turn_verdict and the adapters while it loads; it takes
# PositionStatus from the calculator itself, so only PositionResult reaches
# the adapters' own import. No deliverable imports log_lanes.
THROUGH_DESK_REVIEW = [row for row in LOAD_TIME_NAMES if row[0] != "log_lanes" and row[2] != "PositionStatus"]


@pytest.mark.parametrize("deliverable,module,name", THROUGH_DESK_REVIEW,
                         ids=[f"{d}-{n}" for d, _, n in THROUGH_DESK_REVIEW])
def test_through_the_bridge_it_is_desk_reviews_import_failure(tmp_path, deliverable, module, name):
    root, target = root_lacking(tmp_path, module, name)
    proc = run_critix("prepare", "--jobs-dir", tmp_path / "jobs", cwd=tmp_path, pythonpath=[root])
    assert proc.returncode == 1
    assert proc.stdout == ""
    assert proc.stderr == ("error: could not import desk_review module: "
                           + expected_message(module, name, target) + "\n")
    assert not (tmp_path / "jobs").exists()
