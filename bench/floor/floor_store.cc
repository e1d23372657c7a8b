/*
 * Runs, for each engine operation being measured, only the reads and writes that operation issues,
 * for one agent over one connection, using statements prepared once and rebound on each call.
 * Reads go through read_rows, whose checksum piles up in checksum_. The per-line reads share
 * load_line, load_ledger_for and load_assertions_for, which fill and consume a list of claim
 * identifiers. IN-list statements are prepared lazily for each group size and cached. ingest and
 * reconcile wrap their writes in begin and commit. seed_claim relies on a transaction the caller
 * has opened.
 */
#include "floor/floor_store.h"

#include <algorithm>

#include "floor/sql.h"

namespace vostrel::bench {
namespace {

// The store splits long identifier lists into groups of this size.
constexpr std::size_t kGroupSize = 900;

// value_confidence 0.9 and valid_time_confidence 0.0, widened from 32 bits.
constexpr double kValueConfidence = static_cast<double>(0.9f);

}  // namespace

// Every fixed statement is prepared here, so bad SQL ends the run through die before any
// measurement starts. Only a reference to the connection and its raw handle are kept, so the
// connection must outlive the store.
FloorStore::FloorStore(const Connection& connection, std::string agent_id)
    : connection_(connection),
      db_(connection.get()),
      agent_id_(std::move(agent_id)),
      text_(0x5eed),
      subject_line_(connection.prepare(kSubjectLine)),
      subject_line_as_of_(connection.prepare(kSubjectLineAsOf)),
      injected_(connection.prepare(kInjectedClaims)),
      predicates_(connection.prepare(kPredicatesForSubject)),
      ledger_(connection.prepare(kLedger)),
      edges_(connection.prepare(kEdgesFor)),
      insert_claim_(connection.prepare(kInsertClaim)),
      insert_entry_(connection.prepare(kInsertLedgerEntry)),
      insert_assertion_(connection.prepare(kInsertValidityAssertion)),
      begin_(connection.prepare(kBegin)),
      commit_(connection.prepare(kCommit)) {}

// The cache is indexed as [as_of][n], and a null slot means the statement is not prepared yet. A
// 3-claim line read without a bound uses ledger_for_[0][3], and every later 3-claim line reuses
// it. Resizing moves the unique_ptrs but not the statements, so pointers handed out earlier stay
// valid.
sqlite3_stmt* FloorStore::ledger_for_statement(std::size_t n, bool as_of) {
  auto& cache = ledger_for_[as_of ? 1 : 0];
  if (cache.size() <= n) cache.resize(n + 1);
  if (!cache[n]) cache[n] = connection_.prepare(ledger_for_claims_sql(n, as_of));
  return cache[n].get();
}

sqlite3_stmt* FloorStore::assertions_statement(std::size_t n) {
  if (assertions_for_.size() <= n) assertions_for_.resize(n + 1);
  if (!assertions_for_[n]) assertions_for_[n] = connection_.prepare(assertions_for_claims_sql(n));
  return assertions_for_[n].get();
}

void FloorStore::load_line(const LineRef& line, const std::string* as_of,
                           std::vector<std::string>& ids) {
  // ids is cleared first so that it holds only this line's claims, in tx_time order. The as-of
  // form adds the time bound as parameter 4.
  ids.clear();
  sqlite3_stmt* stmt = as_of != nullptr ? subject_line_as_of_.get() : subject_line_.get();
  bind_text(stmt, 1, agent_id_);
  bind_text(stmt, 2, line.subject);
  bind_text(stmt, 3, line.predicate);
  if (as_of != nullptr) bind_text(stmt, 4, *as_of);
  checksum_ += read_rows(stmt, db_, [&](sqlite3_stmt* row) {
    // Column 0 is claim_id. It is copied with its byte length, because the column text is only
    // valid until the next step.
    ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
  });
}

void FloorStore::load_ledger_for(const std::vector<std::string>& ids, const std::string* as_of) {
  // For 2000 ids, n is 900, 900 and then 200, so three statements run, drawn from two cached
  // sizes. With no ids the loop does not run at all.
  for (std::size_t start = 0; start < ids.size(); start += kGroupSize) {
    const std::size_t n = std::min(kGroupSize, ids.size() - start);
    sqlite3_stmt* stmt = ledger_for_statement(n, as_of != nullptr);
    bind_text(stmt, 1, agent_id_);
    // Claim ids take ?2 through ?n+1 and the time bound takes ?n+2, matching the numbering that
    // the SQL builders produce.
    for (std::size_t i = 0; i < n; ++i) bind_text(stmt, static_cast<int>(i + 2), ids[start + i]);
    if (as_of != nullptr) bind_text(stmt, static_cast<int>(n + 2), *as_of);
    checksum_ += read_rows(stmt, db_, [](sqlite3_stmt*) {});
  }
}

void FloorStore::load_assertions_for(const std::vector<std::string>& ids) {
  for (std::size_t start = 0; start < ids.size(); start += kGroupSize) {
    const std::size_t n = std::min(kGroupSize, ids.size() - start);
    sqlite3_stmt* stmt = assertions_statement(n);
    bind_text(stmt, 1, agent_id_);
    for (std::size_t i = 0; i < n; ++i) bind_text(stmt, static_cast<int>(i + 2), ids[start + i]);
    checksum_ += read_rows(stmt, db_, [](sqlite3_stmt*) {});
  }
}

std::string FloorStore::insert_claim(const LineRef& line, std::string_view value_json,
                                     const std::string& tx_time) {
  // The 20 parameters follow the column list of kInsertClaim. embedding_model_id is a literal NULL
  // there, so ?19 and ?20 are the two granularity columns. claim_id stays alive until run resets
  // the statement, as the no-copy text binding requires.
  std::string claim_id = text_.uuid();
  sqlite3_stmt* stmt = insert_claim_.get();
  bind_text(stmt, 1, claim_id);
  bind_text(stmt, 2, agent_id_);
  bind_text(stmt, 3, line.subject);
  bind_text(stmt, 4, line.predicate);
  bind_text(stmt, 5, value_json);
  bind_text(stmt, 6, "Functional");
  bind_text(stmt, 7, "External_UserAsserted");
  bind_null(stmt, 8);
  bind_int(stmt, 9, 0);
  bind_text(stmt, 10, tx_time);
  bind_null(stmt, 11);
  bind_null(stmt, 12);
  bind_double(stmt, 13, 0.0);
  // ?13 is valid_time_confidence and ?14 is value_confidence. kValueConfidence is the float 0.9
  // widened, which gives 0.8999999761581421, the figure that appears in kContestedRationale,
  // rather than the double 0.9.
  bind_double(stmt, 14, kValueConfidence);
  bind_text(stmt, 15, "Medium");
  bind_text(stmt, 16, "[]");
  bind_null(stmt, 17);
  bind_null(stmt, 18);
  bind_null(stmt, 19);
  bind_null(stmt, 20);
  run(stmt, db_);
  return claim_id;
}

void FloorStore::insert_entry(const std::string& claim_id, std::string_view event_kind,
                              std::string_view disposition, std::string_view rationale,
                              const std::string& recorded_at) {
  const std::string entry_id = text_.uuid();
  sqlite3_stmt* stmt = insert_entry_.get();
  bind_text(stmt, 1, entry_id);
  bind_text(stmt, 2, agent_id_);
  bind_text(stmt, 3, claim_id);
  bind_text(stmt, 4, event_kind);
  bind_text(stmt, 5, disposition);
  bind_text(stmt, 6, rationale);
  bind_text(stmt, 7, recorded_at);
  run(stmt, db_);
}

void FloorStore::insert_bound(const std::string& claim_id, const std::string& at) {
  const std::string assertion_id = text_.uuid();
  sqlite3_stmt* stmt = insert_assertion_.get();
  // The Bound assertion uses `at` as both bound_at and asserted_at, leaves reopen_at null, and
  // sets both confidences to 1.0.
  bind_text(stmt, 1, assertion_id);
  bind_text(stmt, 2, agent_id_);
  bind_text(stmt, 3, claim_id);
  bind_text(stmt, 4, "Bound");
  bind_text(stmt, 5, at);
  bind_null(stmt, 6);
  bind_text(stmt, 7, "External_ExternalFirstHand");
  bind_double(stmt, 8, 1.0);
  bind_double(stmt, 9, 1.0);
  bind_text(stmt, 10, at);
  run(stmt, db_);
}

void FloorStore::begin() { run(begin_.get(), db_); }
void FloorStore::commit() { run(commit_.get(), db_); }

void FloorStore::ingest(const LineRef& line, std::string_view value_json,
                        std::string_view disposition, std::string_view rationale) {
  // The time is taken once, so the claim's tx_time equals its entry's recorded_at. All reads run
  // before begin, outside the transaction.
  const std::string now = text_.now();
  bind_text(injected_.get(), 1, agent_id_);
  checksum_ += read_rows(injected_.get(), db_, [](sqlite3_stmt*) {});
  load_line(line, nullptr, ids_);
  // A line that has no claims yet skips the ledger and assertion reads.
  if (!ids_.empty()) {
    load_ledger_for(ids_, nullptr);
    load_assertions_for(ids_);
  }
  begin();
  const std::string claim_id = insert_claim(line, value_json, now);
  insert_entry(claim_id, "ClaimCommitted", disposition, rationale, now);
  commit();
}

void FloorStore::query_memory(const LineRef& line) {
  const std::string now = text_.now();
  // Passing now as the bound leaves out claims with a later tx_time, and ledger entries recorded
  // after now.
  load_line(line, &now, ids_);
  if (ids_.empty()) return;
  load_ledger_for(ids_, &now);
  load_assertions_for(ids_);
}

void FloorStore::query_subject(const std::string& subject) {
  std::vector<LineRef> lines;
  sqlite3_stmt* stmt = predicates_.get();
  bind_text(stmt, 1, agent_id_);
  bind_text(stmt, 2, subject);
  checksum_ += read_rows(stmt, db_, [&](sqlite3_stmt* row) {
    // Each predicate is copied into a std::string, because the column text dies at the next step.
    // The lines are queried only after read_rows has finished and reset the statement.
    lines.push_back(LineRef{subject, reinterpret_cast<const char*>(sqlite3_column_text(row, 0))});
  });
  for (const LineRef& line : lines) query_memory(line);
}

void FloorStore::query_history(const LineRef& line) {
  load_line(line, nullptr, ids_);
  if (ids_.empty()) return;
  load_ledger_for(ids_, nullptr);
  load_assertions_for(ids_);
}

void FloorStore::query_audit(std::int64_t limit) {
  sqlite3_stmt* stmt = ledger_.get();
  bind_text(stmt, 1, agent_id_);
  bind_int(stmt, 2, limit);
  checksum_ += read_rows(stmt, db_, [](sqlite3_stmt*) {});
}

void FloorStore::reconcile(const std::vector<LineRef>& lines) {
  const std::string now = text_.now();
  // Reading phase: (incumbent, challengers) per line.
  std::vector<std::vector<std::string>> decided;
  decided.reserve(lines.size());
  for (const LineRef& line : lines) {
    // A fresh vector is used instead of ids_, because decided must keep each line's ids until the
    // writing phase. The front id is the line's earliest claim, which is taken as the incumbent.
    std::vector<std::string> ids;
    load_line(line, nullptr, ids);
    if (ids.empty()) continue;
    load_ledger_for(ids, nullptr);
    load_assertions_for(ids);
    if (ids.size() > 1) {
      sqlite3_stmt* stmt = edges_.get();
      bind_text(stmt, 1, agent_id_);
      bind_text(stmt, 2, ids.front());
      checksum_ += read_rows(stmt, db_, [](sqlite3_stmt*) {});
    }
    decided.push_back(std::move(ids));
  }
  // Writing phase.
  begin();
  // For incumbent A and challenger B, the writes are A's CommittedCheap entry, B's Contested
  // entry, a Bound assertion on A, and A's Superseded entry naming B. That makes 1 + 3k writes for
  // k challengers.
  for (const auto& ids : decided) {
    insert_entry(ids.front(), "AdjudicationResolved", "CommittedCheap", kCheapRationale, now);
    for (std::size_t i = 1; i < ids.size(); ++i) {
      insert_entry(ids[i], "AdjudicationResolved", "Contested", kContestedRationale, now);
      insert_bound(ids.front(), now);
      // For example, the result is
      // {"bound_at":"<now>","event":"supersession","overturning_claim":"<B>"}. The local string
      // outlives insert_entry's run, which the no-copy binding needs.
      const std::string rationale = R"({"bound_at":")" + now +
                                    R"(","event":"supersession","overturning_claim":")" +
                                    ids[i] + R"("})";
      insert_entry(ids.front(), "ValidityAsserted", "Superseded", rationale, now);
    }
  }
  commit();
}

void FloorStore::seed_claim(const LineRef& line, std::string_view value_json,
                            std::string_view disposition, std::string_view rationale) {
  // Because no begin or commit is issued here, many seeded claims share the caller's single
  // transaction.
  const std::string now = text_.now();
  const std::string claim_id = insert_claim(line, value_json, now);
  insert_entry(claim_id, "ClaimCommitted", disposition, rationale, now);
}

}  // namespace vostrel::bench
