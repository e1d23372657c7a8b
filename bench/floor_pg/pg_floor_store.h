#pragma once

// The libpq floor's version of each engine operation (see main.cc).

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vostrel::bench {

struct PgFloorParams {
  std::string dsn;
  std::int64_t ops = 1000;
  std::int64_t lines = 1;
  std::int64_t line_claims = 0;
  std::int64_t prefill = 0;
  std::int64_t predicates = 50;
  std::int64_t limit = 100;
};

struct PgFloorMeasurement {
  std::int64_t ops = 0;
  double seconds = 0.0;
  std::uint64_t rows = 0;  // rows read, so that no read can be skipped
};

// Names: ingest, query_memory, query_subject, query_history, query_audit.
PgFloorMeasurement run_pg_workload(std::string_view name, const PgFloorParams& params);

struct PgLine {
  std::string subject;
  std::string predicate;
};

class PgFloorStore {
 public:
  PgFloorStore(const std::string& dsn, std::string agent);
  ~PgFloorStore();

  void ingest(const PgLine& line, const std::string& value_json);
  void query_memory(const PgLine& line);
  void query_subject(const std::string& subject);
  void query_history(const PgLine& line);
  void query_audit(std::int64_t limit);

  // Setup, outside the clock: claims with their ClaimCommitted entries, in
  // one transaction.
  void seed(const std::vector<std::pair<PgLine, std::string>>& claims);

  std::uint64_t rows() const { return rows_; }

 private:
  // Runs `sql` (prepared once) with text parameters; returns the row count.
  PGresult* run(std::string_view sql, const std::vector<std::string>& params);
  int exec(std::string_view sql, const std::vector<std::string>& params);
  void simple(const char* sql);
  // The line's claims, then their ledger and assertions, in the open session.
  void read_line(const PgLine& line, const std::string* as_of);
  void insert_claim_and_entry(const PgLine& line, const std::string& value_json,
                              const std::string& now);

  PGconn* conn_;
  std::string agent_;
  std::string lock_key_;
  std::unordered_map<std::string, std::string> prepared_;
  std::uint64_t rows_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace vostrel::bench
