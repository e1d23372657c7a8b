"""Shared fixtures: engines over private in-memory databases, a claim
builder and oracles that record what they are asked."""

import threading
import uuid

import pytest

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


@pytest.fixture
def engine():
    return v.open_in_memory()


@pytest.fixture
def oracle():
    return RecordingOracle()


@pytest.fixture
def oracle_engine(oracle):
    return v.open_with_oracle_in_memory(oracle)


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
