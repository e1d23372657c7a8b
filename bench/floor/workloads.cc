/*
 * Runs the floor's benchmark workloads against a FloorStore on a SQLite connection. Each workload
 * first builds a Fixture: a connection and a store for one agent, prefilled with background
 * claims. It then seeds its own lines inside a transaction and times only the operation loop, with
 * a Stopwatch that sums its started and stopped intervals. The result is a Measurement of op
 * count, seconds, ledger sizes before and after, and the store's checksum. run_workload checks the
 * shared counts and dispatches by name. Most reads go through timed_reads, while ingest, growth
 * and parallel_reads manage their own fixtures and clocks. explain_plans_json collects plan text
 * as JSON.
 */
#include "floor/workloads.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "floor/connection.h"
#include "floor/floor_store.h"
#include "floor/recall.h"
#include "floor/sql.h"

namespace vostrel::bench {
namespace {

constexpr const char* kAgent = "agent-1";
// Background claims go ten to a line: entries 0-9 land on bg-0, 10-19 on bg-1, and so on.
constexpr std::int64_t kBackgroundLineSize = 10;

// Exits with status 2, the same status the command-line parser uses for bad arguments.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "vostrel_floor: %s\n", message.c_str());
  std::exit(2);
}

// Yields a JSON string literal, for example i = 3 gives "value-3" with its quotes.
std::string value_json(std::int64_t i) { return "\"value-" + std::to_string(i) + "\""; }

// batch 2, i 5 gives subject line-2-5 with predicate p; the batch number keeps each batch's lines
// apart when batches share one database.
LineRef workload_line(std::int64_t batch, std::int64_t i) {
  return LineRef{"line-" + std::to_string(batch) + "-" + std::to_string(i), "p"};
}

// A database with its store, filled with the background entries.
struct Fixture {
  std::unique_ptr<Connection> connection;
  std::unique_ptr<FloorStore> store;

  Fixture(const std::string& path, std::int64_t prefill) {
    // Refusing an existing file makes every run start from an empty database; ":memory:" is fresh
    // on every open.
    if (path != ":memory:") {
      struct stat info {};
      if (stat(path.c_str(), &info) == 0) usage_error("refusing to reuse existing file " + path);
    }
    connection = std::make_unique<Connection>(path);
    store = std::make_unique<FloorStore>(*connection, kAgent);
    // The whole prefill runs in one transaction, so seeding cost stays low and outside any clock.
    store->begin();
    for (std::int64_t j = 0; j < prefill; ++j) {
      store->seed_claim(LineRef{"bg-" + std::to_string(j / kBackgroundLineSize), "p"},
                        "\"bg\"", "CommittedCheap", kCheapRationale);
    }
    store->commit();
  }

  void seed_lines(std::int64_t batch, std::int64_t lines, std::int64_t claims_per_line) {
    // A zero or negative count skips even the empty begin/commit; otherwise each of the lines gets
    // claims_per_line claims carrying the same value.
    if (claims_per_line <= 0) return;
    store->begin();
    for (std::int64_t i = 0; i < lines; ++i) {
      for (std::int64_t k = 0; k < claims_per_line; ++k) {
        store->seed_claim(workload_line(batch, i), value_json(i), "CommittedCheap",
                          kCheapRationale);
      }
    }
    store->commit();
  }

  std::int64_t entries() const { return connection->count("ledger_entries"); }
};

// Each stop adds the time since the last start, so seconds() is the sum of all timed sections.
class Stopwatch {
 public:
  void start() { started_ = std::chrono::steady_clock::now(); }
  void stop() {
    total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  double seconds() const { return total_; }

 private:
  std::chrono::steady_clock::time_point started_;
  double total_ = 0.0;
};

Measurement ingest(const WorkloadParams& p) {
  // A rebuilt fixture on a file path would hit Fixture's refusal to reuse the file made by the
  // first batch.
  if (p.rebuild && p.db != ":memory:") usage_error("--rebuild needs an in-memory database");
  if (p.lines <= 0) usage_error("--lines must be positive");
  Measurement m;
  Stopwatch clock;
  std::unique_ptr<Fixture> fixture;
  for (std::int64_t batch = 0; batch < p.batches; ++batch) {
    // The first batch always builds a fixture; without rebuild, later batches keep adding to the
    // same database.
    if (!fixture || p.rebuild) fixture = std::make_unique<Fixture>(p.db, p.prefill);
    fixture->seed_lines(batch, p.lines, p.line_claims);
    // Taken after batch 0's seeding and before its clock starts.
    if (batch == 0) m.ledger_entries_before = fixture->entries();
    // The line and value strings are built here so that their construction stays outside the
    // clock.
    std::vector<LineRef> lines;
    std::vector<std::string> values;
    for (std::int64_t i = 0; i < p.lines; ++i) {
      lines.push_back(workload_line(batch, i));
      values.push_back(value_json(i));
    }
    clock.start();
    for (std::int64_t op = 0; op < p.ops; ++op) {
      // The ops go round the lines: with lines = 3 and ops = 7, the lines used are 0,1,2,0,1,2,0.
      const auto i = static_cast<std::size_t>(op % p.lines);
      fixture->store->ingest(lines[i], values[i], "CommittedCheap", kCheapRationale);
    }
    clock.stop();
    m.ops += p.ops;
    // The checksum is summed over batches; with rebuild, each term comes from a different store.
    m.checksum += fixture->store->checksum();
  }
  m.seconds = clock.seconds();
  // This is the last batch's fixture, so with rebuild it counts only that database. fixture is
  // non-null because run_workload requires batches >= 1.
  m.ledger_entries_after = fixture->entries();
  return m;
}

// The read workloads share one shape: build, then time `ops` calls of `op`.
template <class Setup, class Op>
Measurement timed_reads(const WorkloadParams& p, Setup&& setup, Op&& op) {
  // The setup, and the entry count read after it, both happen before the clock starts.
  Fixture fixture(p.db, p.prefill);
  setup(fixture);
  Measurement m;
  m.ledger_entries_before = fixture.entries();
  Stopwatch clock;
  clock.start();
  for (std::int64_t i = 0; i < p.ops; ++i) op(*fixture.store, i);
  clock.stop();
  m.ops = p.ops;
  m.seconds = clock.seconds();
  m.ledger_entries_after = fixture.entries();
  m.checksum = fixture.store->checksum();
  return m;
}

Measurement query_memory(const WorkloadParams& p) {
  if (p.lines <= 0) usage_error("--lines must be positive");
  std::vector<LineRef> lines;
  for (std::int64_t i = 0; i < p.lines; ++i) lines.push_back(workload_line(0, i));
  return timed_reads(
      p, [&](Fixture& f) { f.seed_lines(0, p.lines, p.line_claims); },
      [&](FloorStore& s, std::int64_t i) {
        s.query_memory(lines[static_cast<std::size_t>(i % p.lines)]);
      });
}

Measurement query_history(const WorkloadParams& p) {
  if (p.lines <= 0) usage_error("--lines must be positive");
  std::vector<LineRef> lines;
  for (std::int64_t i = 0; i < p.lines; ++i) lines.push_back(workload_line(0, i));
  return timed_reads(
      p, [&](Fixture& f) { f.seed_lines(0, p.lines, p.line_claims); },
      [&](FloorStore& s, std::int64_t i) {
        s.query_history(lines[static_cast<std::size_t>(i % p.lines)]);
      });
}

Measurement query_subject(const WorkloadParams& p) {
  // Every predicate hangs on one subject, and every timed call queries that same subject.
  const std::string subject = "subject-0";
  return timed_reads(
      p,
      [&](Fixture& f) {
        f.store->begin();
        for (std::int64_t k = 0; k < p.predicates; ++k) {
          f.store->seed_claim(LineRef{subject, "pred-" + std::to_string(k)}, value_json(k),
                              "CommittedCheap", kCheapRationale);
        }
        f.store->commit();
      },
      [&](FloorStore& s, std::int64_t) { s.query_subject(subject); });
}

Measurement query_audit(const WorkloadParams& p) {
  // Only the background prefill is stored, so the audit reads the prefill entries up to limit.
  return timed_reads(
      p, [](Fixture&) {}, [&](FloorStore& s, std::int64_t) { s.query_audit(p.limit); });
}

// Every call reconciles its own set of lines, each holding an incumbent and a
// conflicting challenger that ingest recorded as Contested.
Measurement reconcile(const WorkloadParams& p) {
  // One set per timed call is built up front, so the seeding and the op index agree: op k
  // reconciles lines rc-k-0 onward. For example, ops = 3 with line_sets = 2 gives 6 lines and 12
  // claims.
  std::vector<std::vector<LineRef>> sets(static_cast<std::size_t>(p.ops));
  for (std::int64_t op = 0; op < p.ops; ++op) {
    for (std::int64_t i = 0; i < p.line_sets; ++i) {
      sets[static_cast<std::size_t>(op)].push_back(
          LineRef{"rc-" + std::to_string(op) + "-" + std::to_string(i), "p"});
    }
  }
  return timed_reads(
      p,
      [&](Fixture& f) {
        f.store->begin();
        for (const auto& set : sets) {
          for (const LineRef& line : set) {
            f.store->seed_claim(line, "\"a\"", "CommittedCheap", kCheapRationale);
            // The second claim on each line is stored as Contested with the contested rationale,
            // so every line holds one incumbent and one challenger.
            f.store->seed_claim(line, "\"b\"", "Contested", kContestedRationale);
          }
        }
        f.store->commit();
      },
      [&](FloorStore& s, std::int64_t op) { s.reconcile(sets[static_cast<std::size_t>(op)]); });
}

Measurement growth(const WorkloadParams& p) {
  // Each side's prefill is its size minus lines; with small_entries = 100 and lines = 10, that is
  // 90 background claims plus 10 seeded claims.
  if (p.lines <= 0 || p.small_entries < p.lines || p.large_entries < p.lines) {
    usage_error("growth needs --lines positive and both ledger sizes at least --lines");
  }
  constexpr std::int64_t kChunks = 10;
  Measurement m;
  // The large fixture is built once and grows over all batches, while the small one is rebuilt at
  // the start of every batch.
  Fixture large(":memory:", p.large_entries - p.lines);
  std::unique_ptr<Fixture> small;
  Stopwatch ingest_clock[2];  // [0] small, [1] large
  for (std::int64_t batch = 0; batch < p.batches; ++batch) {
    small = std::make_unique<Fixture>(":memory:", p.small_entries - p.lines);
    // Within a batch the small side runs first and then the large side, so their timings
    // interleave rather than run back to back.
    Fixture* sides[2] = {small.get(), &large};
    for (int side = 0; side < 2; ++side) {
      sides[side]->seed_lines(batch, p.lines, 1);
      if (batch == 0 && side == 1) m.ledger_entries_before = large.entries();
      ingest_clock[side].start();
      for (std::int64_t i = 0; i < p.lines; ++i) {
        sides[side]->store->ingest(workload_line(batch, i), value_json(i), "CommittedCheap",
                                   kCheapRationale);
      }
      ingest_clock[side].stop();
    }
  }
  m.ledger_entries_after = large.entries();
  std::vector<LineRef> lines;
  // The queries use only the last batch's lines, because those are the only workload lines the
  // final small database holds.
  for (std::int64_t i = 0; i < p.lines; ++i) lines.push_back(workload_line(p.batches - 1, i));
  Stopwatch query_clock[2];
  Fixture* sides[2] = {small.get(), &large};
  // For example, queries = 1000 gives 100 per chunk, while queries = 5 gives 1 per chunk and so 10
  // queries; this is why 351 reports kChunks * per_chunk.
  const std::int64_t per_chunk = std::max<std::int64_t>(1, p.queries / kChunks);
  for (std::int64_t chunk = 0; chunk < kChunks; ++chunk) {
    for (int side = 0; side < 2; ++side) {
      query_clock[side].start();
      for (std::int64_t q = 0; q < per_chunk; ++q) {
        sides[side]->store->query_memory(lines[static_cast<std::size_t>(q % p.lines)]);
      }
      query_clock[side].stop();
    }
  }
  // A side whose clock recorded no time reports a rate of 0 instead of dividing by zero.
  const auto rate = [](std::int64_t ops, const Stopwatch& clock) {
    return clock.seconds() > 0.0 ? static_cast<double>(ops) / clock.seconds() : 0.0;
  };
  const std::int64_t ingests = p.batches * p.lines;
  const std::int64_t queries = kChunks * per_chunk;
  // The count covers both sides, so it is twice each side's ingests plus queries.
  m.ops = 2 * (ingests + queries);
  m.seconds = ingest_clock[0].seconds() + ingest_clock[1].seconds() +
              query_clock[0].seconds() + query_clock[1].seconds();
  m.checksum = small->store->checksum() + large.store->checksum();
  m.extra = {{"small_ingest_ops_per_sec", rate(ingests, ingest_clock[0])},
             {"large_ingest_ops_per_sec", rate(ingests, ingest_clock[1])},
             {"small_query_ops_per_sec", rate(queries, query_clock[0])},
             {"large_query_ops_per_sec", rate(queries, query_clock[1])},
             {"small_ledger_entries", static_cast<double>(small->entries())}};
  return m;
}

Measurement parallel_reads(const WorkloadParams& p) {
  // Each reader opens its own connection to the database, and an in-memory database would be
  // private to each connection.
  if (p.db == ":memory:") usage_error("parallel_reads needs --db PATH (a file)");
  if (p.threads <= 0) usage_error("--threads must be positive");
  Fixture fixture(p.db, p.prefill);
  // Seeds one line per thread: thread i reads line-0-i.
  fixture.seed_lines(0, p.threads, p.line_claims);
  // One connection per reading thread; the fixture's own connection writes.
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<std::unique_ptr<FloorStore>> readers;
  for (std::int64_t i = 0; i < p.threads; ++i) {
    connections.push_back(std::make_unique<Connection>(p.db, true));
    readers.push_back(std::make_unique<FloorStore>(*connections.back(), kAgent));
  }
  // The latch counts every reader, the main thread and the writer if one runs; none proceeds until
  // all have arrived, so all start together.
  std::latch start(p.threads + 1 + (p.writer ? 1 : 0));
  std::atomic<bool> reading{true};
  std::int64_t writes = 0;
  std::vector<std::thread> threads;
  for (std::int64_t i = 0; i < p.threads; ++i) {
    threads.emplace_back([&, i] {
      FloorStore& store = *readers[static_cast<std::size_t>(i)];
      const LineRef line = workload_line(0, i);
      start.arrive_and_wait();
      for (std::int64_t op = 0; op < p.ops; ++op) {
        store.begin();
        store.query_memory(line);
        store.commit();
      }
    });
  }
  std::thread writer;
  if (p.writer) {
    writer = std::thread([&] {
      start.arrive_and_wait();
      // The writer runs until main clears reading after the readers have joined. writes is read by
      // main only after writer.join.
      for (; reading.load(std::memory_order_relaxed); ++writes) {
        // The writer cycles through writer-0 to writer-199, which never coincide with the readers'
        // line-0-* lines.
        const std::int64_t i = writes % 200;
        fixture.store->ingest(LineRef{"writer-" + std::to_string(i), "p"}, value_json(i),
                              "CommittedCheap", kCheapRationale);
      }
    });
  }
  Measurement m;
  m.ledger_entries_before = fixture.entries();
  Stopwatch clock;
  start.arrive_and_wait();
  clock.start();
  for (auto& t : threads) t.join();
  clock.stop();
  // Cleared only after every reader has joined, so the writer overlaps the whole timed window.
  reading = false;
  if (writer.joinable()) writer.join();
  m.ops = p.threads * p.ops;
  m.seconds = clock.seconds();
  m.ledger_entries_after = fixture.entries();
  for (const auto& store : readers) m.checksum += store->checksum();
  m.extra = {{"writes", static_cast<double>(writes)}};
  return m;
}

// Only the quote and the backslash are escaped.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

Measurement run_workload(std::string_view name, const WorkloadParams& params) {
  // Zero ops is allowed, but batches must be at least 1.
  if (params.ops < 0 || params.batches <= 0) usage_error("--ops and --batches must be positive");
  if (name == "ingest") return ingest(params);
  if (name == "query_memory") return query_memory(params);
  if (name == "query_subject") return query_subject(params);
  if (name == "query_history") return query_history(params);
  if (name == "query_audit") return query_audit(params);
  if (name == "reconcile") return reconcile(params);
  if (name == "growth") return growth(params);
  if (name == "parallel_reads") return parallel_reads(params);
  if (name == "recall_words") return recall_words(params);
  if (name == "recall_meaning") return recall_meaning(params);
  // usage_error does not return, so no value is needed after it.
  usage_error("unknown workload " + std::string(name));
}

std::string explain_plans_json() {
  const Connection connection(":memory:");
  const std::pair<std::string, std::string> statements[] = {
      {"load_subject_line", std::string(kSubjectLine)},
      {"load_subject_line_as_of", std::string(kSubjectLineAsOf)},
      {"load_injected_claims", std::string(kInjectedClaims)},
      {"load_ledger_for_claims", ledger_for_claims_sql(3, false)},
      {"load_ledger_for_claims_as_of", ledger_for_claims_sql(3, true)},
      {"load_validity_assertions_for_claims", assertions_for_claims_sql(3)},
      {"list_predicates_for_subject", std::string(kPredicatesForSubject)},
      {"load_edges_for", std::string(kEdgesFor)},
      {"load_ledger", std::string(kLedger)},
  };
  std::string out = "{";
  bool first = true;
  for (const auto& [name, sql] : statements) {
    Stmt stmt = connection.prepare("EXPLAIN QUERY PLAN " + sql);
    if (!first) out += ", ";
    first = false;
    append_json_string(out, name);
    out += ": [";
    bool first_line = true;
    read_rows(stmt.get(), connection.get(), [&](sqlite3_stmt* row) {
      if (!first_line) out += ", ";
      first_line = false;
      // Column 3 of an EXPLAIN QUERY PLAN row is the detail text of that plan step.
      append_json_string(out, reinterpret_cast<const char*>(sqlite3_column_text(row, 3)));
    });
    out += "]";
  }
  out += "}";
  return out;
}

}  // namespace vostrel::bench
