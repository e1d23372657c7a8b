#pragma once

// Engines over a PostgreSQL database: the only place where the pool, the
// stores, the calibration and the engine handle are put together for it.
// Opening connects once, migrates the schema (see migrations.h) and keeps
// that connection as the pool's first. Each call builds a new handle with
// its own write locks; engines in other processes or on other hosts are
// coordinated by the database's advisory locks alone.

#include <memory>
#include <string>

#include "core/engine_handle.h"
#include "core/ports/oracle.h"
#include "postgres/pg_error.h"
#include "support/result.h"

namespace vostrel {

// An engine without oracle or pending store over the database `dsn` names.
// Fails when the DSN cannot be parsed, the server cannot be reached, or the
// schema cannot be brought up to date (or is newer than this engine knows).
Result<EngineHandle, PgStoreError> open_postgres(const std::string& dsn);

// The same with `oracle` and a pending store on the same pool. On failure
// the oracle is not kept.
Result<EngineHandle, PgStoreError> open_postgres_with_oracle(const std::string& dsn,
                                                             std::shared_ptr<OraclePort> oracle);

}  // namespace vostrel
