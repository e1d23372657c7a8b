#pragma once

#include <string_view>

namespace vostrel::schema {

// Cuts of valid time, append-only. Like the ledger lookup indexes, the table
// adds nothing a reader of the version 3 format must know: a program that
// does not know it reads the file as before, and a file without it reads as
// holding no cuts. It is created on every open of a file at version 3 or
// below without changing user_version.
constexpr std::string_view kValidTimeCuts = R"sql(
CREATE TABLE IF NOT EXISTS valid_time_cuts (
    cut_id              TEXT NOT NULL PRIMARY KEY,
    agent_id            TEXT NOT NULL,
    target_claim_id     TEXT NOT NULL REFERENCES claims (claim_id),
    correcting_claim_id TEXT REFERENCES claims (claim_id),
    cut_start           TEXT,
    cut_end             TEXT,
    recorded_at         TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_valid_time_cuts_target
    ON valid_time_cuts (agent_id, target_claim_id, recorded_at);
)sql";

}  // namespace vostrel::schema
