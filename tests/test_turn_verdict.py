"""The turn-verdict classifier: every way a reviewer's final text ends in
findings, clean or error, the exact error codes and messages, and the
TurnVerdict record."""

import json
import math

import pytest

from conftest import package_root_without
from critix_skill.corelib import turn_verdict as tv

NO_STATUS = "response was empty, not JSON, or missing the 'status' discriminator"
NO_VERDICT = "tool loop ran out of iterations before the model emitted a structured verdict"
UNKNOWN = " is not one of ['clean', 'error', 'findings']"
NO_FINDINGS = "response carries status=findings but no findings array — the schema requires both"
BOTH = "response carries both status=findings and an error block; the three-state contract is exclusive"
NO_SUMMARY = ("status=clean response missing required 'summary' field; a bare clean is indistinguishable "
              "from a silent bail-out")
NO_CONFIDENCE = "status=clean response missing required numeric 'confidence' field"
OTHER_FIELDS = "status=clean response carries other branch fields"
NO_ERROR_OBJECT = "status=error response missing required 'error' object"
BAD_CODE = "error.code must be a string from the closed set"

CLEAN = '{"status": "clean", "summary": "looks fine", "confidence": 0.9}'
FINDINGS = '{"status": "findings", "findings": [{"file_path": "a.py"}], "summary": "one"}'
ABSENT = object()


def classify(raw_text, *, stop_reason="end_turn", iterations_used=1, max_iterations=1, hit_iteration_cap=False):
    return tv.classify_turn_verdict(raw_text=raw_text, stop_reason=stop_reason, iterations_used=iterations_used,
                                    max_iterations=max_iterations, hit_iteration_cap=hit_iteration_cap)


def error(code, message, iterations=ABSENT):
    detail = {"code": code, "message": message}
    if iterations is not ABSENT:
        detail["iterations_used"] = iterations
    return {"status": "error", "error": detail}


def envelope(**members):
    return json.dumps(members)


def assert_payload(verdict, expected):
    assert verdict.state == "error"
    # The payload's member order is part of what goes into job files.
    assert json.dumps(verdict.payload) == json.dumps(expected)


ERROR_CASES = [
    # Nothing readable: the classifier's own errors carry the call's count.
    ("empty", "", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("whitespace", " \n\t\u2003", {"iterations_used": 4}, error("invalid_response_schema", NO_STATUS, 4)),
    ("no count", "", {"iterations_used": None}, error("invalid_response_schema", NO_STATUS)),
    ("cap hit", "", {"hit_iteration_cap": True, "iterations_used": 8},
     error("max_iterations_no_verdict", NO_VERDICT, 8)),
    ("cap hit, prose", "I ran out of time.", {"hit_iteration_cap": 1, "iterations_used": 8},
     error("max_iterations_no_verdict", NO_VERDICT, 8)),
    ("refusal beats a valid envelope", CLEAN, {"stop_reason": "refusal", "iterations_used": 2},
     error("model_refusal", "model returned stop_reason=refusal", 2)),
    ("prose", "Everything looks fine to me.", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("fence on one line", "```" + CLEAN + "```", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("prose before fence", "Here it is:\n```json\n" + CLEAN + "\n```", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("prose after fence", "```json\n" + CLEAN + "\n```\nHope this helps.", {},
     error("invalid_response_schema", NO_STATUS, 1)),
    ("closing fence on last json line", '```json\n{"status": "clean",\n"summary": "s", "confidence": 1}```', {},
     error("invalid_response_schema", NO_STATUS, 1)),
    ("trailing text", CLEAN + " done", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("byte order mark", "\ufeff" + CLEAN, {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("array of findings", '[{"file_path": "a.py", "line_number": 1}]', {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("string root", '"clean"', {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("number root", "3", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("null root", "null", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("NaN root", "NaN", {}, error("invalid_response_schema", NO_STATUS, 1)),
    ("capital Status", '{"Status": "clean", "summary": "s", "confidence": 1}', {},
     error("invalid_response_schema", NO_STATUS, 1)),
    ("older findings object", '{"findings": []}', {}, error("invalid_response_schema", NO_STATUS, 1)),
    # Unrecognised statuses, shown by their repr.
    ("pending", envelope(status="pending"), {}, error("invalid_response_schema", "response.status='pending'" + UNKNOWN, 1)),
    ("capital F", envelope(status="Findings", findings=[]), {},
     error("invalid_response_schema", "response.status='Findings'" + UNKNOWN, 1)),
    ("quote in status", envelope(status="it's"), {}, error("invalid_response_schema", "response.status=\"it's\"" + UNKNOWN, 1)),
    ("number", envelope(status=1), {}, error("invalid_response_schema", "response.status=1" + UNKNOWN, 1)),
    ("true", envelope(status=True), {}, error("invalid_response_schema", "response.status=True" + UNKNOWN, 1)),
    ("null", envelope(status=None), {}, error("invalid_response_schema", "response.status=None" + UNKNOWN, 1)),
    ("array", envelope(status=["findings"]), {},
     error("invalid_response_schema", "response.status=['findings']" + UNKNOWN, 1)),
    ("object", envelope(status={"findings": 1}), {},
     error("invalid_response_schema", "response.status={'findings': 1}" + UNKNOWN, 1)),
    ("lone surrogate", '{"status": "\\ud800"}', {}, error("invalid_response_schema", "response.status='\\ud800'" + UNKNOWN, 1)),
    # Branch checks report no count.
    ("findings null", envelope(status="findings", findings=None), {}, error("invalid_response_schema", NO_FINDINGS)),
    ("findings missing", envelope(status="findings"), {}, error("invalid_response_schema", NO_FINDINGS)),
    ("findings object", envelope(status="findings", findings={}), {}, error("invalid_response_schema", NO_FINDINGS)),
    ("findings and error null", envelope(status="findings", findings=[], error=None), {},
     error("invalid_response_schema", BOTH)),
    ("clean blank summary", envelope(status="clean", summary=" \u00a0\u2003", confidence=1), {},
     error("invalid_response_schema", NO_SUMMARY)),
    ("clean bare", envelope(status="clean"), {}, error("invalid_response_schema", NO_SUMMARY)),
    ("clean summary not text", envelope(status="clean", summary=5, confidence=1), {},
     error("invalid_response_schema", NO_SUMMARY)),
    ("clean confidence true", envelope(status="clean", summary="s", confidence=True), {},
     error("invalid_response_schema", NO_CONFIDENCE)),
    ("clean confidence text", envelope(status="clean", summary="s", confidence="0.9"), {},
     error("invalid_response_schema", NO_CONFIDENCE)),
    ("clean confidence null", envelope(status="clean", summary="s", confidence=None), {},
     error("invalid_response_schema", NO_CONFIDENCE)),
    ("clean with findings", envelope(status="clean", summary="s", confidence=1, findings=[]), {},
     error("invalid_response_schema", OTHER_FIELDS)),
    ("clean with error null", envelope(status="clean", summary="s", confidence=1, error=None), {},
     error("invalid_response_schema", OTHER_FIELDS)),
    ("error as text", envelope(status="error", error="boom"), {}, error("invalid_response_schema", NO_ERROR_OBJECT)),
    ("error missing", envelope(status="error"), {}, error("invalid_response_schema", NO_ERROR_OBJECT)),
    ("error code number", envelope(status="error", error={"code": 42, "message": "m"}), {},
     error("invalid_response_schema", BAD_CODE)),
    ("error code missing", envelope(status="error", error={"message": "m"}), {},
     error("invalid_response_schema", BAD_CODE)),
]


@pytest.mark.parametrize("text,kwargs,expected", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_error_verdicts(text, kwargs, expected):
    assert_payload(classify(text, **kwargs), expected)


def agent_error(**detail):
    return envelope(status="error", error=detail)


AGENT_ERROR_CASES = [
    ("known code", agent_error(code="tool_unavailable", message="grep failed"), error("tool_unavailable", "grep failed")),
    ("no message", agent_error(code="tool_unavailable"), error("tool_unavailable", "")),
    ("message false", agent_error(code="tool_unavailable", message=False), error("tool_unavailable", "")),
    ("message zero", agent_error(code="tool_unavailable", message=0), error("tool_unavailable", "")),
    ("message empty list", agent_error(code="tool_unavailable", message=[]), error("tool_unavailable", "")),
    ("message number", agent_error(code="tool_unavailable", message=5), error("tool_unavailable", "5")),
    ("message object", agent_error(code="tool_unavailable", message={"a": 1}), error("tool_unavailable", "{'a': 1}")),
    ("unknown code", agent_error(code="timeout", message="took too long"),
     error("internal_error", "took too long (original code: 'timeout')")),
    ("empty code", agent_error(code="", message="m"), error("internal_error", "m (original code: '')")),
    ("count", agent_error(code="model_refusal", message="m", iterations_used=3), error("model_refusal", "m", 3)),
    ("float count", agent_error(code="model_refusal", message="m", iterations_used=3.0), error("model_refusal", "m")),
    ("text count", agent_error(code="model_refusal", message="m", iterations_used="3"), error("model_refusal", "m")),
    ("null count", agent_error(code="model_refusal", message="m", iterations_used=None), error("model_refusal", "m")),
    ("bool count", agent_error(code="model_refusal", message="m", iterations_used=True), error("model_refusal", "m", True)),
    ("other members dropped",
     envelope(status="error", findings=[{"x": 1}], summary="s", error={"code": "internal_error", "message": "m",
                                                                       "detail": "d"}),
     error("internal_error", "m")),
]


@pytest.mark.parametrize("text,expected", [c[1:] for c in AGENT_ERROR_CASES], ids=[c[0] for c in AGENT_ERROR_CASES])
def test_errors_reported_by_the_agent(text, expected):
    # The call's own count (7) never reaches an agent's error.
    verdict = classify(text, iterations_used=7)
    assert_payload(verdict, expected)
    if expected["error"].get("iterations_used") is True:
        assert verdict.payload["error"]["iterations_used"] is True


ACCEPTED_CASES = [
    ("findings", FINDINGS, {}),
    ("empty findings", envelope(status="findings", findings=[]), {}),
    ("findings items unexamined", envelope(status="findings", findings=[1, None, "x"]), {}),
    ("clean", CLEAN, {}),
    ("clean zero", envelope(status="clean", summary="s", confidence=0), {}),
    ("clean negative", envelope(status="clean", summary="s", confidence=-3), {}),
    ("clean over range", envelope(status="clean", summary="s", confidence=250), {}),
    ("clean big integer", envelope(status="clean", summary="s", confidence=10 ** 40), {}),
    ("clean extra member kept", envelope(status="clean", summary="s", confidence=1, note="n"), {}),
    ("surrogate summary", '{"status": "clean", "summary": "\\udfff", "confidence": 1}', {}),
    ("fenced with tag", "```json\n" + CLEAN + "\n```", {}),
    ("fenced with CRLF", "  ```json\r\n" + CLEAN + "\r\n```\r\n", {}),
    ("opening fence only", "```\n" + FINDINGS, {}),
    ("closing fence only", CLEAN + "\n```", {}),
    ("repeated key keeps the last", '{"status": "error", "status": "clean", "summary": "s", "confidence": 1}', {}),
    ("cap flag ignored", CLEAN, {"hit_iteration_cap": True}),
    ("Refusal is not refusal", CLEAN, {"stop_reason": "Refusal"}),
    ("no stop reason", FINDINGS, {"stop_reason": None}),
]


@pytest.mark.parametrize("text,kwargs", [c[1:] for c in ACCEPTED_CASES], ids=[c[0] for c in ACCEPTED_CASES])
def test_accepted_envelopes_carry_the_parsed_object(text, kwargs):
    verdict = classify(text, **kwargs)
    expected = json.loads(text[text.index("{"):text.rindex("}") + 1])
    assert verdict.state == expected["status"]
    assert verdict.payload == expected
    assert list(verdict.payload) == list(expected)


@pytest.mark.parametrize("value", ["NaN", "Infinity", "-Infinity"])
def test_clean_accepts_non_finite_confidence(value):
    verdict = classify('{"status": "clean", "summary": "s", "confidence": %s}' % value)
    assert verdict.state == "clean" and not math.isfinite(verdict.payload["confidence"])


def test_findings_payload_is_the_parsed_dict_itself(monkeypatch):
    parsed = {"status": "findings", "findings": []}
    monkeypatch.setattr(tv, "_try_parse_json", lambda text: parsed)
    assert classify("anything").payload is parsed


@pytest.mark.parametrize("max_iterations", [None, -1, 0, "ten", 10 ** 9])
def test_max_iterations_plays_no_part(max_iterations):
    for text in ("", CLEAN, envelope(status="pending")):
        assert classify(text, max_iterations=max_iterations) == classify(text)


HOSTILE = [
    ("lone surrogates", "\ud800\udfff{"),
    ("surrogate in fence", "```\ud83d\n{}\n```"),
    ("deep array", "[" * 100_000 + "]" * 100_000),
    ("deep object", '{"a":' * 100_000 + "1" + "}" * 100_000),
    ("deep status", '{"status": ' + "[" * 5000 + "]" * 5000 + "}"),
    ("huge integer", "1" * 5000),
    ("huge confidence", '{"status": "clean", "summary": "s", "confidence": ' + "9" * 5000 + "}"),
    ("NUL and controls", '{"status": "clean\x00", "summary": "\x1b"}'),
    ("lone quote", '"'),
]


@pytest.mark.parametrize("text", [c[1] for c in HOSTILE], ids=[c[0] for c in HOSTILE])
def test_hostile_text_becomes_an_error_verdict(text):
    verdict = classify(text)
    assert verdict.state == "error"
    assert verdict.payload["error"]["code"] == "invalid_response_schema"


def test_status_nested_just_within_the_reader_limit_is_reported():
    # The deepest status the JSON reader still accepts must also be shown.
    depth = 2000
    while depth:
        text = '{"status": ' + "[" * depth + "]" * depth + "}"
        if tv._try_parse_json(text) is not None:
            break
        depth -= 10
    message = classify(text).payload["error"]["message"]
    assert message.startswith("response.status=[[") and message.endswith(UNKNOWN)


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def test_values_too_deep_to_show_are_named_not_raised(monkeypatch):
    deep = nested(200_000)
    monkeypatch.setattr(tv, "_try_parse_json", lambda text: {"status": deep})
    assert classify("x").payload["error"]["message"] == "response.status=<list nested too deeply to show>" + UNKNOWN
    verdict = tv._handle_error({"status": "error", "error": {"code": "internal_error", "message": deep}})
    assert verdict.payload["error"]["message"] == "<list nested too deeply to show>"


@pytest.mark.parametrize("text,expected", [
    ("```json\n{}\n```", "{}"),
    ("\u2003```\na\n  b\n```\n", "a\n  b"),
    ("```", ""),
    ("```\n```", ""),
    ("````python\nx\n`````", "x"),
    ("x\n```\ny", "x\n```\ny"),
    ("a\r\n```", "a"),
])
def test_fence_strip(text, expected):
    assert tv._strip_markdown_fence(text) == expected


@pytest.mark.parametrize("text,expected", [
    ("", None), ("[]", None), ('"s"', None), ("true", None), ("{", None), ("{} {}", None),
    ('{"a": 1}', {"a": 1}), (' {"a": [1]}\n', {"a": [1]}),
])
def test_parse(text, expected):
    assert tv._try_parse_json(text) == expected


def test_classifier_parameters_are_keyword_only_and_required():
    with pytest.raises(TypeError):
        tv.classify_turn_verdict("", "end_turn", 1, 1, False)
    with pytest.raises(TypeError):
        tv.classify_turn_verdict(raw_text="", stop_reason="end_turn", iterations_used=1, max_iterations=1)


def test_registry_is_the_one_list_of_statuses(monkeypatch):
    assert list(tv._BRANCH_HANDLERS.items()) == [
        ("findings", tv._handle_findings), ("clean", tv._handle_clean), ("error", tv._handle_error)]
    monkeypatch.setitem(tv._BRANCH_HANDLERS, "deferred", lambda parsed: tv.TurnVerdict("deferred", parsed))
    assert classify(envelope(status="deferred")) == tv.TurnVerdict("deferred", {"status": "deferred"})
    assert classify(envelope(status="zz")).payload["error"]["message"] == \
        "response.status='zz' is not one of ['clean', 'deferred', 'error', 'findings']"


def test_branch_checks_build_through_the_record_type(monkeypatch):
    seen = []

    class Spy(tv.TurnVerdict):
        @classmethod
        def clean(cls, payload):
            seen.append(payload)
            return super().clean(payload)

    monkeypatch.setattr(tv, "TurnVerdict", Spy)
    verdict = classify(CLEAN)
    assert type(verdict) is Spy and seen == [json.loads(CLEAN)]


# --- the record ---------------------------------------------------------------

def test_record_fields_and_construction():
    payload = {"status": "clean"}
    by_position = tv.TurnVerdict("clean", payload)
    by_keyword = tv.TurnVerdict(payload=payload, state="clean")
    assert by_position == by_keyword
    assert by_position.payload is payload
    assert tv.TurnVerdict.__bases__ == (object,)
    assert tv.TurnVerdict(1, None).state == 1  # no validation
    with pytest.raises(TypeError):
        tv.TurnVerdict("clean")


@pytest.mark.parametrize("change", [
    lambda v: setattr(v, "state", "error"),
    lambda v: setattr(v, "payload", {}),
    lambda v: setattr(v, "extra", 1),
    lambda v: delattr(v, "state"),
    lambda v: delattr(v, "payload"),
], ids=["set state", "set payload", "new attribute", "del state", "del payload"])
def test_record_refuses_assignment_and_deletion(change):
    verdict = tv.TurnVerdict("clean", {"a": 1})
    with pytest.raises(AttributeError):
        change(verdict)
    assert verdict.state == "clean" and verdict.payload == {"a": 1}


def test_record_is_shallowly_immutable():
    verdict = tv.TurnVerdict("findings", {"findings": []})
    verdict.payload["findings"].append(1)
    assert verdict.payload == {"findings": [1]}


def test_record_equality_and_hash():
    a = tv.TurnVerdict("clean", {"summary": "s"})
    assert a == tv.TurnVerdict("clean", {"summary": "s"})
    assert a != tv.TurnVerdict("clean", {"summary": "t"})
    assert a != tv.TurnVerdict("error", {"summary": "s"})
    assert a != ("clean", {"summary": "s"})

    class Other(tv.TurnVerdict):
        pass

    assert a != Other("clean", {"summary": "s"})
    with pytest.raises(TypeError):
        {a}
    with pytest.raises(TypeError):
        {classify(CLEAN): 1}
    assert hash(tv.TurnVerdict("x", (1,))) == hash(("x", (1,)))


def test_findings_and_clean_constructors_keep_the_payload():
    payload = {"anything": 1}
    assert tv.TurnVerdict.findings(payload).state == "findings"
    assert tv.TurnVerdict.findings(payload).payload is payload
    assert tv.TurnVerdict.clean(payload=payload).state == "clean"
    assert tv.TurnVerdict.clean(payload).payload is payload


def test_error_constructor():
    assert_payload(tv.TurnVerdict.error("timeout", "took too long"),
                   error("internal_error", "took too long (original code: 'timeout')"))
    assert_payload(tv.TurnVerdict.error(code="tool_unavailable", message="m", iterations_used=0),
                   error("tool_unavailable", "m", 0))
    with pytest.raises(TypeError):
        tv.TurnVerdict.error("tool_unavailable", "m", 3)


def test_error_codes_come_from_report_shape_and_are_read_when_called(monkeypatch):
    from critix_skill.corelib import report_shape

    assert tv.ERROR_CODES is report_shape.ERROR_CODES
    monkeypatch.setattr(tv, "ERROR_CODES", [*report_shape.ERROR_CODES, "timeout"])
    assert_payload(tv.TurnVerdict.error("timeout", "m"), error("timeout", "m"))


def test_load_fails_without_report_shape(tmp_path, python_child):
    copy_root = package_root_without(tmp_path / "root", "report_shape")
    code = ("try:\n    import critix_skill.corelib.turn_verdict\n"
            "except BaseException as e:\n    print(type(e).__name__, e.name)\n")
    result = python_child(code, cwd=tmp_path, pythonpath=[copy_root])
    assert result.stdout == "ModuleNotFoundError critix_skill.corelib.report_shape\n", result.stderr
