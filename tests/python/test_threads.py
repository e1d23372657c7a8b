"""Concurrency: the GIL is released while an operation waits, writes of one
engine serialise, reads do not wait for writes (nor fail beside them), and
nothing is lost when many threads write at once. Every wait is bounded so a
deadlock fails the test."""

import os
import subprocess
import sys
import threading
import time
import uuid

import pytest

from conftest import (
    JOIN_TIMEOUT,
    BlockingOracle,
    claim,
    join_all,
    line,
    run_in_thread,
)
from vostrel import _vostrel as v

def test_blocked_oracle_holds_writes_but_not_reads(open_engine):
    oracle = BlockingOracle()
    engine = open_engine(oracle)
    engine.ingest_claim(claim("blue"))
    engine.ingest_claim(claim("x", agent="a2", subject="house"))

    writer, written = run_in_thread(engine.ingest_claim, claim("red"))
    assert oracle.entered.wait(JOIN_TIMEOUT), "oracle never called"

    # A read of the same engine completes while the oracle is blocked.
    reader, read = run_in_thread(engine.query_memory, line())
    join_all(reader)
    assert "error" not in read, read
    assert read["result"]["belief"]["status"] == "Contested"

    # A write for another agent waits behind the blocked ingestion.
    other, other_done = run_in_thread(engine.ingest_claim, claim("y", agent="a2", subject="house"))
    other.join(0.5)
    assert other.is_alive() and not other_done

    # Python keeps running meanwhile: this thread, and a fresh one.
    ticks = []
    counter = threading.Thread(target=lambda: ticks.extend(range(1000)), daemon=True)
    counter.start()
    join_all(counter)
    assert len(ticks) == 1000

    oracle.release.set()
    join_all(writer, other)
    assert written["result"]["disposition"] == "QueuedForAdjudication"
    assert other_done["result"]["disposition"] == "QueuedForAdjudication"
    assert [agent for agent, _ in oracle.calls] == ["a1", "a2"]


def test_writes_of_two_agents_serialise(open_engine):
    # Each oracle call notes when it starts and ends; with writes serialised,
    # no two calls overlap even though they come from different agents.
    intervals = []
    lock = threading.Lock()
    running = []

    class SlowOracle:
        def request_adjudication(self, agent_id, request):
            with lock:
                running.append(agent_id)
                overlap = len(running) > 1
            time.sleep(0.05)
            with lock:
                running.remove(agent_id)
            intervals.append((agent_id, overlap))
            return str(uuid.uuid4())

    engine = open_engine(SlowOracle())
    for agent in ("a1", "a2", "a3"):
        engine.ingest_claim(claim("blue", agent=agent))
    threads = [run_in_thread(engine.ingest_claim, claim(c, agent=a)) for a in ("a1", "a2", "a3") for c in ("red", "green")]
    join_all(*(t for t, _ in threads))
    for _, outcome in threads:
        assert "error" not in outcome, outcome
    assert len(intervals) == 6
    assert not any(overlap for _, overlap in intervals)


def test_many_writers_lose_nothing(open_engine):
    engine = open_engine()
    writers, per_writer = 8, 25
    failures = []
    read_failures = []
    stop = threading.Event()

    def write(n):
        for i in range(per_writer):
            try:
                engine.ingest_claim(claim(i, agent=f"agent-{n % 3}", subject=f"s{n}", predicate=f"p{i}"))
            except Exception as exc:  # noqa: BLE001 - collected for the assertion
                failures.append(exc)

    def read():
        while not stop.is_set():
            try:
                engine.query_memory(line(agent="agent-0", subject="s0", predicate="p0"))
                engine.query_audit({"agent_id": "agent-1", "limit": 5})
            except Exception as exc:  # noqa: BLE001 - collected for the assertion
                read_failures.append(repr(exc))

    readers = [threading.Thread(target=read, daemon=True) for _ in range(2)]
    threads = [threading.Thread(target=write, args=(n,), daemon=True) for n in range(writers)]
    for t in readers + threads:
        t.start()
    join_all(*threads)
    stop.set()
    join_all(*readers)

    assert failures == []
    assert read_failures == []
    total = sum(
        len(engine.query_audit({"agent_id": f"agent-{a}", "limit": 10_000})["entries"]) for a in range(3)
    )
    assert total == writers * per_writer
    for n in range(writers):
        subject = engine.query_subject({"agent_id": f"agent-{n % 3}", "subject": f"s{n}"})
        assert len(subject) == per_writer


def test_concurrent_first_calls_on_fresh_engines():
    engines = [v.open_in_memory() for _ in range(4)] + [v.open_with_oracle_in_memory(object()) for _ in range(4)]
    threads = [run_in_thread(e.ingest_claim, claim()) for e in engines]
    join_all(*(t for t, _ in threads))
    assert [o["result"]["disposition"] for _, o in threads] == ["CommittedCheap"] * 8


RUNTIME_SCRIPT = """
import os
from vostrel import _vostrel as v

def threads():
    return len(os.listdir("/proc/self/task"))

query = {"agent_id": "a1", "subject": "s", "predicate": "p"}
base = threads()
engine = v.open_in_memory()
oracle_engine = v.open_with_oracle_in_memory(object())
assert threads() == base, "opening an engine started threads"
engine.query_memory(query)
with_default = threads()
assert with_default > base, "the first PyEngine call ran no worker"
oracle_engine.query_memory(query)
assert threads() > with_default, "PyOracleEngine shares the PyEngine workers"
print("ok")
"""


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
def test_runtimes_are_built_on_first_use_and_kept_apart():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run(
        [sys.executable, "-c", RUNTIME_SCRIPT], env=env, capture_output=True, text=True, timeout=JOIN_TIMEOUT
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
