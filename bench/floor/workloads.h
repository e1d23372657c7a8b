#pragma once

// The floor's workloads. Each builds its data outside the clock with the same
// shapes as the engine-side workload of bench/run.py (one agent, lines of
// identical external claims committed on the cheap path, background lines of
// ten claims), then times only the operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel::bench {

struct WorkloadParams {
  std::string db = ":memory:";  // or a path that must not exist yet
  std::int64_t ops = 1000;      // timed operations per batch
  std::int64_t lines = 1;       // lines the operations go round
  std::int64_t line_claims = 0; // claims stored on each of those lines beforehand
  std::int64_t prefill = 0;     // background ledger entries stored beforehand
  std::int64_t batches = 1;     // timed sections, summed
  bool rebuild = false;         // a fresh in-memory database for every batch
  std::int64_t predicates = 50; // query_subject: predicates of the subject
  std::int64_t limit = 100;     // query_audit: limit
  std::int64_t line_sets = 1;   // reconcile: lines per call
  // growth: ledger sizes compared, and query_memory calls per size.
  std::int64_t small_entries = 100;
  std::int64_t large_entries = 20'000;
  std::int64_t queries = 1000;
  // parallel_reads: reading threads, and whether a writer thread runs beside them.
  std::int64_t threads = 1;
  bool writer = false;
  // recall_words: queries separated by '|'; recall_meaning: query seqs, comma-separated.
  std::string words;
  std::string seqs;
};

struct Measurement {
  std::int64_t ops = 0;
  double seconds = 0.0;
  std::int64_t ledger_entries_before = 0;  // when the first timed section starts
  std::int64_t ledger_entries_after = 0;   // when the last one ends
  std::uint64_t checksum = 0;
  // Further named results of a workload, printed after the fields above.
  std::vector<std::pair<std::string, double>> extra;
};

// Workload names: ingest, query_memory, query_subject, query_history,
// query_audit, reconcile, growth, parallel_reads, recall_words and
// recall_meaning (floor/recall.h). An unknown name ends the
// program with a message.
//
// parallel_reads needs a database file: `threads` threads each make `ops`
// query_memory calls on a line of their own (line_claims claims), each call
// in a read transaction of its own on the thread's own connection. With
// `writer`, one more thread ingests into other lines of the same file until
// the readers are done ("writes" in the extra results). The clock covers the
// readers from their common start to the last one's end.
//
// growth compares one agent whose ledger holds small_entries entries with one
// whose ledger holds large_entries, alternating between the two so that both
// see the same machine: per batch, one ingest into each of `lines` lines that
// hold one claim (the small database is built afresh for every batch, the
// large one takes all batches), then `queries` query_memory calls per size in
// alternating chunks, round the last batch's lines.
Measurement run_workload(std::string_view name, const WorkloadParams& params);

// The query plans of every read statement, as a JSON object mapping a
// statement name to its plan lines.
std::string explain_plans_json();

}  // namespace vostrel::bench
