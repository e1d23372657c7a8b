"""vostrel.Memory: opening and closing, how its friendly arguments become the
claims the engine stores, and what each method answers."""

import datetime as dt
import uuid

import pytest

import vostrel
from conftest import needs_extension
from vostrel import _vostrel as v

UTC = dt.timezone.utc
A = "assistant"
USER = {"type": "External", "kind": "UserAsserted"}
F32_09 = 0.8999999761581421  # 0.9 as the engine stores it (a 32-bit float)


@pytest.fixture
def memory(memory_where):
    with vostrel.Memory(**memory_where) as m:
        yield m


@pytest.fixture
def oracle_memory(memory_where, oracle):
    with vostrel.Memory(**memory_where, oracle=oracle) as m:
        yield m


def value_of(projection):
    return projection["primary"]["fact"]["value"]


def tx_time(text):
    """A transaction-time text as a datetime (to the microsecond)."""
    whole, _, rest = text.rstrip("Z").partition(".")
    return dt.datetime.fromisoformat(whole + "." + (rest + "000000")[:6]).replace(tzinfo=UTC)


# ---- opening and closing


def test_a_file_memory_keeps_what_it_was_told(tmp_path):
    path = tmp_path / "agent.db"
    with vostrel.Memory(path) as m:
        assert repr(m) == f"<vostrel.Memory {str(path)!r}>"
        ref = m.remember(A, "user", "home_city", "Lisbon")["claim_ref"]
    assert m.closed
    assert repr(m) == f"<vostrel.Memory {str(path)!r} closed>"
    with vostrel.Memory(str(path)) as again:
        assert again.belief(A, "user", "home_city")["primary"]["claim_ref"] == ref


CALLS = {
    "remember": lambda m: m.remember(A, "s", "p", 1),
    "retract": lambda m: m.retract(A, "s", "p", [str(uuid.uuid4())]),
    "reconcile": lambda m: m.reconcile(A, [("s", "p")]),
    "belief": lambda m: m.belief(A, "s", "p"),
    "beliefs": lambda m: m.beliefs(A, "s"),
    "history": lambda m: m.history(A, "s", "p"),
    "audit": lambda m: m.audit(A),
    "recall": lambda m: m.recall(A, "words"),
    "explain": lambda m: m.explain(A, "s", "p"),
    "changes": lambda m: m.changes(A, "2024"),
    "agents": lambda m: m.agents(),
    "pending": lambda m: m.pending(),
    "adjudicate": lambda m: m.adjudicate(str(uuid.uuid4()), "Affirm"),
    "sweep": lambda m: m.sweep(),
}


@pytest.mark.parametrize("name", CALLS)
def test_every_call_after_close_raises_storage_error(oracle, name):
    m = vostrel.Memory(oracle=oracle)
    m.close()
    m.close()  # closing twice is harmless
    with pytest.raises(v.StorageError) as caught:
        CALLS[name](m)
    assert str(caught.value) == "Memory is closed (in memory)"
    assert repr(m) == "<vostrel.Memory in memory with oracle closed>"


@pytest.mark.parametrize("name", ["pending", "adjudicate", "sweep"])
def test_adjudication_needs_a_memory_opened_with_an_oracle(memory, name):
    with pytest.raises(v.ConfigError, match=r"^Memory was opened without an oracle \(.+\): adjudications need "):
        CALLS[name](memory)


def test_a_dsn_opens_postgres_and_keeps_its_password_out_of_sight(monkeypatch, oracle):
    opened = []

    def open_postgres(dsn):
        opened.append(dsn)
        return v.open_in_memory()

    def open_postgres_with_oracle(dsn, given):
        opened.append((dsn, given))
        return v.open_with_oracle_in_memory(given)

    monkeypatch.setattr(v, "open_postgres", open_postgres, raising=False)
    monkeypatch.setattr(v, "open_postgres_with_oracle", open_postgres_with_oracle, raising=False)
    url = "postgresql://agent:s3cret@db.example:5432/memory"
    with vostrel.Memory(dsn=url) as m:
        assert repr(m) == "<vostrel.Memory postgresql://agent:***@db.example:5432/memory>"
        assert m.remember(A, "s", "p", 1)["disposition"] == "CommittedCheap"
    keywords = "host=db.example password=s3cret dbname=memory"
    with vostrel.Memory(dsn=keywords, oracle=oracle) as m:
        assert repr(m) == "<vostrel.Memory host=db.example password=*** dbname=memory with oracle>"
        assert m.pending() == []
    assert opened == [url, (keywords, oracle)]


def test_a_dsn_without_postgres_support_or_beside_a_path_is_refused(monkeypatch, tmp_path):
    monkeypatch.delattr(v, "open_postgres", raising=False)
    with pytest.raises(NotImplementedError, match="no PostgreSQL support"):
        vostrel.Memory(dsn="postgresql://localhost/memory")
    with pytest.raises(ValueError, match="not both"):
        vostrel.Memory(tmp_path / "x.db", dsn="postgresql://localhost/memory")
    assert not (tmp_path / "x.db").exists()


@needs_extension("open_postgres")
def test_an_unreachable_postgres_server_fails_the_opening():
    with pytest.raises(v.StorageError):
        vostrel.Memory(dsn="postgresql://nobody@127.0.0.1:1/none?connect_timeout=5")


# ---- remember: the claim the engine stores


def remembered_claim(oracle_memory, oracle, **kwargs):
    """The stored form of a claim remembered with `kwargs`, as the oracle receives it:
    it conflicts with an earlier claim of the same line, so it is adjudicated."""
    oracle_memory.remember(A, "car", "colour", "blue")
    answer = oracle_memory.remember(A, "car", "colour", "red", **kwargs)
    assert answer["disposition"] == "QueuedForAdjudication"
    claim = oracle.calls[-1][1]["challenger"]
    assert claim["claim_ref"] == answer["claim_ref"]
    return claim


@pytest.mark.parametrize("kwargs, expected", [
    ({}, {
        "cardinality": "Functional", "criticality": "Medium", "provenance": USER, "derived_from": [],
        "confidence": {"value_confidence": F32_09, "valid_time_confidence": 0.0},
        "valid_time": {"start": None, "end": None, "valid_time_confidence": 0.0},
    }),
    ({"source": "observed", "many": True, "criticality": "High", "confidence": 0.7,
      "valid_from": "2024-05", "valid_until": dt.date(2025, 1, 1)}, {
        "cardinality": "SetValued", "criticality": "High",
        "provenance": {"type": "External", "kind": "ExternalFirstHand"},
        "confidence": {"value_confidence": 0.699999988079071, "valid_time_confidence": F32_09},
        "valid_time": {"start": "2024-05-01T00:00:00Z", "end": "2025-01-01T00:00:00Z",
                       "valid_time_confidence": F32_09, "start_granularity": "month", "end_granularity": "day"},
    }),
    ({"valid_until": "2030", "time_confidence": 0.5}, {
        "confidence": {"value_confidence": F32_09, "valid_time_confidence": 0.5},
        "valid_time": {"start": None, "end": "2030-01-01T00:00:00Z", "valid_time_confidence": 0.5,
                       "end_granularity": "year"},
    }),
    ({"valid_until": "2030"}, {
        "confidence": {"value_confidence": F32_09, "valid_time_confidence": 0.0},
    }),
])
def test_remember_stores_the_claim_its_arguments_describe(oracle_memory, oracle, kwargs, expected):
    claim = remembered_claim(oracle_memory, oracle, **kwargs)
    assert claim["fact"] == {"subject": "car", "predicate": "colour", "value": "red"}
    assert {key: claim[key] for key in expected} == expected


def test_remember_records_lineage(oracle_memory, oracle):
    source = oracle_memory.remember(A, "user", "name", "Ana")["claim_ref"]
    claim = remembered_claim(oracle_memory, oracle, derived_from=[source])
    assert claim["derived_from"] == [source]
    with pytest.raises(TypeError, match="not a single text"):
        oracle_memory.remember(A, "user", "name", "Ana", derived_from=source)


@pytest.mark.parametrize("source, provenance, disposition", [
    ("user", USER, "CommittedCheap"),
    ("observed", {"type": "External", "kind": "ExternalFirstHand"}, "CommittedCheap"),
    ("recalled", {"type": "RecallReEntry"}, "CommittedCheap"),
    ("inferred", {"type": "ModelDerived"}, "CommittedInferred"),
])
def test_sources_stand_for_provenance_labels(memory, source, provenance, disposition):
    assert memory.remember(A, "s", "p", 1, source=source)["disposition"] == disposition
    assert memory.belief(A, "s", "p")["primary"]["provenance"] == provenance


def test_an_unknown_source_is_refused_before_anything_is_stored(memory):
    with pytest.raises(ValueError) as caught:
        memory.remember(A, "s", "p", 1, source="users")
    assert str(caught.value) == "unknown source 'users': expected one of 'user', 'observed', 'recalled', 'inferred'"
    assert memory.history(A, "s", "p") == []


# ---- times


PLUS_TWO = dt.timezone(dt.timedelta(hours=2))


@pytest.mark.parametrize("given, start, granularity", [
    (dt.datetime(2024, 5, 3, 10, 30, tzinfo=PLUS_TWO), dt.datetime(2024, 5, 3, 8, 30, tzinfo=UTC), "instant"),
    (dt.datetime(2024, 5, 3, 10, 30, 0, 250000, tzinfo=UTC), dt.datetime(2024, 5, 3, 10, 30, 0, 250000, tzinfo=UTC),
     "instant"),
    (dt.date(2024, 5, 3), dt.datetime(2024, 5, 3, tzinfo=UTC), "day"),
    ("2024", dt.datetime(2024, 1, 1, tzinfo=UTC), "year"),
    ("2024-05", dt.datetime(2024, 5, 1, tzinfo=UTC), "month"),
    ("2024-05-03", dt.datetime(2024, 5, 3, tzinfo=UTC), "day"),
    ("2024-05-03T10:30:00+02:00", dt.datetime(2024, 5, 3, 8, 30, tzinfo=UTC), "instant"),
    ("2024-05-03T10:30:00Z", dt.datetime(2024, 5, 3, 10, 30, tzinfo=UTC), "instant"),
])
def test_times_are_read_at_the_precision_they_are_given(memory, given, start, granularity):
    memory.remember(A, "s", "p", 1, valid_from=given)
    window = memory.belief(A, "s", "p")["primary"]["valid_time"]
    assert tx_time(window["start"]) == start
    assert window["start_granularity"] == granularity


TIME_USES = {
    "valid_from": lambda m, t: m.remember(A, "s", "p", 1, valid_from=t),
    "valid_until": lambda m, t: m.remember(A, "s", "p", 1, valid_until=t),
    "valid_at": lambda m, t: m.belief(A, "s", "p", valid_at=t),
    "at": lambda m, t: m.beliefs(A, "s", at=t),
    "since": lambda m, t: m.audit(A, since=t),
}


@pytest.mark.parametrize("given, error, message", [
    (dt.datetime(2024, 5, 3, 10, 30), ValueError,
     "valid_from is a naive datetime (2024-05-03T10:30:00): give it a time zone, "
     "for example datetime(..., tzinfo=timezone.utc)"),
    ("2024-05-03T10:30:00", ValueError,
     "valid_from '2024-05-03T10:30:00' is a naive date-time (it has no time zone): "
     "add an offset such as 'Z' or '+02:00'"),
    ("2024-05-03 10:30", ValueError,
     "valid_from '2024-05-03 10:30' is a naive date-time (it has no time zone): "
     "add an offset such as 'Z' or '+02:00'"),
    ("2024-13", ValueError, "valid_from '2024-13' is not a date: month must be in 1..12"),
    ("2023-02-29", ValueError, "valid_from '2023-02-29' is not a date: day is out of range for month"),
    (2024, TypeError, "valid_from must be a datetime, a date or a text, not int"),
])
def test_times_that_cannot_be_read_are_refused_before_the_engine(memory, given, error, message):
    with pytest.raises(error) as caught:
        memory.remember(A, "s", "p", 1, valid_from=given)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert memory.history(A, "s", "p") == []


@pytest.mark.parametrize("use", TIME_USES)
def test_every_time_argument_is_read_by_the_same_rules(memory, use):
    with pytest.raises(ValueError, match=f"^{use} is a naive datetime"):
        TIME_USES[use](memory, dt.datetime(2024, 5, 3))
    with pytest.raises(ValueError, match=f"^{use} '2024-05-03T10:30' is a naive date-time"):
        TIME_USES[use](memory, "2024-05-03T10:30")


def test_other_texts_reach_the_engine_as_they_stand(memory):
    with pytest.raises(v.ValidationError, match="^bad request: "):
        memory.remember(A, "s", "p", 1, valid_from="next tuesday")
    memory.remember(A, "s", "p", 1, valid_from="2024-05-03 10:30:00utc")
    assert memory.belief(A, "s", "p")["primary"]["valid_time"]["start"] == "2024-05-03T10:30:00Z"


# ---- reads


@pytest.mark.parametrize("call, keyword", [
    (lambda m: m.belief(A, "s", "p", as_of_txtime="2024"), "as_of_txtime"),
    (lambda m: m.remember(A, "s", "p", 1, valid_form="2024"), "valid_form"),
    (lambda m: m.audit(A, claim_ref=str(uuid.uuid4())), "claim_ref"),
    (lambda m: m.beliefs(A, "s", valid="2024"), "valid"),
])
def test_a_misspelt_keyword_is_a_type_error(memory, call, keyword):
    with pytest.raises(TypeError, match=f"unexpected keyword argument '{keyword}'"):
        call(memory)


@pytest.fixture
def employment(memory):
    """Acme from 2019 until June 2023, then Globex: a trusted succession."""
    acme = memory.remember(A, "user", "employer", "Acme", valid_from="2019", valid_until="2023-06")
    recorded = memory.belief(A, "user", "employer")["primary"]["transaction_time"]
    globex = memory.remember(A, "user", "employer", "Globex", valid_from="2023-06")
    memory.remember(A, "user", "home_city", "Lisbon")
    return acme["claim_ref"], globex["claim_ref"], recorded


def test_belief_at_a_valid_time_and_as_of_a_transaction_time(memory, employment):
    acme, globex, acme_recorded = employment
    assert value_of(memory.belief(A, "user", "employer", valid_at="2020")) == "Acme"
    assert value_of(memory.belief(A, "user", "employer", valid_at=dt.date(2024, 1, 1))) == "Globex"
    before_globex = memory.belief(A, "user", "employer", at=acme_recorded, valid_at="2020")
    assert before_globex["primary"]["claim_ref"] == acme
    # Acme alone was known then, and it had ended by 2024: nothing held then.
    assert memory.belief(A, "user", "employer", at=acme_recorded, valid_at="2024")["status"] == "NoBelief"
    assert memory.belief(A, "nobody", "employer")["status"] == "NoBelief"


def test_beliefs_history_and_reconcile(memory, employment):
    acme, globex, _ = employment
    rows = memory.beliefs(A, "user", valid_at="2020-06-01")
    assert [(row["predicate"], row["value"]) for row in rows] == [("employer", "Acme"), ("home_city", "Lisbon")]
    assert [entry["claim_ref"] for entry in memory.history(A, "user", "employer")] == [acme, globex]
    outcome = memory.reconcile(A, [("user", "employer"), ("user", "home_city")])
    assert outcome["oracle_escalations"] == 0
    assert {ref for ref, _ in outcome["outcomes"]} >= {globex}


def test_audit_passes_its_filters(memory):
    refs = [memory.remember(A, "s", f"p{i}", i)["claim_ref"] for i in range(3)]
    assert [e["claim_ref"] for e in memory.audit(A)] == refs[::-1]
    assert [e["claim_ref"] for e in memory.audit(A, limit=2)] == [refs[2], refs[1]]
    assert [e["claim_ref"] for e in memory.audit(A, claim=refs[0], limit=1)] == [refs[0]]
    since = memory.audit(A)[1]["recorded_at"]
    assert [e["claim_ref"] for e in memory.audit(A, since=since)] == [refs[2], refs[1]]
    later = dt.datetime.now(UTC) + dt.timedelta(days=1)
    assert memory.audit(A, since=later) == []


def test_adjudication_round_trip(oracle_memory, oracle):
    oracle_memory.remember(A, "car", "colour", "blue")
    queued = oracle_memory.remember(A, "car", "colour", "red")
    (row,) = oracle_memory.pending(A)
    assert (row["challenger_value"], row["status"]) == ("red", "pending")
    assert oracle_memory.pending() == [row]
    assert oracle_memory.pending("someone else") == []
    outcome = oracle_memory.adjudicate(row["handle_id"], "Affirm", source="observed")
    assert outcome["claim_ref"] == queued["claim_ref"]
    assert value_of(oracle_memory.belief(A, "car", "colour")) == "red"
    assert oracle_memory.sweep() == 0


# ---- reads and writes that arrive with newer builds of the extension


def test_a_correction_and_a_retraction_cut_valid_time(memory):
    # Salary 6000 from January; in March, a raise to 6500 from mid-February is reported.
    old = memory.remember(A, "sally", "salary", 6000, valid_from="2021-01-01")["claim_ref"]
    memory.remember(A, "sally", "salary", 6500, valid_from="2021-02-15", corrects=[old])
    for valid_at, salary in (("2021-01-25", 6000), ("2021-02-25", 6500), ("2021-03-25", 6500)):
        projection = memory.belief(A, "sally", "salary", valid_at=valid_at)
        assert (projection["status"], value_of(projection)) == ("Resolved", salary), valid_at
    city = memory.remember(A, "user", "home_city", "Lisbon", valid_from="2020")["claim_ref"]
    assert memory.retract(A, "user", "home_city", [city], valid_from="2024") == [city]
    assert value_of(memory.belief(A, "user", "home_city", valid_at="2022")) == "Lisbon"
    assert memory.belief(A, "user", "home_city", valid_at="2025")["status"] == "NoBelief"
    assert memory.retract(A, "user", "home_city", []) == []


def test_recall_by_words_and_by_meaning(memory):
    city = memory.remember(A, "user", "home_city", "Zürich", embedding=[1.0, 0.0])["claim_ref"]
    memory.remember(A, "user", "pet", {"kind": "cat", "name": "Tom"}, embedding=[0.0, 1.0])
    (hit,) = memory.recall(A, "zurich")
    assert (hit["subject"], hit["predicate"], hit["matched_claim_ref"]) == ("user", "home_city", city)
    assert hit["belief"] == memory.belief(A, "user", "home_city")
    best = memory.recall(A, embedding=[0.9, 0.1], k=1)
    assert [h["predicate"] for h in best] == ["home_city"]
    assert memory.recall(A, "cat", subject="nobody") == []


@needs_extension("explain_memory")
def test_explain_agrees_with_the_belief(memory):
    first = memory.remember(A, "user", "home_city", "Lisbon")["claim_ref"]
    second = memory.remember(A, "user", "home_city", "Porto", source="observed")["claim_ref"]
    answer = memory.explain(A, "user", "home_city")
    assert answer["belief"] == memory.belief(A, "user", "home_city")
    assert [item["claim"]["claim_ref"] for item in answer["claims"]] == [first, second]
    assert "Lisbon" in answer["summary"] and "Porto" in answer["summary"]


def test_changes_since_a_time(memory):
    since = dt.datetime.now(UTC)
    memory.remember(A, "user", "home_city", "Lisbon")
    (change,) = memory.changes(A, since)
    assert (change["subject"], change["predicate"], change["kind"]) == ("user", "home_city", "appeared")
    assert change["after"] == memory.belief(A, "user", "home_city")
    assert memory.changes(A, since, subject="nobody") == []


@needs_extension("list_agents")
def test_agents_count_their_claims_and_entries(memory):
    memory.remember("a", "s", "p", 1)
    memory.remember("b", "s", "p", 1)
    memory.remember("b", "s", "p", 2)
    counts = {row["agent_id"]: (row["claims"], row["entries"]) for row in memory.agents()}
    assert counts == {"a": (1, 1), "b": (2, 2)}
