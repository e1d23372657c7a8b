#pragma once

// The rows that track adjudication requests handed to an oracle. No call runs
// inside a PersistencePort transaction; the SQLite stores share one connection,
// so these fail with TxnAlreadyOpen while the claim store's transaction is open.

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
  virtual PortResult<void> insert_pending(const PendingAdjudicationRow& row) = 0;
  virtual PortResult<std::optional<PendingAdjudicationRow>> get_pending(const Uuid& handle) = 0;
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_pending(
      const std::optional<AgentId>& agent) = 0;
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_expired(Timestamp now) = 0;
  virtual PortResult<void> mark_resolved(const Uuid& handle) = 0;
  virtual PortResult<void> mark_expired(const Uuid& handle) = 0;
  virtual PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims() = 0;
};

}  // namespace vostrel
