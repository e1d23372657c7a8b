"""Keeps the benchmark harness from rotting: the floor program does the work it
claims (rows written, plans that stay on the line's indexes) and run.py prints
a well-formed table. No timing is asserted; speed is judged by running the
benchmark by hand."""

import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
FLOOR = ROOT / "build" / "bench" / "vostrel_floor"

needs_floor = pytest.mark.skipif(
    not FLOOR.exists(), reason="floor not built (python3 bench/run.py builds it)")


def run_floor(*args):
    out = subprocess.run([str(FLOOR), *map(str, args)], capture_output=True, text=True,
                         timeout=60)
    return out


# (arguments, ops, ledger entries when the clock starts, ledger entries at the end)
FLOOR_CASES = [
    # 30 ingests round 3 lines: one ledger entry each.
    (["ingest", "--ops", 30, "--lines", 3], 30, 0, 30),
    # Background entries and pre-seeded lines count before the clock starts;
    # with --rebuild the last batch's fresh database is what remains.
    (["ingest", "--ops", 4, "--lines", 4, "--line-claims", 1, "--prefill", 6, "--batches", 3,
      "--rebuild"], 4 * 3, 10, 14),
    # Without --rebuild every batch seeds its own lines into the same database.
    (["ingest", "--ops", 4, "--lines", 4, "--line-claims", 1, "--prefill", 6, "--batches", 3],
     12, 10, 6 + 3 * (4 + 4)),
    # Reads write nothing.
    (["query_memory", "--ops", 50, "--lines", 2, "--line-claims", 5], 50, 10, 10),
    (["query_subject", "--ops", 5, "--predicates", 7], 5, 7, 7),
    (["query_history", "--ops", 20, "--line-claims", 12], 20, 12, 12),
    (["query_audit", "--ops", 20, "--prefill", 250, "--limit", 100], 20, 250, 250),
    # Two calls of 3 lines, each line an incumbent and a challenger: two
    # AdjudicationResolved entries and one Superseded entry per line.
    (["reconcile", "--ops", 2, "--line-sets", 3], 2, 2 * 3 * 2, 2 * 3 * 2 + 2 * 3 * 3),
]


@needs_floor
@pytest.mark.parametrize("args, ops, before, after", FLOOR_CASES,
                         ids=[" ".join(map(str, c[0][:3])) for c in FLOOR_CASES])
def test_floor_workload_reports_what_it_ran(args, ops, before, after):
    out = run_floor(*args)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    assert result["workload"] == args[0]
    assert result["ops"] == ops
    assert result["ops_per_sec"] > 0
    assert (result["ledger_entries_before"], result["ledger_entries_after"]) == (before, after)


@needs_floor
def test_floor_growth_compares_the_two_ledger_sizes():
    out = run_floor("growth", "--small-entries", 10, "--large-entries", 300, "--lines", 4,
                    "--batches", 3, "--queries", 20)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    # The large ledger starts at its size and gains, per batch, one seeded
    # claim and one ingest per line; the small one is rebuilt every batch.
    assert (result["ledger_entries_before"], result["ledger_entries_after"]) == (
        300, 300 + 3 * 4 * 2 - 4)
    assert result["small_ledger_entries"] == 10 + 4
    assert result["ops"] == 2 * (3 * 4 + 20)
    for key in ("small_ingest", "large_ingest", "small_query", "large_query"):
        assert result[f"{key}_ops_per_sec"] > 0


@needs_floor
def test_floor_file_database_is_created_and_never_reused(tmp_path):
    db = tmp_path / "floor.db"
    first = run_floor("ingest", "--db", db, "--ops", 5, "--lines", 5)
    assert first.returncode == 0, first.stderr
    assert json.loads(first.stdout)["ledger_entries_after"] == 5
    again = run_floor("ingest", "--db", db, "--ops", 5, "--lines", 5)
    assert again.returncode == 2
    assert "refusing to reuse" in again.stderr


@needs_floor
@pytest.mark.parametrize("writer", [False, True])
def test_floor_parallel_reads_reads_each_threads_line_beside_an_optional_writer(tmp_path, writer):
    args = ["parallel_reads", "--db", tmp_path / "parallel.db", "--threads", 3, "--ops", 20,
            "--line-claims", 4] + (["--writer"] if writer else [])
    out = run_floor(*args)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    assert result["ops"] == 3 * 20
    assert result["ledger_entries_before"] == 3 * 4
    # Reads write nothing; the writer's ingests are one entry each.
    assert result["ledger_entries_after"] == 3 * 4 + result["writes"]
    if not writer:
        assert result["writes"] == 0


@needs_floor
@pytest.mark.parametrize("args, message", [
    (["bogus"], "unknown workload bogus"),
    (["ingest", "--ops", "many"], "bad value for --ops"),
    (["ingest", "--frobnicate", "1"], "unknown option --frobnicate"),
    (["ingest", "--rebuild", "--db", "/nonexistent/x.db"], "needs an in-memory database"),
    (["parallel_reads", "--threads", "2"], "needs --db PATH"),
    (["parallel_reads", "--db", "/nonexistent/x.db", "--threads", "0"], "--threads must be positive"),
])
def test_floor_rejects_bad_command_lines(args, message):
    out = run_floor(*args)
    assert out.returncode == 2
    assert message in out.stderr


@needs_floor
def test_floor_reads_of_one_line_stay_on_line_indexes():
    plans = json.loads(run_floor("explain").stdout)
    per_line = ["load_subject_line", "load_subject_line_as_of", "load_injected_claims",
                "load_ledger_for_claims", "load_ledger_for_claims_as_of",
                "load_validity_assertions_for_claims", "list_predicates_for_subject"]
    for name in per_line:
        assert plans[name], name
        assert not any(line.startswith("SCAN") for line in plans[name]), (name, plans[name])
    for name in ("load_ledger_for_claims", "load_ledger_for_claims_as_of"):
        assert "idx_ledger_agent_claim" in plans[name][0], plans[name]
    assert "idx_ledger_agent_kind_claim" in plans["load_injected_claims"][0]


def engine_importable():
    try:
        import vostrel
        vostrel.open_in_memory()
    except Exception:
        return False
    return True


@needs_floor
@pytest.mark.skipif(not engine_importable(), reason="vostrel engine not importable")
def test_run_py_prints_a_table_row_per_workload(tmp_path):
    report = tmp_path / "results.json"
    out = subprocess.run(
        [sys.executable, str(ROOT / "bench" / "run.py"), "--quick", "--reps", "1", "--no-build",
         "--only", "W5,W6", "--json", str(report)],
        capture_output=True, text=True, timeout=120, cwd=ROOT)
    assert out.returncode == 0, out.stdout + out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].startswith("vostrel benchmark: medians of 1")
    header = next(i for i, line in enumerate(lines) if line.startswith("workload"))
    row = re.compile(r"^(W5|W6) .+ ops/s +[\d,]+ +[\d,]+ +\d+\.\d\d +>= 0\.5x +(PASS|MISS)$")
    rows = [line for line in lines[header + 2:] if row.match(line)]
    assert [r[:2] for r in rows] == ["W5", "W6"], out.stdout
    saved = json.loads(report.read_text())
    assert [r["name"][:2] for r in saved["rows"]] == ["W5", "W6"]
    assert all(r["engine"] > 0 and r["reference"] > 0 for r in saved["rows"])
