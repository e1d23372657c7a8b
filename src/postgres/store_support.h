#pragma once

// Plumbing shared by the two PostgreSQL stores over one pool.

#include <utility>
#include <vector>

#include "core/port_error.h"
#include "postgres/connection.h"
#include "postgres/pg_error.h"
#include "storage/store_support.h"
#include "support/result.h"

namespace vostrel {

// Runs `sql` with `params` on `connection`, maps each row of the result with
// `map(const PgRow&)` (returning Result<T, PgStoreError>) and hands the
// record to `take(T&&)`, in order. The first failure ends the read.
template <class Map, class Take>
Result<void, PgStoreError> pg_for_each(PgConnection& connection, std::string_view sql,
                                       const PgParams& params, Map&& map, Take&& take) {
  auto result = connection.run(sql, params);
  if (!result) return std::unexpected(PgStoreError(std::move(result.error())));
  const int rows = PQntuples(result->get());
  for (int row = 0; row < rows; ++row) {
    auto record = map(PgRow(result->get(), row));
    if (!record) return std::unexpected(std::move(record.error()));
    take(std::move(*record));
  }
  return {};
}

// pg_for_each's records appended to `out`.
template <class T, class Map>
Result<void, PgStoreError> pg_collect(PgConnection& connection, std::string_view sql,
                                      const PgParams& params, Map&& map, std::vector<T>& out) {
  return pg_for_each(connection, sql, params, std::forward<Map>(map),
                     [&](T&& record) { out.push_back(std::move(record)); });
}

// pg_collect's records as the ports carry them.
template <class T, class Map>
PortResult<std::vector<T>> pg_rows(PgConnection& connection, std::string_view sql,
                                   const PgParams& params, Map&& map) {
  std::vector<T> out;
  auto read = pg_collect(connection, sql, params, std::forward<Map>(map), out);
  if (!read) return std::unexpected(PortError(std::move(read.error())));
  return out;
}

// Runs a statement whose rows (if any) are of no interest.
inline Result<void, PgStoreError> pg_run(PgConnection& connection, std::string_view sql,
                                         const PgParams& params) {
  auto result = connection.run(sql, params);
  if (!result) return std::unexpected(PgStoreError(std::move(result.error())));
  return {};
}

}  // namespace vostrel
