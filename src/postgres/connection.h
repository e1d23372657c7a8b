#pragma once

// One PostgreSQL connection over libpq, with the statements prepared on it.
//
// Every statement the stores run is one of a handful of fixed texts, so each
// is prepared once per connection (named "v{n}" on the server) and executed
// by name afterwards: the server parses and plans it once. Parameters travel
// in the binary format with their lengths, so a text is sent byte for byte
// (a NUL inside it reaches the server, which refuses it, instead of cutting
// the text short), and results come back in the binary format too. SQL text
// is never built from input: every value is a parameter.
//
// A connection is used by one thread at a time (the pool lends it to one
// session). A connection opened before fork() belongs to the parent: the
// child abandons it (never closes it, which would end the parent's session
// on the shared socket).

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "postgres/pg_error.h"
#include "support/fork_generation.h"
#include "support/result.h"

namespace vostrel {

struct PgResultClear {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultClear>;

struct PgConnFinish {
  std::uint64_t generation = fork_generation();
  void operator()(PGconn* c) const noexcept {
    if (made_in_this_process(generation)) PQfinish(c);
  }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnFinish>;

// The parameters of one statement, numbered from 1 as in "$1", in the binding
// interface the record mappers use. Texts, 64-bit integers and doubles go in
// the binary format; a text array of UUIDs (bind_uuid_array) in the text
// format "{...}", which UUID texts need no quoting in.
class PgParams {
 public:
  void bind_text(int index, std::string_view value);
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_null(int index);
  void bind_uuid_array(int index, const std::vector<std::string_view>& uuids);
  // A text array in the text format, every element quoted.
  void bind_text_array(int index, const std::vector<std::string>& texts);
  // A bytea, its bytes as they are.
  void bind_bytes(int index, std::span<const std::byte> bytes);

  int count() const { return static_cast<int>(values_.size()); }
  // Pointers into this object, valid until the next bind.
  std::vector<const char*> value_pointers() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  void set(int index, std::optional<std::string> value, int format);

  std::vector<std::optional<std::string>> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// One row of a result in the binary format, read with the column readers the
// record mappers use. Readers are strict about the column's type, like the
// SQLite adapter's: a text reader given an integer or a NULL fails with
// "Invalid column type {type} at index: {i}, name: {column}".
class PgRow {
 public:
  PgRow(const PGresult* result, int row) : result_(result), row_(row) {}

  Result<std::string_view, PgError> column_text_view(int index) const;
  Result<std::optional<std::string_view>, PgError> column_optional_text_view(int index) const;
  Result<std::string, PgError> column_text(int index) const;
  Result<std::optional<std::string>, PgError> column_optional_text(int index) const;
  Result<std::int64_t, PgError> column_int64(int index) const;
  Result<std::optional<std::int64_t>, PgError> column_optional_int64(int index) const;
  // Integers are accepted and widened.
  Result<double, PgError> column_double(int index) const;
  // A bytea's bytes.
  Result<std::string_view, PgError> column_bytes_view(int index) const;

 private:
  bool is_null(int index) const;
  PgError type_error(int index) const;

  const PGresult* result_;
  int row_;
};

class PgConnection {
 public:
  // Connects with `dsn` (a URI or keyword/value string; its own settings win
  // over the defaults given here: a 10-second connect timeout and the
  // application name "vostrel"), with UTF-8 as the client encoding and a lock
  // timeout of `lock_timeout_ms`. A DSN libpq cannot parse, a server it
  // cannot reach or a failed setting: Postgres error, with any password of
  // the DSN blotted out of the message.
  static Result<PgConnection, PgStoreError> open(const std::string& dsn, int lock_timeout_ms);

  PgConnection(PgConnection&&) noexcept = default;
  PgConnection& operator=(PgConnection&&) noexcept = default;

  // Runs `sql`, prepared on first use, with `params`; the whole result, or
  // the error the server or libpq reported.
  Result<PgResultPtr, PgError> run(std::string_view sql, const PgParams& params);
  Result<PgResultPtr, PgError> run(std::string_view sql);
  // Runs a statement without parameters and without preparing it (BEGIN,
  // COMMIT, the schema scripts), several statements allowed.
  Result<void, PgError> execute(std::string_view sql);

  // Each exchange with the server costs a wake-up on both sides (about 30-80
  // us on the benchmark machine, more than reading a hundred ledger rows),
  // while BEGIN costs the server next to nothing. So a transaction's BEGIN
  // travels with its first statement (a read's first query, a writer's
  // advisory lock) in one pipeline, and a read transaction's COMMIT is sent
  // without waiting: the answer is collected by the connection's next use,
  // while the caller is busy with what it read.
  //
  // begin_with_next_statement: `begin_sql` (a literal; no parameters) is sent
  // ahead of the next run(), in the same exchange. If that exchange finds the
  // connection broken (the server restarted since its last use), nothing of
  // the transaction has happened yet: the connection is re-established and the
  // exchange tried once more.
  void begin_with_next_statement(std::string_view begin_sql);
  // Ends the read transaction: COMMIT sent without waiting for its answer, or
  // nothing sent when no statement ran.
  void end_read_transaction();

  // True once libpq has seen the connection fail (the server went away).
  bool broken() const;
  // True while a transaction (possibly a failed one) is open on it, or one
  // is about to begin with the next statement. A read transaction whose
  // COMMIT is on its way counts as ended.
  bool in_transaction() const;
  int lock_timeout_ms() const { return lock_timeout_ms_; }

 private:
  PgConnection(PgConnPtr conn, int lock_timeout_ms);
  PgError last_error(const PGresult* result) const;
  Result<PgResultPtr, PgError> checked(PGresult* raw);
  Result<void, PgError> apply_settings();
  // The name of the statement prepared for `sql`, preparing it first if new.
  Result<const std::string*, PgError> prepared_name(std::string_view sql);
  // `lead` then the prepared `sql` with `params`, in one exchange; the
  // second's result (or the first error).
  Result<PgResultPtr, PgError> run_after(std::string_view lead, std::string_view sql,
                                         const PgParams& params);
  // Collects the answer of a COMMIT sent by end_read_transaction.
  void settle();
  // Re-establishes a broken connection: false when the server is still
  // unreachable.
  bool reconnect();

  PgConnPtr conn_;
  int lock_timeout_ms_ = 0;
  // SQL text -> name of the statement prepared for it on this connection.
  std::unordered_map<std::string, std::string> prepared_;
  std::string_view lead_;          // sent ahead of the next run(), when set
  bool commit_in_flight_ = false;  // a COMMIT whose answer is not collected yet
};

}  // namespace vostrel
