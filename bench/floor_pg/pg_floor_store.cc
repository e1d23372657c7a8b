/*
 * Replays, over libpq, the PostgreSQL statement sequence of each store operation and times it.
 * PgFloorStore owns one connection for one agent. It prepares each distinct SQL text on first use
 * under a generated name and caches the name, and adds every returned row to rows_. Each operation
 * opens and commits its own transaction. read_line is the shared read path: it loads a line's
 * claim ids, then the ledger entries and validity assertions for those ids. run_pg_workload seeds
 * background and workload claims in one transaction, then times ops calls of the chosen operation.
 */
#include "floor_pg/pg_floor_store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "postgres/queries.h"

namespace vostrel::bench {
namespace {

namespace q = pg_queries;

// Database failures exit with status 1, apart from the status 2 used for usage errors.
[[noreturn]] void fail(const std::string& what, PGconn* conn) {
  std::fprintf(stderr, "vostrel_floor_pg: %s: %s\n", what.c_str(), PQerrorMessage(conn));
  std::exit(1);
}

// The UTC now in the stored offset form, to the microsecond.
std::string now_text() {
  // Microsecond precision, with no nudge for repeated readings, so two calls may return equal
  // text.
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(micros % 1'000'000));
  return text;
}

std::string random_uuid() {
  // thread_local gives each thread its own generator, seeded once from random_device.
  thread_local std::mt19937_64 rng(std::random_device{}());
  const std::uint64_t a = rng(), b = rng();
  char text[37];
  // The third group is a literal 4 followed by 12 bits of a. The fourth group's top bits are
  // forced to 10, so it starts with 8, 9, a or b.
  std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-%04llx-%012llx",
                static_cast<unsigned long long>(a >> 32),
                static_cast<unsigned long long>((a >> 16) & 0xffff),
                static_cast<unsigned long long>(a & 0x0fff),
                static_cast<unsigned long long>(0x8000 | (b >> 48 & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

// The key the engine's writers lock for an agent (FNV-1a over its bytes).
std::string lock_key(const std::string& agent) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : agent) hash = (hash ^ c) * 1099511628211ull;
  // The cast reads the hash as signed, so the text is negative whenever the top bit is set.
  return std::to_string(static_cast<std::int64_t>(hash));
}

// Builds an array literal such as {x,y,z}, with the elements unquoted.
std::string id_array(const std::vector<std::string>& ids) {
  std::string text = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
  return text + "}";
}

constexpr const char* kCheapRationale = R"({"route":"cheap_path"})";

}  // namespace

PgFloorStore::PgFloorStore(const std::string& dsn, std::string agent)
    : conn_(PQconnectdb(dsn.c_str())), agent_(std::move(agent)), lock_key_(lock_key(agent_)) {
  if (PQstatus(conn_) != CONNECTION_OK) fail("connect", conn_);
}

PgFloorStore::~PgFloorStore() { PQfinish(conn_); }

PGresult* PgFloorStore::run(std::string_view sql, const std::vector<std::string>& params) {
  auto found = prepared_.find(std::string(sql));
  if (found == prepared_.end()) {
    // Names run f0, f1 and so on, taken from the cache size at the time of preparing.
    std::string name = "f" + std::to_string(prepared_.size());
    PGresult* r = PQprepare(conn_, name.c_str(), std::string(sql).c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail("prepare " + std::string(sql), conn_);
    PQclear(r);
    found = prepared_.emplace(std::string(sql), name).first;
  }
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()),
                               values.data(), nullptr, nullptr, 1);
  const auto status = PQresultStatus(r);
  // Every failure exits, so callers only ever get a successful result, which they must PQclear.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail(std::string(sql), conn_);
  return r;
}

int PgFloorStore::exec(std::string_view sql, const std::vector<std::string>& params) {
  PGresult* r = run(sql, params);
  const int n = PQntuples(r);
  rows_ += static_cast<std::uint64_t>(n);
  PQclear(r);
  return n;
}

void PgFloorStore::simple(const char* sql) {
  PGresult* r = PQexec(conn_, sql);
  if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) fail(sql, conn_);
  PQclear(r);
}

void PgFloorStore::read_line(const PgLine& line, const std::string* as_of) {
  std::vector<std::string> params{agent_, line.subject, line.predicate};
  if (as_of) params.push_back(*as_of);
  PGresult* r = run(as_of ? q::kLoadSubjectLineAsOf : q::kLoadSubjectLine, params);
  std::vector<std::string> ids;
  for (int i = 0; i < PQntuples(r); ++i) ids.emplace_back(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
  rows_ += ids.size();
  PQclear(r);
  // With no claims on the line, the ledger and assertion queries are skipped.
  if (ids.empty()) return;
  const std::string array = id_array(ids);
  // With an as-of time the time-bounded ledger query runs; query_history passes null and reads the
  // unbounded one.
  if (as_of)
    exec(q::kLoadLedgerForClaimsAsOf, {agent_, array, *as_of});
  else
    exec(q::kLoadLedgerForClaims, {agent_, array});
  exec(q::kLoadValidityAssertionsForClaims, {agent_, array});
}

void PgFloorStore::insert_claim_and_entry(const PgLine& line, const std::string& value_json,
                                          const std::string& now) {
  const std::string claim_id = random_uuid();
  // The columns the engine writes for the benchmark's claims, NULL where it
  // writes NULL.
  PGresult* r = nullptr;
  {
    // 20 parameters in the insert's column order; a nullptr sends SQL NULL.
    const char* values[] = {claim_id.c_str(), agent_.c_str(), line.subject.c_str(),
                            line.predicate.c_str(), value_json.c_str(), "Functional",
                            "External_UserAsserted", nullptr, "0", now.c_str(), nullptr, nullptr,
                            "0", "0.8999999761581421", "Medium", "[]", nullptr, nullptr, nullptr,
                            nullptr};
    // Cached under its own name rather than its SQL text, and not through run, because it must
    // send those NULL parameters.
    std::string name = "insert_claim";
    if (!prepared_.count(name)) {
      PGresult* p = PQprepare(conn_, name.c_str(), std::string(q::kInsertClaim).c_str(), 0, nullptr);
      if (PQresultStatus(p) != PGRES_COMMAND_OK) fail("prepare insert", conn_);
      PQclear(p);
      prepared_.emplace(name, name);
    }
    r = PQexecPrepared(conn_, name.c_str(), 20, values, nullptr, nullptr, 1);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail("insert claim", conn_);
    PQclear(r);
  }
  // The claim is inserted first so that the ledger entry can refer to claim_id; both rows share
  // one now.
  exec(q::kInsertLedgerEntry,
       {random_uuid(), agent_, claim_id, "ClaimCommitted", "CommittedCheap", kCheapRationale, now});
}

void PgFloorStore::ingest(const PgLine& line, const std::string& value_json) {
  const std::string now = now_text();
  // The steps follow the engine's ingest in order: the agent's lock, the injected claims, the line
  // read, then the insert, all inside one transaction.
  simple("BEGIN ISOLATION LEVEL READ COMMITTED");
  exec(q::kAdvisoryLock, {lock_key_});
  exec(q::kLoadInjectedClaims, {agent_});
  read_line(line, nullptr);
  insert_claim_and_entry(line, value_json, now);
  simple("COMMIT");
}

void PgFloorStore::query_memory(const PgLine& line) {
  const std::string now = now_text();
  // A single REPEATABLE READ snapshot covers every statement of the read, and now serves as its
  // as-of time.
  simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  read_line(line, &now);
  simple("COMMIT");
}

void PgFloorStore::query_subject(const std::string& subject) {
  const std::string now = now_text();
  simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // Lists the subject's predicates, then reads each line in the same snapshot and with the same
  // now.
  PGresult* r = run(q::kListPredicatesAsOf, {agent_, subject, now});
  std::vector<PgLine> lines;
  for (int i = 0; i < PQntuples(r); ++i) lines.push_back(PgLine{subject, PQgetvalue(r, i, 0)});
  PQclear(r);
  for (const PgLine& line : lines) read_line(line, &now);
  simple("COMMIT");
}

void PgFloorStore::query_history(const PgLine& line) {
  simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  read_line(line, nullptr);
  simple("COMMIT");
}

void PgFloorStore::query_audit(std::int64_t limit) {
  simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  exec(q::kLoadLedger, {agent_, std::to_string(limit)});
  simple("COMMIT");
}

void PgFloorStore::seed(const std::vector<std::pair<PgLine, std::string>>& claims) {
  // All seeds commit together, each with its own now_text.
  simple("BEGIN");
  for (const auto& [line, value] : claims) insert_claim_and_entry(line, value, now_text());
  simple("COMMIT");
}

// ---- workloads

namespace {

std::string value_json(std::int64_t i) { return "\"value-" + std::to_string(i) + "\""; }
PgLine workload_line(std::int64_t i) { return PgLine{"line-0-" + std::to_string(i), "p"}; }

template <class Op>
PgFloorMeasurement timed(PgFloorStore& store, std::int64_t ops, Op&& op) {
  // The clock covers the whole loop; rows is the store's running total, so it includes anything
  // counted during seeding.
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < ops; ++i) op(i);
  PgFloorMeasurement m;
  m.ops = ops;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.rows = store.rows();
  return m;
}

}  // namespace

PgFloorMeasurement run_pg_workload(std::string_view name, const PgFloorParams& p) {
  PgFloorStore store(p.dsn, "agent-1");
  std::vector<std::pair<PgLine, std::string>> seeds;
  for (std::int64_t j = 0; j < p.prefill; ++j)
    seeds.push_back({PgLine{"bg-" + std::to_string(j / 10), "p"}, "\"bg\""});
  // query_subject seeds its predicates on subject-0 instead of workload lines.
  if (name == "query_subject") {
    for (std::int64_t k = 0; k < p.predicates; ++k)
      seeds.push_back({PgLine{"subject-0", "pred-" + std::to_string(k)}, value_json(k)});
  } else {
    for (std::int64_t i = 0; i < p.lines; ++i)
      for (std::int64_t k = 0; k < p.line_claims; ++k) seeds.push_back({workload_line(i), value_json(i)});
  }
  if (!seeds.empty()) store.seed(seeds);
  // Clamped to at least 1 so that op % lines never divides by zero; lines = 0 sends every op to
  // line-0-0.
  const std::int64_t lines = p.lines > 0 ? p.lines : 1;
  if (name == "ingest")
    return timed(store, p.ops, [&](std::int64_t op) { store.ingest(workload_line(op % lines), value_json(op % lines)); });
  if (name == "query_memory")
    return timed(store, p.ops, [&](std::int64_t op) { store.query_memory(workload_line(op % lines)); });
  if (name == "query_history")
    return timed(store, p.ops, [&](std::int64_t op) { store.query_history(workload_line(op % lines)); });
  if (name == "query_subject")
    return timed(store, p.ops, [&](std::int64_t) { store.query_subject("subject-0"); });
  if (name == "query_audit")
    return timed(store, p.ops, [&](std::int64_t) { store.query_audit(p.limit); });
  std::fprintf(stderr, "vostrel_floor_pg: unknown workload %.*s\n", static_cast<int>(name.size()), name.data());
  std::exit(2);
}

}  // namespace vostrel::bench
