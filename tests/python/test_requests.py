"""Reading request dictionaries: what is refused, with which message, and
what is accepted beyond plain dicts and lists."""

import types
import uuid
from collections.abc import Mapping

import pytest

from conftest import check_message, claim, line
from vostrel import _vostrel as v


def without(request, *keys):
    return {k: val for k, val in request.items() if k not in keys}


def nested_lists(depth):
    value = "leaf"
    for _ in range(depth):
        value = [value]
    return value


def self_referencing_list():
    value = [1]
    value.append(value)
    return value


def self_referencing_dict():
    value = {"a": 1}
    value["me"] = value
    return value


# (request, exact message or prefix ending in "…")
INGEST_REFUSALS = [
    ({}, "bad request: missing field `agent_id`"),
    (without(claim(), "derived_from"), "bad request: missing field `derived_from`"),
    (without(claim(), "subject", "derived_from"), "bad request: missing field `subject`"),
    (without(claim(), "value"), "bad request: missing field `value`"),
    (claim(criticality="critical"),
     "bad request: unknown variant `critical`, expected one of `Low`, `Medium`, `High`, `Critical`"),
    (claim(cardinality="functional"),
     "bad request: unknown variant `functional`, expected one of `Functional`, `SetValued`, `Unknown`"),
    (claim(provenance={"type": "External"}), "bad request: missing field `kind`"),
    (claim(provenance={"kind": "UserAsserted"}), "bad request: missing field `type`"),
    (claim(provenance={"type": "External", "kind": "Bogus"}),
     "bad request: unknown variant `Bogus`, expected `UserAsserted` or `ExternalFirstHand`"),
    (claim(provenance=None), "bad request: invalid type: null…"),
    (claim(valid_time={"start": "2024-01-01T00:00:00Z"}),
     "bad request: missing field `valid_time_confidence`"),
    (claim(valid_time={"start": "2024", "valid_time_confidence": 1.0}), "bad request: …"),
    (claim(valid_time={"valid_time_confidence": 1.0, "start_granularity": "Month"}),
     "bad request: unknown variant `Month`, expected one of `year`, `month`, `day`, `instant`"),
    (claim(confidence={"value_confidence": 0.5}), "bad request: missing field `valid_time_confidence`"),
    (claim(confidence={"value_confidence": True, "valid_time_confidence": 0.5}), "bad request: invalid type: boolean `true`…"),
    (claim(confidence=[0.5, 0.5]), "bad request: invalid type: sequence…"),
    (claim(confidence={"value_confidence": None, "valid_time_confidence": 0.5}),
     "bad request: invalid type: null, expected f32"),
    (claim(derived_from=["not-a-uuid"]), "bad request: …"),
    (claim(derived_from="not-a-list"), "bad request: invalid type: string \"not-a-list\"…"),
    (claim(agent_id=5), "bad request: invalid type: integer `5`, expected a string"),
    (claim(value=object()), "bad request: unsupported type object"),
    (claim(value={1: "one"}), "bad request: dict keys must have type str"),
    (claim(value=2**70), "bad request: invalid value: integer `1180591620717411303424`…"),
    (claim(value=nested_lists(129)), "bad request: …"),
    (claim(value=self_referencing_list()), "bad request: …"),
    (claim(value=self_referencing_dict()), "bad request: …"),
    ({**claim(), 7: "seven"}, "bad request: dict keys must have type str"),
    ([claim()], "bad request: invalid type: sequence…"),
    ("agent_id", "bad request: …"),
    (None, "bad request: …"),
]


@pytest.mark.parametrize("request_, expected", INGEST_REFUSALS)
def test_ingest_refusals(engine, request_, expected):
    with pytest.raises(v.ValidationError) as info:
        engine.ingest_claim(request_)
    check_message(str(info.value), expected)


def test_refused_requests_leave_nothing_behind(engine):
    for request_, _ in INGEST_REFUSALS:
        with pytest.raises(v.ValidationError):
            engine.ingest_claim(request_)
    assert engine.query_history(line()) == {"entries": []}
    assert engine.query_audit({"agent_id": "a1", "limit": 100}) == {"entries": []}


class FrozenMapping(Mapping):
    """A read-only mapping that is not a dict."""

    def __init__(self, data):
        self._data = dict(data)

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)

    def __len__(self):
        return len(self._data)


INGEST_ACCEPTED = [
    claim(note="extra keys are ignored", nested={"whatever": [object()]}),
    claim(valid_time=None),
    claim(valid_time={"valid_time_confidence": 1, "start": "2024-05-03 02:00:00+02:00"}),
    claim(provenance={"kind": "UserAsserted", "type": "External"}),
    claim(provenance={"type": "RecallReEntry", "kind": None}, derived_from=()),
    claim(confidence={"value_confidence": 1, "valid_time_confidence": 0}),
    claim(value=nested_lists(128)),
    FrozenMapping(claim(provenance=FrozenMapping({"type": "External", "kind": "UserAsserted"}))),
    types.MappingProxyType(claim()),
]


@pytest.mark.parametrize("request_", INGEST_ACCEPTED)
def test_ingest_accepts(engine, request_):
    response = engine.ingest_claim(request_)
    assert set(response) == {"claim_ref", "disposition", "contested_with"}


def test_sets_and_tuples_read_as_lists(engine):
    source = engine.ingest_claim(claim("x", predicate="origin"))["claim_ref"]
    for derived in ({source}, (source,), frozenset([source])):
        r = engine.ingest_claim(claim(("a", 1), predicate="derived", derived_from=derived))
        assert r["disposition"] == "CommittedCheap"
    history = engine.query_history(line(predicate="derived"))["entries"]
    assert [e["value"] for e in history] == [["a", 1]] * 3


def test_deeply_nested_value_round_trips_at_the_limit(engine):
    engine.ingest_claim(claim(nested_lists(128), predicate="deep"))
    (entry,) = engine.query_history(line(predicate="deep"))["entries"]
    assert entry["value"] == nested_lists(128)


@pytest.mark.parametrize(
    "method, request_, expected",
    [
        ("query_audit", {"agent_id": "a1"}, "bad request: missing field `limit`"),
        ("query_audit", {"limit": 1}, "bad request: missing field `agent_id`"),
        ("query_audit", {"agent_id": "a1", "limit": -1}, "bad request: invalid value: integer `-1`…"),
        ("query_audit", {"agent_id": "a1", "limit": 1.5}, "bad request: invalid type: floating point `1.5`…"),
        ("query_audit", {"agent_id": "a1", "limit": 1, "claim_ref": "nope"}, "bad request: …"),
        ("query_audit", {"agent_id": "a1", "limit": 1, "from_tx_time": "2024-05-03"}, "bad request: …"),
        ("query_memory", {"agent_id": "a1", "subject": "s"}, "bad request: missing field `predicate`"),
        ("query_memory", line(valid_at="2024"), "bad request: …"),
        ("query_memory", line(as_of_tx_time=5), "bad request: invalid type: integer `5`…"),
        ("query_history", {"agent_id": "a1", "predicate": "p"}, "bad request: missing field `subject`"),
        ("query_subject", {"subject": "s"}, "bad request: missing field `agent_id`"),
        ("reconcile", {"agent_id": "a1"}, "bad request: missing field `subject_lines`"),
        ("reconcile", {"agent_id": "a1", "subject_lines": [["car"]]},
         "bad request: expected sequence of length 2, got 1"),
        ("reconcile", {"agent_id": "a1", "subject_lines": [["car", "colour", "x"]]},
         "bad request: expected sequence of length 2, got 3"),
        ("reconcile", {"agent_id": "a1", "subject_lines": ["car"]}, "bad request: invalid type: string \"car\"…"),
        ("reconcile", {"agent_id": "a1", "subject_lines": [["car", 5]]}, "bad request: invalid type: integer `5`…"),
    ],
)
def test_other_request_refusals(engine, method, request_, expected):
    with pytest.raises(v.ValidationError) as info:
        getattr(engine, method)(request_)
    check_message(str(info.value), expected)


RESPONSE = {"handle_id": str(uuid.uuid4()), "verdict": "Affirm", "evidence_provenance": {"type": "External", "kind": "UserAsserted"}}


@pytest.mark.parametrize(
    "response, expected",
    [
        (without(RESPONSE, "verdict"), "bad response: missing field `verdict`"),
        (without(RESPONSE, "evidence_provenance"), "bad response: missing field `evidence_provenance`"),
        ({}, "bad response: missing field `handle_id`"),
        ({**RESPONSE, "verdict": "affirm"},
         "bad response: unknown variant `affirm`, expected one of `Affirm`, `Deny`, `Unknown`"),
        ({**RESPONSE, "handle_id": "nope"}, "bad response: …"),
        ([RESPONSE], "bad response: …"),
    ],
)
def test_adjudication_response_refusals(oracle_engine, response, expected):
    with pytest.raises(v.ValidationError) as info:
        oracle_engine.submit_adjudication(response)
    check_message(str(info.value), expected)


def test_path_must_be_str(tmp_path):
    with pytest.raises(TypeError, match="path"):
        v.open_default(tmp_path / "db.sqlite")
    with pytest.raises(TypeError, match="path"):
        v.open_with_oracle(tmp_path / "db.sqlite", object())
    assert not (tmp_path / "db.sqlite").exists()


@pytest.mark.parametrize(
    "call",
    [
        lambda e: e.ingest_claim(),
        lambda e: e.ingest_claim(claim(), claim()),
        lambda e: e.ingest_claim(req=claim()),
        lambda e: e.query_memory(line(), extra=1),
        lambda e: e.sweep_expired_adjudications(1),
        lambda e: e.list_pending_adjudications(5),
        lambda e: e.list_pending_adjudications(agent_id=b"a1"),
        lambda e: e.list_pending_adjudications(None, None),
    ],
)
def test_argument_errors_are_type_errors(oracle_engine, call):
    with pytest.raises(TypeError):
        call(oracle_engine)


def test_agent_id_type_error_names_the_argument(oracle_engine):
    with pytest.raises(TypeError, match="agent_id"):
        oracle_engine.list_pending_adjudications(5)


def test_requests_are_accepted_by_keyword(oracle_engine):
    assert oracle_engine.ingest_claim(request=claim())["disposition"] == "CommittedCheap"
    assert oracle_engine.list_pending_adjudications(agent_id=None) == []
