// vostrel_floor: runs one workload of raw SQL and prints one JSON line with
// its throughput. Usage:
//
//   vostrel_floor WORKLOAD [--db PATH] [--ops N] [--lines N] [--line-claims N]
//                 [--prefill N] [--batches N] [--rebuild] [--predicates N]
//                 [--limit N] [--line-sets N] [--small-entries N]
//                 [--large-entries N] [--queries N] [--threads N] [--writer]
//                 [--words "A B|C D E"] [--seqs N,N]
//   vostrel_floor explain
//   vostrel_floor version
//
// WORKLOAD is ingest, query_memory, query_subject, query_history, query_audit,
// reconcile, growth, parallel_reads, recall_words or recall_meaning (see
// floor/workloads.h). `explain` prints the query
// plans of the read statements, `version` the SQLite library version.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "floor/workloads.h"

namespace {

using vostrel::bench::WorkloadParams;

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(stderr, "vostrel_floor: %s\n", message.c_str());
  std::exit(2);
}

std::int64_t parse_count(std::string_view flag, const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) {
    usage("bad value for " + std::string(flag) + ": " + text);
  }
  return value;
}

WorkloadParams parse_params(int argc, char** argv) {
  WorkloadParams p;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--rebuild") {
      p.rebuild = true;
      continue;
    }
    if (flag == "--writer") {
      p.writer = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value after " + std::string(flag));
    const char* value = argv[++i];
    if (flag == "--db") p.db = value;
    else if (flag == "--ops") p.ops = parse_count(flag, value);
    else if (flag == "--lines") p.lines = parse_count(flag, value);
    else if (flag == "--line-claims") p.line_claims = parse_count(flag, value);
    else if (flag == "--prefill") p.prefill = parse_count(flag, value);
    else if (flag == "--batches") p.batches = parse_count(flag, value);
    else if (flag == "--predicates") p.predicates = parse_count(flag, value);
    else if (flag == "--limit") p.limit = parse_count(flag, value);
    else if (flag == "--line-sets") p.line_sets = parse_count(flag, value);
    else if (flag == "--small-entries") p.small_entries = parse_count(flag, value);
    else if (flag == "--large-entries") p.large_entries = parse_count(flag, value);
    else if (flag == "--queries") p.queries = parse_count(flag, value);
    else if (flag == "--threads") p.threads = parse_count(flag, value);
    else if (flag == "--words") p.words = value;
    else if (flag == "--seqs") p.seqs = value;
    else usage("unknown option " + std::string(flag));
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("usage: vostrel_floor WORKLOAD [options] | vostrel_floor explain");
  const std::string_view workload = argv[1];
  if (workload == "explain") {
    std::printf("%s\n", vostrel::bench::explain_plans_json().c_str());
    return 0;
  }
  if (workload == "version") {
    std::printf("{\"sqlite_version\": \"%s\"}\n", sqlite3_libversion());
    return 0;
  }
  const WorkloadParams params = parse_params(argc, argv);
  const auto m = vostrel::bench::run_workload(workload, params);
  const auto rate = [](std::int64_t ops, double seconds) {
    return seconds > 0.0 ? static_cast<double>(ops) / seconds : 0.0;
  };
  std::printf(
      "{\"workload\": \"%.*s\", \"ops\": %lld, \"seconds\": %.6f, \"ops_per_sec\": %.1f, "
      "\"ledger_entries_before\": %lld, \"ledger_entries_after\": %lld, \"checksum\": %llu",
      static_cast<int>(workload.size()), workload.data(), static_cast<long long>(m.ops),
      m.seconds, rate(m.ops, m.seconds), static_cast<long long>(m.ledger_entries_before),
      static_cast<long long>(m.ledger_entries_after),
      static_cast<unsigned long long>(m.checksum));
  for (const auto& [key, value] : m.extra) std::printf(", \"%s\": %.1f", key.c_str(), value);
  std::printf("}\n");
  return 0;
}
