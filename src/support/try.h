#pragma once

// Early-return helpers for code that chains many fallible calls: on failure,
// the enclosing function returns the error of `expr` as its own, which its
// error type must be constructible from (SqliteStoreError takes SqliteError
// and MigrationError as they are; a TextResult takes a TextResult's text).

#include <expected>
#include <utility>

#define VOSTREL_CONCAT_INNER(a, b) a##b
#define VOSTREL_CONCAT(a, b) VOSTREL_CONCAT_INNER(a, b)

#define VOSTREL_TRY(expr)                                                        \
  do {                                                                           \
    auto vostrel_try_result = (expr);                                            \
    if (!vostrel_try_result)                                                     \
      return std::unexpected(std::move(vostrel_try_result.error()));             \
  } while (false)

#define VOSTREL_TRY_ASSIGN_IMPL(tmp, lhs, expr)                  \
  auto tmp = (expr);                                             \
  if (!tmp) return std::unexpected(std::move(tmp.error()));      \
  lhs = std::move(*tmp)

// `lhs` may declare a variable: VOSTREL_TRY_ASSIGN(auto text, stmt.column_text(0));
#define VOSTREL_TRY_ASSIGN(lhs, expr) \
  VOSTREL_TRY_ASSIGN_IMPL(VOSTREL_CONCAT(vostrel_try_, __LINE__), lhs, expr)
