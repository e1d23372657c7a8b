#pragma once

#include <string_view>

namespace vostrel::schema {

// The version 1 indexes. Every one leads with agent_id, the partition key.
constexpr std::string_view kV1Indexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_claims_subject_line
    ON claims (agent_id, subject, predicate, tx_time DESC);
CREATE INDEX IF NOT EXISTS idx_validity_assertions_target
    ON validity_assertions (agent_id, target_claim_id, asserted_at DESC);
CREATE INDEX IF NOT EXISTS idx_ledger_agent_time
    ON ledger_entries (agent_id, recorded_at DESC);
CREATE INDEX IF NOT EXISTS idx_edges_from
    ON claim_edges (agent_id, from_claim_id, edge_kind);
CREATE INDEX IF NOT EXISTS idx_edges_to
    ON claim_edges (agent_id, to_claim_id, edge_kind);
CREATE INDEX IF NOT EXISTS idx_claims_provenance
    ON claims (agent_id, provenance_label, tx_time DESC);
)sql";

// Ledger lookups by claim and by event kind. Without them the reads of one
// subject line (its claims' entries, the agent's injected claims) walk the
// agent's whole ledger through idx_ledger_agent_time. They add nothing to the
// version 3 format: any reader of that format can use a file that has them,
// so they are created on every open of a file at version 3 or below without
// changing user_version.
constexpr std::string_view kLedgerLookupIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_ledger_agent_kind_claim
    ON ledger_entries (agent_id, event_kind, claim_id);
CREATE INDEX IF NOT EXISTS idx_ledger_agent_claim
    ON ledger_entries (agent_id, claim_id);
)sql";

}  // namespace vostrel::schema
