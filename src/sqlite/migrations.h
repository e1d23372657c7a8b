#pragma once

// Brings a database to the current schema version, kept in SQLite's
// user_version header field. Versions only move forward: 0 -> 1 -> 2 -> 3. A
// database above the current version is left exactly as it is.

#include <cstdint>
#include <string_view>

#include "sqlite/connection.h"
#include "sqlite/store_error.h"
#include "support/result.h"

namespace vostrel {

inline constexpr std::uint32_t kSchemaVersion = 3;

// Runs the steps the stored version calls for, outside any explicit
// transaction, stamping each version after its step succeeded. The first
// failing statement ends the migration; the statements before it stay in
// effect and the version stays at its last stamp, and the next open repeats
// the step from its start (every step is safe to repeat). A user_version that
// is not an unsigned 32-bit number (negative, written by another program)
// fails before anything is changed. Recall's embeddings go to the attached
// database `embeddings_schema`.
Result<void, MigrationError> apply_migrations(Connection& connection,
                                              std::string_view embeddings_schema = "main");

// "PRAGMA user_version" as an unsigned 32-bit number.
Result<std::uint32_t, SqliteError> read_user_version(Connection& connection);

// Executes "PRAGMA user_version = {version};".
Result<void, SqliteError> set_user_version(Connection& connection, std::uint32_t version);

}  // namespace vostrel
