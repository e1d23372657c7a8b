"""Engines and fork(): an engine of the parent refuses to work in a child
(it must not touch the parent's database), engines opened in the child work
even when the parent had its worker pools running, and the parent carries
on undisturbed. Each case runs in a fresh interpreter whose child has a
deadline, so a hang fails the test instead of stalling the run."""

import os
import subprocess
import sys

import pytest

from conftest import JOIN_TIMEOUT

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")

PRELUDE = """
import multiprocessing, os, sqlite3, sys, threading
from vostrel import _vostrel as v

def claim(value, predicate="colour"):
    return {"agent_id": "a1", "subject": "car", "predicate": predicate, "value": value,
            "provenance": {"type": "External", "kind": "UserAsserted"},
            "cardinality": "Functional", "criticality": "Medium", "derived_from": [],
            "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.9}}

def belief(engine, predicate="colour"):
    primary = engine.query_memory({"agent_id": "a1", "subject": "car",
                                   "predicate": predicate})["belief"]["primary"]
    return primary and primary["fact"]["value"]

def run_child(target, *args):
    # fork, as multiprocessing does by default on Linux; a child that hangs
    # is killed and reported.
    child = multiprocessing.get_context("fork").Process(target=target, args=args)
    child.start()
    child.join(DEADLINE)
    if child.is_alive():
        child.kill()
        child.join()
        sys.exit("the child hung")
    return child.exitcode

class Oracle:
    def request_adjudication(self, agent_id, request):
        return "6f1c1e4e-0000-4000-8000-000000000001"
"""


def run_script(body, tmp_path):
    script = f"DEADLINE = {JOIN_TIMEOUT / 2}\n{PRELUDE}\nPATH = {str(tmp_path / 'db.sqlite')!r}\n{body}"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          timeout=JOIN_TIMEOUT)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.split()


# The parent uses engines of both classes first, so that both worker pools
# run when it forks; the child then uses each inherited engine.
INHERITED = """
engine = v.open_default(PATH)
oracle_engine = v.open_with_oracle_in_memory(Oracle())
engine.ingest_claim(claim("blue"))
oracle_engine.ingest_claim(claim("blue"))
calls = [
    lambda: engine.query_memory({"agent_id": "a1", "subject": "car", "predicate": "colour"}),
    lambda: engine.ingest_claim(claim("red")),
    lambda: oracle_engine.query_audit({"agent_id": "a1", "limit": 5}),
    lambda: oracle_engine.list_pending_adjudications(),
    lambda: oracle_engine.sweep_expired_adjudications(),
]

def child():
    for call in calls:
        try:
            call()
        except v.StorageError as error:
            print(str(error).replace(" ", "_"))
        else:
            sys.exit("an inherited engine worked in the child")
    # Closing an inherited engine is allowed: it only lets go of it.
    engine.close()
    oracle_engine.close()

assert run_child(child) == 0
print("parent", belief(engine), belief(oracle_engine))
"""

REFUSAL = ("this_engine_was_opened_before_fork():_engines_cannot_cross_fork()_and_must_be_opened_in_"
           "the_child_process")


def test_inherited_engines_refuse_in_the_child(tmp_path):
    out = run_script(INHERITED, tmp_path)
    assert out == [REFUSAL] * 5 + ["parent", "blue", "blue"]


FRESH_IN_CHILD = """
# Busy threads in the parent while it forks: workers, locks and queues of
# the parent are mid-use at the fork, and none of them comes along.
engine = v.open_in_memory()
oracle_engine = v.open_with_oracle_in_memory(Oracle())
stop = threading.Event()
started = [threading.Event() for _ in range(3)]

def busy(n):
    target = oracle_engine if n % 2 else engine
    while not stop.is_set():
        target.ingest_claim(claim(n, predicate=f"p{n}"))
        started[n].set()

threads = [threading.Thread(target=busy, args=(n,), daemon=True) for n in range(3)]
for t in threads:
    t.start()
for event in started:
    assert event.wait(DEADLINE)

def child():
    fresh = v.open_default(PATH)
    fresh_oracle = v.open_with_oracle(PATH + "-oracle", Oracle())
    for e in (fresh, fresh_oracle):
        e.ingest_claim(claim("blue"))
        assert belief(e) == "blue"
    # A conflict reaches the oracle, on the child's own oracle workers.
    assert fresh_oracle.ingest_claim(claim("red"))["disposition"] == "QueuedForAdjudication"
    # Threads of the child may call at once as well.
    results = []
    workers = [threading.Thread(target=lambda n=n: results.append(
        fresh.ingest_claim(claim(n, predicate=f"t{n}"))["disposition"])) for n in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(DEADLINE)
    print("child", belief(fresh), len(fresh_oracle.list_pending_adjudications()), results.count("CommittedCheap"))

assert run_child(child) == 0
stop.set()
for t in threads:
    t.join(DEADLINE)
for e in (engine, oracle_engine):
    e.ingest_claim(claim("green", predicate="after"))
print("parent", belief(engine, "after"), belief(oracle_engine, "after"))
print("file", belief(v.open_default(PATH)))
"""


def test_engines_opened_in_the_child_work(tmp_path):
    out = run_script(FRESH_IN_CHILD, tmp_path)
    assert out == ["child", "blue", "1", "4", "parent", "green", "green", "file", "blue"]


PARENT_UNDISTURBED = """
# The child drops its inherited file engine and exits the normal way, so
# the engine is deallocated there; the parent's database must not notice.
engine = v.open_default(PATH)
for n in range(20):
    engine.ingest_claim(claim(n, predicate=f"p{n}"))

def child():
    global engine
    del engine
    import gc
    gc.collect()

assert run_child(child) == 0
engine.ingest_claim(claim("after", predicate="late"))
print(belief(engine, "p19"), belief(engine, "late"))
del engine
check = sqlite3.connect(PATH)
print(check.execute("PRAGMA integrity_check").fetchone()[0],
      check.execute("SELECT count(*) FROM claims").fetchone()[0])
"""


def test_the_child_leaves_the_parents_database_alone(tmp_path):
    out = run_script(PARENT_UNDISTURBED, tmp_path)
    assert out == ["19", "after", "ok", "21"]
