#pragma once

// Plumbing shared by the two PostgreSQL stores over one pool.

#include <type_traits>
#include <utility>
#include <vector>

#include "core/port_error.h"
#include "postgres/connection.h"
#include "postgres/pg_error.h"
#include "support/result.h"

namespace vostrel {

// The store error as the ports carry it.
template <class T>
PortResult<T> pg_to_port(Result<T, PgStoreError>&& result) {
  if (!result) return std::unexpected(PortError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Runs `sql` with `params` on `connection` and maps each row of the result
// with `map(const PgRow&)` (returning Result<T, PgStoreError>) onto the end
// of `out`, in order. The first failure ends the read.
template <class T, class Map>
Result<void, PgStoreError> pg_collect(PgConnection& connection, std::string_view sql,
                                      const PgParams& params, Map&& map, std::vector<T>& out) {
  auto result = connection.run(sql, params);
  if (!result) return std::unexpected(PgStoreError(std::move(result.error())));
  const int rows = PQntuples(result->get());
  out.reserve(out.size() + static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    auto record = map(PgRow(result->get(), row));
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return {};
}

// Runs a statement whose rows (if any) are of no interest.
inline Result<void, PgStoreError> pg_run(PgConnection& connection, std::string_view sql,
                                         const PgParams& params) {
  auto result = connection.run(sql, params);
  if (!result) return std::unexpected(PgStoreError(std::move(result.error())));
  return {};
}

}  // namespace vostrel
