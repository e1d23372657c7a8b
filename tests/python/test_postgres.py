"""What only PostgreSQL does: several processes writing at once (to one agent
and to different agents), a server restart between two calls, two processes
migrating a new database at once, and the DSN's password kept out of sight.
The behaviour both backends share is checked by the rest of the suite, which
runs on PostgreSQL too (see conftest.py)."""

import json
import os
import select
import subprocess
import sys

import pytest

import pg_server
from conftest import JOIN_TIMEOUT, claim
from vostrel import _vostrel as v

# A writer process: opens the database, says "ready", then for each line
# "agent subject" read from stdin ingests its value there and prints the
# disposition and the claims it was contested with.
WRITER = """
import sys
from vostrel import _vostrel as v

engine = v.open_postgres(sys.argv[1])
print("ready", flush=True)
for line in sys.stdin:
    agent, subject = line.split()
    response = engine.ingest_claim({
        "agent_id": agent, "subject": subject, "predicate": "colour",
        "value": sys.argv[2], "provenance": {"type": "External", "kind": "UserAsserted"},
        "cardinality": "Functional", "criticality": "Medium",
        "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.9},
        "derived_from": [],
    })
    print(response["disposition"], response["claim_ref"], *response["contested_with"], flush=True)
"""

OPENER = """
import sys
from vostrel import _vostrel as v

sys.stdin.readline()  # the start signal
v.open_postgres(sys.argv[1]).ingest_claim({
    "agent_id": sys.argv[2], "subject": "s", "predicate": "p", "value": 1,
    "provenance": {"type": "External", "kind": "UserAsserted"}, "cardinality": "Functional",
    "criticality": "Medium", "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.9},
    "derived_from": [],
})
print("opened", flush=True)
"""


def spawn(script, *args):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.Popen([sys.executable, "-c", script, *args], env=env, text=True,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def read_line(process):
    ready, _, _ = select.select([process.stdout], [], [], JOIN_TIMEOUT)
    assert ready, "a writer process stopped answering"
    return process.stdout.readline().split()


def finish(processes):
    for p in processes:
        p.stdin.close()
    for p in processes:
        p.wait(JOIN_TIMEOUT)
    assert [p.returncode for p in processes] == [0] * len(processes)


def race(dsn, writers, rounds):
    """`rounds` items of (agent, subject) per writer, sent to all writers at
    once; returns each round's answers, writer by writer."""
    v.open_postgres(dsn)  # migrated before the writers open it
    processes = [spawn(WRITER, dsn, f"value-{n}") for n in range(writers)]
    answers = []
    try:
        assert [read_line(p) for p in processes] == [["ready"]] * writers
        for targets in rounds:
            for p, (agent, subject) in zip(processes, targets):
                p.stdin.write(f"{agent} {subject}\n")
                p.stdin.flush()
            answers.append([read_line(p) for p in processes])
    finally:
        finish(processes)
    return answers


WRITERS = 4
ROUNDS = 25


def schema_of(dsn):
    return dsn.replace("%3D", "=").split("search_path=")[1].rstrip("'")


def replayed_in_commit_order(pg_database, dsn, answers):
    """The (subject, value, disposition) of every claim the racing writers
    stored, in the order they were committed, beside the same claims ingested
    one after the other in that order into a fresh engine. Checks on the way
    that each contested claim was contested only with claims of its line
    committed before it."""
    by_ref = {a[1]: a for round_ in answers for a in round_}
    rows = pg_server.psql(pg_database.dsn, f"SELECT subject, value, claim_id FROM {schema_of(dsn)}.claims ORDER BY seq")
    stored = [line.split("|") for line in rows.splitlines()]
    committed = {}
    for position, (subject, _, ref) in enumerate(stored):
        for other in by_ref[ref][2:]:
            assert committed.get(other) == subject, f"{ref} contested with {other}, not committed before it"
        committed[ref] = subject
    raced = [(subject, json.loads(value), by_ref[ref][0]) for subject, value, ref in stored]
    sequential = v.open_in_memory()
    replayed = [(subject, json.loads(value),
                 sequential.ingest_claim(claim(json.loads(value), agent="a1", subject=subject))["disposition"])
                for subject, value, _ in stored]
    return raced, replayed


def test_writers_of_one_agent_decide_one_after_the_other(pg_database, pg_dsn):
    answers = race(pg_dsn, WRITERS, [[("a1", f"line-{r}")] * WRITERS for r in range(ROUNDS)])
    for round_ in answers:
        # The first value committed into a fresh line is taken, the others
        # are contested: never two taken, as decisions on stale reads give.
        assert sorted(a[0] for a in round_) == ["CommittedCheap"] + ["Contested"] * (WRITERS - 1), round_
    raced, replayed = replayed_in_commit_order(pg_database, pg_dsn, answers)
    assert raced == replayed
    engine = v.open_postgres(pg_dsn)
    assert engine.list_agents() == [{"agent_id": "a1", "claims": WRITERS * ROUNDS, "entries": WRITERS * ROUNDS}]
    for r in range(ROUNDS):
        history = engine.query_history({"agent_id": "a1", "subject": f"line-{r}", "predicate": "colour"})
        assert len(history["entries"]) == WRITERS


def test_writers_of_different_agents_lose_nothing(pg_dsn):
    # Each writer writes two values into each of its own agent's lines: one
    # taken, one contested, whatever the others do meanwhile.
    rounds = []
    for r in range(ROUNDS):
        rounds.append([(f"agent-{n}", f"line-{r}") for n in range(WRITERS)])
        rounds.append([(f"agent-{n}", f"line-{r}") for n in range(WRITERS)])
    v.open_postgres(pg_dsn)
    processes = [spawn(WRITER, pg_dsn, f"value-{n}-{i}") for n in range(WRITERS) for i in range(2)]
    # Two processes per agent, so that each line meets two values.
    try:
        assert [read_line(p) for p in processes] == [["ready"]] * len(processes)
        outcomes = []
        for r in range(ROUNDS):
            for index, p in enumerate(processes):
                p.stdin.write(f"agent-{index // 2} line-{r}\n")
                p.stdin.flush()
            outcomes.append([read_line(p)[0] for p in processes])
    finally:
        finish(processes)
    for round_ in outcomes:
        for n in range(WRITERS):
            assert sorted(round_[2 * n:2 * n + 2]) == ["CommittedCheap", "Contested"], round_
    engine = v.open_postgres(pg_dsn)
    assert engine.list_agents() == [
        {"agent_id": f"agent-{n}", "claims": 2 * ROUNDS, "entries": 2 * ROUNDS} for n in range(WRITERS)
    ]


def test_the_next_call_after_a_server_restart_works(pg_database, pg_dsn):
    if pg_database.server is None:
        pytest.skip("restarts only a throwaway server of the suite's own, not another $VOSTREL_TEST_PG_DSN")
    engine = v.open_postgres(pg_dsn)
    first = engine.ingest_claim(claim("blue"))
    assert engine.query_memory({"agent_id": "a1", "subject": "car", "predicate": "colour"})
    pg_database.server.restart()
    belief = engine.query_memory({"agent_id": "a1", "subject": "car", "predicate": "colour"})["belief"]
    assert belief["primary"]["claim_ref"] == first["claim_ref"]
    pg_database.server.restart()
    assert engine.ingest_claim(claim("red"))["disposition"] == "Contested"
    assert engine.list_agents() == [{"agent_id": "a1", "claims": 2, "entries": 2}]


@pytest.mark.parametrize("attempt", range(3))
def test_two_processes_migrating_a_new_database_at_once(pg_database, attempt):
    if pg_database.unavailable:
        pytest.skip(f"no PostgreSQL server: {pg_database.unavailable}")
    name, dsn = pg_server.fresh_schema(pg_database.dsn)
    openers = [spawn(OPENER, dsn, f"a{n}") for n in range(2)]
    try:
        for p in openers:
            p.stdin.write("go\n")
            p.stdin.flush()
        assert [read_line(p) for p in openers] == [["opened"], ["opened"]]
    finally:
        finish(openers)
    assert pg_server.psql(pg_database.dsn, f"SELECT version FROM {name}.vostrel_schema_version").split() == ["3"]
    assert [a["agent_id"] for a in v.open_postgres(dsn).list_agents()] == ["a0", "a1"]


@pytest.mark.parametrize(
    "dsn",
    [
        "postgresql://agent:s3cretpw@127.0.0.1:1/memory?connect_timeout=5",
        "host=127.0.0.1 port=1 user=agent password=s3cretpw connect_timeout=5",
        "postgresql://agent:s3cret%zzpw@127.0.0.1:1/memory",
        "host=127.0.0.1 password=s3cretpw nosuchkeyword=1",
    ],
)
def test_failed_openings_are_storage_errors_without_the_password(dsn):
    oracle = object()
    before = sys.getrefcount(oracle)
    for opener in (v.open_postgres, lambda d: v.open_postgres_with_oracle(d, oracle)):
        with pytest.raises(v.StorageError) as caught:
            opener(dsn)
        assert str(caught.value).startswith("PostgreSQL error: ")
        assert "s3cret" not in str(caught.value)
    assert sys.getrefcount(oracle) == before


@pytest.mark.parametrize(
    "dsn, error, message",
    [
        (5, TypeError, "open_postgres() argument 'dsn' must be str, not int"),
        ("host=x\0y", v.StorageError, "PostgreSQL error: the connection string holds a NUL character"),
        ("host=\ud800", v.StorageError, "PostgreSQL error: UnicodeEncodeError: 'utf-8' codec can't encode "
                                        "character '\\ud800' in position 5: surrogates not allowed"),
    ],
)
def test_dsns_that_cannot_be_libpq_strings(dsn, error, message):
    with pytest.raises(error) as caught:
        v.open_postgres(dsn)
    assert str(caught.value) == message


def test_a_newer_schema_is_refused(pg_database, pg_dsn):
    v.open_postgres(pg_dsn)
    schema = schema_of(pg_dsn)
    pg_server.psql(pg_database.dsn, f"UPDATE {schema}.vostrel_schema_version SET version = 9")
    with pytest.raises(v.StorageError) as caught:
        v.open_postgres(pg_dsn)
    assert str(caught.value) == ("Migration error: the database holds schema version 9, newer than the "
                                 "version this engine knows (3); it was left unchanged")
