#!/usr/bin/env python3
"""Benchmark of the vostrel engine against the raw-SQL floor.

Runs the workloads W1-W10 and M1 through the public Python API and, in the same
run, through `vostrel_floor` (bench/floor): a C++ program that executes only the
SQL each operation must run, on a connection set up like the engine's.
Repetitions of engine and floor alternate and the table shows medians.

    python3 bench/run.py                 # full run (several minutes)
    python3 bench/run.py --quick         # scaled-down smoke run
    python3 bench/run.py --only W3,W8 --reps 3 --json results.json

The floor is built with CMake into build/bench when missing (or out of date).
"""

from __future__ import annotations

import argparse
import collections
import gc
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parent.parent
BUILD_DIR = ROOT / "build" / "bench"
FLOOR = BUILD_DIR / "vostrel_floor"
FLOOR_PG = BUILD_DIR / "vostrel_floor_pg"
WORKLOADS = ("W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8", "W9", "W10", "W11", "M1", "R1", "R2")
# The same workloads on PostgreSQL, and the writer-process scaling rows.
PG_WORKLOADS = ("PW1", "PW3", "PW4", "PW5", "PW6", "PS1")

AGENT = "agent-1"
BACKGROUND_LINE_SIZE = 10  # as in the floor: background lines of ten claims


# --------------------------------------------------------------------------
# Sizes


@dataclass(frozen=True)
class Sizes:
    w1_claims: int = 20_000
    w1_lines: int = 2_000
    w2_claims: int = 2_000
    w2_lines: int = 200
    w3_queries: tuple = ((1, 20_000), (10, 10_000), (100, 2_000))  # (line size, calls)
    w4_predicates: int = 50
    w4_calls: int = 500
    w5_line: int = 100
    w5_calls: int = 2_000
    w6_entries: int = 10_000
    w6_calls: int = 5_000
    w7_small: int = 100
    w7_large: int = 20_000
    w7_lines: int = 25  # ingests per batch, one per line
    w7_batches: int = 60
    w7_queries: int = 10_000
    w8_lines: int = 100
    w8_line_size: int = 10
    w8_calls: int = 20_000
    w8_file_calls: int = 20_000  # split evenly between the reading threads
    w10_calls: int = 15_000  # split evenly between the three readers
    w9_lines: int = 100
    w9_calls: int = 20
    m1_calls: int = 200_000
    w11_small: int = 200
    w11_large: int = 20_000
    w11_window: int = 100  # new claims, one per line, recorded after `since`
    w11_calls: int = 200
    r1_claims: int = 100_000
    r1_lines: int = 10_000
    r1_vocabulary: int = 2_000
    r1_dimension: int = 384
    r1_word_calls: int = 500
    r1_meaning_calls: int = 50
    pw1_claims: int = 5_000
    pw3_queries: tuple = ((1, 5_000), (10, 3_000), (100, 1_000))
    pw4_calls: int = 200
    pw5_calls: int = 1_000
    pw6_entries: int = 10_000
    pw6_calls: int = 2_000
    ps1_per_process: int = 500


FULL = Sizes()
QUICK = Sizes(
    w1_claims=2_000, w1_lines=200, w2_claims=100, w2_lines=10,
    w3_queries=((1, 2_000), (10, 1_000), (100, 200)), w4_calls=50, w5_calls=200,
    w6_entries=2_000, w6_calls=500, w7_large=2_000, w7_batches=4, w7_queries=1_000,
    w8_calls=2_000, w8_file_calls=2_000, w10_calls=1_500, w9_lines=20, w9_calls=3,
    m1_calls=20_000, w11_large=2_000, w11_calls=20, r1_claims=10_000, r1_lines=1_000, r1_word_calls=100,
    r1_meaning_calls=20, pw1_claims=500, pw3_queries=((1, 500), (10, 300), (100, 100)), pw4_calls=20,
    pw5_calls=100, pw6_entries=1_000, pw6_calls=200, ps1_per_process=100,
)


# --------------------------------------------------------------------------
# The floor


def quiet(cmd: list[str]) -> None:
    """Runs a build command, showing its output only when it fails."""
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout)
        raise SystemExit(f"build step failed: {' '.join(cmd)}")


def build_floor() -> None:
    """Configures build/bench when needed and brings vostrel_floor up to date."""
    if not (BUILD_DIR / "CMakeCache.txt").exists():
        cmd = ["cmake", "-S", str(ROOT), "-B", str(BUILD_DIR), "-DVOSTREL_BUILD_BENCH=ON",
               "-DVOSTREL_BUILD_PYTHON=OFF", "-DVOSTREL_BUILD_TESTS=OFF",
               "-DCMAKE_BUILD_TYPE=Release", "-Wno-dev"]
        if shutil.which("ninja"):
            cmd += ["-G", "Ninja"]
        quiet(cmd)
    quiet(["cmake", "--build", str(BUILD_DIR), "--target", "vostrel_floor", "vostrel_floor_pg"])


def floor(workload: str, **params) -> dict:
    """Runs one floor measurement; parameters become --flags (True: bare flag)."""
    cmd = [str(FLOOR), workload]
    for key, value in params.items():
        flag = "--" + key.replace("_", "-")
        if value is True:
            cmd.append(flag)
        elif value is not False and value is not None:
            cmd += [flag, str(value)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


# --------------------------------------------------------------------------
# The engine side: the same data shapes as the floor's


def claim(subject: str, value, predicate: str = "p") -> dict:
    return {
        "agent_id": AGENT, "subject": subject, "predicate": predicate, "value": value,
        "provenance": {"type": "External", "kind": "UserAsserted"},
        "cardinality": "Functional",
        "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.0},
        "criticality": "Medium", "derived_from": [],
    }


def line_subject(batch: int, i: int) -> str:
    return f"line-{batch}-{i}"


def expect(condition: bool, message: str) -> None:
    """Stops a workload whose engine took another path than the floor models."""
    if not condition:
        raise RuntimeError(message)


def ingest_checked(engine, request: dict, disposition: str = "CommittedCheap") -> dict:
    response = engine.ingest_claim(request)
    expect(response["disposition"] == disposition,
           f"setup ingest gave {response['disposition']}, expected {disposition}")
    return response


def prefill(engine, entries: int) -> None:
    """Background lines of ten identical claims: one ledger entry each."""
    for j in range(entries):
        ingest_checked(engine, claim(f"bg-{j // BACKGROUND_LINE_SIZE}", "bg"))


def seed_lines(engine, batch: int, lines: int, per_line: int) -> None:
    for i in range(lines):
        for _ in range(per_line):
            ingest_checked(engine, claim(line_subject(batch, i), f"value-{i}"))


def timed(fn: Callable[[], object]) -> float:
    gc.collect()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def call_all(method, requests) -> Callable[[], None]:
    def run():
        for request in requests:
            method(request)
    return run


def memory_query(subject: str, predicate: str = "p") -> dict:
    return {"agent_id": AGENT, "subject": subject, "predicate": predicate}


# --------------------------------------------------------------------------
# Results


@dataclass
class Row:
    name: str
    engine: float | None
    reference: float | None
    ratio: float | None
    target: str
    passed: bool | None
    unit: str = "ops/s"
    note: str = ""
    samples: dict = field(default_factory=dict)  # per-repetition values, for --json


@dataclass
class Samples:
    """Per-repetition measurements of one workload, keyed by name."""
    values: dict = field(default_factory=dict)

    def add(self, key: str, value: float) -> None:
        self.values.setdefault(key, []).append(value)

    def median(self, key: str) -> float:
        return statistics.median(self.values[key])


def throughput_row(name: str, s: Samples, engine_key: str, floor_key: str,
                   minimum: float | None) -> Row:
    engine, reference = s.median(engine_key), s.median(floor_key)
    ratio = engine / reference if reference else None
    passed = None if minimum is None or ratio is None else ratio >= minimum
    target = f">= {minimum:g}x" if minimum is not None else "-"
    return Row(name, engine, reference, ratio, target, passed,
               samples={"engine": s.values[engine_key], "reference": s.values[floor_key]})


# --------------------------------------------------------------------------
# Workloads. Each runs `reps` interleaved repetitions and returns its rows.


def w1(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    n, lines = sizes.w1_claims, sizes.w1_lines
    s = Samples()
    requests = [claim(line_subject(0, op % lines), f"value-{op % lines}") for op in range(n)]
    for _ in range(reps):
        engine = vostrel.open_in_memory()
        s.add("engine", n / timed(call_all(engine.ingest_claim, requests)))
        expect(engine.ingest_claim(requests[0])["disposition"] == "CommittedCheap",
               "W1 ingests are not on the cheap path")
        del engine
        s.add("floor", floor("ingest", ops=n, lines=lines)["ops_per_sec"])
    return [throughput_row(f"W1 ingest, in memory, {n:,} claims / {lines:,} lines", s,
                           "engine", "floor", 0.5)]


def w2(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    n, lines = sizes.w2_claims, sizes.w2_lines
    s = Samples()
    requests = [claim(line_subject(0, op % lines), f"value-{op % lines}") for op in range(n)]
    for rep in range(reps):
        directory = Path(tempfile.mkdtemp(prefix="w2-", dir=tmp))
        engine = vostrel.open_default(str(directory / "engine.db"))
        s.add("engine", n / timed(call_all(engine.ingest_claim, requests)))
        del engine
        s.add("floor", floor("ingest", db=directory / "floor.db", ops=n,
                             lines=lines)["ops_per_sec"])
        shutil.rmtree(directory)
    return [throughput_row(f"W2 ingest, file database, {n:,} claims", s, "engine", "floor",
                           0.8)]


def w3(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    s = Samples()
    engines = {}
    for size, _ in sizes.w3_queries:
        engines[size] = vostrel.open_in_memory()
        seed_lines(engines[size], 0, 1, size)
    request = memory_query(line_subject(0, 0))
    for _ in range(reps):
        for size, calls in sizes.w3_queries:
            engine = engines[size]
            belief = engine.query_memory(request)["belief"]
            current = len(belief["alternatives"]) + (belief["primary"] is not None)
            expect(current == size, f"W3 line answers {current} beliefs, expected {size}")
            s.add(f"engine{size}", calls / timed(call_all(engine.query_memory,
                                                          [request] * calls)))
            s.add(f"floor{size}", floor("query_memory", ops=calls, lines=1,
                                        line_claims=size)["ops_per_sec"])
    minimum = {1: 0.3, 100: 0.5}
    return [throughput_row(f"W3 query_memory, line of {size} claim{'s' if size > 1 else ''}",
                           s, f"engine{size}", f"floor{size}", minimum.get(size))
            for size, _ in sizes.w3_queries]


def w4(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    p, calls = sizes.w4_predicates, sizes.w4_calls
    engine = vostrel.open_in_memory()
    for k in range(p):
        ingest_checked(engine, claim("subject-0", f"value-{k}", predicate=f"pred-{k}"))
    request = {"agent_id": AGENT, "subject": "subject-0"}
    expect(len(engine.query_subject(request)) == p, "W4 subject lacks predicates")
    s = Samples()
    for _ in range(reps):
        s.add("engine", calls / timed(call_all(engine.query_subject, [request] * calls)))
        s.add("floor", floor("query_subject", ops=calls, predicates=p)["ops_per_sec"])
    return [throughput_row(f"W4 query_subject, {p} predicates", s, "engine", "floor", 0.5)]


def w5(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    size, calls = sizes.w5_line, sizes.w5_calls
    engine = vostrel.open_in_memory()
    seed_lines(engine, 0, 1, size)
    request = memory_query(line_subject(0, 0))
    expect(len(engine.query_history(request)["entries"]) == size, "W5 history is short")
    s = Samples()
    for _ in range(reps):
        s.add("engine", calls / timed(call_all(engine.query_history, [request] * calls)))
        s.add("floor", floor("query_history", ops=calls, lines=1,
                             line_claims=size)["ops_per_sec"])
    return [throughput_row(f"W5 query_history, line of {size} claims", s, "engine", "floor",
                           0.5)]


def w6(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    entries, calls = sizes.w6_entries, sizes.w6_calls
    engine = vostrel.open_in_memory()
    prefill(engine, entries)
    request = {"agent_id": AGENT, "limit": 100}
    expect(len(engine.query_audit(request)["entries"]) == min(100, entries),
           "W6 audit returned too few entries")
    s = Samples()
    for _ in range(reps):
        s.add("engine", calls / timed(call_all(engine.query_audit, [request] * calls)))
        s.add("floor", floor("query_audit", ops=calls, prefill=entries,
                             limit=100)["ops_per_sec"])
    return [throughput_row(f"W6 query_audit, limit 100 of {entries:,} entries", s, "engine",
                           "floor", 0.5)]


def w7_engine(vostrel, sizes: Sizes) -> dict:
    """Mirrors `vostrel_floor growth`: an agent whose ledger holds w7_small
    entries against one holding w7_large, alternating between the two. Per
    batch, one ingest into each of w7_lines lines holding one claim (a fresh
    small engine every batch; the large one takes all batches); then
    query_memory round the last batch's lines, in alternating chunks."""
    lines, batches, chunks = sizes.w7_lines, sizes.w7_batches, 10
    large = vostrel.open_in_memory()
    prefill(large, sizes.w7_large - lines)
    seconds = {"ingest_small": 0.0, "ingest_large": 0.0, "query_small": 0.0,
               "query_large": 0.0}
    small = None
    for batch in range(batches):
        small = vostrel.open_in_memory()
        prefill(small, sizes.w7_small - lines)
        for label, engine in (("small", small), ("large", large)):
            seed_lines(engine, batch, lines, 1)
            requests = [claim(line_subject(batch, i), f"value-{i}") for i in range(lines)]
            seconds[f"ingest_{label}"] += timed(call_all(engine.ingest_claim, requests))
    per_chunk = max(1, sizes.w7_queries // chunks)
    queries = [memory_query(line_subject(batches - 1, i % lines)) for i in range(per_chunk)]
    for _ in range(chunks):
        for label, engine in (("small", small), ("large", large)):
            seconds[f"query_{label}"] += timed(call_all(engine.query_memory, queries))
    ingests, total_queries = batches * lines, chunks * per_chunk
    return {key: (ingests if key.startswith("ingest") else total_queries) / value
            for key, value in seconds.items()}


def w7(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    s = Samples()
    for _ in range(reps):
        for key, rate in w7_engine(vostrel, sizes).items():
            s.add(f"engine_{key}", rate)
        f = floor("growth", small_entries=sizes.w7_small, large_entries=sizes.w7_large,
                  lines=sizes.w7_lines, batches=sizes.w7_batches, queries=sizes.w7_queries)
        for op in ("ingest", "query"):
            for size in ("small", "large"):
                s.add(f"floor_{op}_{size}", f[f"{size}_{op}_ops_per_sec"])
    rows = []
    for op in ("ingest", "query"):
        # Growth = cost at the large ledger over cost at the small one.
        engine = s.median(f"engine_{op}_small") / s.median(f"engine_{op}_large")
        reference = s.median(f"floor_{op}_small") / s.median(f"floor_{op}_large")
        ratio = engine / reference
        name = "ingest" if op == "ingest" else "query_memory"
        rows.append(Row(f"W7 {name} cost growth, {sizes.w7_small:,} -> {sizes.w7_large:,} "
                        "entries", engine, reference, ratio, "<= 1.2x", ratio <= 1.2,
                        unit="x", samples={key: values for key, values in s.values.items()
                                           if f"_{op}_" in key}))
    return rows


def w11_engine(vostrel, sizes: Sizes, entries: int) -> tuple:
    """An agent whose ledger holds `entries` entries, the last w11_window of
    them new claims recorded after the returned `since`."""
    engine = vostrel.open_in_memory()
    prefill(engine, entries - sizes.w11_window)
    since = engine.query_audit({"agent_id": AGENT, "limit": 1, "newest": True})["entries"][0]["recorded_at"]
    seed_lines(engine, 0, sizes.w11_window, 1)
    request = {"agent_id": AGENT, "since_tx_time": since}
    found = len(engine.query_changes(request)["changes"])
    expect(found == sizes.w11_window, f"query_changes found {found} lines")
    return engine, request


def w11(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    """query_changes over a window of w11_window new claims, on an agent with
    w11_small ledger entries against one with w11_large, alternating. The
    engine against itself: no floor."""
    small, small_request = w11_engine(vostrel, sizes, sizes.w11_small)
    large, large_request = w11_engine(vostrel, sizes, sizes.w11_large)
    s = Samples()
    calls = max(1, sizes.w11_calls // reps)
    for _ in range(reps):
        for label, engine, request in (("small", small, small_request), ("large", large, large_request)):
            s.add(label, calls / timed(call_all(engine.query_changes, [request] * calls)))
    growth = s.median("small") / s.median("large")
    return [Row(f"W11 query_changes cost growth, {sizes.w11_small:,} -> {sizes.w11_large:,} "
                f"entries, {sizes.w11_window} lines changed", growth, None, None, "<= 1.5x",
                growth <= 1.5, unit="x",
                note=f"{s.median('small'):,.0f} calls/s at {sizes.w11_small:,} entries, "
                     f"{s.median('large'):,.0f} at {sizes.w11_large:,}",
                samples=s.values)]


def read_in_threads(engine, chunks: list[list], write: Callable[[], object] | None = None
                    ) -> tuple[float, collections.Counter]:
    """Calls query_memory over each chunk of requests on a thread of its own,
    all starting together; with `write`, one more thread calls it over and
    over until the readers are done. Returns the successful reads per second
    and the failed calls (of readers and writer) counted by message."""
    barrier = threading.Barrier(len(chunks) + 1 + (write is not None))
    done = threading.Event()
    failures: collections.Counter = collections.Counter()
    lock = threading.Lock()
    succeeded = [0] * len(chunks)

    def failed(error: Exception) -> None:
        with lock:
            failures[f"{type(error).__name__}: {error}"] += 1

    def read(n: int, chunk: list) -> None:
        barrier.wait()
        for request in chunk:
            try:
                engine.query_memory(request)
                succeeded[n] += 1
            except Exception as error:  # counted and reported, never fatal
                failed(error)

    def keep_writing() -> None:
        barrier.wait()
        while not done.is_set():
            try:
                write()
            except Exception as error:  # counted and reported, never fatal
                failed(error)

    readers = [threading.Thread(target=read, args=(n, chunk)) for n, chunk in enumerate(chunks)]
    writer = threading.Thread(target=keep_writing) if write is not None else None
    for thread in readers + ([writer] if writer else []):
        thread.start()
    gc.collect()
    barrier.wait()
    start = time.perf_counter()
    for reader in readers:
        reader.join()
    elapsed = time.perf_counter() - start
    done.set()
    if writer:
        writer.join()
    return sum(succeeded) / elapsed, failures


def failure_row(row: Row, failures: collections.Counter) -> Row:
    """Marks a row failed when any call failed, and says which."""
    if failures:
        row.passed = False
        failed = "failed calls: " + "; ".join(f"{n} x {m}" for m, n in failures.most_common())
        row.note = f"{row.note}; {failed}" if row.note else failed
    return row


def w8_memory(vostrel, sizes: Sizes, reps: int) -> Row:
    engine = vostrel.open_in_memory()
    seed_lines(engine, 0, sizes.w8_lines, sizes.w8_line_size)
    requests = [memory_query(line_subject(0, i % sizes.w8_lines))
                for i in range(sizes.w8_calls)]
    s = Samples()
    failures: collections.Counter = collections.Counter()
    for _ in range(reps):
        for key, threads in (("one", 1), ("four", 4)):
            rate, failed = read_in_threads(engine, [requests[i::threads] for i in range(threads)])
            s.add(key, rate)
            failures += failed
    row = throughput_row("W8 query_memory, in memory, 4 threads vs 1 thread (reference)", s,
                         "four", "one", 0.9)
    row.note = "in memory: reference = the engine on 1 thread"
    return failure_row(row, failures)


def w8_file(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    """query_memory from 1 and from 4 threads on a file database, each thread
    on a line of its own; the floor reads the same lines with a connection
    per thread, each read in a read transaction of its own."""
    directory = Path(tempfile.mkdtemp(prefix="w8-", dir=tmp))
    engine = vostrel.open_default(str(directory / "engine.db"))
    seed_lines(engine, 0, 4, sizes.w8_line_size)
    s = Samples()
    failures = {1: collections.Counter(), 4: collections.Counter()}
    for rep in range(reps):
        for threads in (1, 4):
            per_thread = sizes.w8_file_calls // threads
            chunks = [[memory_query(line_subject(0, i))] * per_thread for i in range(threads)]
            rate, failed = read_in_threads(engine, chunks)
            s.add(f"engine{threads}", rate)
            failures[threads] += failed
            s.add(f"floor{threads}", floor(
                "parallel_reads", db=directory / f"floor-{rep}-{threads}.db", threads=threads,
                ops=per_thread, line_claims=sizes.w8_line_size)["ops_per_sec"])
    del engine
    shutil.rmtree(directory)
    one = throughput_row("W8 query_memory, file, 1 thread", s, "engine1", "floor1", None)
    one.target = "0 failed"
    one.passed = True
    four = throughput_row("W8 query_memory, file, 4 threads, a line each", s, "engine4",
                          "floor4", 0.45)
    four.note = (f"file, 4 threads over 1: engine {s.median('engine4') / s.median('engine1'):.2f}x,"
                 f" floor {s.median('floor4') / s.median('floor1'):.2f}x")
    return [failure_row(one, failures[1]), failure_row(four, failures[4])]


def w8(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    return [w8_memory(vostrel, sizes, reps)] + w8_file(vostrel, sizes, reps, tmp)


def w10(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    """3 threads call query_memory, each on a line of its own, while one
    thread ingests into other lines of the same file database; the floor does
    the same with a connection per thread."""
    directory = Path(tempfile.mkdtemp(prefix="w10-", dir=tmp))
    engine = vostrel.open_default(str(directory / "engine.db"))
    seed_lines(engine, 0, 3, sizes.w8_line_size)
    per_thread = sizes.w10_calls // 3
    chunks = [[memory_query(line_subject(0, i))] * per_thread for i in range(3)]
    counter = iter(range(10**9))

    def ingest() -> None:
        i = next(counter) % 200
        engine.ingest_claim(claim(f"writer-{i}", f"value-{i}"))

    s = Samples()
    failures: collections.Counter = collections.Counter()
    for rep in range(reps):
        rate, failed = read_in_threads(engine, chunks, ingest)
        s.add("engine", rate)
        failures += failed
        s.add("floor", floor("parallel_reads", db=directory / f"floor-{rep}.db", threads=3,
                             ops=per_thread, line_claims=sizes.w8_line_size,
                             writer=True)["ops_per_sec"])
    del engine
    shutil.rmtree(directory)
    row = throughput_row("W10 query_memory, file, 3 threads beside 1 ingesting thread", s,
                         "engine", "floor", 0.4)
    return [failure_row(row, failures)]


def w9(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    lines, calls = sizes.w9_lines, sizes.w9_calls
    s = Samples()
    for _ in range(reps):
        engine = vostrel.open_in_memory()
        requests = []
        for op in range(calls):
            pairs = []
            for i in range(lines):
                subject = f"rc-{op}-{i}"
                ingest_checked(engine, claim(subject, "a"))
                ingest_checked(engine, claim(subject, "b"), "Contested")
                pairs.append([subject, "p"])
            requests.append({"agent_id": AGENT, "subject_lines": pairs})
        responses = []
        s.add("engine", calls / timed(lambda: responses.extend(
            engine.reconcile(request) for request in requests)))
        last = responses[-1]
        expect(len(last["outcomes"]) == 2 * lines and last["oracle_escalations"] == lines,
               "W9 reconcile did not supersede every incumbent")
        del engine
        s.add("floor", floor("reconcile", ops=calls, line_sets=lines)["ops_per_sec"])
    return [throughput_row(f"W9 reconcile, {lines} lines of 2 conflicting claims", s,
                           "engine", "floor", 0.5)]


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def m1(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    """A steady mix of every operation (and a malformed request) on a file
    database, so stored data lands on disk and resident memory can stay flat."""
    directory = Path(tempfile.mkdtemp(prefix="m1-", dir=tmp))
    engine = vostrel.open_default(str(directory / "m1.db"))
    lines, subject_predicates = 200, 20
    seed_lines(engine, 0, lines, 5)
    for k in range(subject_predicates):
        ingest_checked(engine, claim("subject-0", f"value-{k}", predicate=f"pred-{k}"))
    counter = iter(range(10**9))

    def ingest():
        i = next(counter) % lines
        engine.ingest_claim(claim(line_subject(0, i), f"value-{i}"))

    def bad_request():
        try:
            engine.query_memory({"agent_id": AGENT, "subject": "x"})
        except vostrel.ValidationError:
            return
        raise RuntimeError("M1 malformed request was accepted")

    rng = random.Random(7)
    queries = [memory_query(line_subject(0, i)) for i in range(lines)]
    mix: list[Callable[[], object]] = (
        [ingest]
        + [lambda: engine.query_memory(rng.choice(queries))] * 70
        + [lambda: engine.query_subject({"agent_id": AGENT, "subject": "subject-0"})] * 3
        + [lambda: engine.query_history(rng.choice(queries))] * 15
        + [lambda: engine.query_audit({"agent_id": AGENT, "limit": 100})] * 8
        + [lambda: engine.reconcile({"agent_id": AGENT,
                                     "subject_lines": [[line_subject(0, rng.randrange(lines)),
                                                        "p"]]})]
        + [bad_request] * 2
    )
    rng.shuffle(mix)
    total = sizes.m1_calls
    warm = total // 10
    samples = []
    baseline = None
    for call in range(total):
        mix[call % len(mix)]()
        if (call + 1) % warm == 0:
            gc.collect()
            samples.append(resident_bytes())
            if baseline is None:
                baseline = samples[-1]
    del engine
    shutil.rmtree(directory)
    growth = (samples[-1] - baseline) / 2**20
    peak = (max(samples) - baseline) / 2**20
    return [Row(f"M1 resident memory growth over {total - warm:,} calls once warm", growth,
                None, None, "< 5 MB", growth < 5.0, unit="MB",
                note=f"peak growth {peak:.2f} MB; resident {baseline / 2**20:.1f} MB when warm",
                samples={"resident_bytes": samples})]


def embedding(rng: random.Random, dimension: int) -> list[float]:
    return [rng.random() - 0.5 for _ in range(dimension)]


def r1_fill(vostrel, sizes: Sizes, path: Path, rng: random.Random) -> list[list[float]]:
    """One agent, r1_claims claims over r1_lines lines (ten identical claims a
    line, each line four words of the vocabulary), every claim with an
    embedding of its own; returns the embeddings of ten claims spread over
    the agent, which become the meaning queries."""
    vocabulary = [f"word{i:04d}" for i in range(sizes.r1_vocabulary)]
    texts = [" ".join(rng.sample(vocabulary, 4)) for _ in range(sizes.r1_lines)]
    step = sizes.r1_claims // 10
    kept = []
    engine = vostrel.open_default(str(path))
    for i in range(sizes.r1_claims):
        request = claim(f"topic-{i % sizes.r1_lines}", texts[i % sizes.r1_lines])
        request["embedding"] = embedding(rng, sizes.r1_dimension)
        if i % step == 0:
            kept.append(request["embedding"])
        ingest_checked(engine, request)
    engine.close()
    return kept


def r1(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    """recall on a file engine (on tmpfs when there is one: the floor reads the
    same file): by words against the full-text statement alone, by meaning
    against a plain scan of the same vectors in memory, and the memory the
    engine's vectors take once loaded."""
    shm = Path("/dev/shm")
    directory = Path(tempfile.mkdtemp(prefix="r1-", dir=shm if shm.is_dir() else tmp))
    path = directory / "recall.db"
    rng = random.Random(15)
    queries = r1_fill(vostrel, sizes, path, rng)
    vocabulary = [f"word{i:04d}" for i in range(sizes.r1_vocabulary)]
    word_queries = [" ".join(rng.sample(vocabulary, 2 + q % 2)) for q in range(10)]
    step = sizes.r1_claims // 10
    seqs = ",".join(str(1 + q * step) for q in range(10))

    engine = vostrel.open_default(str(path))
    gc.collect()
    before = resident_bytes()
    hits = engine.recall({"agent_id": AGENT, "embedding": queries[0], "k": 10})["hits"]
    gc.collect()
    held = resident_bytes() - before
    raw = sizes.r1_claims * sizes.r1_dimension * 4
    expect(hits and hits[0]["subject"] == "topic-0", "R1 meaning query does not find its own claim")
    expect(all(engine.recall({"agent_id": AGENT, "text": q})["hits"] for q in word_queries),
           "R1 word query found nothing")

    words = [{"agent_id": AGENT, "text": word_queries[c % 10], "k": 10}
             for c in range(sizes.r1_word_calls)]
    meaning = [{"agent_id": AGENT, "embedding": queries[c % 10], "k": 10}
               for c in range(sizes.r1_meaning_calls)]
    s = Samples()
    for _ in range(reps):
        s.add("words", len(words) / timed(call_all(engine.recall, words)))
        s.add("words_floor", floor("recall_words", db=path, ops=len(words),
                                   words="|".join(word_queries))["ops_per_sec"])
        s.add("meaning", len(meaning) / timed(call_all(engine.recall, meaning)))
        s.add("meaning_floor", floor("recall_meaning", db=path, ops=len(meaning),
                                     seqs=seqs)["ops_per_sec"])
    engine.close()
    shutil.rmtree(directory)
    n, lines = sizes.r1_claims, sizes.r1_lines
    ratio = held / raw
    return [
        throughput_row(f"R1 recall by words, {n:,} claims / {lines:,} lines, k=10", s,
                       "words", "words_floor", 0.3),
        throughput_row(f"R1 recall by meaning, {sizes.r1_dimension} dimensions, k=10", s,
                       "meaning", "meaning_floor", 0.5),
        Row(f"R1 memory of the loaded vectors / their raw size", held / 2**20, raw / 2**20,
            ratio, "<= 1.3x", ratio <= 1.3, unit="MB",
            note="reference: claims x dimensions x 4 bytes; engine: resident growth on the "
                 "first recall by meaning"),
    ]


def r2(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    """W1's ingests with and without a 384-number embedding, alternating."""
    n, lines = sizes.w1_claims, sizes.w1_lines
    rng = random.Random(16)
    plain = [claim(line_subject(0, op % lines), f"value-{op % lines}") for op in range(n)]
    embedded = [dict(r, embedding=embedding(rng, sizes.r1_dimension)) for r in plain]
    # The embedded requests hold millions of floats in lists; left to the
    # cyclic collector, every full collection during the timing walks them
    # all, which charges the engine for the bench's own data. Frozen, they
    # are out of its reach, as a host's requests are once it drops them.
    gc.freeze()
    s = Samples()
    for _ in range(reps):
        for key, requests in (("plain", plain), ("embedded", embedded)):
            engine = vostrel.open_in_memory()
            s.add(key, n / timed(call_all(engine.ingest_claim, requests)))
            del engine
    del plain, embedded
    gc.unfreeze()
    row = throughput_row(f"R2 ingest with a {sizes.r1_dimension}-number embedding (W1)", s,
                         "embedded", "plain", 1 / 1.2)
    row.note = "reference: the same ingests without an embedding; target: cost <= 1.2x"
    return [row]


# --------------------------------------------------------------------------
# PostgreSQL: the same workloads against the libpq floor (bench/floor_pg),
# each repetition in fresh schemas of one server: $VOSTREL_BENCH_PG_DSN, or a
# throwaway server started for the run (tests/python/pg_server.py).


class PgServer:
    def __init__(self):
        sys.path.insert(0, str(ROOT / "tests" / "python"))
        import pg_server  # noqa: E402 - the tests' server helper
        self.helper = pg_server
        self.server = None
        self.dsn = os.environ.get("VOSTREL_BENCH_PG_DSN")
        if not self.dsn:
            self.server = pg_server.start_server()
            self.dsn = self.server.dsn

    def schema(self) -> str:
        """A DSN on a fresh, empty schema."""
        return self.helper.fresh_schema(self.dsn)[1]

    def stop(self) -> None:
        if self.server is not None:
            self.server.stop()


PG: PgServer | None = None


def pg() -> PgServer:
    global PG
    if PG is None:
        PG = PgServer()
    return PG


def floor_pg(workload: str, dsn: str, **params) -> dict:
    cmd = [str(FLOOR_PG), workload, "--dsn", dsn]
    for key, value in params.items():
        cmd += ["--" + key.replace("_", "-"), str(value)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def pg_engine_and_floor(vostrel) -> tuple:
    """An engine on a fresh schema, and a fresh schema the engine has migrated
    for the floor."""
    engine = vostrel.open_postgres(pg().schema())
    floor_dsn = pg().schema()
    vostrel.open_postgres(floor_dsn).close()
    return engine, floor_dsn


def pw1(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    n, lines = sizes.pw1_claims, sizes.w1_lines
    s = Samples()
    requests = [claim(line_subject(0, op % lines), f"value-{op % lines}") for op in range(n)]
    for _ in range(reps):
        engine, floor_dsn = pg_engine_and_floor(vostrel)
        s.add("engine", n / timed(call_all(engine.ingest_claim, requests)))
        engine.close()
        s.add("floor", floor_pg("ingest", floor_dsn, ops=n, lines=lines)["ops_per_sec"])
    return [throughput_row(f"PW1 ingest, PostgreSQL, {n:,} claims / {lines:,} lines", s,
                           "engine", "floor", 0.5)]


def pg_reads(vostrel, name: str, reps: int, calls: int, seed, request: dict, method: str,
             floor_workload: str, floor_params: dict, minimum: float) -> Row:
    s = Samples()
    for _ in range(reps):
        engine, floor_dsn = pg_engine_and_floor(vostrel)
        seed(engine)
        call = getattr(engine, method)
        s.add("engine", calls / timed(call_all(call, [request] * calls)))
        engine.close()
        s.add("floor", floor_pg(floor_workload, floor_dsn, ops=calls, **floor_params)["ops_per_sec"])
    return throughput_row(name, s, "engine", "floor", minimum)


def pw3(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    minimum = {1: 0.3, 100: 0.5}
    return [pg_reads(vostrel, f"PW3 query_memory, PostgreSQL, line of {size} claim{'s' if size > 1 else ''}",
                     reps, calls, lambda e, size=size: seed_lines(e, 0, 1, size),
                     memory_query(line_subject(0, 0)), "query_memory", "query_memory",
                     {"lines": 1, "line_claims": size}, minimum.get(size))
            for size, calls in sizes.pw3_queries]


def pw4(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    p = sizes.w4_predicates

    def seed(engine):
        for k in range(p):
            ingest_checked(engine, claim("subject-0", f"value-{k}", predicate=f"pred-{k}"))

    return [pg_reads(vostrel, f"PW4 query_subject, PostgreSQL, {p} predicates", reps, sizes.pw4_calls, seed,
                     {"agent_id": AGENT, "subject": "subject-0"}, "query_subject", "query_subject",
                     {"predicates": p}, 0.5)]


def pw5(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    size = sizes.w5_line
    return [pg_reads(vostrel, f"PW5 query_history, PostgreSQL, line of {size} claims", reps, sizes.pw5_calls,
                     lambda e: seed_lines(e, 0, 1, size), memory_query(line_subject(0, 0)), "query_history",
                     "query_history", {"lines": 1, "line_claims": size}, 0.5)]


def pw6(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    entries = sizes.pw6_entries
    return [pg_reads(vostrel, f"PW6 query_audit, PostgreSQL, limit 100 of {entries:,} entries", reps,
                     sizes.pw6_calls, lambda e: prefill(e, entries), {"agent_id": AGENT, "limit": 100},
                     "query_audit", "query_audit", {"prefill": entries, "limit": 100}, 0.5)]


# A writer process of the scaling rows: opens the engine, waits at the start
# line, ingests value-{n} into line-0 ... line-{count-1} of its agent and
# prints the dispositions.
SCALING_WRITER = """
import json, sys
from vostrel import _vostrel as v

dsn, agent, n, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
engine = v.open_postgres(dsn)
print("ready", flush=True)
sys.stdin.readline()
dispositions = []
for i in range(count):
    dispositions.append(engine.ingest_claim({
        "agent_id": agent, "subject": f"line-{i}", "predicate": "p", "value": f"value-{n}",
        "provenance": {"type": "External", "kind": "UserAsserted"}, "cardinality": "Functional",
        "confidence": {"value_confidence": 0.9, "valid_time_confidence": 0.0},
        "criticality": "Medium", "derived_from": []})["disposition"])
print(json.dumps(dispositions), flush=True)
"""


def writers_rate(vostrel, processes: int, per_process: int, same_agent: bool) -> tuple[float, bool]:
    """Ingests per second of `processes` writer processes started together,
    and whether every count and disposition is what a sequential order gives."""
    dsn = pg().schema()
    vostrel.open_postgres(dsn).close()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    agents = ["agent-0"] * processes if same_agent else [f"agent-{n}" for n in range(processes)]
    writers = [subprocess.Popen([sys.executable, "-c", SCALING_WRITER, dsn, agents[n], str(n),
                                 str(per_process)], env=env, text=True, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE) for n in range(processes)]
    for w in writers:
        expect(w.stdout.readline().strip() == "ready", "a scaling writer did not start")
    start = time.perf_counter()
    for w in writers:
        w.stdin.write("go\n")
        w.stdin.flush()
    results = [json.loads(w.stdout.readline()) for w in writers]
    elapsed = time.perf_counter() - start
    for w in writers:
        w.stdin.close()
        w.wait()
    # Each line of an agent received one value from each of its writers:
    # the first committed is taken, every later, different one contested.
    correct = True
    for i in range(per_process):
        by_agent: dict = {}
        for agent, dispositions in zip(agents, results):
            by_agent.setdefault(agent, []).append(dispositions[i])
        for got in by_agent.values():
            correct &= sorted(got) == ["CommittedCheap"] + ["Contested"] * (len(got) - 1)
    counts = {a["agent_id"]: (a["claims"], a["entries"]) for a in vostrel.open_postgres(dsn).list_agents()}
    per_agent = per_process * (processes if same_agent else 1)
    correct &= counts == {agent: (per_agent, per_agent) for agent in set(agents)}
    return processes * per_process / elapsed, correct


def ps1(vostrel, sizes: Sizes, reps: int, tmp: Path) -> list[Row]:
    s = Samples()
    correct = {True: True, False: True}
    for _ in range(reps):
        for same_agent in (False, True):
            for processes in (1, 2, 4):
                rate, ok = writers_rate(vostrel, processes, sizes.ps1_per_process, same_agent)
                s.add(f"{same_agent}{processes}", rate)
                correct[same_agent] &= ok
    rows = []
    for processes in (2, 4):
        row = throughput_row(f"PS1 ingest, PostgreSQL, {processes} writer processes, an agent each", s,
                             f"False{processes}", "False1", 1.2 if processes == 4 else None)
        row.note = "reference = 1 writer process"
        rows.append(row)
    for processes in (2, 4):
        row = throughput_row(f"PS1 ingest, PostgreSQL, {processes} writer processes, one agent", s,
                             f"True{processes}", "True1", None)
        row.target = "correct"
        row.passed = correct[True]
        rows.append(row)
    if not correct[False]:
        rows[0].passed = rows[1].passed = False
        rows[0].note += "; counts or dispositions wrong"
    return rows


RUNNERS = {"W1": w1, "W2": w2, "W3": w3, "W4": w4, "W5": w5, "W6": w6, "W7": w7, "W8": w8,
           "W9": w9, "W10": w10, "W11": w11, "M1": m1, "R1": r1, "R2": r2,
           "PW1": pw1, "PW3": pw3, "PW4": pw4, "PW5": pw5, "PW6": pw6, "PS1": ps1}


# --------------------------------------------------------------------------
# Report


def machine_line() -> str:
    cpu = platform.processor() or "unknown cpu"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    sqlite = floor("version")["sqlite_version"]
    return (f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}, "
            f"Python {platform.python_version()}, SQLite {sqlite}")


def fmt(value: float | None, unit: str) -> str:
    if value is None:
        return "-"
    if unit == "ops/s":
        return f"{value:,.0f}"
    return f"{value:,.2f}"


def print_table(rows: list[Row], out=sys.stdout) -> None:
    header = ("workload", "unit", "engine", "reference", "ratio", "target", "result")
    body = [(r.name, r.unit, fmt(r.engine, r.unit), fmt(r.reference, r.unit),
             "-" if r.ratio is None else f"{r.ratio:.2f}", r.target,
             "-" if r.passed is None else ("PASS" if r.passed else "MISS"))
            for r in rows]
    widths = [max(len(row[i]) for row in [header, *body]) for i in range(len(header))]
    for i, row in enumerate([header, *body]):
        cells = [row[0].ljust(widths[0]), row[1].ljust(widths[1])]
        cells += [row[c].rjust(widths[c]) for c in range(2, 5)]
        cells += [row[5].ljust(widths[5]), row[6]]
        print("  ".join(cells).rstrip(), file=out)
        if i == 0:
            print("  ".join("-" * w for w in widths), file=out)
    notes = list(dict.fromkeys(f"{r.name.split(' ')[0]}: {r.note}" for r in rows if r.note))
    for note in notes:
        print(note, file=out)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="scaled-down counts (smoke run)")
    parser.add_argument("--reps", type=int, default=None,
                        help="interleaved repetitions per workload (default 5, quick 1)")
    parser.add_argument("--only", default=",".join(WORKLOADS),
                        help="comma-separated workloads, e.g. W1,W3,M1 (PostgreSQL: "
                             + ",".join(PG_WORKLOADS) + "; or PG for all of them)")
    parser.add_argument("--json", type=Path, help="also write the results to this file")
    parser.add_argument("--no-build", action="store_true",
                        help="use build/bench/vostrel_floor as it is")
    parser.add_argument("--keep-awake", action="store_true",
                        help="keep a core awake for the whole run (see bench/README.md)")
    args = parser.parse_args(argv)

    selected = [w.strip().upper() for w in args.only.split(",") if w.strip()]
    if "PG" in selected:
        at = selected.index("PG")
        selected[at:at + 1] = list(PG_WORKLOADS)
    unknown = [w for w in selected if w not in RUNNERS]
    if unknown:
        parser.error(f"unknown workloads: {', '.join(unknown)}")
    sizes = QUICK if args.quick else FULL
    reps = args.reps if args.reps is not None else (1 if args.quick else 5)
    if reps < 1:
        parser.error("--reps must be at least 1")

    if not args.no_build:
        build_floor()
    if not FLOOR.exists():
        print(f"floor not built: {FLOOR}", file=sys.stderr)
        return 2
    import vostrel  # the installed package (scripts/setup installs it)

    machine = machine_line()
    print(f"vostrel benchmark: medians of {reps} interleaved repetition(s)"
          f"{' (quick counts)' if args.quick else ''}")
    print(f"machine: {machine}")
    print("reference = the raw-SQL floor (bench/floor) unless noted; ratio = engine / reference")
    if args.keep_awake:
        print("a yielding process keeps one core awake for the whole run (--keep-awake)")
    print(flush=True)

    rows: list[Row] = []
    failures = 0
    BUILD_DIR.mkdir(parents=True, exist_ok=True)
    awake = keep_a_core_awake() if args.keep_awake else None
    try:
        failures = run_selected(vostrel, selected, sizes, reps, rows)
    finally:
        if awake is not None:
            awake.kill()
            awake.wait()

    if PG is not None:
        PG.stop()
    print_table(rows)
    if args.json:
        args.json.write_text(json.dumps({
            "machine": machine, "reps": reps, "quick": args.quick,
            "keep_awake": args.keep_awake, "rows": [r.__dict__ for r in rows]}, indent=2))
    return 1 if failures else 0


def keep_a_core_awake() -> subprocess.Popen:
    """A process that gives the CPU away in a loop: it takes no time from
    anything runnable, but keeps one core from going idle, so that waking a
    thread costs the floor what it costs the engine, whose waiting threads
    poll (see bench/README.md, PostgreSQL rows)."""
    return subprocess.Popen([sys.executable, "-c",
                             "import os\nwhile True:\n    os.sched_yield()"])


def run_selected(vostrel, selected: list[str], sizes: Sizes, reps: int, rows: list[Row]) -> int:
    """Runs the selected workloads into `rows`; returns how many failed."""
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vostrel-bench-", dir=BUILD_DIR) as tmp:
        for name in selected:
            print(f"running {name} ...", file=sys.stderr, flush=True)
            started = time.perf_counter()
            try:
                rows += RUNNERS[name](vostrel, sizes, reps, Path(tmp))
            except Exception as error:  # one failing workload must not hide the others
                failures += 1
                rows.append(Row(f"{name} failed: {type(error).__name__}: {error}", None, None,
                                None, "-", False, unit="-"))
            print(f"  {name} took {time.perf_counter() - started:.1f} s", file=sys.stderr,
                  flush=True)
    return failures


if __name__ == "__main__":
    sys.exit(main())
