#pragma once

// The only place where a SQLite connection, the stores, the calibration and
// the engine handle are put together. Each call opens a new connection set
// and builds a new handle with its own write locks; two engines on one file
// are coordinated by SQLite's file locking alone (every write takes the
// database's write lock before it reads what it decides on). The functions read or write no
// claim and never call the oracle.

#include <memory>
#include <string_view>

#include "core/engine_handle.h"
#include "core/ports/oracle.h"
#include "sqlite/store_error.h"
#include "support/result.h"

namespace vostrel {

// An engine without oracle or pending store over the database file at `path`
// (created when missing and migrated), or over a new private in-memory
// database. Fails only when the connection cannot be opened or migrated.
Result<EngineHandle, SqliteStoreError> open_default(std::string_view path);
Result<EngineHandle, SqliteStoreError> open_default_in_memory();

// The same with `oracle` and a pending store that shares the claim store's
// connections. On failure the oracle is not kept.
Result<EngineHandle, SqliteStoreError> open_with_oracle(std::string_view path,
                                                        std::shared_ptr<OraclePort> oracle);
Result<EngineHandle, SqliteStoreError> open_with_oracle_in_memory(
    std::shared_ptr<OraclePort> oracle);

}  // namespace vostrel
