"""The interpreter exits quietly while daemon threads are inside engine calls
or inside the oracle: no abort, no fatal error, and the exit code is the
program's own. Exit races are intermittent, so each program runs several
times."""

import os
import subprocess
import sys

import pytest

from conftest import JOIN_TIMEOUT

PRELUDE = """
import sys, threading, time
from vostrel import _vostrel as v

def claim(value, predicate):
    return {"agent_id": "a1", "subject": "car", "predicate": predicate, "value": value,
            "provenance": {"type": "External", "kind": "UserAsserted"},
            "cardinality": "Functional", "criticality": "Medium", "derived_from": [],
            "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.9}}

def query(predicate):
    return {"agent_id": "a1", "subject": "car", "predicate": predicate}

def forever(calls, running):
    # Engine errors are beside the point here; only how the process ends counts.
    n = 0
    while True:
        for call in calls:
            try:
                call(n)
            except v.VostrelError:
                pass
        n += 1
        running.set()

def start(calls):
    running = threading.Event()
    threading.Thread(target=forever, args=(calls, running), daemon=True).start()
    return running
"""

# Several threads writing and reading, on both classes and on a file, when
# the main thread leaves.
BUSY = """
engines = [v.open_in_memory(), v.open_default(PATH), v.open_with_oracle_in_memory(object())]
running = []
for i, e in enumerate(engines * 2):
    p = f"p{i}"
    running.append(start([lambda n, e=e, p=p: e.ingest_claim(claim(n, p)),
                          lambda n, e=e, p=p: e.query_memory(query(p)),
                          lambda n, e=e: e.query_audit({"agent_id": "a1", "limit": 50})]))
for r in running:
    r.wait()
sys.exit(3)
"""

# An oracle that keeps running Python code (so it gives the GIL up and asks
# for it again all the time) while the interpreter shuts down, and one that
# blocks for good.
ORACLE = """
entered = threading.Event()

class Busy:
    def request_adjudication(self, agent_id, request):
        entered.set()
        while True:
            time.sleep(0.001)

class Stuck:
    def request_adjudication(self, agent_id, request):
        entered.set()
        threading.Event().wait()

for oracle in (Busy(), Stuck()):
    e = v.open_with_oracle_in_memory(oracle)
    e.ingest_claim(claim("blue", "colour"))
    entered.clear()
    threading.Thread(target=e.ingest_claim, args=(claim("red", "colour"),), daemon=True).start()
    assert entered.wait(10)
    # Readers of the same engine keep going while the oracle runs.
    start([lambda n, e=e: e.query_memory(query("colour"))]).wait()
sys.exit(3)
"""

RUNS = 8


@pytest.mark.parametrize("program", [BUSY, ORACLE], ids=["busy-threads", "oracle"])
def test_exit_with_threads_inside_engine_calls_is_quiet(tmp_path, program):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    script = f"{PRELUDE}\nPATH = {str(tmp_path / 'db.sqlite')!r}\n{program}"
    for run in range(RUNS):
        done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                              text=True, timeout=JOIN_TIMEOUT)
        context = f"run {run}: exit {done.returncode}\n{done.stderr}"
        assert done.returncode == 3, context
        for sign in ("terminate called", "Fatal Python error", "Aborted", "Segmentation fault"):
            assert sign not in done.stderr, context
