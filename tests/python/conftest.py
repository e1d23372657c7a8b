"""Shared fixtures: engines on every backend, a claim builder and oracles
that record what they are asked.

Every test that takes `engine`, `oracle_engine` or `open_engine` runs once
per backend: a SQLite file, a private SQLite database in memory, and
PostgreSQL. The PostgreSQL runs use the server $VOSTREL_TEST_PG_DSN names,
or else a throwaway server this session starts (tests/python/pg_server.py);
where neither can be had they are skipped with the reason, which `pytest -rs`
prints."""

import os
import threading
import uuid

import pytest

import pg_server
from vostrel import _vostrel as v

USER = {"type": "External", "kind": "UserAsserted"}
FIRST_HAND = {"type": "External", "kind": "ExternalFirstHand"}
MODEL = {"type": "ModelDerived"}
RECALL = {"type": "RecallReEntry"}

# Long enough for a loaded machine, short enough that a deadlock fails the run.
JOIN_TIMEOUT = 30.0


def claim(value="blue", *, agent="a1", subject="car", predicate="colour", **overrides):
    """An ingest request for an external, functional claim."""
    request = {
        "agent_id": agent,
        "subject": subject,
        "predicate": predicate,
        "value": value,
        "provenance": USER,
        "cardinality": "Functional",
        "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.9},
        "criticality": "Medium",
        "derived_from": [],
    }
    request.update(overrides)
    return request


def line(agent="a1", subject="car", predicate="colour", **extra):
    return {"agent_id": agent, "subject": subject, "predicate": predicate, **extra}


class RecordingOracle:
    """Answers every request with a fresh UUID (or `reply(agent, request)`)
    and keeps what it was given."""

    def __init__(self, reply=None):
        self.calls = []
        self.reply = reply

    def request_adjudication(self, agent_id, request):
        self.calls.append((agent_id, request))
        if self.reply is not None:
            return self.reply(agent_id, request)
        return str(uuid.uuid4())


class BlockingOracle(RecordingOracle):
    """Blocks inside request_adjudication until `release` is set."""

    def __init__(self):
        super().__init__()
        self.entered = threading.Event()
        self.release = threading.Event()

    def request_adjudication(self, agent_id, request):
        self.entered.set()
        assert self.release.wait(JOIN_TIMEOUT), "oracle was never released"
        return super().request_adjudication(agent_id, request)


BACKENDS = ("sqlite-file", "sqlite-memory", "postgres")


class PgDatabase:
    """The database PostgreSQL tests run in, and the server when this session
    started it (None for one given through the environment)."""

    def __init__(self, dsn, server=None, unavailable=None):
        self.dsn = dsn
        self.server = server
        self.unavailable = unavailable


# Why no server could be started, once a test asked for one; said at the end
# of the run even without `-rs`, so that the PostgreSQL tests are never
# skipped silently.
PG_UNAVAILABLE = []


def pytest_terminal_summary(terminalreporter):
    if PG_UNAVAILABLE:
        terminalreporter.write_line(f"PostgreSQL tests were skipped: no server could be started: {PG_UNAVAILABLE[0]}",
                                    yellow=True)


@pytest.fixture(scope="session")
def pg_database():
    dsn = os.environ.get(pg_server.ENV_DSN)
    if dsn:
        # A throwaway server scripts/test-all started (and stops) may be
        # restarted; any other server is left alone.
        directory = os.environ.get(pg_server.ENV_DIR)
        yield PgDatabase(dsn, pg_server.ThrowawayServer(pg_server.Path(directory)) if directory else None)
        return
    try:
        server = pg_server.start_server()
    except pg_server.Unavailable as why:
        PG_UNAVAILABLE.append(str(why))
        yield PgDatabase(None, unavailable=str(why))
        return
    try:
        yield PgDatabase(server.dsn, server)
    finally:
        server.stop()


@pytest.fixture
def pg_dsn(pg_database):
    """A DSN whose search_path is an empty schema of this test's own."""
    if pg_database.unavailable:
        pytest.skip(f"no PostgreSQL server: {pg_database.unavailable}")
    name, dsn = pg_server.fresh_schema(pg_database.dsn)
    yield dsn
    if pg_database.server is None:  # a throwaway server goes as a whole
        try:
            pg_server.drop_schema(pg_database.dsn, name)
        except RuntimeError:
            pass  # left behind on a shared server rather than failing the test


@pytest.fixture(params=BACKENDS)
def backend(request):
    return request.param


@pytest.fixture
def open_engine(request, backend, tmp_path):
    """open_engine(oracle=None): a new engine on this test's backend. On a file
    or on PostgreSQL every call opens the same database; in memory each call
    opens a database of its own."""
    if backend == "postgres":
        dsn = request.getfixturevalue("pg_dsn")
        return lambda oracle=None: v.open_postgres(dsn) if oracle is None else v.open_postgres_with_oracle(dsn, oracle)
    if backend == "sqlite-file":
        path = str(tmp_path / "engine.db")
        return lambda oracle=None: v.open_default(path) if oracle is None else v.open_with_oracle(path, oracle)
    return lambda oracle=None: v.open_in_memory() if oracle is None else v.open_with_oracle_in_memory(oracle)


@pytest.fixture
def memory_where(request, backend, tmp_path):
    """The keyword arguments that open a vostrel.Memory on this test's backend."""
    if backend == "postgres":
        return {"dsn": request.getfixturevalue("pg_dsn")}
    if backend == "sqlite-file":
        return {"path": tmp_path / "memory.db"}
    return {}


@pytest.fixture
def engine(open_engine):
    return open_engine()


@pytest.fixture
def oracle():
    return RecordingOracle()


@pytest.fixture
def oracle_engine(open_engine, oracle):
    return open_engine(oracle)


def queue_conflict(engine, agent="a1", first="blue", second="red", **overrides):
    """Ingests two conflicting external claims; returns both responses."""
    a = engine.ingest_claim(claim(first, agent=agent, **overrides))
    b = engine.ingest_claim(claim(second, agent=agent, **overrides))
    return a, b


def run_in_thread(fn, *args):
    """Starts fn(*args) on a thread; returns (thread, outcome dict)."""
    outcome = {}

    def body():
        try:
            outcome["result"] = fn(*args)
        except BaseException as exc:  # noqa: BLE001 - reported to the test
            outcome["error"] = exc

    t = threading.Thread(target=body, daemon=True)
    t.start()
    return t, outcome


def join_all(*threads):
    for t in threads:
        t.join(JOIN_TIMEOUT)
        assert not t.is_alive(), "thread still running: deadlock?"


def check_message(message, expected):
    """`expected` is the exact text, where each "…" stands for any text."""
    import re

    pattern = ".*".join(re.escape(piece) for piece in expected.split("…"))
    assert re.fullmatch(pattern, message, re.DOTALL), f"{message!r} does not match {expected!r}"


def needs_extension(*names):
    """Skips a test, saying why, while vostrel._vostrel lacks one of the named
    engine methods or module functions."""
    missing = [name for name in names if not (hasattr(v.PyEngine, name) or hasattr(v, name))]
    return pytest.mark.skipif(bool(missing), reason=f"vostrel._vostrel has no {', '.join(missing)} yet")
