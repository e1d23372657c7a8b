"""A long run of malformed requests neither crashes nor leaks: every one is
refused with ValidationError or TypeError, and memory stays flat."""

import gc
import sys
import tracemalloc
import uuid

from conftest import RecordingOracle, claim, line
from vostrel import _vostrel as v


def malformed_calls(engine):
    loop = [1]
    loop.append(loop)
    deep = "x"
    for _ in range(200):
        deep = {"k": deep}
    return [
        lambda: engine.ingest_claim({}),
        lambda: engine.ingest_claim([claim()]),
        lambda: engine.ingest_claim(claim(value=loop)),
        lambda: engine.ingest_claim(claim(value=deep)),
        lambda: engine.ingest_claim(claim(value={1: 2})),
        lambda: engine.ingest_claim(claim(value=object())),
        lambda: engine.ingest_claim(claim(criticality="critical")),
        lambda: engine.ingest_claim(claim(provenance={"type": "External"})),
        lambda: engine.ingest_claim(claim(derived_from=["nope", str(uuid.uuid4())])),
        lambda: engine.ingest_claim(claim(valid_time={"start": "2024", "valid_time_confidence": 1})),
        lambda: engine.ingest_claim(claim(agent_id="\ud800")),
        lambda: engine.ingest_claim(),
        lambda: engine.query_memory(line(valid_at="yesterday")),
        lambda: engine.query_audit({"agent_id": "a1", "limit": -1}),
        lambda: engine.reconcile({"agent_id": "a1", "subject_lines": [["only"]]}),
        lambda: engine.submit_adjudication({"handle_id": "x"}),
        lambda: engine.submit_adjudication({"handle_id": str(uuid.uuid4()), "verdict": "Affirm",
                                            "evidence_provenance": {"type": "Nope"}}),
        lambda: engine.list_pending_adjudications(5),
        lambda: v.open_default(b"path"),
    ]


def run_round(calls):
    for call in calls:
        try:
            call()
        except (v.ValidationError, TypeError):
            pass
        else:
            raise AssertionError("a malformed call was accepted")


def test_malformed_requests_do_not_leak():
    engine = v.open_with_oracle_in_memory(RecordingOracle())
    calls = malformed_calls(engine)
    run_round(calls)  # warm caches and interned strings
    gc.collect()
    total_refs = getattr(sys, "gettotalrefcount", None)
    refs_before = total_refs() if total_refs else None
    tracemalloc.start()
    try:
        run_round(calls)
        gc.collect()
        baseline, _ = tracemalloc.get_traced_memory()
        for _ in range(300):
            run_round(calls)
        gc.collect()
        after, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # 300 rounds of 19 calls; a leak of even one small object per call would
    # exceed this by far.
    assert after - baseline < 64 * 1024, (baseline, after)
    if total_refs:
        assert total_refs() - refs_before < 1000
    # Nothing malformed reached the store.
    assert engine.query_audit({"agent_id": "a1", "limit": 10})["entries"] == []
