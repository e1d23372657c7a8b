#include "sqlite/connection_set.h"

#include <utility>

namespace vostrel {

namespace {

// Readers kept open between sessions; more may be open at once, and those
// beyond this count close when their session ends.
constexpr std::size_t kMaxIdleReaders = 8;

// The file that further connections can open, or empty when there is none
// to share: a database in memory, or one whose journal is not a write-ahead
// log (readers would wait for the writer at the file lock).
std::string reader_file_of(Connection& connection) {
  std::string file = connection.file_name();
  if (file.empty()) return file;
  auto mode = connection.journal_mode();
  if (!mode || *mode != "wal") return {};
  return file;
}

}  // namespace

ConnectionLease::ConnectionLease(std::shared_ptr<ConnectionSet> set, Kind kind,
                                 Connection* connection, std::unique_ptr<Connection> owned)
    : set_(std::move(set)), kind_(kind), connection_(connection), owned_(std::move(owned)) {}

ConnectionLease::~ConnectionLease() {
  if (set_) set_->give_back(*this);
}

ConnectionSet::ConnectionSet(Connection connection)
    : reader_file_(reader_file_of(connection)), writer_(std::move(connection)) {}

std::shared_ptr<ConnectionSet> ConnectionSet::make(Connection connection) {
  return std::shared_ptr<ConnectionSet>(new ConnectionSet(std::move(connection)));
}

Result<ConnectionLease, SqliteStoreError> ConnectionSet::lease_reader() {
  if (shares_one_connection()) {
    shared_turn_.lock();
    return ConnectionLease(shared_from_this(), ConnectionLease::Kind::SharedRead, &writer_);
  }
  std::unique_ptr<Connection> reader;
  {
    std::lock_guard lock(mutex_);
    if (!idle_readers_.empty()) {
      reader = std::move(idle_readers_.back());
      idle_readers_.pop_back();
    }
  }
  if (!reader) {
    // Opened outside the mutex: other sessions need not wait for the file.
    auto opened = Connection::open_reader(reader_file_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    reader = std::make_unique<Connection>(std::move(*opened));
  }
  Connection* raw = reader.get();
  return ConnectionLease(shared_from_this(), ConnectionLease::Kind::Reader, raw,
                         std::move(reader));
}

Result<ConnectionLease, SqliteStoreError> ConnectionSet::lease_writer() {
  {
    std::lock_guard lock(mutex_);
    if (writer_taken_) return std::unexpected(SqliteStoreError::txn_already_open());
    writer_taken_ = true;
  }
  if (!shares_one_connection())
    return ConnectionLease(shared_from_this(), ConnectionLease::Kind::Writer, &writer_);
  shared_turn_.lock();
  return ConnectionLease(shared_from_this(), ConnectionLease::Kind::SharedWrite, &writer_);
}

void ConnectionSet::give_back(ConnectionLease& lease) noexcept {
  switch (lease.kind_) {
    case ConnectionLease::Kind::Reader: {
      std::unique_ptr<Connection> reader = std::move(lease.owned_);
      // A reader still inside a transaction (its COMMIT failed) is closed
      // rather than handed to the next session mid-snapshot.
      if (reader->in_transaction()) return;
      std::lock_guard lock(mutex_);
      if (idle_readers_.size() < kMaxIdleReaders) idle_readers_.push_back(std::move(reader));
      return;  // a reader beyond the free list closes here, after the unlock
    }
    case ConnectionLease::Kind::Writer: {
      std::lock_guard lock(mutex_);
      writer_taken_ = false;
      return;
    }
    case ConnectionLease::Kind::SharedWrite: {
      {
        std::lock_guard lock(mutex_);
        writer_taken_ = false;
      }
      shared_turn_.unlock();
      return;
    }
    case ConnectionLease::Kind::SharedRead:
      shared_turn_.unlock();
      return;
  }
}

std::size_t ConnectionSet::idle_readers() const {
  std::lock_guard lock(mutex_);
  return idle_readers_.size();
}

}  // namespace vostrel
