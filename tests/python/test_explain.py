"""explain_memory through both engine classes: the answer's shape, its
agreement with query_memory, and what only an oracle engine has (pending rows)."""

from vostrel import _vostrel as v

from conftest import claim, line, queue_conflict

CLAIM_KEYS = ["claim", "standing", "latest_disposition", "ledger", "validity_assertions",
              "lineage", "pending", "effective_valid_time"]


def test_an_explanation_agrees_with_the_belief_and_lists_every_claim(engine):
    window = {"start": "2020-01-01T00:00:00Z", "end": None, "valid_time_confidence": 0.9}
    first = engine.ingest_claim(claim("blue", valid_time=window))["claim_ref"]
    second = engine.ingest_claim(claim("red", derived_from=[first]))["claim_ref"]
    request = line(valid_at="2021-01-01T00:00:00Z")
    answer = engine.explain_memory(request)
    assert list(answer) == ["belief", "claims", "summary"]
    assert answer["belief"] == engine.query_memory(request)["belief"]
    assert [c["claim"]["claim_ref"] for c in answer["claims"]] == [first, second]
    explained = answer["claims"][0]
    assert list(explained) == CLAIM_KEYS
    assert explained["standing"] == "current"
    assert explained["latest_disposition"] == "CommittedCheap"
    assert [e["event_kind"] for e in explained["ledger"]] == ["ClaimCommitted"]
    assert explained["effective_valid_time"] == [{"start": "2020-01-01T00:00:00Z", "end": None}]
    assert explained["pending"] == [] and explained["validity_assertions"] == []
    assert answer["claims"][1]["lineage"] == [{"claim_ref": first, "depth": 1}]
    assert '"blue"' in answer["summary"] and '"red"' in answer["summary"]


def test_nothing_known(engine):
    answer = engine.explain_memory(line())
    assert answer["claims"] == [] and answer["belief"]["status"] == "NoBelief"
    assert answer["summary"] == "Nothing is known about car colour."


def test_an_oracle_engine_shows_what_is_pending(oracle_engine):
    incumbent, challenger = queue_conflict(oracle_engine)
    answer = oracle_engine.explain_memory(line())
    (row,) = oracle_engine.list_pending_adjudications()
    by_ref = {c["claim"]["claim_ref"]: c for c in answer["claims"]}
    assert by_ref[challenger["claim_ref"]]["pending"] == [row]
    assert by_ref[incumbent["claim_ref"]]["pending"] == [row]
    assert "pending" in answer["summary"]


def test_explain_reads_its_request_like_query_memory(engine):
    import pytest

    with pytest.raises(v.ValidationError, match="missing field `predicate`"):
        engine.explain_memory({"agent_id": "a1", "subject": "car"})
