#include "core/concurrency/agent_lock.h"

#include <mutex>

namespace vostrel {

AgentWriteGuard AgentWriteLockMap::acquire(const AgentId& agent) {
  std::shared_ptr<FairMutex> mutex = find(agent);
  if (!mutex) {
    std::unique_lock<std::shared_mutex> write(map_mutex_);
    // Another writer may have inserted it between our two looks.
    auto it = locks_.find(agent);
    if (it == locks_.end()) it = locks_.emplace(agent, std::make_shared<FairMutex>()).first;
    mutex = it->second;
  }
  // The map lock is released by now: waiting here holds up no other agent.
  mutex->lock();
  return AgentWriteGuard(std::move(mutex));
}

std::shared_ptr<FairMutex> AgentWriteLockMap::find(const AgentId& agent) const {
  std::shared_lock<std::shared_mutex> read(map_mutex_);
  auto it = locks_.find(agent);
  return it == locks_.end() ? nullptr : it->second;
}

std::size_t AgentWriteLockMap::size() const {
  std::shared_lock<std::shared_mutex> read(map_mutex_);
  return locks_.size();
}

}  // namespace vostrel
