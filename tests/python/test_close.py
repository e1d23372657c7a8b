"""close() on both engine classes: idempotent, every later call refused,
calls in flight finish on their own, and the database closes once the last
of them is done."""

import gc
import os
import sys

import pytest

from conftest import BlockingOracle, RecordingOracle, claim, join_all, line, run_in_thread
from vostrel import _vostrel as v

CLOSED = "this engine is closed"

CALLS = {
    "ingest_claim": lambda e: e.ingest_claim(claim()),
    "query_memory": lambda e: e.query_memory(line()),
    "reconcile": lambda e: e.reconcile({"agent_id": "a1", "subject_lines": [["car", "colour"]]}),
    "query_history": lambda e: e.query_history(line()),
    "query_audit": lambda e: e.query_audit({"agent_id": "a1", "limit": 5}),
    "query_subject": lambda e: e.query_subject({"agent_id": "a1", "subject": "car"}),
    # A malformed request changes nothing: the engine is closed first.
    "malformed": lambda e: e.ingest_claim({}),
}
ORACLE_CALLS = {
    "submit_adjudication": lambda e: e.submit_adjudication({}),
    "sweep_expired_adjudications": lambda e: e.sweep_expired_adjudications(),
    "list_pending_adjudications": lambda e: e.list_pending_adjudications(),
}

ENGINES = {
    "PyEngine": (v.open_in_memory, CALLS),
    "PyOracleEngine": (lambda: v.open_with_oracle_in_memory(RecordingOracle()), {**CALLS, **ORACLE_CALLS}),
}


@pytest.mark.parametrize("kind", ENGINES)
def test_every_call_after_close_is_refused(kind):
    open_engine, calls = ENGINES[kind]
    engine = open_engine()
    engine.ingest_claim(claim())
    assert engine.close() is None
    assert engine.close() is None
    for name, call in calls.items():
        with pytest.raises(v.StorageError) as info:
            call(engine)
        assert str(info.value) == CLOSED, name
    # Arguments are still checked by Python's own rules.
    with pytest.raises(TypeError):
        engine.close(1)


def test_close_ends_the_file_connection(tmp_path):
    path = str(tmp_path / "db.sqlite")
    engine = v.open_default(path)
    engine.ingest_claim(claim())
    # The write-ahead log lives while a connection is open; closing the
    # last one folds it back into the database and removes it.
    assert os.path.exists(path + "-wal")
    engine.close()
    assert not os.path.exists(path + "-wal")
    reopened = v.open_default(path)
    assert reopened.query_memory(line())["belief"]["primary"]["fact"]["value"] == "blue"


def test_calls_in_flight_finish_after_close():
    oracle = BlockingOracle()
    before = sys.getrefcount(oracle)
    engine = v.open_with_oracle_in_memory(oracle)
    engine.ingest_claim(claim("blue"))
    thread, outcome = run_in_thread(engine.ingest_claim, claim("red"))
    assert oracle.entered.wait(10)
    engine.close()
    with pytest.raises(v.StorageError):
        engine.query_memory(line())
    oracle.release.set()
    join_all(thread)
    assert outcome["result"]["disposition"] == "QueuedForAdjudication"
    # The call held the last clone of the handle; whichever thread let it go,
    # the oracle's reference is given back by the next call into the binding.
    v.open_in_memory()
    assert sys.getrefcount(oracle) == before


def test_close_gives_the_oracle_back():
    oracle = RecordingOracle()
    before = sys.getrefcount(oracle)
    engine = v.open_with_oracle_in_memory(oracle)
    engine.ingest_claim(claim())
    assert sys.getrefcount(oracle) > before
    engine.close()
    gc.collect()
    assert sys.getrefcount(oracle) == before
