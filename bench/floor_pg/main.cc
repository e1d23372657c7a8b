// vostrel_floor_pg: the libpq floor. Runs one workload of raw SQL against a
// PostgreSQL database and prints one JSON line with its throughput:
//
//   vostrel_floor_pg WORKLOAD --dsn DSN [--ops N] [--lines N] [--line-claims N]
//                    [--prefill N] [--predicates N] [--limit N]
//
// WORKLOAD is ingest, query_memory, query_subject, query_history or
// query_audit. The database must hold the engine's schema, empty (bench/run.py
// has the engine create it). Each operation runs exactly the statements the
// PostgreSQL store runs for it, in the same sessions (a read-only snapshot
// for a read; for an ingest, a READ COMMITTED transaction holding the agent's
// advisory lock, as the engine takes it), the same SQL texts (included from
// the adapter's query list), prepared once, with none of the engine's
// decisions, record mapping or JSON work.

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "floor_pg/pg_floor_store.h"

namespace {

using vostrel::bench::PgFloorParams;

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(stderr, "vostrel_floor_pg: %s\n", message.c_str());
  std::exit(2);
}

std::int64_t parse_count(std::string_view flag, const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) usage("bad value for " + std::string(flag) + ": " + text);
  return value;
}

PgFloorParams parse_params(int argc, char** argv) {
  PgFloorParams p;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage("missing value after " + std::string(flag));
    const char* value = argv[++i];
    if (flag == "--dsn") p.dsn = value;
    else if (flag == "--ops") p.ops = parse_count(flag, value);
    else if (flag == "--lines") p.lines = parse_count(flag, value);
    else if (flag == "--line-claims") p.line_claims = parse_count(flag, value);
    else if (flag == "--prefill") p.prefill = parse_count(flag, value);
    else if (flag == "--predicates") p.predicates = parse_count(flag, value);
    else if (flag == "--limit") p.limit = parse_count(flag, value);
    else usage("unknown option " + std::string(flag));
  }
  if (p.dsn.empty()) usage("--dsn is required");
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("usage: vostrel_floor_pg WORKLOAD --dsn DSN [options]");
  const std::string_view workload = argv[1];
  if (workload == "version") {
    std::printf("{\"libpq_version\": %d}\n", PQlibVersion());
    return 0;
  }
  const PgFloorParams params = parse_params(argc, argv);
  const auto m = vostrel::bench::run_pg_workload(workload, params);
  std::printf("{\"workload\": \"%.*s\", \"ops\": %lld, \"seconds\": %.6f, \"ops_per_sec\": %.1f, "
              "\"rows\": %llu}\n",
              static_cast<int>(workload.size()), workload.data(), static_cast<long long>(m.ops),
              m.seconds, m.seconds > 0 ? static_cast<double>(m.ops) / m.seconds : 0.0,
              static_cast<unsigned long long>(m.rows));
  return 0;
}
