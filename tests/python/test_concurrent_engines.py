"""Writers and readers of one database at once: reads never fail and each
answers from one snapshot; two engines or two processes writing one line
decide as if they had written one after the other; a sweep leaves a claim
alone while its ingest still waits for the oracle. Every wait is bounded."""

import os
import select
import sqlite3
import subprocess
import sys
import threading
import time

import pytest

from conftest import (
    JOIN_TIMEOUT,
    USER,
    BlockingOracle,
    RecordingOracle,
    claim,
    join_all,
    line,
    run_in_thread,
)
from vostrel import _vostrel as v

# Read as of this time, every write a reader's snapshot holds counts,
# whenever it was stamped.
FAR_FUTURE = "9000-01-01T00:00:00Z"


def open_engine(kind, tmp_path):
    return v.open_default(str(tmp_path / "mixed.db")) if kind == "file" else v.open_in_memory()


@pytest.mark.parametrize("kind", ["file", "memory"])
def test_reads_beside_a_writer_never_fail_and_each_sees_whole_writes(kind, tmp_path):
    # Lines x and y of one subject always show the same value: each round
    # contests both with a new value, then one reconcile supersedes both
    # incumbents in a single transaction. A read that saw one line before a
    # write and the other after it would show two values.
    engine = open_engine(kind, tmp_path)
    for predicate in ("x", "y"):
        engine.ingest_claim(claim(0, subject="pair", predicate=predicate))
    both = {"agent_id": "a1", "subject_lines": [["pair", "x"], ["pair", "y"]]}
    subject = {"agent_id": "a1", "subject": "pair", "as_of_tx_time": FAR_FUTURE}
    done = threading.Event()
    failures, torn, answers = [], [], []

    def read():
        while True:
            last = done.is_set()
            try:
                entries = engine.query_subject(subject)
                engine.query_memory(line(subject="pair", predicate="x"))
                engine.query_history(line(subject="pair", predicate="y"))
                engine.query_audit({"agent_id": "a1", "limit": 10})
            except Exception as exc:  # noqa: BLE001 - collected for the assertion
                failures.append(repr(exc))
            else:
                values = [entry["value"] for entry in entries]
                if values[0] != values[1]:
                    torn.append(values)
                answers.append(values[0])
            if last:
                return

    readers = [threading.Thread(target=read, daemon=True) for _ in range(3)]
    for reader in readers:
        reader.start()
    try:
        for k in range(1, 31):
            for predicate in ("x", "y"):
                response = engine.ingest_claim(claim(k, subject="pair", predicate=predicate))
                assert response["disposition"] == "Contested"
            assert engine.reconcile(both)["oracle_escalations"] == 2
    finally:
        done.set()
        join_all(*readers)
    assert failures == []
    assert torn == []
    assert answers and answers[-1] == "30"


RACE_ROUNDS = 40


def assert_sequential(dispositions):
    """Each round's two ingests into a fresh line: one first, one against it."""
    for round_, pair in enumerate(dispositions):
        assert sorted(pair) == ["CommittedCheap", "Contested"], (round_, pair)


def test_two_engines_on_one_file_decide_one_after_the_other(tmp_path):
    path = str(tmp_path / "race.db")
    engines = [v.open_default(path), v.open_default(path)]
    barrier = threading.Barrier(2, timeout=JOIN_TIMEOUT)
    dispositions = [[None, None] for _ in range(RACE_ROUNDS)]

    def race(n):
        for round_ in range(RACE_ROUNDS):
            barrier.wait()
            request = claim(f"value-{n}", subject=f"race-{round_}")
            dispositions[round_][n] = engines[n].ingest_claim(request)["disposition"]

    racers = [run_in_thread(race, n) for n in range(2)]
    join_all(*(t for t, _ in racers))
    for _, outcome in racers:
        assert "error" not in outcome, outcome
    assert_sequential(dispositions)


# A racer process: opens the file, says "ready", then ingests its value into
# each line named on stdin and prints the disposition.
RACER = """
import sys
from vostrel import _vostrel as v

engine = v.open_default(sys.argv[1])
print("ready", flush=True)
for subject in sys.stdin:
    response = engine.ingest_claim({
        "agent_id": "a1", "subject": subject.strip(), "predicate": "colour",
        "value": sys.argv[2], "provenance": {"type": "External", "kind": "UserAsserted"},
        "cardinality": "Functional", "criticality": "Medium",
        "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.9},
        "derived_from": [],
    })
    print(response["disposition"], flush=True)
"""


def read_line(process):
    ready, _, _ = select.select([process.stdout], [], [], JOIN_TIMEOUT)
    assert ready, "a racer process stopped answering"
    return process.stdout.readline().strip()


def test_two_processes_on_one_file_decide_one_after_the_other(tmp_path):
    path = str(tmp_path / "race.db")
    v.open_default(path)  # created and migrated before the racers open it
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    racers = [
        subprocess.Popen([sys.executable, "-c", RACER, path, f"value-{n}"], env=env, text=True,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        for n in range(2)
    ]
    try:
        assert [read_line(p) for p in racers] == ["ready", "ready"]
        dispositions = []
        for round_ in range(RACE_ROUNDS):
            for p in racers:
                p.stdin.write(f"race-{round_}\n")
                p.stdin.flush()
            dispositions.append([read_line(p) for p in racers])
    finally:
        for p in racers:
            p.stdin.close()
        for p in racers:
            p.wait(JOIN_TIMEOUT)
    assert [p.returncode for p in racers] == [0, 0]
    assert_sequential(dispositions)


# An opener process: opens and closes each file named on stdin and prints
# "opened" or the error.
OPENER = """
import sys
from vostrel import _vostrel as v

print("ready", flush=True)
for path in sys.stdin:
    try:
        v.open_default(path.strip()).close()
        print("opened", flush=True)
    except Exception as e:
        print(f"{type(e).__name__}: {e}", flush=True)
"""


def test_processes_opening_one_new_file_at_once_all_succeed(tmp_path):
    # Each new file is created, switched to write-ahead logging and migrated
    # by whichever opener comes first; the others must wait for it, not fail
    # ("database is locked", "duplicate column name").
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    openers = [
        subprocess.Popen([sys.executable, "-c", OPENER], env=env, text=True,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        for _ in range(4)
    ]
    try:
        assert [read_line(p) for p in openers] == ["ready"] * 4
        answers = []
        for round_ in range(25):
            for p in openers:
                p.stdin.write(f"{tmp_path / f'new-{round_}.db'}\n")
                p.stdin.flush()
            answers += [read_line(p) for p in openers]
    finally:
        for p in openers:
            p.stdin.close()
        for p in openers:
            p.wait(JOIN_TIMEOUT)
    assert [a for a in answers if a != "opened"] == []
    db = sqlite3.connect(tmp_path / "new-24.db")
    assert db.execute("PRAGMA user_version").fetchone() == (3,)
    assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)


def test_opening_a_file_needs_no_write_lock_once_its_schema_is_whole(tmp_path):
    # Another program (or a long writer) holds the write lock: the engine
    # still opens the file and reads it.
    path = str(tmp_path / "held.db")
    v.open_default(path).close()
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    try:
        engine = v.open_default(path)
        assert engine.query_memory(
            {"agent_id": "a1", "subject": "s", "predicate": "p"})["belief"]["status"] == "NoBelief"
        engine.close()
    finally:
        holder.execute("ROLLBACK")


def test_a_waiting_writer_takes_the_lock_soon_after_another_connection_lets_it_go(tmp_path):
    # Another connection holds the write lock for 450 ms while an ingest
    # waits for it; once it is free the ingest must not sleep on for long
    # (SQLite's own busy handler sleeps in steps of 100 ms by then).
    path = str(tmp_path / "turns.db")
    engine = v.open_default(path)
    engine.ingest_claim(claim("warm-up", subject="warm-up"))
    holder = sqlite3.connect(path, isolation_level=None)
    delays = []
    for n in range(5):
        holder.execute("BEGIN IMMEDIATE")
        waiter, outcome = run_in_thread(
            lambda: (engine.ingest_claim(claim(f"v{n}", subject=f"s{n}")), time.monotonic()))
        time.sleep(0.45)
        released = time.monotonic()
        holder.execute("COMMIT")
        join_all(waiter)
        assert "error" not in outcome, outcome
        delays.append(outcome["result"][1] - released)
    assert sorted(delays)[2] < 0.03, delays


def test_a_sweep_leaves_a_claim_whose_ingest_still_waits_for_its_oracle(tmp_path):
    # The sweeping engine is another engine of this process on the same file:
    # it does not wait for the ingest's write locks, and it meets the queued
    # claim before its pending row exists.
    path = str(tmp_path / "sweep.db")
    oracle = BlockingOracle()
    engine = v.open_with_oracle(path, oracle)
    sweeper = v.open_with_oracle(path, RecordingOracle())
    engine.ingest_claim(claim("blue"))
    writer, written = run_in_thread(engine.ingest_claim, claim("red"))
    try:
        assert oracle.entered.wait(JOIN_TIMEOUT), "oracle never called"
        latest = sweeper.query_audit({"agent_id": "a1", "limit": 10})["entries"][0]
        assert latest["disposition"] == "QueuedForAdjudication"
        assert sweeper.list_pending_adjudications() == []
        assert sweeper.sweep_expired_adjudications() == 0
    finally:
        oracle.release.set()
        join_all(writer)
    assert written["result"]["disposition"] == "QueuedForAdjudication"
    (row,) = engine.list_pending_adjudications()
    assert row["request_payload"]["challenger"]["claim_ref"] == written["result"]["claim_ref"]
    assert sweeper.sweep_expired_adjudications() == 0
    outcome = engine.submit_adjudication(
        {"handle_id": row["handle_id"], "verdict": "Affirm", "evidence_provenance": USER})
    assert outcome["disposition"] == "CommittedCheap"
