"""query_changes: the lines whose belief moved because something was recorded
between two transaction times, checked against folding every line at both."""

import datetime as dt
import json
import sqlite3
import uuid

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import FIRST_HAND, MODEL, RECALL, USER, RecordingOracle, claim, line
from vostrel import _vostrel as v

BEFORE_EVERYTHING = "2000-01-01T00:00:00Z"


def changes(engine, since, until=None, agent="a1", **request):
    return engine.query_changes({"agent_id": agent, "since_tx_time": since, "until_tx_time": until, **request})[
        "changes"
    ]


def recorded_times(engine, agent="a1"):
    """Every instant the agent's ledger holds, oldest first."""
    entries = engine.query_audit({"agent_id": agent, "limit": 2**63})["entries"]
    return sorted({e["recorded_at"] for e in entries}, key=instant)


def window(start, end=None):
    return {"start": start, "end": end, "valid_time_confidence": 0.9}


def instant(text):
    """A record-form timestamp as a comparable (whole seconds, nanoseconds)."""
    seconds, _, rest = text.removesuffix("Z").partition(".")
    return dt.datetime.fromisoformat(seconds), int(rest.ljust(9, "0")) if rest else 0


# ---- the rule, against a brute-force fold of every line at both times

WINDOWS = [
    None,
    {"start": "2020-01-01T00:00:00Z", "end": "2021-01-01T00:00:00Z"},
    {"start": "2021-01-01T00:00:00Z", "end": None},
    {"start": "2020-06-01T00:00:00Z", "end": None},
]
PROVENANCES = [USER, FIRST_HAND, MODEL, RECALL]
LINES = [("car", "colour"), ("car", "owner"), ("home", "city")]

ingest_op = st.tuples(
    st.just("ingest"),
    st.sampled_from(range(len(LINES))),
    st.sampled_from(["red", "blue", 3]),
    st.sampled_from(range(len(PROVENANCES))),
    st.sampled_from(["Functional", "SetValued"]),
    st.sampled_from(range(len(WINDOWS))),
    st.sampled_from([0.9, 0.5]),
)
verdict_op = st.tuples(st.just("verdict"), st.sampled_from(["Affirm", "Deny", "Unknown"]))
reconcile_op = st.tuples(st.just("reconcile"))
other_agent_op = st.tuples(st.just("other agent"), st.sampled_from(range(len(LINES))))


def play(engine, agent, ops):
    for op in ops:
        if op[0] == "ingest":
            _, at, value, provenance, cardinality, window, vt_confidence = op
            subject, predicate = LINES[at]
            request = claim(value, agent=agent, subject=subject, predicate=predicate,
                            provenance=PROVENANCES[provenance],
                            cardinality=cardinality,
                            confidence={"value_confidence": 0.8, "valid_time_confidence": vt_confidence})
            if WINDOWS[window] is not None:
                request["valid_time"] = {**WINDOWS[window], "valid_time_confidence": vt_confidence}
            engine.ingest_claim(request)
        elif op[0] == "verdict":
            pending = engine.list_pending_adjudications(agent)
            if pending:
                try:
                    engine.submit_adjudication(
                        {"handle_id": pending[0]["handle_id"], "verdict": op[1], "evidence_provenance": USER})
                except v.NotFoundError:
                    pass  # a row whose claim reconcile has settled since stays listed, but refuses verdicts
        elif op[0] == "reconcile":
            engine.reconcile({"agent_id": agent, "subject_lines": LINES})
        else:
            subject, predicate = LINES[op[1]]
            engine.ingest_claim(claim("noise", agent=agent + "-other", subject=subject, predicate=predicate))


def gist(belief):
    """What a change is judged on: status, primary claim and value, the set of alternatives."""
    primary = belief["primary"]
    return (
        belief["status"],
        primary and (primary["claim_ref"], json.dumps(primary["fact"]["value"])),
        sorted(alternative["claim_ref"] for alternative in belief["alternatives"]),
    )


def brute_force(engine, agent, since, until, valid_at, subject=None):
    """Every line of the agent folded at both times; those touched in the window that differ."""
    entries = engine.query_audit({"agent_id": agent, "limit": 2**63})["entries"]
    low, high = instant(since), until and instant(until)
    touched_claims = {
        e["claim_ref"] for e in entries if low < instant(e["recorded_at"]) and (high is None or instant(e["recorded_at"]) <= high)
    }
    expected = []
    for line_subject, predicate in sorted(LINES):
        if subject is not None and line_subject != subject:
            continue
        at_line = line(agent=agent, subject=line_subject, predicate=predicate)
        claims = {e["claim_ref"] for e in engine.query_history(at_line)["entries"]}
        if not claims & touched_claims:
            continue
        view = {**at_line, "valid_at": valid_at}
        before = engine.query_memory({**view, "as_of_tx_time": since})["belief"]
        after = engine.query_memory({**view, "as_of_tx_time": until})["belief"]
        if gist(before) == gist(after):
            continue
        if before["status"] == "NoBelief":
            kind = "appeared"
        elif after["status"] == "NoBelief":
            kind = "disappeared"
        elif gist(before)[1] != gist(after)[1]:
            kind = "changed"
        else:
            kind = "status_changed"
        expected.append({"subject": line_subject, "predicate": predicate, "kind": kind, "before": before, "after": after})
    return expected


@settings(max_examples=40, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture])
@given(
    ops=st.lists(st.one_of(ingest_op, ingest_op, ingest_op, verdict_op, reconcile_op, other_agent_op), min_size=1,
                 max_size=12),
    windows=st.lists(st.tuples(st.integers(0, 100), st.integers(0, 100)), min_size=1, max_size=4),
    valid_at=st.sampled_from([None, "2020-03-01T00:00:00Z", "2021-06-01T00:00:00Z"]),
    subject=st.sampled_from([None, "car"]),
)
def test_changes_are_exactly_the_touched_lines_whose_belief_differs(open_engine, ops, windows, valid_at, subject):
    # One database per backend for every example: each example is an agent of its own.
    engine = open_engine(RecordingOracle())
    agent = f"a-{uuid.uuid4()}"
    play(engine, agent, ops)
    times = [BEFORE_EVERYTHING, *recorded_times(engine, agent), None]
    for a, b in windows:
        since_index = a % (len(times) - 1)  # never the open end
        until_index = since_index + b % (len(times) - since_index)
        since, until = times[since_index], times[until_index]
        got = changes(engine, since, until, agent, valid_at=valid_at, subject=subject)
        assert got == brute_force(engine, agent, since, until, valid_at, subject), (since, until)


# ---- each rule on a small story


def test_each_kind_on_a_small_story(engine):
    start = recorded_or(engine, BEFORE_EVERYTHING)
    acme = engine.ingest_claim(claim("Acme", subject="user", predicate="employer",
                                     valid_time=window("2019-01-01T00:00:00Z", "2021-01-01T00:00:00Z")))
    engine.ingest_claim(claim("Lisbon", subject="user", predicate="home_city"))
    first = recorded_or(engine, start)
    employer, city = changes(engine, start, first)  # by subject, then predicate
    assert (employer["predicate"], employer["kind"]) == ("employer", "appeared")
    assert employer["before"]["status"] == "NoBelief"
    assert employer["after"]["primary"]["claim_ref"] == acme["claim_ref"]
    assert (city["predicate"], city["kind"]) == ("home_city", "appeared")

    # A trusted successor takes over the employer; a rival value contests the city.
    engine.ingest_claim(claim("Globex", subject="user", predicate="employer",
                              valid_time=window("2021-01-01T00:00:00Z")))
    engine.ingest_claim(claim("Porto", subject="user", predicate="home_city"))
    second = recorded_or(engine, first)
    got = {c["predicate"]: c for c in changes(engine, first, second)}
    assert got["employer"]["kind"] == "changed"
    assert got["employer"]["after"]["primary"]["fact"]["value"] == "Globex"
    assert got["home_city"]["kind"] == "changed"  # its primary is gone: two alternatives now
    assert got["home_city"]["after"]["status"] == "Contested"

    # A third rival: the same (absent) primary, one more alternative.
    engine.ingest_claim(claim("Faro", subject="user", predicate="home_city"))
    (third,) = changes(engine, second)
    assert (third["predicate"], third["kind"]) == ("home_city", "status_changed")
    assert len(third["after"]["alternatives"]) == 3

    # What held in 2020: the employer stayed Acme through the succession.
    in_2020 = changes(engine, first, second, valid_at="2020-06-01T00:00:00Z")
    assert [c["predicate"] for c in in_2020] == ["home_city"]
    employer_in_2020 = changes(engine, start, subject="user", valid_at="2020-06-01T00:00:00Z")[0]
    assert employer_in_2020["after"]["primary"]["fact"]["value"] == "Acme"
    assert changes(engine, start, subject="nobody") == []
    assert changes(engine, recorded_or(engine, second)) == []


def recorded_or(engine, default):
    """The agent's latest recorded instant, or `default` before anything was recorded."""
    times = recorded_times(engine)
    return times[-1] if times else default


def test_time_passing_alone_is_no_change(engine):
    # Acme until 2020, then Globex until tomorrow: asked as of the day after
    # tomorrow nothing holds any more, yet nothing was recorded since, so
    # nothing changed.
    tomorrow = dt.datetime.now(dt.UTC) + dt.timedelta(days=1)
    engine.ingest_claim(claim("Acme", predicate="employer", valid_time=window("2019-01-01T00:00:00Z", "2020-01-01T00:00:00Z")))
    engine.ingest_claim(claim("Globex", predicate="employer", valid_time=window("2020-01-01T00:00:00Z", tomorrow.isoformat())))
    since = recorded_times(engine)[-1]
    later = (tomorrow + dt.timedelta(days=1)).isoformat()
    before = engine.query_memory(line(predicate="employer", as_of_tx_time=since))["belief"]
    after = engine.query_memory(line(predicate="employer", as_of_tx_time=later))["belief"]
    assert (before["primary"]["fact"]["value"], after["status"]) == ("Globex", "NoBelief")
    assert changes(engine, since, later) == []


def test_a_claim_written_by_another_program_is_found_by_its_stamp(tmp_path):
    path = str(tmp_path / "other.db")
    engine = v.open_default(path)
    engine.ingest_claim(claim("blue"))
    since = recorded_times(engine)[-1]
    with sqlite3.connect(path) as db:
        (row,) = db.execute("SELECT * FROM claims").fetchall()
        columns = [d[0] for d in db.execute("SELECT * FROM claims").description]
        copy = dict(zip(columns, row))
        tx_time = dt.datetime.now(dt.UTC).isoformat()
        copy.update(claim_id=str(uuid.uuid4()), predicate="size", value='"large"', tx_time=tx_time)
        db.execute(f"INSERT INTO claims ({', '.join(copy)}) VALUES ({', '.join('?' * len(copy))})", list(copy.values()))
    (change,) = changes(engine, since)
    assert (change["predicate"], change["kind"]) == ("size", "appeared")
    assert change["after"]["primary"]["fact"]["value"] == "large"


@pytest.mark.parametrize("request_, message", [
    ({"agent_id": "a1"}, "bad request: missing field `since_tx_time`"),
    ({"agent_id": "a1", "since_tx_time": "2024-01-02T00:00:00Z", "until_tx_time": "2024-01-01T00:00:00Z"},
     "bad request: since_tx_time must not lie after until_tx_time"),
    ({"agent_id": "a1", "since_tx_time": "2999-01-01T00:00:00Z"},
     "bad request: since_tx_time must not lie after until_tx_time"),
    ({"agent_id": "a1", "since_tx_time": "yesterday"}, "bad request: input contains invalid characters"),
    ({"agent_id": "a1", "since_tx_time": "2024-01-01T00:00:00Z", "subject": 5}, "bad request: invalid type: "),
])
def test_refusals(open_engine, request_, message):
    for engine in (open_engine(), open_engine(RecordingOracle())):
        with pytest.raises(v.ValidationError) as caught:
            engine.query_changes(request_)
        assert str(caught.value).startswith(message), str(caught.value)


def test_an_empty_window_and_an_empty_agent_list_nothing(engine):
    engine.ingest_claim(claim())
    now = recorded_times(engine)[-1]
    assert changes(engine, now, now) == []
    assert engine.query_changes({"agent_id": "nobody", "since_tx_time": BEFORE_EVERYTHING}) == {"changes": []}
