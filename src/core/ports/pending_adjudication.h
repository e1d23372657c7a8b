#pragma once

// The rows that track adjudication requests handed to an oracle. Every call
// runs in a session begun on the engine's PersistencePort (the two stores of
// an engine share their database): reads in any session, the three writes
// inside a write transaction, so that a row changes together with the ledger
// entries it goes with and commits or rolls back with them.

#include <optional>
#include <string>
#include <vector>

#include "core/ports/persistence.h"
#include "types/adjudication.h"

namespace vostrel {

struct PendingAdjudicationRow {
  Uuid handle_id;
  AgentId agent_id;
  std::string subject;
  std::string predicate;
  ClaimRef challenger_claim_ref;
  ClaimRef incumbent_claim_ref;
  AdjudicationRequest request_payload;
  Timestamp queued_at;
  std::optional<Timestamp> expires_at;
  std::string status;  // "pending", "resolved" or "expired"; written as given

  friend bool operator==(const PendingAdjudicationRow&, const PendingAdjudicationRow&) = default;
};

struct OrphanedQueuedClaim {
  AgentId agent_id;
  std::string subject;
  std::string predicate;
  ClaimRef challenger_claim_ref;
  std::optional<ClaimRef> incumbent_claim_ref;

  friend bool operator==(const OrphanedQueuedClaim&, const OrphanedQueuedClaim&) = default;
};

class PendingAdjudicationPort {
 public:
  virtual ~PendingAdjudicationPort() = default;
  virtual PortResult<void> insert_pending(PortTxn& txn, const PendingAdjudicationRow& row) = 0;
  virtual PortResult<std::optional<PendingAdjudicationRow>> get_pending(PortSession& session,
                                                                        const Uuid& handle) = 0;
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_pending(
      PortSession& session, const std::optional<AgentId>& agent) = 0;
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_expired(PortSession& session,
                                                                       Timestamp now) = 0;
  virtual PortResult<void> mark_resolved(PortTxn& txn, const Uuid& handle) = 0;
  virtual PortResult<void> mark_expired(PortTxn& txn, const Uuid& handle) = 0;
  virtual PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims(
      PortSession& session) = 0;
};

}  // namespace vostrel
