#pragma once

// One FIFO-fair mutex per agent identifier, created the first time a write for
// that agent asks for it and kept for the life of the map. The map's own
// read-write lock is held only to look an entry up or insert it, never while
// waiting for an agent's mutex.

#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "support/fair_mutex.h"
#include "types/identity.h"

namespace vostrel {

// Owns one agent's mutex while held: keeps the mutex alive and unlocks it on
// destruction. Movable.
class AgentWriteGuard {
 public:
  // `mutex` must already be locked by the calling thread.
  explicit AgentWriteGuard(std::shared_ptr<FairMutex> mutex) : mutex_(std::move(mutex)) {}
  AgentWriteGuard(AgentWriteGuard&&) noexcept = default;
  AgentWriteGuard& operator=(AgentWriteGuard&&) = delete;
  AgentWriteGuard(const AgentWriteGuard&) = delete;
  AgentWriteGuard& operator=(const AgentWriteGuard&) = delete;
  ~AgentWriteGuard() {
    if (mutex_) mutex_->unlock();
  }

 private:
  std::shared_ptr<FairMutex> mutex_;
};

class AgentWriteLockMap {
 public:
  AgentWriteLockMap() = default;
  AgentWriteLockMap(const AgentWriteLockMap&) = delete;
  AgentWriteLockMap& operator=(const AgentWriteLockMap&) = delete;

  // Waits, in arrival order, until the agent's mutex is free and locks it.
  // Never fails and never times out. Agents are compared byte for byte.
  AgentWriteGuard acquire(const AgentId& agent);

  // The agent's mutex if a write for it ever asked for one; never creates an
  // entry. For diagnostics.
  std::shared_ptr<FairMutex> find(const AgentId& agent) const;

  // Number of agents that have an entry.
  std::size_t size() const;

 private:
  mutable std::shared_mutex map_mutex_;
  // guarded by map_mutex_; only grows
  std::unordered_map<std::string, std::shared_ptr<FairMutex>> locks_;
};

}  // namespace vostrel
