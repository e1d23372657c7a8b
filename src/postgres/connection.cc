#include "postgres/connection.h"

#include <arpa/inet.h>

#include <bit>
#include <cstring>
#include <utility>

#include "postgres/dsn_secrets.h"

namespace vostrel {

namespace {

// Type identifiers of the built-in types the stores read and write.
constexpr Oid kBytea = 17;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kInt8 = 20;
constexpr Oid kText = 25;
constexpr Oid kVarchar = 1043;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;

// libpq's messages end in a line break and indent their continuation lines.
std::string tidy(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::uint64_t read_u64(const char* bytes) {
  std::uint64_t v = 0;
  std::memcpy(&v, bytes, 8);
  return be64toh(v);
}

std::uint32_t read_u32(const char* bytes) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes, 4);
  return ntohl(v);
}

std::string_view type_name(Oid type) {
  switch (type) {
    case kInt2: return "int2";
    case kInt4: return "int4";
    case kInt8: return "int8";
    case kText: return "text";
    case kVarchar: return "varchar";
    case kFloat4: return "float4";
    case kFloat8: return "float8";
    case kBytea: return "bytea";
    default: return "other";
  }
}

}  // namespace

// ---- parameters

void PgParams::set(int index, std::optional<std::string> value, int format) {
  const auto slot = static_cast<std::size_t>(index - 1);
  if (values_.size() <= slot) {
    values_.resize(slot + 1);
    lengths_.resize(slot + 1, 0);
    formats_.resize(slot + 1, 1);
  }
  lengths_[slot] = value ? static_cast<int>(value->size()) : 0;
  formats_[slot] = format;
  values_[slot] = std::move(value);
}

void PgParams::bind_text(int index, std::string_view value) {
  set(index, std::string(value), 1);
}

void PgParams::bind_int64(int index, std::int64_t value) {
  const std::uint64_t be = htobe64(static_cast<std::uint64_t>(value));
  set(index, std::string(reinterpret_cast<const char*>(&be), 8), 1);
}

void PgParams::bind_double(int index, double value) {
  const std::uint64_t be = htobe64(std::bit_cast<std::uint64_t>(value));
  set(index, std::string(reinterpret_cast<const char*>(&be), 8), 1);
}

void PgParams::bind_null(int index) { set(index, std::nullopt, 1); }

void PgParams::bind_uuid_array(int index, const std::vector<std::string_view>& uuids) {
  std::string text = "{";
  for (std::size_t i = 0; i < uuids.size(); ++i) {
    if (i > 0) text += ',';
    text += uuids[i];
  }
  text += '}';
  set(index, std::move(text), 0);
}

void PgParams::bind_text_array(int index, const std::vector<std::string>& texts) {
  std::string text = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    for (char c : texts[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  text += '}';
  set(index, std::move(text), 0);
}

void PgParams::bind_bytes(int index, std::span<const std::byte> bytes) {
  set(index, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 1);
}

std::vector<const char*> PgParams::value_pointers() const {
  std::vector<const char*> out;
  out.reserve(values_.size());
  for (const auto& value : values_) out.push_back(value ? value->data() : nullptr);
  return out;
}

// ---- rows

bool PgRow::is_null(int index) const { return PQgetisnull(result_, row_, index) != 0; }

PgError PgRow::type_error(int index) const {
  const char* name = PQfname(result_, index);
  return PgError::invalid_column_type(is_null(index) ? "Null" : type_name(PQftype(result_, index)),
                                      index, name != nullptr ? name : "");
}

Result<std::string_view, PgError> PgRow::column_text_view(int index) const {
  const Oid type = PQftype(result_, index);
  if (is_null(index) || (type != kText && type != kVarchar))
    return std::unexpected(type_error(index));
  return std::string_view(PQgetvalue(result_, row_, index),
                          static_cast<std::size_t>(PQgetlength(result_, row_, index)));
}

Result<std::optional<std::string_view>, PgError> PgRow::column_optional_text_view(
    int index) const {
  if (is_null(index)) return std::optional<std::string_view>();
  auto text = column_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string_view>(*text);
}

Result<std::string, PgError> PgRow::column_text(int index) const {
  auto text = column_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

Result<std::optional<std::string>, PgError> PgRow::column_optional_text(int index) const {
  if (is_null(index)) return std::optional<std::string>();
  auto text = column_text(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t, PgError> PgRow::column_int64(int index) const {
  if (is_null(index)) return std::unexpected(type_error(index));
  const char* bytes = PQgetvalue(result_, row_, index);
  switch (PQftype(result_, index)) {
    case kInt8:
      return static_cast<std::int64_t>(read_u64(bytes));
    case kInt4:
      return static_cast<std::int32_t>(read_u32(bytes));
    case kInt2:
      return static_cast<std::int16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                       static_cast<unsigned char>(bytes[1]));
    default:
      return std::unexpected(type_error(index));
  }
}

Result<std::optional<std::int64_t>, PgError> PgRow::column_optional_int64(int index) const {
  if (is_null(index)) return std::optional<std::int64_t>();
  auto value = column_int64(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

Result<double, PgError> PgRow::column_double(int index) const {
  if (is_null(index)) return std::unexpected(type_error(index));
  const char* bytes = PQgetvalue(result_, row_, index);
  switch (PQftype(result_, index)) {
    case kFloat8:
      return std::bit_cast<double>(read_u64(bytes));
    case kFloat4:
      return static_cast<double>(std::bit_cast<float>(read_u32(bytes)));
    case kInt8:
    case kInt4:
    case kInt2: {
      auto value = column_int64(index);
      if (!value) return std::unexpected(std::move(value.error()));
      return static_cast<double>(*value);
    }
    default:
      return std::unexpected(type_error(index));
  }
}

Result<std::string_view, PgError> PgRow::column_bytes_view(int index) const {
  if (is_null(index) || PQftype(result_, index) != kBytea) return std::unexpected(type_error(index));
  return std::string_view(PQgetvalue(result_, row_, index),
                          static_cast<std::size_t>(PQgetlength(result_, row_, index)));
}

// ---- connection

PgConnection::PgConnection(PgConnPtr conn, int lock_timeout_ms)
    : conn_(std::move(conn)), lock_timeout_ms_(lock_timeout_ms) {}

Result<PgConnection, PgStoreError> PgConnection::open(const std::string& dsn,
                                                      int lock_timeout_ms) {
  // The DSN comes after the defaults, so that its own settings win; the
  // client encoding comes after it, since every text is exchanged as UTF-8.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                            "client_encoding", nullptr};
  const char* values[] = {"10", "vostrel", dsn.c_str(), "UTF8", nullptr};
  PgConnPtr conn(PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
  if (!conn) return std::unexpected(PgError{"", "out of memory while connecting"});
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return std::unexpected(
        PgError{"08001", without_dsn_secrets(tidy(PQerrorMessage(conn.get())), dsn)});
  }
  PgConnection connection(std::move(conn), lock_timeout_ms);
  if (auto set = connection.apply_settings(); !set) return std::unexpected(std::move(set.error()));
  return connection;
}

Result<void, PgError> PgConnection::apply_settings() {
  // Notices (a schema object that already exists, ...) are of no use to the
  // engine, and libpq would print them on standard error.
  return execute("SET lock_timeout = " + std::to_string(lock_timeout_ms_) +
                 "; SET client_min_messages = warning");
}

PgError PgConnection::last_error(const PGresult* result) const {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary != nullptr) return PgError{state ? state : "", tidy(primary)};
  std::string message = tidy(PQerrorMessage(conn_.get()));
  if (message.empty()) message = "no result from the server";
  return PgError{state ? state : "", std::move(message)};
}

Result<PgResultPtr, PgError> PgConnection::checked(PGresult* raw) {
  PgResultPtr result(raw);
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  return std::unexpected(last_error(result.get()));
}

Result<const std::string*, PgError> PgConnection::prepared_name(std::string_view sql) {
  auto found = prepared_.find(std::string(sql));
  if (found == prepared_.end()) {
    std::string name = "v" + std::to_string(prepared_.size() + 1);
    const std::string text(sql);
    auto prepared = checked(PQprepare(conn_.get(), name.c_str(), text.c_str(), 0, nullptr));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    found = prepared_.emplace(text, std::move(name)).first;
  }
  return &found->second;
}

Result<PgResultPtr, PgError> PgConnection::run(std::string_view sql, const PgParams& params) {
  settle();
  if (!lead_.empty()) {
    const std::string_view lead = std::exchange(lead_, {});
    auto result = run_after(lead, sql, params);
    if (!result && broken() && reconnect()) result = run_after(lead, sql, params);
    return result;
  }
  auto name = prepared_name(sql);
  if (!name) return std::unexpected(std::move(name.error()));
  const std::vector<const char*> values = params.value_pointers();
  return checked(PQexecPrepared(conn_.get(), (*name)->c_str(), params.count(), values.data(),
                                params.lengths(), params.formats(), /*resultFormat=*/1));
}

Result<PgResultPtr, PgError> PgConnection::run_after(std::string_view lead, std::string_view sql,
                                                     const PgParams& params) {
  auto name = prepared_name(sql);  // an exchange of its own, once per connection
  if (!name) return std::unexpected(std::move(name.error()));
  PGconn* conn = conn_.get();
  if (PQenterPipelineMode(conn) != 1) return std::unexpected(last_error(nullptr));
  const std::string lead_text(lead);
  const std::vector<const char*> values = params.value_pointers();
  const bool sent =
      PQsendQueryParams(conn, lead_text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQsendQueryPrepared(conn, (*name)->c_str(), params.count(), values.data(), params.lengths(),
                          params.formats(), /*resultFormat=*/1) == 1 &&
      PQpipelineSync(conn) == 1;
  // Each statement's answer is a result followed by a null; the pipeline's
  // end, a PGRES_PIPELINE_SYNC. A lost connection ends the answers early.
  std::optional<PgError> failure;
  PgResultPtr answer;
  for (int statement = 0; sent && statement < 2 && !broken(); ++statement) {
    PgResultPtr first(PQgetResult(conn));
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
    const ExecStatusType status = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // A statement after a failed one is only reported as aborted.
      if (!failure) failure = last_error(first.get());
    } else if (statement == 1) {
      answer = std::move(first);
    }
  }
  if (sent && !broken()) PQclear(PQgetResult(conn));  // the PGRES_PIPELINE_SYNC
  if (PQexitPipelineMode(conn) != 1 && !failure) failure = last_error(nullptr);
  if (!sent && !failure) failure = last_error(nullptr);
  if (failure) return std::unexpected(std::move(*failure));
  return answer;
}

void PgConnection::settle() {
  if (!commit_in_flight_) return;
  commit_in_flight_ = false;
  bool committed = false;
  while (PGresult* r = PQgetResult(conn_.get())) {
    committed = committed || PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  // Nothing was written in a read transaction; if its COMMIT failed on a
  // working connection, end the transaction anyway before the next use.
  if (!committed && !broken() && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE)
    PQclear(PQexec(conn_.get(), "ROLLBACK"));
}

bool PgConnection::reconnect() {
  PQreset(conn_.get());
  if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
  prepared_.clear();  // the server forgot them with the old session
  return apply_settings().has_value();
}

void PgConnection::begin_with_next_statement(std::string_view begin_sql) {
  settle();
  lead_ = begin_sql;
}

void PgConnection::end_read_transaction() {
  if (!lead_.empty()) {  // no statement ran: nothing began on the server
    lead_ = {};
    return;
  }
  if (PQsendQuery(conn_.get(), "COMMIT") == 1) commit_in_flight_ = true;
  // Otherwise the transaction stays open and the pool closes the connection.
}

Result<PgResultPtr, PgError> PgConnection::run(std::string_view sql) {
  return run(sql, PgParams{});
}

Result<void, PgError> PgConnection::execute(std::string_view sql) {
  settle();
  if (!lead_.empty()) {
    const std::string lead(std::exchange(lead_, {}));
    auto begun = checked(PQexec(conn_.get(), lead.c_str()));
    if (!begun) return std::unexpected(std::move(begun.error()));
  }
  const std::string text(sql);
  auto done = checked(PQexec(conn_.get(), text.c_str()));
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

bool PgConnection::broken() const { return PQstatus(conn_.get()) == CONNECTION_BAD; }

bool PgConnection::in_transaction() const {
  if (!lead_.empty()) return true;
  if (commit_in_flight_) return false;
  return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
}

}  // namespace vostrel
