"""JSON stored by another program, deeper than the engine reads: every read
of it is a StorageError naming the column, never a crash; JSON at the limit
still reads."""

import sqlite3

import pytest

from conftest import RecordingOracle, claim, line, queue_conflict
from vostrel import _vostrel as v

TOO_DEEP = "[" * 50_000 + "]" * 50_000
NESTING = "JSON nested too deeply: more than {} levels of arrays and objects"


def nested_lists(depth):
    value = "leaf"
    for _ in range(depth):
        value = [value]
    return value


def nested_dicts(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = {"k": value}
    return value


def rewrite(path, sql, *params):
    with sqlite3.connect(path) as db:
        assert db.execute(sql, params).rowcount > 0


def storage_error(call):
    with pytest.raises(v.StorageError) as info:
        call()
    return str(info.value)


@pytest.fixture
def path(tmp_path):
    path = str(tmp_path / "db.sqlite")
    v.open_default(path).ingest_claim(claim("blue"))  # closed as the engine goes
    return path


@pytest.mark.parametrize("read", [
    lambda e: e.query_memory(line()),
    lambda e: e.query_history(line()),
    lambda e: e.query_subject({"agent_id": "a1", "subject": "car"}),
    lambda e: e.ingest_claim(claim("red")),
], ids=["query_memory", "query_history", "query_subject", "ingest"])
def test_a_too_deep_claim_value_is_a_storage_error(path, read):
    rewrite(path, "UPDATE claims SET value = ?", TOO_DEEP)
    message = storage_error(lambda: read(v.open_default(path)))
    assert message.endswith("value JSON parse: " + NESTING.format(128)), message


def test_a_too_deep_rationale_fails_the_audit(path):
    rewrite(path, "UPDATE ledger_entries SET rationale = ?", TOO_DEEP)
    message = storage_error(lambda: v.open_default(path).query_audit({"agent_id": "a1", "limit": 5}))
    assert message.endswith("rationale JSON: " + NESTING.format(128)), message


def test_too_deep_lineage_is_a_storage_error(path):
    rewrite(path, "UPDATE claims SET derived_from = ?", TOO_DEEP)
    message = storage_error(lambda: v.open_default(path).query_memory(line()))
    assert NESTING.format(136) in message, message


def test_values_read_up_to_the_limit(path):
    for depth, readable in ((128, True), (129, False)):
        rewrite(path, "UPDATE claims SET value = ?", "[" * depth + '"leaf"' + "]" * depth)
        engine = v.open_default(path)
        if readable:
            assert engine.query_memory(line())["belief"]["primary"]["fact"]["value"] == nested_lists(depth)
        else:
            assert storage_error(lambda: engine.query_memory(line())).endswith(NESTING.format(128))


def test_a_too_deep_pending_request_is_a_storage_error(tmp_path):
    path = str(tmp_path / "db.sqlite")
    queue_conflict(v.open_with_oracle(path, RecordingOracle()))
    rewrite(path, "UPDATE pending_adjudications SET request_payload = ?", TOO_DEEP)
    message = storage_error(lambda: v.open_with_oracle(path, RecordingOracle()).list_pending_adjudications())
    assert NESTING.format(136) in message, message


def test_a_queued_value_at_the_limit_reads_back_from_its_pending_request():
    # The stored request holds both values a few levels down.
    engine = v.open_with_oracle_in_memory(RecordingOracle())
    queue_conflict(engine, first=nested_dicts(128, "blue"), second=nested_dicts(128, "red"))
    (row,) = engine.list_pending_adjudications()
    assert row["incumbent_value"] == nested_dicts(128, "blue")
    assert row["challenger_value"] == nested_dicts(128, "red")
