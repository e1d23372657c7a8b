"""Round trips through PyEngine: what each method returns, in which shape."""

import functools
import json
import sqlite3
import subprocess
import sys
import threading
import uuid

import pytest

from conftest import MODEL, RECALL, USER, claim, line
from vostrel import _vostrel as v

BELIEF_KEYS = [
    "claim_ref",
    "fact",
    "provenance",
    "valid_time",
    "transaction_time",
    "confidence",
    "currency_signal",
    "criticality",
]
PROJECTION_KEYS = ["status", "primary", "alternatives", "currency", "criticality", "staleness", "markers"]


def is_uuid_text(text):
    return isinstance(text, str) and str(uuid.UUID(text)) == text


def test_ingest_response_shape(engine):
    r = engine.ingest_claim(claim())
    assert list(r) == ["claim_ref", "disposition", "contested_with"]
    assert is_uuid_text(r["claim_ref"])
    assert r["disposition"] == "CommittedCheap"
    assert r["contested_with"] == []


@pytest.mark.parametrize(
    "provenance, disposition",
    [(USER, "CommittedCheap"), (MODEL, "CommittedInferred"), (RECALL, "CommittedCheap")],
)
def test_first_claim_of_a_line(engine, provenance, disposition):
    assert engine.ingest_claim(claim(provenance=provenance))["disposition"] == disposition


def test_conflicting_claim_is_contested_without_oracle(engine):
    first = engine.ingest_claim(claim("blue"))
    second = engine.ingest_claim(claim("red"))
    assert second["disposition"] == "Contested"
    assert second["contested_with"] == [first["claim_ref"]]
    (entry,) = engine.query_audit({"agent_id": "a1", "limit": 10, "claim_ref": second["claim_ref"]})["entries"]
    assert (entry["event_kind"], entry["disposition"]) == ("ClaimCommitted", "Contested")


def test_query_memory_shape_and_widened_confidence(engine):
    r = engine.ingest_claim(claim(confidence={"value_confidence": 0.7, "valid_time_confidence": 0.5},
                                  valid_time={"start": "2020-01-01T00:00:00Z", "valid_time_confidence": 0.9}))
    result = engine.query_memory(line())
    assert list(result) == ["belief"]
    projection = result["belief"]
    assert list(projection) == PROJECTION_KEYS
    primary = projection["primary"]
    assert primary["claim_ref"] == r["claim_ref"]
    assert list(primary)[:8] == BELIEF_KEYS
    confidence = primary["confidence"]
    assert confidence["value_confidence"] == 0.699999988079071
    assert type(confidence["value_confidence"]) is float
    # One valid-time confidence is stored: the window's.
    assert confidence["valid_time_confidence"] == 0.8999999761581421
    assert primary["fact"] == {"subject": "car", "predicate": "colour", "value": "blue"}
    assert primary["provenance"] == USER
    assert list(primary["provenance"]) == ["type", "kind"]
    assert primary["transaction_time"].endswith("Z")
    assert primary["currency_signal"] == {
        "last_refreshed_at": primary["transaction_time"],
        "state": "Fresh",
        "corroboration_count": 0,
    }
    assert projection["staleness"].keys() == {"is_stale", "reason"}


def test_query_memory_without_claims(engine):
    projection = engine.query_memory(line())["belief"]
    assert projection["status"] == "NoBelief"
    assert projection["primary"] is None
    assert projection["alternatives"] == []
    assert projection["staleness"] == {"is_stale": True, "reason": "no live claim"}


# (valid_time given, expected display keys and values)
DISPLAY_CASES = [
    (None, {}),
    ({"valid_time_confidence": 0.9}, {}),
    (
        {"start": "2020-03-15T13:45:00Z", "valid_time_confidence": 0.9, "start_granularity": "month"},
        {"valid_from_display": "2020-03"},
    ),
    (
        {"start": "2020-03-15T13:45:00Z", "end": "2021-06-01T00:00:00Z", "valid_time_confidence": 0.9,
         "start_granularity": "year", "end_granularity": "day"},
        {"valid_from_display": "2020", "valid_until_display": "2021-06-01"},
    ),
    ({"end": "2099-01-01T00:00:00Z", "valid_time_confidence": 0.2}, {"valid_until_display": "2099-01-01"}),
    (
        {"start": "2024-01-01T01:00:00+02:00", "valid_time_confidence": 0.9, "start_granularity": "instant"},
        {"valid_from_display": "2023-12-31"},
    ),
]


@pytest.mark.parametrize("valid_time, display", DISPLAY_CASES)
def test_display_enrichment(engine, valid_time, display):
    engine.ingest_claim(claim(valid_time=valid_time))
    primary = engine.query_memory(line())["belief"]["primary"]
    assert list(primary) == BELIEF_KEYS + list(display)
    assert {k: primary[k] for k in display} == display


def test_valid_time_keys_leave_out_absent_granularities(engine):
    engine.ingest_claim(claim(valid_time={"start": "2024-05-03T02:00:00+02:00", "valid_time_confidence": 0.8}))
    valid_time = engine.query_memory(line())["belief"]["primary"]["valid_time"]
    assert valid_time == {"start": "2024-05-03T00:00:00Z", "end": None, "valid_time_confidence": 0.800000011920929}
    assert list(valid_time) == ["start", "end", "valid_time_confidence"]


def test_alternatives_are_enriched_too(engine):
    vt = {"start": "2020-03-15T00:00:00Z", "valid_time_confidence": 0.2, "start_granularity": "year"}
    engine.ingest_claim(claim("blue", valid_time=vt))
    engine.ingest_claim(claim("red", valid_time=vt))
    projection = engine.query_memory(line())["belief"]
    assert projection["status"] == "Contested"
    assert projection["primary"] is None
    assert [b["fact"]["value"] for b in projection["alternatives"]] == ["blue", "red"]
    for belief in projection["alternatives"]:
        assert list(belief) == BELIEF_KEYS + ["valid_from_display"]
        assert belief["valid_from_display"] == "2020"


@pytest.mark.parametrize(
    "value",
    [None, True, 0, -5, 2**63, 1.5, "text", [], [1, "two", None], {"b": 1, "a": {"d": 2, "c": [3]}}],
)
def test_values_round_trip(engine, value):
    engine.ingest_claim(claim(value))
    got = engine.query_memory(line())["belief"]["primary"]["fact"]["value"]
    assert got == value
    assert type(got) is type(value)


def test_texts_that_look_alike_come_back_as_written(engine):
    # Results share str objects between equal texts; texts equal in length and
    # in their first bytes, empty, at and past the sharing limit, or not ASCII
    # must each still come back as written, however often they repeat.
    texts = ["", "a", "abcdefgh", "abcdefgi", "abcdefgh1", "x" * 64, "x" * 65, "x" * 63 + "y",
             "é", "名前", "abcdefgh", "", "x" * 64]
    values = [{"t": t, t: [t, t]} for t in texts] + texts
    for value in values:
        engine.ingest_claim(claim(value, subject="alike"))
    history = engine.query_history(line(subject="alike"))["entries"]
    assert [entry["value"] for entry in history] == values
    alternatives = engine.query_memory(line(subject="alike"))["belief"]["alternatives"]
    canonical = functools.partial(json.dumps, sort_keys=True)
    assert sorted(map(canonical, (b["fact"]["value"] for b in alternatives))) == sorted(
        map(canonical, values))


def test_object_keys_come_back_ascending(engine):
    engine.ingest_claim(claim({"b": 1, "a": 2, "B": 3}))
    value = engine.query_memory(line())["belief"]["primary"]["fact"]["value"]
    assert list(value) == ["B", "a", "b"]


def test_query_subject(engine):
    assert engine.query_subject({"agent_id": "a1", "subject": "nobody"}) == []
    for predicate, value in (("b", 3.5), ("a", "Paris"), ("B", {"y": 1, "x": None})):
        engine.ingest_claim(claim(value, predicate=predicate, confidence={"value_confidence": 0.7, "valid_time_confidence": 0.9},
                                  valid_time={"start": "2020-03-15T00:00:00Z", "valid_time_confidence": 0.9, "start_granularity": "month"}))
    entries = engine.query_subject({"agent_id": "a1", "subject": "car"})
    assert [e["predicate"] for e in entries] == ["B", "a", "b"]
    assert [e["value"] for e in entries] == ['{"x":null,"y":1}', "Paris", "3.5"]
    for e in entries:
        assert list(e) == ["predicate", "value", "status", "valid_from_display", "valid_until_display",
                           "provenance", "claim_ref", "conf"]
        assert e["status"] == "Resolved"
        assert e["valid_from_display"] == "2020-03"
        assert e["valid_until_display"] is None
        assert e["provenance"] == "External/UserAsserted"
        assert is_uuid_text(e["claim_ref"])
        assert e["conf"] == 0.699999988079071


def test_query_history(engine):
    assert engine.query_history(line()) == {"entries": []}
    first = engine.ingest_claim(claim({"n": 1}, provenance=MODEL))["claim_ref"]
    second = engine.ingest_claim(claim([2], confidence={"value_confidence": 0.25, "valid_time_confidence": 0.5}))["claim_ref"]
    entries = engine.query_history(line())["entries"]
    assert [e["claim_ref"] for e in entries] == [first, second]
    for e in entries:
        assert list(e) == ["claim_ref", "value", "valid_from", "valid_until", "status", "provenance", "value_confidence"]
    assert entries[0]["value"] == {"n": 1}
    assert entries[0]["provenance"] == "ModelDerived"
    assert entries[0]["valid_from"] is None
    assert entries[0]["valid_until"].endswith("Z")
    assert entries[1]["valid_until"] is None
    assert entries[1]["value"] == [2]
    assert entries[1]["value_confidence"] == 0.25
    assert {e["status"] for e in entries} <= {"Current", "Superseded"}


def test_query_audit(engine):
    refs = [engine.ingest_claim(claim(value, predicate=p))["claim_ref"] for value, p in (("x", "p1"), ("y", "p2"))]
    entries = engine.query_audit({"agent_id": "a1", "limit": 10})["entries"]
    assert [e["claim_ref"] for e in entries] == refs[::-1]  # newest first
    for e in entries:
        assert list(e) == ["entry_id", "agent_id", "claim_ref", "event_kind", "disposition", "rationale", "recorded_at"]
        assert is_uuid_text(e["entry_id"])
        assert e["event_kind"] == "ClaimCommitted"
        assert e["disposition"] == "CommittedCheap"
        assert isinstance(e["rationale"], dict)
        assert list(e["rationale"]) == sorted(e["rationale"])
        assert e["recorded_at"].endswith("Z")
    only = engine.query_audit({"agent_id": "a1", "limit": 10, "claim_ref": refs[0], "from_tx_time": None})
    assert [e["claim_ref"] for e in only["entries"]] == [refs[0]]
    assert engine.query_audit({"agent_id": "a1", "limit": 0}) == {"entries": []}
    assert engine.query_audit({"agent_id": "a1", "limit": 10, "from_tx_time": "2999-01-01T00:00:00Z"}) == {"entries": []}


def test_reconcile(engine):
    assert engine.reconcile({"agent_id": "a1", "subject_lines": []}) == {"outcomes": [], "oracle_escalations": 0}
    ref = engine.ingest_claim(claim())["claim_ref"]
    result = engine.reconcile({"agent_id": "a1", "subject_lines": [("car", "colour"), ["car", "none"]]})
    assert list(result) == ["outcomes", "oracle_escalations"]
    assert result["outcomes"] == [(ref, "CommittedCheap")]
    assert type(result["outcomes"][0]) is tuple
    assert result["oracle_escalations"] == 0


def test_reconcile_supersedes_a_contested_incumbent(engine):
    first, second = (engine.ingest_claim(claim(c))["claim_ref"] for c in ("blue", "red"))
    result = engine.reconcile({"agent_id": "a1", "subject_lines": [["car", "colour"]]})
    assert result["outcomes"] == [(first, "CommittedCheap"), (second, "Contested")]
    assert result["oracle_escalations"] == 1


def test_agents_are_separate(engine):
    engine.ingest_claim(claim("blue", agent="a-1"))
    assert engine.query_memory(line(agent="A-1"))["belief"]["status"] == "NoBelief"
    assert engine.query_memory(line(agent="a-1"))["belief"]["primary"]["fact"]["value"] == "blue"


def test_list_agents_counts_claims_and_entries_in_byte_order(engine):
    assert engine.list_agents() == []
    for agent in ("b", "\u00e9", "B", "a-10", "a-2"):
        engine.ingest_claim(claim("blue", agent=agent))
    engine.ingest_claim(claim("red", agent="b"))  # contested: a second claim and entry
    engine.reconcile({"agent_id": "b", "subject_lines": [["car", "colour"]]})  # entries only
    agents = engine.list_agents()
    assert [a["agent_id"] for a in agents] == ["B", "a-10", "a-2", "b", "\u00e9"]
    entries_of_b = len(engine.query_audit({"agent_id": "b", "limit": 1000})["entries"])
    assert entries_of_b > 2
    expected = {"B": (1, 1), "a-10": (1, 1), "a-2": (1, 1), "b": (2, entries_of_b), "\u00e9": (1, 1)}
    assert {a["agent_id"]: (a["claims"], a["entries"]) for a in agents} == expected
    assert all(list(a) == ["agent_id", "claims", "entries"] and type(a["claims"]) is int for a in agents)


def test_an_oracle_engine_lists_its_agents_too(oracle_engine):
    oracle_engine.ingest_claim(claim("blue"))
    oracle_engine.ingest_claim(claim("red"))  # queued: the oracle is asked
    assert oracle_engine.list_agents() == [{"agent_id": "a1", "claims": 2, "entries": 2}]


def test_file_database_survives_reopening(tmp_path):
    path = str(tmp_path / "memory.db")
    engine = v.open_default(path)
    ref = engine.ingest_claim(claim())["claim_ref"]
    del engine
    again = v.open_default(path)
    assert again.query_memory(line())["belief"]["primary"]["claim_ref"] == ref
    assert type(again) is v.PyEngine


def test_unopenable_database_raises_storage_error(tmp_path):
    with pytest.raises(v.StorageError):
        v.open_default(str(tmp_path / "missing-dir" / "db.sqlite"))
    with pytest.raises(v.StorageError):
        v.open_with_oracle(str(tmp_path), object())


def test_engines_are_independent():
    a, b = v.open_in_memory(), v.open_in_memory()
    a.ingest_claim(claim())
    assert b.query_memory(line())["belief"]["status"] == "NoBelief"


def stored_ledger(path, agent, limit, since=None):
    """The agent's entries as the database holds them: oldest first, at most
    `limit`, from `since` on (offset-form texts compare as times here)."""
    with sqlite3.connect(path) as db:
        rows = db.execute(
            "SELECT entry_id, agent_id, claim_id, event_kind, disposition, rationale, recorded_at"
            " FROM ledger_entries WHERE agent_id = ? AND recorded_at >= ? ORDER BY recorded_at LIMIT ?",
            (agent, since or "", limit),
        ).fetchall()
    return rows


def test_long_audits_match_the_stored_ledger(tmp_path):
    # Enough entries for the answer to be built in several pieces while the
    # read goes on; every piece must land in place.
    path = str(tmp_path / "audit.db")
    engine = v.open_default(path)
    refs = [engine.ingest_claim(claim(i, subject=f"s{i % 7}"))["claim_ref"] for i in range(83)]
    engine.ingest_claim(claim("other agent", agent="a2"))

    def as_rows(entries):
        return [
            (
                e["entry_id"],
                e["agent_id"],
                e["claim_ref"],
                e["event_kind"],
                e["disposition"],
                json.dumps(e["rationale"], separators=(",", ":")),
            )
            for e in entries
        ]

    for limit in (1, 8, 9, 33, 83, 1000):
        entries = engine.query_audit({"agent_id": "a1", "limit": limit})["entries"]
        stored = stored_ledger(path, "a1", limit)
        assert as_rows(entries) == [row[:6] for row in stored][::-1]
        assert len({e["recorded_at"] for e in entries}) == len(entries)
        assert [e["recorded_at"] for e in entries] == sorted((e["recorded_at"] for e in entries), reverse=True)

    since = stored_ledger(path, "a1", 1000)[40][6]
    from_40 = engine.query_audit({"agent_id": "a1", "limit": 1000, "from_tx_time": since})["entries"]
    assert as_rows(from_40) == [row[:6] for row in stored_ledger(path, "a1", 1000, since)][::-1]
    assert len(from_40) == 43
    narrowed = engine.query_audit({"agent_id": "a1", "limit": 1000, "claim_ref": refs[50]})["entries"]
    assert [e["claim_ref"] for e in narrowed] == [refs[50]]

    # Many threads asking at once each get the whole answer.
    want = engine.query_audit({"agent_id": "a1", "limit": 1000})
    results = []
    threads = [
        threading.Thread(target=lambda: results.append(engine.query_audit({"agent_id": "a1", "limit": 1000})))
        for _ in range(6)
    ]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [want] * 6


AUDITS_ALONE_AND_BESIDE_A_THREAD = """
import json, sys, threading
from vostrel import _vostrel as v

engine = v.open_default(sys.argv[1])
requests = json.loads(sys.argv[2])
assert threading.active_count() == 1
alone = [engine.query_audit(r) for r in requests]
done = threading.Event()
parked = threading.Thread(target=done.wait)
parked.start()
try:
    beside = [engine.query_audit(r) for r in requests]
finally:
    done.set()
    parked.join()
print(json.dumps({"alone": alone, "beside": beside}))
"""


def test_audits_answer_the_same_with_and_without_other_threads(tmp_path):
    # Alone, the calling thread turns entries into dicts while the read goes
    # on; beside another Python thread, only once it is done. A process of
    # its own makes sure the first case is met.
    path = str(tmp_path / "audit.db")
    engine = v.open_default(path)
    refs = [engine.ingest_claim(claim(i, subject=f"s{i % 5}"))["claim_ref"] for i in range(70)]
    since = stored_ledger(path, "a1", 1000)[20][6]
    requests = [
        {"agent_id": "a1", "limit": 1000},
        {"agent_id": "a1", "limit": 9},
        {"agent_id": "a1", "limit": 1000, "from_tx_time": since},
        {"agent_id": "a1", "limit": 1000, "claim_ref": refs[33]},
        {"agent_id": "a1", "limit": 3, "newest": True},
        {"agent_id": "nobody", "limit": 10},
    ]
    out = subprocess.run([sys.executable, "-c", AUDITS_ALONE_AND_BESIDE_A_THREAD, path,
                          json.dumps(requests)], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    answers = json.loads(out.stdout)
    assert answers["alone"] == answers["beside"]
    assert answers["alone"] == [engine.query_audit(r) for r in requests]
    assert [len(a["entries"]) for a in answers["alone"]] == [70, 9, 50, 1, 3, 0]


@pytest.mark.parametrize("make", [v.open_default, lambda path: v.open_with_oracle(path, None)])
def test_newest_audit_is_the_head_of_the_unlimited_answer(tmp_path, make):
    path = str(tmp_path / "newest.db")
    engine = make(path)
    a = engine.ingest_claim(claim("x", predicate="p1"))["claim_ref"]
    b = engine.ingest_claim(claim("y", predicate="p2"))["claim_ref"]
    engine.ingest_claim(claim("z", agent="a2"))
    first, last = (row[6] for row in stored_ledger(path, "a1", 2))
    # Entries sharing recorded_at with each other and with the engine's own,
    # written in an order unlike that of their claims.
    planted = [(a, first), (b, last), (a, last), (b, first), (b, last), (a, last), (b, last)]
    with sqlite3.connect(path) as db:
        db.executemany(
            "INSERT INTO ledger_entries VALUES (?, 'a1', ?, 'ServedAsInjected', 'CommittedCheap', '{}', ?)",
            [(str(uuid.uuid4()), ref, at) for ref, at in planted],
        )

    def audit(**request):
        return engine.query_audit({"agent_id": "a1", **request})["entries"]

    for claim_ref in (None, a, b):
        for since in (None, first, last):
            unlimited = audit(limit=2**64 - 1, claim_ref=claim_ref, from_tx_time=since)
            assert unlimited, (claim_ref, since)
            for limit in range(len(unlimited) + 2):
                newest = audit(limit=limit, claim_ref=claim_ref, from_tx_time=since, newest=True)
                assert newest == unlimited[:limit], (claim_ref, since, limit)
                oldest = audit(limit=limit, claim_ref=claim_ref, from_tx_time=since)
                assert audit(limit=limit, claim_ref=claim_ref, from_tx_time=since, newest=False) == oldest
                assert audit(limit=limit, claim_ref=claim_ref, from_tx_time=since, newest=None) == oldest
    # The claim narrows before the limit counts: a's newest entry although b's are newer.
    assert [e["claim_ref"] for e in audit(limit=1, newest=True)] == [b]
    assert [e["claim_ref"] for e in audit(limit=1, claim_ref=a, newest=True)] == [a]
    with pytest.raises(v.ValidationError, match="^bad request: invalid type: .*, expected a boolean$"):
        audit(limit=1, newest="yes")


def test_an_unreadable_ledger_row_fails_the_whole_audit(tmp_path):
    path = str(tmp_path / "broken.db")
    engine = v.open_default(path)
    for i in range(40):
        engine.ingest_claim(claim(i, predicate=f"p{i}"))
    middle = stored_ledger(path, "a1", 1000)[30][0]
    with sqlite3.connect(path) as db:
        db.execute("UPDATE ledger_entries SET disposition = 'bogus' WHERE entry_id = ?", (middle,))
    with pytest.raises(v.StorageError, match="unknown disposition value: bogus"):
        engine.query_audit({"agent_id": "a1", "limit": 100})
    # The rows before it are still readable on their own.
    assert len(engine.query_audit({"agent_id": "a1", "limit": 30})["entries"]) == 30


# derived_from is walked in order and the first offender is refused: a source
# named again, else one that is no claim of the requesting agent (an unknown
# identifier and another agent's claim read the same).
LINEAGE_REFUSALS = [
    # (sources, the offender's index in them, "twice" or "unknown")
    (["mine", "mine"], 0, "twice"),
    (["nobody"], 0, "unknown"),
    (["theirs"], 0, "unknown"),
    (["nobody", "mine", "mine"], 0, "unknown"),
    (["mine", "mine", "nobody"], 0, "twice"),
    (["mine", "nobody", "nobody"], 1, "unknown"),
    (["mine", "theirs", "mine"], 1, "unknown"),
    (["NOBODY"], 0, "unknown"),  # an upper-case identifier, named in lower case
]


@pytest.mark.parametrize("names, offender, kind", LINEAGE_REFUSALS)
def test_derived_from_naming_a_source_twice_or_no_claim_of_the_agent_is_refused(
        engine, names, offender, kind):
    sources = {
        "mine": engine.ingest_claim(claim("source"))["claim_ref"],
        "theirs": engine.ingest_claim(claim("source", agent="a2"))["claim_ref"],
        "nobody": str(uuid.uuid4()),
    }
    sources["NOBODY"] = sources["nobody"].upper()
    derived = [sources[name] for name in names]
    before = engine.query_audit({"agent_id": "a1", "limit": 100})["entries"]

    with pytest.raises(v.ValidationError) as info:
        engine.ingest_claim(claim("derived", predicate="p2", provenance=MODEL, derived_from=derived))
    source = derived[offender].lower()
    expected = (f"bad request: derived_from names claim {source} twice" if kind == "twice"
                else f"bad request: derived_from names an unknown claim {source}")
    assert str(info.value) == expected
    # Nothing was written.
    assert engine.query_audit({"agent_id": "a1", "limit": 100})["entries"] == before
    assert engine.query_history(line(predicate="p2"))["entries"] == []


def test_a_lineage_of_the_agents_own_distinct_claims_is_stored(engine):
    first = engine.ingest_claim(claim("a"))["claim_ref"]
    second = engine.ingest_claim(claim("b", predicate="size"))["claim_ref"]
    derived = engine.ingest_claim(claim("c", predicate="p2", provenance=MODEL,
                                        derived_from=[second, first]))
    assert derived["disposition"] == "CommittedInferred"


def test_a_recall_reentry_the_firewall_answers_is_not_checked(engine):
    unknown = str(uuid.uuid4())
    answer = engine.ingest_claim(claim(provenance=RECALL, derived_from=[unknown, unknown]))
    assert answer == {"claim_ref": unknown, "disposition": "CommittedCheap", "contested_with": []}
    assert engine.query_audit({"agent_id": "a1", "limit": 10})["entries"] == []
