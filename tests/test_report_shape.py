"""Reviewer answer schemas: the documents as data (members, values, order),
their read-only sharing, the provider wrappers and what the documents accept."""

import copy
import json
import pickle

import pytest

from critix_skill.corelib import report_shape as rs

STRING = {"type": "string"}
INTEGER = {"type": "integer"}
NUMBER = {"type": "number"}


def closed(properties, required):
    return {"type": "object", "additionalProperties": False, "properties": properties, "required": required}


SEVERITY = ["high", "medium", "low", "info"]
CATEGORY = ["architecture", "security", "performance", "code-quality"]
CODES = ["max_iterations_no_verdict", "invalid_response_schema", "tool_unavailable", "model_refusal", "internal_error"]
FINDING = closed(
    {
        "file_path": STRING,
        "line_number": INTEGER,
        "severity": {"type": "string", "enum": SEVERITY},
        "issue": STRING,
        "suggestion": STRING,
        "confidence": NUMBER,
        "category": {"type": "string", "enum": CATEGORY},
        "code_replacement": {"type": "array", "items": STRING},
        "replacement_line_count": INTEGER,
    },
    ["file_path", "line_number", "severity", "issue", "suggestion", "confidence", "category"],
)
FINDINGS_BRANCH = closed(
    {"status": {"type": "string", "const": "findings"}, "findings": {"type": "array", "items": FINDING},
     "summary": STRING},
    ["status", "findings"])
CLEAN_BRANCH = closed(
    {"status": {"type": "string", "const": "clean"}, "summary": STRING, "confidence": NUMBER},
    ["status", "summary", "confidence"])
ERROR_DETAIL = closed({"code": {"type": "string", "enum": CODES}, "message": STRING, "iterations_used": INTEGER},
                      ["code", "message"])
ERROR_BRANCH = closed({"status": {"type": "string", "const": "error"}, "error": ERROR_DETAIL}, ["status", "error"])
DRIFT_VERDICTS = ["aligned", "partial", "contradicts", "unaddressed"]
INTENT_QUALITY = ["strong", "weak", "missing"]
AC_ITEM = closed({"ac_id": STRING, "verdict": {"type": "string", "enum": DRIFT_VERDICTS}, "evidence": STRING},
                 ["ac_id", "verdict", "evidence"])
DRIFT = closed(
    {
        "intent_quality": {"type": "string", "enum": INTENT_QUALITY},
        "intent_quality_coaching": STRING,
        "na": {"type": "boolean"},
        "drift_score": {"type": ["number", "null"]},
        "per_ac": {"type": "array", "items": AC_ITEM},
        "summary": STRING,
    },
    ["intent_quality", "intent_quality_coaching", "na", "drift_score", "per_ac", "summary"],
)

# In build order.
EXPECTED = {
    "_SEVERITY_VALUES": SEVERITY,
    "_CATEGORY_VALUES": CATEGORY,
    "FINDING_ITEM": FINDING,
    "FINDINGS_SCHEMA": closed({"findings": {"type": "array", "items": FINDING}}, ["findings"]),
    "ERROR_CODES": CODES,
    "_FINDINGS_BRANCH": FINDINGS_BRANCH,
    "_CLEAN_BRANCH": CLEAN_BRANCH,
    "_ERROR_DETAIL": ERROR_DETAIL,
    "_ERROR_BRANCH": ERROR_BRANCH,
    "THREE_STATE_SCHEMA": {"anyOf": [FINDINGS_BRANCH, CLEAN_BRANCH, ERROR_BRANCH]},
    "_DRIFT_VERDICT_VALUES": DRIFT_VERDICTS,
    "_INTENT_QUALITY_VALUES": INTENT_QUALITY,
    "_DRIFT_AC_ITEM": AC_ITEM,
    "DRIFT_AGGREGATE_SCHEMA": DRIFT,
}


def as_json(doc):
    # dict equality ignores member order; the serialised text does not.
    return json.dumps(doc, indent=2)


@pytest.mark.parametrize("name", list(EXPECTED))
def test_document_members_values_and_order(name):
    doc = getattr(rs, name)
    assert doc == EXPECTED[name]
    assert as_json(doc) == as_json(EXPECTED[name])


def test_constants_are_defined_in_build_order():
    defined = [k for k in vars(rs) if k in EXPECTED]
    assert defined == list(EXPECTED)


MUTATIONS = [
    ("set item", lambda d: d.__setitem__("type", "array")),
    ("add item", lambda d: d.__setitem__("minimum", 0)),
    ("del item", lambda d: d.__delitem__("type")),
    ("update", lambda d: d.update(type="array")),
    ("or-assign", lambda d: d.__ior__({"x": 1})),
    ("setdefault", lambda d: d.setdefault("x", 1)),
    ("pop", lambda d: d.pop("type")),
    ("popitem", lambda d: d.popitem()),
    ("clear", lambda d: d.clear()),
    ("re-init", lambda d: d.__init__(x=1)),
    ("append to list", lambda d: d["required"].append("issue")),
    ("extend list", lambda d: d["required"].extend(["x"])),
    ("add-assign list", lambda d: d["required"].__iadd__(["x"])),
    ("set list slice", lambda d: d["required"].__setitem__(slice(None), [])),
    ("del list item", lambda d: d["required"].__delitem__(0)),
    ("insert into list", lambda d: d["required"].insert(0, "x")),
    ("remove from list", lambda d: d["required"].remove("file_path")),
    ("sort list", lambda d: d["required"].sort()),
    ("reverse list", lambda d: d["required"].reverse()),
    ("nested enum", lambda d: d["properties"]["severity"]["enum"].append("critical")),
]


@pytest.mark.parametrize("what,mutate", MUTATIONS, ids=[m[0] for m in MUTATIONS])
def test_documents_refuse_change(what, mutate):
    before = as_json(rs.FINDING_ITEM)
    with pytest.raises(TypeError, match="read-only"):
        mutate(rs.FINDING_ITEM)
    assert as_json(rs.FINDING_ITEM) == before
    assert rs._SEVERITY_VALUES == SEVERITY


@pytest.mark.parametrize("copier", [copy.deepcopy, lambda d: pickle.loads(pickle.dumps(d))],
                         ids=["deepcopy", "pickle"])
def test_deep_copies_are_plain_and_changeable(copier):
    doc = copier(rs.THREE_STATE_SCHEMA)
    assert doc == EXPECTED["THREE_STATE_SCHEMA"]
    doc["anyOf"][2]["properties"]["error"]["required"].append("iterations_used")
    doc["anyOf"].append({})
    assert rs.THREE_STATE_SCHEMA == EXPECTED["THREE_STATE_SCHEMA"]


def test_shallow_copy_is_a_plain_outer_dict():
    doc = copy.copy(rs.FINDING_ITEM)
    doc["type"] = "array"
    assert rs.FINDING_ITEM["type"] == "object"


def test_findings_wrappers_share_the_one_findings_document():
    a = rs.output_config_for_findings()
    b = rs.output_config_for_findings()
    assert as_json(a) == as_json({"format": {"type": "json_schema", "schema": EXPECTED["FINDINGS_SCHEMA"]}})
    assert a["format"]["schema"] is rs.FINDINGS_SCHEMA and b["format"]["schema"] is rs.FINDINGS_SCHEMA
    a["cache_control"] = {"type": "ephemeral"}
    a["format"]["strict"] = True
    assert b == {"format": {"type": "json_schema", "schema": rs.FINDINGS_SCHEMA}}
    assert rs.output_config_for_findings() == b

    o = rs.openai_response_format_for_findings()
    assert as_json(o) == as_json({"type": "json_schema", "json_schema": {
        "name": "findings_response", "strict": True, "schema": EXPECTED["FINDINGS_SCHEMA"]}})
    assert o["json_schema"]["schema"] is rs.FINDINGS_SCHEMA
    o["json_schema"]["name"] = "changed"
    assert rs.openai_response_format_for_findings()["json_schema"]["name"] == "findings_response"


@pytest.mark.parametrize("wrapper,schema_at,outer", [
    (rs.output_config_for_three_state, ("format", "schema"),
     lambda s: {"format": {"type": "json_schema", "schema": s}}),
    (rs.openai_response_format_for_three_state, ("json_schema", "schema"),
     lambda s: {"type": "json_schema", "json_schema": {"name": "three_state_response", "strict": True, "schema": s}}),
])
def test_three_state_wrappers_hand_out_a_copy_of_the_callers_own(wrapper, schema_at, outer):
    got = wrapper()
    assert as_json(got) == as_json(outer(EXPECTED["THREE_STATE_SCHEMA"]))
    schema = got[schema_at[0]][schema_at[1]]
    assert schema is not rs.THREE_STATE_SCHEMA
    schema["anyOf"][0]["properties"]["findings"]["items"]["required"].append("snippet")
    schema["anyOf"][1]["properties"]["confidence"]["minimum"] = 0
    assert rs.THREE_STATE_SCHEMA == EXPECTED["THREE_STATE_SCHEMA"]
    assert rs.FINDING_ITEM == FINDING
    assert wrapper() == outer(EXPECTED["THREE_STATE_SCHEMA"])


def test_wrappers_read_the_module_constants_when_called(monkeypatch):
    monkeypatch.setattr(rs, "FINDINGS_SCHEMA", {"stand": "in"})
    monkeypatch.setattr(rs, "THREE_STATE_SCHEMA", {"anyOf": []})
    assert rs.output_config_for_findings()["format"]["schema"] == {"stand": "in"}
    assert rs.openai_response_format_for_three_state()["json_schema"]["schema"] == {"anyOf": []}


# A matcher for exactly the keywords these documents use.
def matches(schema, doc):
    if "anyOf" in schema:
        return any(matches(s, doc) for s in schema["anyOf"])
    types = schema.get("type")
    if types is not None:
        types = types if isinstance(types, list) else [types]
        if not any(_is_type(t, doc) for t in types):
            return False
    if "const" in schema and doc != schema["const"]:
        return False
    if "enum" in schema and doc not in schema["enum"]:
        return False
    if isinstance(doc, dict) and "properties" in schema:
        props = schema["properties"]
        if schema.get("additionalProperties") is False and set(doc) - set(props):
            return False
        if any(k not in doc for k in schema.get("required", [])):
            return False
        if not all(matches(props[k], v) for k, v in doc.items() if k in props):
            return False
    if isinstance(doc, list) and "items" in schema:
        return all(matches(schema["items"], x) for x in doc)
    return True


def _is_type(t, v):
    return {
        "string": isinstance(v, str),
        "integer": isinstance(v, int) and not isinstance(v, bool),
        "number": isinstance(v, (int, float)) and not isinstance(v, bool),
        "boolean": isinstance(v, bool),
        "array": isinstance(v, list),
        "object": isinstance(v, dict),
        "null": v is None,
    }[t]


ITEM = {"file_path": "a.py", "line_number": 3, "severity": "high", "issue": "i", "suggestion": "s",
        "confidence": 0.8, "category": "security"}
AC = {"ac_id": "AC1", "verdict": "aligned", "evidence": "e"}
AGG = {"intent_quality": "strong", "intent_quality_coaching": "", "na": False, "drift_score": 0.5,
       "per_ac": [AC], "summary": "s"}
ERR = {"code": "tool_unavailable", "message": "m"}

MATCH_CASES = [
    ("THREE_STATE_SCHEMA", {"status": "findings", "findings": []}, True),
    ("THREE_STATE_SCHEMA", {"status": "findings", "findings": [ITEM], "summary": "one"}, True),
    ("THREE_STATE_SCHEMA", {"status": "findings", "findings": [], "error": ERR}, False),
    ("THREE_STATE_SCHEMA", {"status": "findings", "findings": [dict(ITEM, severity="critical")]}, False),
    ("THREE_STATE_SCHEMA", {"status": "clean", "summary": "ok"}, False),
    ("THREE_STATE_SCHEMA", {"status": "clean", "summary": "ok", "confidence": 0.9, "findings": []}, False),
    ("THREE_STATE_SCHEMA", {"status": "clean", "summary": "ok", "confidence": 1}, True),
    ("THREE_STATE_SCHEMA", {"status": "error", "error": dict(ERR, code="timeout")}, False),
    ("THREE_STATE_SCHEMA", {"status": "error", "error": ERR}, True),
    ("THREE_STATE_SCHEMA", {"status": "error", "error": dict(ERR, iterations_used=4)}, True),
    ("THREE_STATE_SCHEMA", [ITEM], False),
    ("FINDINGS_SCHEMA", [ITEM], False),
    ("FINDINGS_SCHEMA", {"findings": [ITEM]}, True),
    ("FINDING_ITEM", ITEM, True),
    ("FINDING_ITEM", dict(ITEM, code_replacement=["x = 1"], replacement_line_count=1), True),
    ("FINDING_ITEM", dict(ITEM, snippet="x"), False),
    ("FINDING_ITEM", dict(ITEM, severity="critical"), False),
    ("FINDING_ITEM", {k: v for k, v in ITEM.items() if k != "category"}, False),
    ("DRIFT_AGGREGATE_SCHEMA", AGG, True),
    ("DRIFT_AGGREGATE_SCHEMA", dict(AGG, drift_score=None), True),
    ("DRIFT_AGGREGATE_SCHEMA", dict(AGG, per_ac=[{"ac_id": "AC1", "verdict": "aligned"}]), False),
] + [("DRIFT_AGGREGATE_SCHEMA", {k: v for k, v in AGG.items() if k != gone}, False) for gone in AGG]


@pytest.mark.parametrize("name,doc,expected", MATCH_CASES)
def test_what_the_documents_accept(name, doc, expected):
    assert matches(getattr(rs, name), doc) is expected
