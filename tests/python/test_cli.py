"""The `vostrel` command: tables, JSON, time options, and that it only reads."""

import io
import json
import re
import sqlite3
import subprocess
import sys
from importlib.metadata import entry_points

import pytest

import vostrel
from conftest import RecordingOracle, needs_extension
from vostrel._render import Table, View, print_view
from vostrel.cli import main

A = "assistant-1"
LONG = "a value far longer than any terminal is wide: " + " ".join(["word"] * 60)


@pytest.fixture
def db(tmp_path):
    """A database file with one agent's story, written through an oracle engine."""
    path = tmp_path / "story.db"
    with vostrel.Memory(path, oracle=RecordingOracle()) as memory:
        memory.remember(A, "user", "employer", "Acme", valid_from="2019", valid_until="2023-06")
        memory.remember(A, "user", "employer", "Globex", valid_from="2023-06")
        memory.remember(A, "user", "home_city", "Lisbon")
        memory.remember(A, "user", "home_city", "Porto", source="observed")  # queued for the oracle
        memory.remember(A, "user", "motto", LONG)
    return str(path)


def audit_of(db):
    """The agent's whole ledger, newest first, as the engine answers it."""
    with vostrel.Memory(db) as memory:
        return memory.audit(A, limit=1000)


def run(capsys, *argv):
    code = main(list(argv))
    out, err = capsys.readouterr()
    return code, out, err


def rows(out):
    """The cells of a plain table, cut where the dashes under the header start."""
    lines = out.splitlines()
    starts = [match.start() for match in re.finditer(r"-+", lines[1])]
    assert set(lines[1]) <= {"-", " "} and starts[0] == 0, out
    bounds = list(zip(starts, [*starts[1:], None]))
    return [[line[start:end].strip() for start, end in bounds] for line in [lines[0], *lines[2:]]]


def test_beliefs_prints_an_aligned_table_with_every_cell_whole(capsys, db):
    code, out, err = run(capsys, db, "beliefs", A, "user")
    assert (code, err) == (0, "")
    table = rows(out)
    assert table[0] == ["predicate", "value", "status", "valid from", "valid until", "provenance", "confidence",
                        "claim"]
    by_predicate = {row[0]: row for row in table[1:]}
    assert by_predicate["employer"][1:6] == ["Globex", "Resolved", "2023-06", "", "External/UserAsserted"]
    assert by_predicate["motto"][1] == LONG
    assert "…" not in out
    rule = out.splitlines()[1]
    assert [len(dashes) for dashes in rule.split()] == [max(map(len, column)) for column in zip(*table)]


@pytest.mark.parametrize("argv", [
    ["--json", A, "user"],
    [A, "--json", "user"],
    [A, "user", "--json"],
])
def test_json_is_accepted_anywhere_after_the_command(capsys, db, argv):
    code, out, _ = run(capsys, db, "beliefs", *argv)
    assert code == 0
    with vostrel.Memory(db) as memory:
        assert json.loads(out) == memory.beliefs(A, "user")


def test_valid_at_and_at_reach_the_read(capsys, db):
    with vostrel.Memory(db) as memory:
        globex_recorded = memory.belief(A, "user", "employer")["primary"]["transaction_time"]
    _, out, _ = run(capsys, db, "beliefs", A, "user", "--valid-at", "2020-06", "--json")
    assert {row["predicate"]: row["value"] for row in json.loads(out)}["employer"] == "Acme"
    _, out, _ = run(capsys, db, "beliefs", A, "user", "--at", "2000", "--json")
    assert json.loads(out) == []
    code, out, _ = run(capsys, db, "beliefs", A, "user", "--at", globex_recorded, "--json")
    assert code == 0
    assert {row["predicate"] for row in json.loads(out)} == {"employer"}


def test_history_audit_and_pending(capsys, db):
    _, out, _ = run(capsys, db, "history", A, "user", "employer")
    assert [row[1] for row in rows(out)[1:]] == ["Acme", "Globex"]
    _, out, _ = run(capsys, db, "audit", A, "--limit", "2", "--json")
    entries = json.loads(out)
    assert [e["claim_ref"] for e in entries] == [e["claim_ref"] for e in audit_of(db)[:2]]
    claim = audit_of(db)[-1]["claim_ref"]  # the first claim, which later ones did not touch
    _, out, _ = run(capsys, db, "audit", A, "--claim", claim, "--limit", "1")
    assert [row[1] for row in rows(out)[1:]] == [claim]
    _, out, _ = run(capsys, db, "pending")
    table = rows(out)
    assert table[0][:6] == ["handle", "agent", "subject", "predicate", "incumbent", "challenger"]
    assert [row[1:6] for row in table[1:]] == [[A, "user", "home_city", "Lisbon", "Porto"]]
    _, out, _ = run(capsys, db, "pending", "nobody")
    assert out.splitlines()[2:] == ["(none)"]


@pytest.mark.parametrize("argv, message", [
    (["beliefs", A, "user", "--valid-at", "2020-06-01T10:00"], "vostrel: valid_at '2020-06-01T10:00' is a naive"),
    (["audit", A, "--since", "June"], "vostrel: bad request: "),
])
def test_unreadable_times_exit_with_a_message(capsys, db, argv, message):
    code, out, err = run(capsys, db, *argv)
    assert (code, out) == (1, "")
    assert err.startswith(message)


def test_a_missing_database_is_an_error_and_stays_missing(capsys, tmp_path):
    missing = tmp_path / "missing.db"
    code, out, err = run(capsys, str(missing), "beliefs", A, "user")
    assert (code, out, err) == (1, "", f"vostrel: no database file at {str(missing)!r}\n")
    assert list(tmp_path.iterdir()) == []


def counts(db):
    with sqlite3.connect(db) as connection:
        tables = [name for (name,) in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        return {table: connection.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0] for table in tables}


def test_the_commands_write_nothing(capsys, db):
    with vostrel.Memory(db) as memory:
        claim = memory.history(A, "user", "employer")[0]["claim_ref"]
    before = counts(db)
    assert before["claims"] == 5
    for argv in (["agents"], ["beliefs", A, "user"], ["history", A, "user", "home_city"],
                 ["audit", A], ["audit", A, "--claim", claim], ["explain", A, "user", "home_city"],
                 ["recall", A, "Lisbon"], ["changes", A, "2000"], ["pending"], ["pending", A]):
        run(capsys, db, *argv)
    assert counts(db) == before


def test_python_dash_m_and_the_console_script_run_the_same_command(db):
    (script,) = entry_points(group="console_scripts", name="vostrel")
    assert script.value == "vostrel.cli:main"
    done = subprocess.run([sys.executable, "-m", "vostrel", db, "history", A, "user", "home_city"],
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert [row[1] for row in rows(done.stdout)[1:]] == ["Lisbon", "Porto"]


def test_mcp_without_the_extra_says_how_to_get_it(tmp_path):
    # A fresh interpreter in which the mcp package cannot be imported.
    script = ("import sys; sys.modules['mcp'] = None; from vostrel.cli import main; "
              "raise SystemExit(main(sys.argv[1:]))")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "m.db"), "mcp", "--agent", A],
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "vostrel: the MCP server needs the mcp package: pip install 'vostrel[mcp]'\n"


def test_a_terminal_gets_a_drawn_table_with_short_claim_references():
    out = io.StringIO()
    ref = "467ed7ef-d0d5-4f03-834f-9910e3a6baa3"
    view = View([], Table(["subject", "value", "claim"], [["user", "Lisbon", ref], ["car", "red", ""]]),
                ["user / x: Resolved"])
    print_view(view, out, as_json=False, terminal=True)
    text = out.getvalue()
    assert text.startswith("user / x: Resolved\n\n")
    assert "─" in text
    assert [line.split() for line in text.splitlines() if "Lisbon" in line or "red" in line] == [
        ["user", "Lisbon", "467ed7ef"], ["car", "red"]]


# ---- commands over methods that arrive with newer builds of the extension


@needs_extension("list_agents")
def test_agents(capsys, db):
    _, out, _ = run(capsys, db, "agents")
    assert rows(out) == [["agent", "claims", "entries"], [A, "5", rows(out)[1][2]]]


def test_audit_shows_the_newest_entries(capsys, db):
    _, out, _ = run(capsys, db, "audit", A, "--limit", "1", "--json")
    with vostrel.Memory(db) as memory:
        assert json.loads(out) == memory.audit(A, limit=1)
    assert len(json.loads(out)) == 1


@needs_extension("explain_memory")
def test_explain(capsys, db):
    _, out, _ = run(capsys, db, "explain", A, "user", "home_city")
    assert out.startswith("user / home_city: ")
    with vostrel.Memory(db) as memory:
        answer = memory.explain(A, "user", "home_city")
    assert answer["summary"] in out
    _, out, _ = run(capsys, db, "explain", A, "user", "home_city", "--json")
    assert json.loads(out) == answer


def test_recall(capsys, db):
    _, out, _ = run(capsys, db, "recall", A, "lisbon", "-k", "1")
    table = rows(out)
    assert table[0] == ["score", "subject", "predicate", "status", "belief"]
    assert [row[1:3] for row in table[1:]] == [["user", "home_city"]]


def test_changes(capsys, db):
    _, out, _ = run(capsys, db, "changes", A, "2000", "--json")
    with vostrel.Memory(db) as memory:
        assert json.loads(out) == memory.changes(A, "2000")
    assert {(c["predicate"], c["kind"]) for c in json.loads(out)} >= {("employer", "appeared")}
