#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "sqlite/connection.h"

namespace vostrel {

// The one connection of an engine and the mutex around it, shared by the
// claim store and the pending store. The slot holds the connection while no
// transaction is open; while one is, the connection lives inside the
// SqliteTxn and the slot is empty, so every other call fails at once with
// TxnAlreadyOpen instead of waiting. The connection (and with it an in-memory
// database) closes when the last holder of the slot and of any open
// transaction lets go.
struct ConnectionSlot {
  explicit ConnectionSlot(Connection c) : connection(std::move(c)) {}

  std::mutex mutex;
  std::optional<Connection> connection;  // guarded by mutex
};

using SharedConnectionSlot = std::shared_ptr<ConnectionSlot>;

}  // namespace vostrel
