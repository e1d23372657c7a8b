#include "python/runtimes.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vostrel {

namespace {

struct RuntimeCell {
  std::atomic<ThreadPool*> pool{nullptr};
  std::mutex mutex;
};

using RuntimeCells = std::array<RuntimeCell, 2>;

// Never destroyed: worker threads run until the process ends.
std::atomic<RuntimeCells*> g_cells{new RuntimeCells()};

// A child of fork() has none of the parent's workers, yet their pools would
// count them as idle and queue every task for them; a build under way in
// another thread may also have left a cell's mutex locked for good. The
// child leaks the parent's cells and builds its own pools on first use.
void forget_parent_runtimes() { g_cells.store(new RuntimeCells(), std::memory_order_relaxed); }

[[maybe_unused]] const int kForkHandler = pthread_atfork(nullptr, nullptr, &forget_parent_runtimes);

const char* runtime_name(RuntimeKind kind) {
  return kind == RuntimeKind::Oracle ? "oracle task runtime" : "task runtime";
}

}  // namespace

ThreadPool& task_runtime(RuntimeKind kind) {
  RuntimeCells& cells = *g_cells.load(std::memory_order_relaxed);
  RuntimeCell& cell = cells[kind == RuntimeKind::Oracle ? 1 : 0];
  if (ThreadPool* p = cell.pool.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::mutex> lock(cell.mutex);
  if (ThreadPool* p = cell.pool.load(std::memory_order_acquire)) return *p;
  try {
    auto* built = new ThreadPool();
    cell.pool.store(built, std::memory_order_release);
    return *built;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("vostrel: failed to build the ") + runtime_name(kind) +
                             ": " + e.what());
  }
}

}  // namespace vostrel
