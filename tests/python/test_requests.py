"""Reading request dictionaries: what is refused, with which message, and
what is accepted beyond plain dicts and lists."""

import types
import uuid
from collections.abc import Mapping

import pytest

from conftest import check_message, claim, line
from vostrel import _vostrel as v


NAN = float("nan")
INF = float("inf")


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
    (claim(value=NAN), "bad request: value holds a non-finite number"),
    (claim(value=[1, {"deep": (INF,)}]), "bad request: value holds a non-finite number"),
    (claim(value={"a": -INF}), "bad request: value holds a non-finite number"),
    (claim(confidence={"value_confidence": NAN, "valid_time_confidence": 0.5}),
     "bad request: confidence.value_confidence: NaN is not a confidence"),
    (claim(confidence={"value_confidence": 0.5, "valid_time_confidence": NAN}),
     "bad request: confidence.valid_time_confidence: NaN is not a confidence"),
    (claim(valid_time={"valid_time_confidence": NAN}),
     "bad request: valid_time.valid_time_confidence: NaN is not a confidence"),
    (claim(valid_time={"start": "0000-01-01T00:00:00+01:00", "valid_time_confidence": 1}),
     "bad request: valid_time.start: instant outside the years 0000-9999"),
    (claim(valid_time={"end": "9999-12-31T23:00:00-05:00", "valid_time_confidence": 1}),
     "bad request: valid_time.end: instant outside the years 0000-9999"),
    (claim(agent_id="\ud800"), "bad request: invalid value: UnicodeEncodeError: …surrogates not allowed, "
     "expected a string encodable as UTF-8"),
    (claim(value={"\udc80": 1}), "bad request: invalid value: UnicodeEncodeError: …"),
    (claim(value=["ok", "\udc80"]), "bad request: invalid value: UnicodeEncodeError: …"),
    ({**claim(), "\ud800": 1}, "bad request: invalid value: UnicodeEncodeError: …"),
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
    claim(confidence={"value_confidence": INF, "valid_time_confidence": -INF}),
    claim(valid_time={"valid_time_confidence": INF}),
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


# Instants that an offset carries outside the years 0000-9999 have no text
# form; each field names itself. The edges themselves are fine.
BEFORE_YEAR_0 = "0000-01-01T00:59:59+01:00"
AFTER_YEAR_9999 = "9999-12-31T23:00:00-05:00"
OUTSIDE = "bad request: {}: instant outside the years 0000-9999"


@pytest.mark.parametrize("method, field, make", [
    ("query_memory", "valid_at", lambda t: line(valid_at=t)),
    ("query_memory", "as_of_tx_time", lambda t: line(as_of_tx_time=t)),
    ("query_subject", "valid_at", lambda t: {"agent_id": "a1", "subject": "car", "valid_at": t}),
    ("query_subject", "as_of_tx_time", lambda t: {"agent_id": "a1", "subject": "car", "as_of_tx_time": t}),
    ("query_audit", "from_tx_time", lambda t: {"agent_id": "a1", "limit": 5, "from_tx_time": t}),
    ("ingest_claim", "valid_time.start", lambda t: claim(valid_time={"start": t, "valid_time_confidence": 1})),
    ("ingest_claim", "valid_time.end", lambda t: claim(valid_time={"end": t, "valid_time_confidence": 1})),
])
def test_instants_outside_the_years_0000_9999_are_refused(engine, method, field, make):
    for text in (BEFORE_YEAR_0, AFTER_YEAR_9999):
        with pytest.raises(v.ValidationError) as info:
            getattr(engine, method)(make(text))
        assert str(info.value) == OUTSIDE.format(field)
    for text in ("0000-01-01T01:00:00+01:00", "9999-12-31T18:59:59.999999999-05:00"):
        getattr(engine, method)(make(text))


def test_the_edge_instants_are_stored_and_read_back(engine):
    window = {"start": "0000-01-01T01:00:00+01:00", "end": "9999-12-31T23:59:59.999999999Z",
              "valid_time_confidence": 1}
    engine.ingest_claim(claim(valid_time=window))
    primary = engine.query_memory(line(valid_at="0000-01-01T00:00:00Z"))["belief"]["primary"]
    assert (primary["valid_time"]["start"], primary["valid_time"]["end"]) == (
        "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z")
    assert (primary["valid_from_display"], primary["valid_until_display"]) == ("0000-01-01", "9999-12-31")


def leading(key, value, request):
    """`request` with `key` set to `value` and moved to the front."""
    return {key: value, **without(request, key)}


# Like every reading failure, the first one in the mapping's order is the
# one reported.
@pytest.mark.parametrize("method, request_, expected", [
    ("query_memory", line(valid_at=AFTER_YEAR_9999, as_of_tx_time=BEFORE_YEAR_0), OUTSIDE.format("valid_at")),
    ("query_memory", line(as_of_tx_time=BEFORE_YEAR_0, valid_at=AFTER_YEAR_9999), OUTSIDE.format("as_of_tx_time")),
    ("ingest_claim", leading("confidence", {"value_confidence": NAN, "valid_time_confidence": 1}, claim(value=NAN)),
     "bad request: confidence.value_confidence: NaN is not a confidence"),
    ("ingest_claim", leading("value", [NAN], claim(confidence={"value_confidence": NAN})),
     "bad request: value holds a non-finite number"),
    ("ingest_claim", leading("valid_time", {"end": AFTER_YEAR_9999, "start": BEFORE_YEAR_0, "valid_time_confidence": 1},
                             claim(criticality="bogus")), OUTSIDE.format("valid_time.end")),
    ("ingest_claim", leading("criticality", "bogus", claim(valid_time={"start": BEFORE_YEAR_0})),
     "bad request: unknown variant `bogus`, expected one of `Low`, `Medium`, `High`, `Critical`"),
])
def test_the_first_failure_in_reading_order_wins(engine, method, request_, expected):
    with pytest.raises(v.ValidationError) as info:
        getattr(engine, method)(request_)
    assert str(info.value) == expected


class Raising(Mapping):
    """A request mapping whose `where` ("keys", "getitem") raises `exc`."""

    def __init__(self, exc, where, data=None):
        self.exc, self.where, self.data = exc, where, data or claim()

    def __getitem__(self, key):
        if self.where == "getitem":
            raise self.exc
        return self.data[key]

    def __iter__(self):
        if self.where == "keys":
            raise self.exc
        return iter(self.data)

    def __len__(self):
        return len(self.data)


class RaisingSet(frozenset):
    def __iter__(self):
        raise KeyboardInterrupt


INTERRUPTS = [KeyboardInterrupt(), SystemExit(4), MemoryError()]


@pytest.mark.parametrize("exc", INTERRUPTS, ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("request_", [
    lambda exc: Raising(exc, "keys"),
    lambda exc: Raising(exc, "getitem"),
    lambda exc: claim(value={"nested": Raising(exc, "getitem", {"a": 1})}),
    lambda exc: claim(provenance=Raising(exc, "keys", {"type": "RecallReEntry"})),
], ids=["keys", "getitem", "nested-value", "nested-record"])
def test_interrupts_while_reading_a_request_propagate_unchanged(engine, exc, request_):
    with pytest.raises(type(exc)) as info:
        engine.ingest_claim(request_(exc))
    assert info.value is exc
    # Nothing was stored, and the engine carries on.
    assert engine.query_audit({"agent_id": "a1", "limit": 5}) == {"entries": []}
    assert engine.ingest_claim(claim())["disposition"] == "CommittedCheap"


def test_an_interrupt_inside_a_set_propagates(engine):
    with pytest.raises(KeyboardInterrupt):
        engine.ingest_claim(claim(derived_from=RaisingSet()))


@pytest.mark.parametrize("method, request_, expected", [
    ("query_memory", Raising(KeyboardInterrupt(), "getitem", line()), KeyboardInterrupt),
    ("reconcile", {"agent_id": "a1", "subject_lines": RaisingSet()}, KeyboardInterrupt),
    ("submit_adjudication", Raising(MemoryError(), "keys", {}), MemoryError),
])
def test_every_request_reader_lets_interrupts_through(oracle_engine, method, request_, expected):
    with pytest.raises(expected):
        getattr(oracle_engine, method)(request_)


def test_other_exceptions_while_reading_are_bad_requests(engine):
    with pytest.raises(v.ValidationError) as info:
        engine.ingest_claim(Raising(ValueError("boom"), "getitem"))
    assert str(info.value) == "bad request: ValueError: boom"


def test_pending_agent_with_a_lone_surrogate_is_a_bad_request(oracle_engine):
    with pytest.raises(v.ValidationError) as info:
        oracle_engine.list_pending_adjudications("a\ud800")
    assert str(info.value) == ("bad request: UnicodeEncodeError: 'utf-8' codec can't encode character "
                               "'\\ud800' in position 1: surrogates not allowed")


@pytest.mark.parametrize("opener", [v.open_default, lambda p: v.open_with_oracle(p, object())])
@pytest.mark.parametrize("name, expected", [
    ("a\0b.sqlite", "SQLite error: …"),
    ("a\udc80b.sqlite", "SQLite error: UnicodeEncodeError: 'utf-8' codec can't encode character "
                        "'\\udc80' in position …: surrogates not allowed"),
])
def test_unusable_paths_are_storage_errors(tmp_path, opener, name, expected):
    with pytest.raises(v.StorageError) as info:
        opener(str(tmp_path / name))
    check_message(str(info.value), expected)
    assert list(tmp_path.iterdir()) == []
