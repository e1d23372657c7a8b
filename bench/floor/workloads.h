#pragma once

// The floor's workloads. Each builds its data outside the clock with the same
// shapes as the engine-side workload of bench/run.py (one agent, lines of
// identical external claims committed on the cheap path, background lines of
// ten claims), then times only the operations.

#include <cstdint>
#include <string>
#include <string_view>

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
  std::int64_t then_query = 0;  // ingest: query_memory calls timed afterwards
};

struct Measurement {
  std::int64_t ops = 0;
  double seconds = 0.0;
  std::int64_t ledger_entries_before = 0;  // when the first timed section starts
  std::int64_t ledger_entries_after = 0;   // when the last one ends
  std::uint64_t checksum = 0;
  // ingest with then_query: query_memory round the lines of the last batch,
  // on the database as the ingests left it.
  std::int64_t query_ops = 0;
  double query_seconds = 0.0;
};

// Workload names: ingest, query_memory, query_subject, query_history,
// query_audit, reconcile. An unknown name ends the program with a message.
Measurement run_workload(std::string_view name, const WorkloadParams& params);

// The query plans of every read statement, as a JSON object mapping a
// statement name to its plan lines.
std::string explain_plans_json();

}  // namespace vostrel::bench
