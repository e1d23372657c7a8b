#pragma once

// Brings a PostgreSQL database to the schema this engine knows, on open.
//
// The version lives in the one-row table vostrel_schema_version (0 when the
// table or its row is missing). A database already at the current version is
// recognised by one read, without locks. Otherwise the migration runs in one
// transaction that first takes a transaction-scoped advisory lock, so two
// processes opening a new database at once migrate it one after the other
// (the second finds the work done), and a failure leaves nothing half made.
// A database holding a newer version than this engine knows is refused
// (SchemaTooNew) and left as it is.

#include "postgres/connection.h"
#include "postgres/pg_error.h"
#include "support/result.h"

namespace vostrel {

// Then indexes the words of any claim without them (see recall_tables.h).
Result<void, PgStoreError> migrate_pg_schema(PgConnection& connection);

// The version the database holds (0 for a database never migrated).
Result<std::int64_t, PgError> read_pg_schema_version(PgConnection& connection);

}  // namespace vostrel
