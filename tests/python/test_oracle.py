"""PyOracleEngine and the bridge to the Python oracle: what the oracle
receives, what its replies and failures become, verdicts, the pending
listing and the sweep."""

import gc
import math
import sys
import uuid
import weakref

import pytest

from conftest import FIRST_HAND, check_message, RecordingOracle, USER, claim, line, queue_conflict
from vostrel import _vostrel as v

REQUEST_KEYS = ["subject_line", "incumbent", "challenger", "criticality", "reason"]
CLAIM_KEYS = [
    "claim_ref", "agent_id", "fact", "cardinality", "provenance", "external_anchor",
    "transaction_time", "valid_time", "confidence", "criticality", "derived_from",
    "metadata", "snapshot_schema_version",
]
PENDING_KEYS = [
    "handle_id", "agent_id", "subject", "predicate", "incumbent_value", "challenger_value",
    "queued_at", "expires_at", "status", "request_payload",
]


def test_oracle_receives_the_conflict(oracle, oracle_engine):
    first = oracle_engine.ingest_claim(claim("blue"))
    assert first["disposition"] == "CommittedCheap"
    assert oracle.calls == []  # no conflict, no call
    second = oracle_engine.ingest_claim(claim("red", criticality="High"))
    assert second["disposition"] == "QueuedForAdjudication"
    assert second["contested_with"] == [first["claim_ref"]]
    (agent, request), = oracle.calls
    assert agent == "a1" and type(agent) is str
    assert type(request) is dict
    assert list(request) == REQUEST_KEYS
    assert request["subject_line"] == {"agent_id": "a1", "subject": "car", "predicate": "colour"}
    assert request["incumbent"]["claim_ref"] == first["claim_ref"]
    assert list(request["challenger"]) == CLAIM_KEYS
    assert request["challenger"]["claim_ref"] == second["claim_ref"]
    assert request["challenger"]["metadata"] is None
    assert request["challenger"]["transaction_time"].endswith("Z")
    assert request["criticality"] == "High"
    assert request["reason"] == "ExternalContradiction"


def test_each_call_gets_a_fresh_request_dict(open_engine):
    seen = []

    def reply(agent, request):
        seen.append(request)
        request.clear()  # the oracle may do what it likes with it
        return str(uuid.uuid4())

    engine = open_engine(RecordingOracle(reply))
    queue_conflict(engine)
    engine.ingest_claim(claim("green"))
    assert len(seen) == 2 and seen[0] is not seen[1]
    rows = engine.list_pending_adjudications()
    assert all(list(r["request_payload"]) == REQUEST_KEYS for r in rows)


HANDLE = uuid.UUID("67e55044-10b1-426f-9247-bb680e5fe0c8")


@pytest.mark.parametrize(
    "reply",
    [
        str(HANDLE),
        str(HANDLE).upper(),
        HANDLE.hex,
        HANDLE.hex.upper(),
        "{" + str(HANDLE) + "}",
        "urn:uuid:" + str(HANDLE),
    ],
)
def test_accepted_handle_forms_are_stored_lowercase_hyphenated(open_engine, reply):
    engine = open_engine(RecordingOracle(lambda a, r: reply))
    queue_conflict(engine)
    (row,) = engine.list_pending_adjudications()
    assert row["handle_id"] == str(HANDLE)


class Weird(str):
    pass


@pytest.mark.parametrize(
    "reply, expected",
    [
        (str(HANDLE) + "\n",
         'Oracle port error: Oracle returned an invalid handle UUID: …: got "' + str(HANDLE) + '\\n"'),
        (" " + str(HANDLE), 'Oracle port error: Oracle returned an invalid handle UUID: …: got " ' + str(HANDLE) + '"'),
        ("not-a-uuid", "Oracle port error: Oracle returned an invalid handle UUID: …: got \"not-a-uuid\""),
        ('say "hi"', 'Oracle port error: Oracle returned an invalid handle UUID: …: got "say \\"hi\\""'),
        (None, "Oracle port error: Python oracle raised an exception: TypeError: …NoneType…"),
        (HANDLE, "Oracle port error: Python oracle raised an exception: TypeError: …UUID…"),
        (42, "Oracle port error: Python oracle raised an exception: TypeError: …int…"),
    ],
)
def test_bad_replies_raise_config_error(open_engine, reply, expected):
    engine = open_engine(RecordingOracle(lambda a, r: reply))
    engine.ingest_claim(claim("blue"))
    with pytest.raises(v.ConfigError) as info:
        engine.ingest_claim(claim("red"))
    check_message(str(info.value), expected)
    assert engine.list_pending_adjudications() == []


def test_str_subclass_reply_is_a_str(open_engine):
    engine = open_engine(RecordingOracle(lambda a, r: Weird(str(HANDLE))))
    queue_conflict(engine)
    assert engine.list_pending_adjudications()[0]["handle_id"] == str(HANDLE)


class Busy:
    def request_adjudication(self, agent_id, request):
        raise ValueError("busy")


class Outer:
    class Refusal(Exception):
        pass

    def request_adjudication(self, agent_id, request):
        raise Outer.Refusal()


class NoMethod:
    pass


class WrongArity:
    def request_adjudication(self, agent_id):
        return str(uuid.uuid4())


@pytest.mark.parametrize(
    "oracle, expected",
    [
        (Busy(), "Oracle port error: Python oracle raised an exception: ValueError: busy"),
        (Outer(), "Oracle port error: Python oracle raised an exception: Outer.Refusal: "),
        (NoMethod(), "Oracle port error: Python oracle raised an exception: AttributeError: …request_adjudication…"),
        (WrongArity(), "Oracle port error: Python oracle raised an exception: TypeError: …"),
        (object(), "Oracle port error: Python oracle raised an exception: AttributeError: …"),
    ],
)
def test_failing_oracle_leaves_the_claim_queued(open_engine, oracle, expected):
    engine = open_engine(oracle)  # not inspected when opening
    engine.ingest_claim(claim("blue"))
    with pytest.raises(v.ConfigError) as info:
        engine.ingest_claim(claim("red"))
    check_message(str(info.value), expected)
    # The oracle's exception is consumed: not chained to ours, and not left
    # pending (the calls below would fail if it were).
    assert info.value.__cause__ is None and info.value.__context__ is None
    entries = engine.query_audit({"agent_id": "a1", "limit": 10})["entries"]
    assert entries[0]["disposition"] == "QueuedForAdjudication"
    assert engine.list_pending_adjudications() == []
    history = engine.query_history(line())["entries"]
    assert [e["value"] for e in history] == ["blue", "red"]
    # The orphaned queued claim is swept back to contested, once.
    assert engine.sweep_expired_adjudications() == 1
    assert engine.sweep_expired_adjudications() == 0
    latest = engine.query_audit({"agent_id": "a1", "limit": 10})["entries"][0]
    assert (latest["event_kind"], latest["disposition"]) == ("AdjudicationExpired", "Contested")
    assert latest["rationale"]["event"] == "orphaned_queued_claim_recovery"


def test_pending_rows(oracle_engine):
    queue_conflict(oracle_engine, agent="a1", first={"b": 1, "a": 2}, second=[1, 2])
    queue_conflict(oracle_engine, agent="a2", first="x", second="y")
    rows = oracle_engine.list_pending_adjudications()
    assert [r["agent_id"] for r in rows] == ["a1", "a2"]  # oldest first
    row = rows[0]
    assert list(row) == PENDING_KEYS
    assert (row["subject"], row["predicate"], row["status"]) == ("car", "colour", "pending")
    assert row["incumbent_value"] == {"a": 2, "b": 1}
    assert list(row["incumbent_value"]) == ["a", "b"]
    assert row["challenger_value"] == [1, 2]
    assert row["queued_at"].endswith("+00:00")
    assert row["expires_at"] is None
    payload = row["request_payload"]
    assert list(payload) == REQUEST_KEYS
    assert payload["challenger"]["transaction_time"].endswith("Z")
    assert payload["incumbent"]["transaction_time"].endswith("Z")
    assert payload["challenger"]["transaction_time"][:-1] == row["queued_at"][: -len("+00:00")]
    assert oracle_engine.list_pending_adjudications(None) == rows
    assert oracle_engine.list_pending_adjudications("a1") == rows[:1]
    assert oracle_engine.list_pending_adjudications(agent_id="a2") == rows[1:]
    assert oracle_engine.list_pending_adjudications("A1") == []


def submit(engine, handle, verdict, evidence=USER):
    return engine.submit_adjudication({"handle_id": handle, "verdict": verdict, "evidence_provenance": evidence})


@pytest.mark.parametrize(
    "verdict, disposition", [("Affirm", "CommittedCheap"), ("Deny", "Superseded"), ("Unknown", "Contested")]
)
def test_verdicts(oracle_engine, verdict, disposition):
    incumbent, challenger = queue_conflict(oracle_engine)
    (row,) = oracle_engine.list_pending_adjudications()
    outcome = submit(oracle_engine, row["handle_id"].upper(), verdict, FIRST_HAND)
    assert outcome == {"handle_id": row["handle_id"], "disposition": disposition, "claim_ref": challenger["claim_ref"]}
    assert list(outcome) == ["handle_id", "disposition", "claim_ref"]
    assert oracle_engine.list_pending_adjudications() == []  # only open requests are listed
    with pytest.raises(v.NotFoundError) as info:
        submit(oracle_engine, row["handle_id"], verdict)
    assert str(info.value) == "Adjudication handle not found: " + row["handle_id"]


def test_affirm_supersedes_the_incumbent(oracle_engine):
    incumbent, challenger = queue_conflict(oracle_engine)
    handle = oracle_engine.list_pending_adjudications()[0]["handle_id"]
    submit(oracle_engine, handle, "Affirm")
    projection = oracle_engine.query_memory(line())["belief"]
    assert projection["primary"]["claim_ref"] == challenger["claim_ref"]
    (entry,) = oracle_engine.query_audit({"agent_id": "a1", "limit": 10, "claim_ref": challenger["claim_ref"]})["entries"][:1]
    assert entry["rationale"] == {"event": "oracle_affirm", "evidence_provenance": {"kind": "UserAsserted", "type": "External"}, "verdict": "Affirm"}


def test_unknown_handle(oracle_engine):
    handle = str(uuid.uuid4())
    with pytest.raises(v.NotFoundError) as info:
        submit(oracle_engine, handle, "Affirm")
    assert str(info.value) == "Adjudication handle not found: " + handle


def test_sweep_returns_int_zero_when_nothing_expired(oracle_engine):
    queue_conflict(oracle_engine)
    count = oracle_engine.sweep_expired_adjudications()
    assert count == 0 and type(count) is int


INF = float("inf")


def same_float(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize(
    "value_confidence, valid_time_confidence", [(INF, INF), (-INF, 0.5), (0.5, -INF)]
)
def test_non_finite_confidences_keep_stored_requests_readable(open_engine, value_confidence, valid_time_confidence):
    oracle = RecordingOracle()
    engine = open_engine(oracle)
    scores = {"value_confidence": value_confidence, "valid_time_confidence": valid_time_confidence}
    engine.ingest_claim(claim("blue", confidence=scores))
    assert engine.ingest_claim(claim("red", confidence=scores))["disposition"] == "QueuedForAdjudication"
    sent = oracle.calls[0][1]["challenger"]["confidence"]
    assert same_float(sent["value_confidence"], value_confidence)
    assert same_float(sent["valid_time_confidence"], valid_time_confidence)
    # Stored as JSON, a non-finite score is null and reads back as NaN.
    (row,) = engine.list_pending_adjudications()
    stored = row["request_payload"]["challenger"]["confidence"]
    for got, given in ((stored["value_confidence"], value_confidence),
                       (stored["valid_time_confidence"], valid_time_confidence)):
        assert math.isnan(got) if not math.isfinite(given) else got == given
    assert submit(engine, row["handle_id"], "Affirm")["disposition"] == "CommittedCheap"


def test_callback_writes_are_refused_and_reads_work(open_engine):
    seen = {}

    class Reentrant:
        engine = None

        def request_adjudication(self, agent_id, request):
            seen["belief"] = self.engine.query_memory(line())["belief"]
            seen["pending"] = self.engine.list_pending_adjudications()
            seen["audit"] = self.engine.query_audit({"agent_id": "a1", "limit": 100})["entries"]
            for name, call in [
                ("same_agent", lambda: self.engine.ingest_claim(claim("green"))),
                ("other_agent", lambda: self.engine.ingest_claim(claim("green", agent="a2"))),
                ("reconcile", lambda: self.engine.reconcile({"agent_id": "a2", "subject_lines": [["car", "colour"]]})),
                ("sweep", lambda: self.engine.sweep_expired_adjudications()),
                ("retract", lambda: self.engine.retract_claims(
                    {**line(agent="a2"), "claim_refs": [], "provenance": USER})),
            ]:
                try:
                    call()
                except v.ConflictError as exc:
                    seen[name] = str(exc)
            return str(uuid.uuid4())

    oracle = Reentrant()
    oracle.engine = open_engine(oracle)
    engine = oracle.engine
    incumbent, challenger = queue_conflict(engine)
    assert challenger["disposition"] == "QueuedForAdjudication"
    expected = 'Write lock for agent_id AgentId("a1") is already held (single-writer-per-agent-id violation)'
    assert seen["same_agent"] == seen["other_agent"] == seen["reconcile"] == seen["sweep"] == expected
    assert seen["retract"] == expected
    # The ingestion committed before the oracle was called: reads see the claims.
    assert seen["belief"]["status"] == "Contested"
    assert seen["pending"] == []
    assert [e["claim_ref"] for e in seen["audit"]] == [challenger["claim_ref"], incumbent["claim_ref"]]
    assert [e["value"] for e in engine.query_history(line(agent="a2"))["entries"]] == []
    del oracle.engine


def oracle_refcount_after_engine_is_gone(make_engine):
    oracle = RecordingOracle()
    before = sys.getrefcount(oracle)
    engine = make_engine(oracle)
    assert sys.getrefcount(oracle) == before + 1
    queue_conflict(engine)
    del engine
    gc.collect()
    v.open_in_memory()  # any later call drains deferred releases
    return before, sys.getrefcount(oracle)


def test_oracle_reference_is_given_back(open_engine):
    before, after = oracle_refcount_after_engine_is_gone(open_engine)
    assert after == before


def test_oracle_reference_is_given_back_by_a_memory_path():
    before, after = oracle_refcount_after_engine_is_gone(lambda o: v.open_with_oracle(":memory:", o))
    assert after == before


def test_failed_opening_gives_the_oracle_back(tmp_path):
    oracle = RecordingOracle()
    before = sys.getrefcount(oracle)
    with pytest.raises(v.StorageError):
        v.open_with_oracle(str(tmp_path / "no" / "such" / "dir.db"), oracle)
    assert sys.getrefcount(oracle) == before


def test_engine_oracle_cycle_is_collected(open_engine):
    class Holder(RecordingOracle):
        pass

    oracle = Holder()
    oracle.engine = open_engine(oracle)
    queue_conflict(oracle.engine)
    gone = weakref.ref(oracle)
    del oracle
    gc.collect()
    v.open_in_memory()
    assert gone() is None
