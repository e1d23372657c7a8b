"""Corrections and retractions in valid time, through both engine classes:
the request keys as the binding reads them and the answers they give."""

import uuid

import pytest

from vostrel import _vostrel as v

from conftest import MODEL, USER, check_message, claim, line


def salary(value, start, *, corrects=None, provenance=USER, agent="a1"):
    request = claim(value, agent=agent, subject="sally", predicate="salary", provenance=provenance,
                    valid_time={"start": start, "end": None, "valid_time_confidence": 0.9})
    if corrects is not None:
        request["corrects"] = corrects
    return request


def answer(engine, *, as_of=None, valid_at=None, agent="a1"):
    belief = engine.query_memory(line(agent=agent, subject="sally", predicate="salary",
                                      as_of_tx_time=as_of, valid_at=valid_at))["belief"]
    primary = belief["primary"]
    return belief["status"], primary["fact"]["value"] if primary else None


@pytest.fixture
def engines(engine, oracle_engine):
    """Both classes, each with an agent of its own (a file or server database is shared)."""
    return [(engine, "a1"), (oracle_engine, "a2")]


def test_a_correction_cuts_the_corrected_claim_and_is_on_the_ledger(engines):
    for any_engine, agent in engines:
        old = any_engine.ingest_claim(salary(6000, "2021-01-01T00:00:00Z", agent=agent))["claim_ref"]
        fix = any_engine.ingest_claim(salary(6500, "2021-02-15T00:00:00Z", corrects=[old], agent=agent))
        assert fix["disposition"] == "CommittedCheap" and fix["contested_with"] == []
        assert answer(any_engine, valid_at="2021-01-25T00:00:00Z", agent=agent) == ("Resolved", 6000)
        assert answer(any_engine, valid_at="2021-03-25T00:00:00Z", agent=agent) == ("Resolved", 6500)
        entries = any_engine.query_audit({"agent_id": agent, "limit": 10})["entries"]
        cut = next(e for e in entries if e["event_kind"] == "ValidityAsserted")
        assert cut["claim_ref"] == old
        assert cut["rationale"] == {"by": fix["claim_ref"], "event": "valid_time_correction",
                                    "from": "2021-02-15T00:00:00+00:00", "until": None}


@pytest.mark.parametrize("corrects", [None, []])
def test_no_correction_when_corrects_is_none_or_empty(engine, corrects):
    engine.ingest_claim(salary(6000, "2021-01-01T00:00:00Z"))
    second = engine.ingest_claim(salary(6500, "2021-02-15T00:00:00Z", corrects=corrects))
    assert second["disposition"] == "Contested"  # weighed as any claim
    assert answer(engine, valid_at="2021-03-25T00:00:00Z")[0] == "Contested"


@pytest.mark.parametrize("corrects, message", [
    ("not a list", "bad request: invalid type: string \"not a list\", expected a sequence"),
    (["not a uuid"], "bad request: …"),
])
def test_corrects_is_read_like_derived_from(engine, corrects, message):
    with pytest.raises(v.ValidationError) as caught:
        engine.ingest_claim(salary(1, "2021-01-01T00:00:00Z", corrects=corrects))
    check_message(str(caught.value), message)


def test_retract_claims_answers_the_references_and_cuts_from_now_on(engines):
    for any_engine, agent in engines:
        city = any_engine.ingest_claim(salary(1, "2020-01-01T00:00:00Z", agent=agent))["claim_ref"]
        request = {**line(agent=agent, subject="sally", predicate="salary"), "claim_refs": [city],
                   "valid_from": "2024-01-01T00:00:00Z", "provenance": USER}
        assert any_engine.retract_claims(request) == {"retracted": [city]}
        assert answer(any_engine, valid_at="2022-01-01T00:00:00Z", agent=agent) == ("Resolved", 1)
        assert answer(any_engine, valid_at="2025-01-01T00:00:00Z", agent=agent) == ("NoBelief", None)
        empty = {**line(agent=agent, subject="sally", predicate="salary"), "claim_refs": [], "provenance": USER}
        before = any_engine.query_audit({"agent_id": agent, "limit": 100})["entries"]
        assert any_engine.retract_claims(empty) == {"retracted": []}
        assert any_engine.query_audit({"agent_id": agent, "limit": 100})["entries"] == before


@pytest.mark.parametrize("change, message", [
    ({"claim_refs": None}, "bad request: …"),
    ({"provenance": None}, "bad request: missing field `provenance`"),
    ({"valid_from": "2024-01-01T00:00:00Z", "valid_until": "2023-01-01T00:00:00Z"},
     "bad request: valid_from must lie before valid_until"),
    ({"provenance": MODEL},
     "bad request: claim_refs names claim … of provenance External/UserAsserted, stronger than "
     "the retraction's ModelDerived"),
    ({"claim_refs": "{unknown}"},
     "bad request: claim_refs names claim …, which is not a claim of this agent, subject and "
     "predicate"),
])
def test_retraction_refusals(engine, change, message):
    ref = engine.ingest_claim(salary(1, "2020-01-01T00:00:00Z"))["claim_ref"]
    request = {**line(subject="sally", predicate="salary"), "claim_refs": [ref], "provenance": USER}
    request.update(change)
    if request["claim_refs"] == "{unknown}":
        request["claim_refs"] = [str(uuid.uuid4())]
    if request["provenance"] is None:
        del request["provenance"]
    with pytest.raises(v.ValidationError) as caught:
        engine.retract_claims(request)
    check_message(str(caught.value), message)
    assert answer(engine) == ("Resolved", 1)
