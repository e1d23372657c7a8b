#pragma once

// The common ground of the use-case tests: the real SQLite claim and pending
// stores over a private in-memory database, each behind a failure-injecting
// decorator, plus builders for requests and readers that inspect what was
// written (through the undecorated stores, so inspection never trips an
// injected failure).

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/dto.h"
#include "core/application/ingest_claim.h"
#include "core/calibration.h"
#include "core/engine/engine_fixtures.h"
#include "core/error.h"
#include "core/ports/pending_adjudication.h"
#include "fakes/failing_pending_store.h"
#include "fakes/failing_persistence.h"
#include "sqlite/connection.h"
#include "sqlite/pending_store.h"
#include "sqlite/store.h"
#include "support/json.h"

namespace vostrel::use_case_test {

using engine_test::kAgent;
using engine_test::window;
inline constexpr const char* kSubject = "alice";

// 2024-05-03T10:00:00Z plus `minutes`.
inline Timestamp at(std::int64_t minutes, std::uint32_t nanos = 0) {
  return Timestamp(Timestamp::from_civil(2024, 5, 3, 10).unix_seconds() + minutes * 60, nanos);
}

inline Timestamp days_after(Timestamp t, std::int64_t days) {
  return Timestamp(t.unix_seconds() + days * 86'400, t.nanos());
}

inline ProvenanceLabel user_asserted() {
  return ProvenanceLabel::external(ExternalKind::UserAsserted);
}

// An external, Functional claim of kAgent about alice/`predicate` without a
// valid-time window; value confidence 0.8.
inline IngestClaimRequest claim_request(Json value, std::string predicate = "city",
                                        ProvenanceLabel provenance = user_asserted()) {
  IngestClaimRequest r;
  r.agent_id = kAgent;
  r.subject = kSubject;
  r.predicate = std::move(predicate);
  r.value = std::move(value);
  r.provenance = provenance;
  r.cardinality = Cardinality::Functional;
  r.confidence = Confidence{0.8f, 0.0f};
  r.criticality = Criticality::Medium;
  return r;
}

// The value of a successful result; a failure fails the test with its text.
template <class T>
T ok(MemResult<T> result) {
  if (!result) {
    ADD_FAILURE() << "unexpected error: " << result.error().display();
    throw std::runtime_error("unexpected error");
  }
  return std::move(*result);
}

template <class T>
T ok(PortResult<T> result) {
  if (!result) {
    ADD_FAILURE() << "unexpected store error: " << result.error().display();
    throw std::runtime_error("unexpected store error");
  }
  return std::move(*result);
}

inline void ok(PortResult<void> result) {
  if (!result) {
    ADD_FAILURE() << "unexpected store error: " << result.error().display();
    throw std::runtime_error("unexpected store error");
  }
}

inline std::string rationale_text(const LedgerEntry& entry) {
  return entry.rationale ? write_json(*entry.rationale) : "<none>";
}

// A row count of everything the use cases write, to prove a failed call
// left nothing behind (or exactly what it should).
struct Written {
  std::size_t claims = 0;
  std::size_t ledger = 0;
  std::size_t assertions = 0;
  std::size_t edges = 0;
  friend bool operator==(const Written&, const Written&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Written& w) {
  return os << "{claims " << w.claims << ", ledger " << w.ledger << ", assertions "
            << w.assertions << ", edges " << w.edges << "}";
}

class UseCaseTest : public ::testing::Test {
 protected:
  void SetUp() override { open_fresh_database(); }

  // A new empty database behind `store` and `pending`, for the next case of
  // a table (the calibration stays as it is).
  void open_fresh_database() {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection.has_value()) << connection.error().display();
    auto claims = std::make_shared<SqlitePersistenceStore>(std::move(*connection));
    sqlite_pending_ = std::make_shared<SqlitePendingStore>(claims->connections());
    sqlite_ = claims;
    store = std::make_shared<fakes::FailingPersistence>(sqlite_);
    pending = std::make_shared<fakes::FailingPendingStore>(sqlite_pending_);
  }

  // Reads through the undecorated stores, each in a read session of its own
  // (the in-memory database lets one session run at a time).
  PersistencePort& db() { return *sqlite_; }
  PendingAdjudicationPort& pending_db() { return *sqlite_pending_; }
  SessionPtr snapshot() { return ok(db().begin_read()); }

  std::vector<Claim> line(const std::string& predicate = "city") {
    return ok(db().load_subject_line(*snapshot(), kAgent, kSubject, predicate, std::nullopt));
  }
  std::vector<LedgerEntry> ledger_of(const ClaimRef& claim) {
    return ok(db().load_ledger_for_claims(*snapshot(), kAgent, {claim}, std::nullopt));
  }
  std::vector<LedgerEntry> whole_ledger() {
    return ok(db().load_ledger(*snapshot(), kAgent, std::nullopt, 1'000'000));
  }
  std::vector<ValidityAssertion> assertions_of(const ClaimRef& claim) {
    return ok(db().load_validity_assertions_for(*snapshot(), kAgent, claim));
  }
  std::vector<ClaimEdge> edges_of(const ClaimRef& claim) {
    return ok(db().load_edges_for(*snapshot(), kAgent, claim));
  }
  std::optional<PendingAdjudicationRow> pending_row(const Uuid& handle) {
    return ok(pending_db().get_pending(*snapshot(), handle));
  }
  std::vector<PendingAdjudicationRow> open_rows() {
    return ok(pending_db().list_pending(*snapshot(), std::nullopt));
  }

  // Everything written for kAgent about the subject alice.
  Written written() {
    Written w;
    w.ledger = whole_ledger().size();
    const std::vector<std::string> predicates =
        ok(db().list_predicates_for_subject(*snapshot(), kAgent, kSubject, std::nullopt));
    for (const std::string& predicate : predicates) {
      for (const Claim& c : line(predicate)) {
        ++w.claims;
        w.assertions += assertions_of(c.claim_ref).size();
        for (const ClaimEdge& e : edges_of(c.claim_ref)) {
          if (e.from_claim_id == c.claim_ref) ++w.edges;  // count each edge once
        }
      }
    }
    return w;
  }

  // Ingests through the undecorated store, without oracle: setting the scene
  // never trips an injected failure.
  IngestClaimResponse seed(IngestClaimRequest request, Timestamp tx) {
    return ok(IngestClaimUseCase(calibration, sqlite_, nullptr, nullptr)
                  .execute_with_time(std::move(request), tx));
  }

  // Appends one ledger entry directly, in a transaction of its own.
  void append_entry(const ClaimRef& claim, LedgerEventKind kind, Disposition disposition,
                    Timestamp recorded_at) {
    auto txn = ok(db().begin_atomic(kAgent));
    (void)ok(db().append_ledger_entry(*txn, LedgerEntry{Uuid::new_random(), kAgent, claim, kind,
                                                        disposition, std::nullopt, recorded_at}));
    (void)ok(db().commit(std::move(txn)));
  }

  // The store can still start a transaction: nothing was left open.
  void expect_store_idle() {
    auto txn = db().begin_atomic(kAgent);
    ASSERT_TRUE(txn.has_value()) << txn.error().display();
    EXPECT_TRUE(db().rollback(std::move(*txn)).has_value());
  }

  EngineCalibration calibration = default_calibration();
  std::shared_ptr<fakes::FailingPersistence> store;
  std::shared_ptr<fakes::FailingPendingStore> pending;

 private:
  std::shared_ptr<PersistencePort> sqlite_;
  std::shared_ptr<PendingAdjudicationPort> sqlite_pending_;

 protected:
  const std::shared_ptr<PersistencePort>& undecorated_store() const { return sqlite_; }
};

}  // namespace vostrel::use_case_test
