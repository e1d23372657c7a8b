#pragma once

#include <string_view>

namespace vostrel::schema {

// Version 2: the adjudication requests handed to an oracle. The only table
// whose rows change (their status). The partial index serves the expiry sweep.
constexpr std::string_view kV2PendingAdjudications = R"sql(
CREATE TABLE IF NOT EXISTS pending_adjudications (
    handle_id            TEXT NOT NULL PRIMARY KEY,
    agent_id             TEXT NOT NULL,
    subject              TEXT NOT NULL,
    predicate            TEXT NOT NULL,
    challenger_claim_ref TEXT NOT NULL,
    incumbent_claim_ref  TEXT NOT NULL,
    request_payload      TEXT NOT NULL,
    queued_at            TEXT NOT NULL,
    expires_at           TEXT,
    status               TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX IF NOT EXISTS idx_pending_adj_agent_id
    ON pending_adjudications (agent_id);
CREATE INDEX IF NOT EXISTS idx_pending_adj_expires_at
    ON pending_adjudications (expires_at)
    WHERE expires_at IS NOT NULL AND status = 'pending';
)sql";

}  // namespace vostrel::schema
