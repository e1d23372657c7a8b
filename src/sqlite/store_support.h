#pragma once

// Plumbing shared by the two stores over one ConnectionSet.

#include <utility>
#include <vector>

#include "core/port_error.h"
#include "core/ports/persistence.h"
#include "sqlite/connection.h"
#include "sqlite/connection_set.h"
#include "sqlite/session.h"
#include "sqlite/store_error.h"
#include "storage/store_support.h"
#include "support/result.h"

namespace vostrel {

// Runs `fn(Connection&)` on the connection of `session`, which must be a
// session of `set` (anything else is a programming error). `fn` returns
// Result<T, SqliteStoreError>; so does this.
template <class Fn>
auto with_connection(PortSession& session, const ConnectionSet& set, Fn&& fn)
    -> decltype(fn(std::declval<Connection&>())) {
  return fn(session_connection(session, set));
}

// Steps `stmt` through all its rows, mapping each with `map(const Statement&)`
// (returning Result<T, SqliteStoreError>) and handing the record to
// `take(T&&)`. The first failure ends the read.
template <class Map, class Take>
Result<void, SqliteStoreError> for_each_row(Statement& stmt, Map&& map, Take&& take) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(SqliteStoreError(std::move(row.error())));
    if (!*row) return {};
    auto record = map(static_cast<const Statement&>(stmt));
    if (!record) return std::unexpected(std::move(record.error()));
    take(std::move(*record));
  }
}

// for_each_row onto the end of `out`.
template <class T, class Map>
Result<void, SqliteStoreError> collect_rows(Statement& stmt, Map&& map, std::vector<T>& out) {
  return for_each_row(stmt, std::forward<Map>(map),
                      [&](T&& record) { out.push_back(std::move(record)); });
}

}  // namespace vostrel
