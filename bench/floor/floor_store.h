#pragma once

// The floor's version of each engine operation: exactly the statements the
// operation has to run, prepared once and reused, with no decision logic, no
// record mapping and no JSON work. Whatever the engine spends beyond this is
// its own overhead.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "floor/connection.h"
#include "floor/text.h"

namespace vostrel::bench {

// Rationale texts as the gate stores them for the two dispositions the
// workloads produce.
inline constexpr std::string_view kCheapRationale = R"({"route":"cheap_path"})";
inline constexpr std::string_view kContestedRationale =
    R"({"conflict_type":"SameLineConflict","measured_confidence":0.8999999761581421,)"
    R"("oracle_present":false,"route":"heavy_path_contested_oracle_absent"})";

struct LineRef {
  std::string subject;
  std::string predicate;
};

class FloorStore {
 public:
  FloorStore(const Connection& connection, std::string agent_id);

  // ingest_claim: the firewall's injected-claims read, the subject line, the
  // ledger entries and validity assertions of its claims, then the claim and
  // its ledger entry in one transaction.
  void ingest(const LineRef& line, std::string_view value_json, std::string_view disposition,
              std::string_view rationale);
  // query_memory: the line, its ledger and its assertions, as of now.
  void query_memory(const LineRef& line);
  // query_subject: the subject's predicates, then query_memory for each.
  void query_subject(const std::string& subject);
  // query_history: the line, its ledger and its assertions, no as-of bound.
  void query_history(const LineRef& line);
  // query_audit without claim or time filter.
  void query_audit(std::int64_t limit);
  // reconcile of lines holding an incumbent and one contested challenger:
  // per line the reads of a fold and the incumbent's edges, then per line two
  // AdjudicationResolved entries, the incumbent's Bound assertion and its
  // Superseded entry, all in one transaction.
  void reconcile(const std::vector<LineRef>& lines);

  // Setup outside the measurements: stores one claim and its ClaimCommitted
  // entry inside a transaction opened with begin().
  void seed_claim(const LineRef& line, std::string_view value_json,
                  std::string_view disposition, std::string_view rationale);
  void begin();
  void commit();

  std::uint64_t checksum() const noexcept { return checksum_; }

 private:
  // Reads a subject line and returns its claim identifiers in loaded order.
  void load_line(const LineRef& line, const std::string* as_of, std::vector<std::string>& ids);
  void load_ledger_for(const std::vector<std::string>& ids, const std::string* as_of);
  void load_assertions_for(const std::vector<std::string>& ids);
  sqlite3_stmt* ledger_for_statement(std::size_t n, bool as_of);
  sqlite3_stmt* assertions_statement(std::size_t n);

  std::string insert_claim(const LineRef& line, std::string_view value_json,
                           const std::string& tx_time);
  void insert_entry(const std::string& claim_id, std::string_view event_kind,
                    std::string_view disposition, std::string_view rationale,
                    const std::string& recorded_at);
  void insert_bound(const std::string& claim_id, const std::string& at);

  const Connection& connection_;
  sqlite3* db_;
  std::string agent_id_;
  TextSource text_;
  Stmt subject_line_, subject_line_as_of_, injected_, predicates_, ledger_, edges_;
  Stmt insert_claim_, insert_entry_, insert_assertion_, begin_, commit_;
  std::vector<Stmt> ledger_for_[2];  // [as_of] indexed by the number of claims
  std::vector<Stmt> assertions_for_;
  std::vector<std::string> ids_;  // reused between calls
  std::uint64_t checksum_ = 0;
};

}  // namespace vostrel::bench
