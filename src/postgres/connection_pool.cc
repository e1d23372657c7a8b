#include "postgres/connection_pool.h"

#include <utility>

namespace vostrel {

PgLease::~PgLease() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

PgConnectionPool::PgConnectionPool(std::string dsn, PgConnection first) : dsn_(std::move(dsn)) {
  idle_.push_back(std::make_unique<PgConnection>(std::move(first)));
}

std::shared_ptr<PgConnectionPool> PgConnectionPool::make(std::string dsn, PgConnection first) {
  return std::shared_ptr<PgConnectionPool>(new PgConnectionPool(std::move(dsn), std::move(first)));
}

Result<PgLease, PgStoreError> PgConnectionPool::lease() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return PgLease(shared_from_this(), std::move(connection));
    }
  }
  // Connecting takes a round trip or more: outside the mutex.
  auto opened = PgConnection::open(dsn_, kLockTimeoutMs);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return PgLease(shared_from_this(), std::make_unique<PgConnection>(std::move(*opened)));
}

void PgConnectionPool::discard_idle() {
  std::vector<std::unique_ptr<PgConnection>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(idle_);
  }
  // Closed here, outside the mutex.
}

void PgConnectionPool::give_back(std::unique_ptr<PgConnection> connection) noexcept {
  if (connection->broken() || connection->in_transaction()) return;  // closed as it goes
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(connection));
}

Result<void, PgStoreError> PgConnectionPool::claim_writer() {
  std::lock_guard lock(mutex_);
  if (writer_taken_) return std::unexpected(PgStoreError::txn_already_open());
  writer_taken_ = true;
  return {};
}

void PgConnectionPool::release_writer() {
  std::lock_guard lock(mutex_);
  writer_taken_ = false;
}

}  // namespace vostrel
